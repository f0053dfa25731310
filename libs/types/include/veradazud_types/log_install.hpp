#pragma once
// Installing the process-wide logger behind veradazud_types::log (start-up
// only; this header pulls in spdlog).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <spdlog/sinks/sink.h>

namespace veradazud_types::log {

// Replaces the default logger by one that hands every line to a bounded
// queue drained by one writer thread, which passes it to `sinks`; every
// target logger created from then on shares that queue. Loggers pass
// everything at `level` or above; each sink filters further.
//
// The queue holds at most `queue_lines` lines and takes memory only for the
// lines it holds. When it is full a new line is dropped (and counted): a
// caller never waits on the disk. With `queue_lines` 0 there is no queue and
// no writer thread: lines are written by the calling thread.
// Returns false (and changes nothing) when a logger was already installed.
bool install(std::vector<spdlog::sink_ptr> sinks, std::size_t queue_lines, spdlog::level::level_enum level);

// True once install() has succeeded.
bool installed();

// Lines the full queue has dropped since install().
std::uint64_t dropped_lines();

// Writes out every queued line and stops the writer thread (at process end;
// nothing is logged to the files afterwards).
void shutdown();

}  // namespace veradazud_types::log
