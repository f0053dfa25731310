// The action log of the station server: the database lock is held for the
// write of one row only, so the ring and the window event never wait on it.

#include "veradazud_server/models/server/link/action_log.hpp"

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace ll = live_log;
using veradazud_types::types::general::LogLevel;

boost::asio::awaitable<void> log_action_level(ServerHandle server, std::string category, std::string action,
                                              std::optional<std::string> pc, std::optional<std::string> ip,
                                              std::optional<std::string> message,
                                              std::optional<std::string> member_id,
                                              std::optional<std::string> cashier_id, LogLevel level) {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return;
  std::optional<ll::LiveLogEntry> entry;
  {
    auto conn = app->db->get_conn();
    entry = ll::record(*conn, level, std::move(category), std::move(action), std::move(pc), std::move(ip),
                       std::move(message), std::move(member_id), std::move(cashier_id));
  }
  if (!entry) co_return;
  auto push = ll::push_live(std::move(*entry));
  co_await std::move(push);
}

boost::asio::awaitable<void> log_action(ServerHandle server, std::string category, std::string action,
                                        std::optional<std::string> pc, std::optional<std::string> ip,
                                        std::optional<std::string> message, std::optional<std::string> member_id,
                                        std::optional<std::string> cashier_id) {
  auto inner = log_action_level(std::move(server), std::move(category), std::move(action), std::move(pc),
                                std::move(ip), std::move(message), std::move(member_id), std::move(cashier_id),
                                LogLevel::Info);
  co_await std::move(inner);
}

}  // namespace veradazud_server::models::server
