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
  auto line = ll::record_and_push(*state.db, std::move(category), std::move(action), std::move(station), std::move(ip),
                                  std::move(message), std::move(member_id), std::move(cashier_id));
  co_await std::move(line);
}

}  // namespace VeradAzud::commands
