#pragma once
// The database steps of a session start that do not need the station link:
// the amount check of the login, the parking of open orders left from
// before the station's last session, and the member link of the new
// session. The start (`Server::start_session`) runs them in its order and
// goes on when the parking or the link fails (they print their line).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::server {

// "invalidAmount" when `net_amount`, `computed_amount` or a present
// `charged_amount_override` lies outside 0 ..= 10,000,000,000.
[[nodiscard]] veradazud_types::Result<void> check_start_amounts(
    veradazud_types::types::client_server::LoginData const& login);

// Without a runtime row for the station, the open orders on no tab created up
// to the end of its last finished session go to a new guest tab named after
// the station's host name (or its MAC). Returns the tab, or none.
std::optional<std::int64_t> park_stale_orders_before_start(veradazud_db::Connection& c, std::string_view mac,
                                                          std::optional<std::string> const& hostname,
                                                          std::optional<std::string> const& cashier_id,
                                                          veradazud_db::settlement::queries::SettlementStores const& stores);

// Links the member to the new session through the start commit; a failure
// prints "[start_session] commit_session_start (member_link) failed ...".
bool commit_start_member_link(veradazud_db::Connection& c, std::string_view mac, std::string const& member_id,
                              std::string const& session_id, std::optional<std::int64_t> start_time,
                              veradazud_db::settlement::queries::SettlementStores const& stores);

}  // namespace veradazud_server::models::server
