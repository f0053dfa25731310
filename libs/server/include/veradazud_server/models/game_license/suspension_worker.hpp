#pragma once
// The background sweep of the game-account pool, every 5 seconds: suspensions
// that ran out free their account and pass it to the first member waiting
// for one; accounts whose heartbeats stopped are suspended or taken back
// (the station is told of the latter); the window and every connected
// station hear of the change.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_games/game_license/store.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/types/client_server/command.hpp"

namespace veradazud_server::models::game_license::suspension_worker {

// Revocations in flight at once.
inline constexpr std::size_t SEND_LIMIT = 32;
inline constexpr char REVOKE_REASON[] = "heartbeat_timeout";

// The pool's clock, in UTC epoch seconds.
using Clock = std::function<std::int64_t()>;
std::int64_t system_clock_seconds();
// One round trip of a command to a station; the outcome is not looked at.
using Sender = std::function<boost::asio::awaitable<void>(std::string mac,
                                                          veradazud_types::types::client_server::Command cmd)>;

struct SweepResult {
  std::vector<std::int64_t> expired;
  std::vector<veradazud_games::game_license::StaleHeartbeatRelease> stale;
  // The text of a failed query, empty when both ran.
  std::string error;
  std::size_t revocations_sent = 0;
  bool announced = false;
};

// At start-up: heartbeat clocks and time-out suspensions restart from now.
void restart_clocks(state::AppState const& app, std::int64_t now);
// One sweep. `send` defaults to the station server's round trip.
boost::asio::awaitable<SweepResult> sweep_once(std::shared_ptr<state::AppState> app, std::int64_t now,
                                               Sender send = {});
// Starts the worker on the executor, once per application state; it runs
// until that state is gone.
void spawn(std::shared_ptr<state::AppState> app, boost::asio::any_io_executor ex, Clock clock = system_clock_seconds);

}  // namespace veradazud_server::models::game_license::suspension_worker
