#pragma once
// The tamper persister: the station server keeps every admitted tamper event
// in a bounded pending queue (TamperEventState); once a minute this worker
// writes the queue out to `cheat_tamper_events`, oldest first, in batches of
// at most 256, each batch in one transaction, and only after a batch's commit
// are its events taken off the queue and flagged as stored among the latest
// events. A failed batch stays queued whole and is tried again a minute
// later; nothing is ever written twice.
//
// Its diagnostics are standard-error lines beginning "[tamper] ".
//
// Include from .cpp files (Asio).

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models {
class WorkerClock;
}

namespace veradazud_server::models::cheat_detection {

inline constexpr std::size_t TAMPER_BATCH = 256;
inline constexpr std::chrono::seconds TAMPER_PERSIST_PAUSE{60};

// Writes the events in the given order in one deferred transaction: all of
// them, or (on the first failing insert or a failed commit) none.
[[nodiscard]] veradazud_types::Result<void> persist_tamper_batch(veradazud_db::Connection& c,
                                                                 std::vector<server::TamperEventRecord> const& batch);

// One pass over the events pending when it starts (plus those that arrive
// while it runs, as far as its batch count reaches). Fails without the
// application state ("AppState not initialised") or with the first failed
// batch's error; the batches before it stay written.
boost::asio::awaitable<veradazud_types::Result<void>> flush_tamper_events(server::ServerHandle server);

// Starts the worker on `ex` and returns at once: a pass every minute on
// `clock`, the first a minute after the start; a failed pass is the line
// "[tamper] persist error: ..." and nothing else.
void spawn_tamper_event_persister(server::ServerHandle server, boost::asio::any_io_executor ex,
                                  std::shared_ptr<WorkerClock> clock);

}  // namespace veradazud_server::models::cheat_detection
