#pragma once
// Starting and stopping the access log's writer task, and the periodic pass
// that applies the settings and seals past days. Include from .cpp files
// only (Asio).
//
// The writer task runs on the asynchronous runtime and takes the queued
// entries in order, up to 512 at a time, into one job at a time on the
// blocking pool, which appends them to the day files; lines therefore reach
// the files in the order they were queued.

#include <cstdint>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/access_log.hpp"
#include "veradazud_types/types/settings/access_log.hpp"

namespace veradazud_server::models::access_log {

// Entries that one blocking job writes at most.
inline constexpr std::size_t WRITE_BATCH_MAX = 512;
// The periodic pass (paced by the shell's background timetable): 1 s after
// init, then six hours after the end of each pass.
inline constexpr std::uint32_t FIRST_PASS_DELAY_SECS = 1;
inline constexpr std::uint32_t PASS_INTERVAL_SECS = 21600;

// Opens a new queue and starts its writer task on `tasks`; its file jobs run
// on `blocking`. Calling it again replaces the queue: the previous writer
// writes what it holds and ends on its own.
void init(boost::asio::any_io_executor tasks, boost::asio::any_io_executor blocking);

// Closes the queue and returns once the writer task has written everything
// queued before the call. The open day stays unsealed (the next pass seals
// it). No time limit.
boost::asio::awaitable<void> shutdown();

// set_config from the settings section: domains and processes are kept only
// when connections are logged at all.
void apply_settings(veradazud_types::types::settings::AccessLogSettings const& settings);

// One periodic pass: apply the settings and, when logging is on, seal and
// prune on the blocking pool, waiting for it.
boost::asio::awaitable<void> scheduled_pass(veradazud_types::types::settings::AccessLogSettings settings,
                                            boost::asio::any_io_executor blocking);

}  // namespace veradazud_server::models::access_log
