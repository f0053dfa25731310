#pragma once
// Installing the process-wide logger behind veradazud_types::log (start-up
// only; this header pulls in spdlog).

#include <memory>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/async.h>
#include <spdlog/sinks/sink.h>

namespace veradazud_types::log {

// Replaces the default logger by an asynchronous one on `pool` writing to
// `sinks`, and creates every target logger from then on with the same sinks.
// Loggers pass everything at `level` or above; each sink filters further.
// Returns false (and changes nothing) when a logger was already installed.
bool install(std::vector<spdlog::sink_ptr> sinks, std::shared_ptr<spdlog::details::thread_pool> pool,
             spdlog::level::level_enum level);

// True once install() has succeeded.
bool installed();

// Writes out every queued line and stops the writer thread (at process end;
// nothing is logged to the files afterwards).
void shutdown();

}  // namespace veradazud_types::log
