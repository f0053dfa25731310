#include "commands/action_log.hpp"

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace ll = veradazud_server::models::live_log;

boost::asio::awaitable<void> log_action(veradazud_server::state::AppState const& state, std::string category,
                                        std::string action, std::optional<std::string> station,
                                        std::optional<std::string> ip, std::optional<std::string> message,
                                        std::optional<std::string> member_id, std::optional<std::string> cashier_id) {
  std::optional<ll::LiveLogEntry> entry;
  {
    auto conn = state.db->get_conn();
    entry = ll::record(*conn, ll::LogLevel::Info, std::move(category), std::move(action), std::move(station),
                       std::move(ip), std::move(message), std::move(member_id), std::move(cashier_id));
  }
  if (!entry) co_return;
  // The call is made before the co_await: g++ 12 destroys temporaries that
  // stand inside a co_await expression twice.
  auto push = ll::push_live(std::move(*entry));
  co_await std::move(push);
}

}  // namespace VeradAzud::commands
