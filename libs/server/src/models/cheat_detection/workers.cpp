// Starting the cheat-detection workers once per server object.

#include "veradazud_server/models/cheat_detection/workers.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

#include "veradazud_server/models/cheat_detection/tamper_persister.hpp"
#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"

namespace veradazud_server::models::cheat_detection {

namespace {

// Whether the workers of this server object were started already; records it.
// A listener start that failed may be asked again, and must not add a second
// pair of workers.
bool already_started(server::ServerHandle const& server) {
  static std::mutex mu;
  static std::vector<std::weak_ptr<server::ServerHandle::element_type>> started;
  std::lock_guard lk(mu);
  std::erase_if(started, [](auto const& w) { return w.expired(); });
  bool const seen = std::any_of(started.begin(), started.end(), [&](auto const& w) { return w.lock() == server; });
  if (!seen) started.push_back(server);
  return seen;
}

}  // namespace

void start_cheat_workers(server::ServerHandle const& server, boost::asio::any_io_executor ex,
                         std::shared_ptr<WorkerClock> clock) {
  if (!server || already_started(server)) return;
  spawn_vac_check_loop(server, ex, VAC_CHECK_INTERVAL_HOURS, clock);
  spawn_tamper_event_persister(server, ex, std::move(clock));
}

}  // namespace veradazud_server::models::cheat_detection
