// The firing side of the scheduled shutdown, checked on every one-second
// tick, and the target selection shared with the power commands.

#include "models/server/link/push_support.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace command = veradazud_types::types::client_server::command;
namespace cs = veradazud_types::types::client_server;

asio::awaitable<std::vector<std::string>> collect_shutdown_targets(ServerHandle server, ShutdownTarget target) {
  std::vector<std::string> out;
  auto views = co_await detail::station_views(server);
  for (auto& v : views) {
    bool const pick = target == ShutdownTarget::IdleOnly ? v.status == client::ClientStatus::Idle
                                                         : v.status != client::ClientStatus::Offline;
    if (pick) out.push_back(std::move(v.mac));
  }
  co_return out;
}

asio::awaitable<void> check_scheduled_shutdown(ServerHandle server) {
  auto const now = static_cast<std::uint64_t>(std::max<std::int64_t>(veradazud_types::time::now_secs(), 0));
  std::optional<ShutdownTarget> due;
  {
    // Test and take under one lock: overlapping checks fire a schedule once.
    auto g = co_await server->lock();
    if (g->scheduled_shutdown && now >= g->scheduled_shutdown->fire_at) {
      due = g->scheduled_shutdown->target;
      g->scheduled_shutdown.reset();
    }
  }
  if (!due) co_return;
  auto targets = co_await collect_shutdown_targets(server, *due);
  auto const count = targets.size();
  if (!targets.empty()) {
    Command cmd{command::SystemShutdown{cs::ShutdownData::Shutdown}};
    (void)co_await send_command_many(server, std::move(targets), std::move(cmd));
  }
  co_await log_action(server, "session", "scheduledShutdownFired", std::nullopt, std::nullopt,
                      std::to_string(count), std::nullopt, std::nullopt);
}

}  // namespace veradazud_server::models::server
