// The background Steam ban sweep.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler


#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/worker_clock.hpp"

namespace veradazud_server::models::cheat_detection {

namespace asio = boost::asio;

namespace {

// Sweeps first and sleeps afterwards, so the first check runs at once and the pause counts from
// the end of a sweep. A failed sweep is printed and tried again after the full pause.
asio::awaitable<void> vac_loop(server::ServerHandle server, std::chrono::seconds pause,
                               std::shared_ptr<WorkerClock> clock) {
  for (;;) {
    auto sweep = run_vac_sweep(server);
    auto done = co_await std::move(sweep);
    if (!done) server::print_err("[vac] sweep failed: " + done.error());
    auto wait = clock->sleep(pause);
    co_await std::move(wait);
  }
}

}  // namespace

void spawn_vac_check_loop(server::ServerHandle server, asio::any_io_executor ex, std::uint64_t interval_hours,
                          std::shared_ptr<WorkerClock> clock) {
  if (!clock) clock = steady_worker_clock();
  // Hours become seconds: an interval of 6 gives a pause of 21600.
  auto const pause = std::chrono::seconds(static_cast<std::int64_t>(interval_hours) * 3600);
  // The coroutine takes the server handle and the clock by value, so both outlive this call.
  asio::co_spawn(ex, vac_loop(std::move(server), pause, std::move(clock)), asio::detached);
}

}  // namespace veradazud_server::models::cheat_detection
