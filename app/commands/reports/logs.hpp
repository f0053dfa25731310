#pragma once
// The log scope of the access-log commands (counted by the local calendar
// day, not the business day) and the public address the access log writes.
//
// Include from .cpp files only (Asio, JSON).

#include <string>
#include <vector>

#include "commands/cashier_access.hpp"
#include "dispatch/row.hpp"
#include "veradazud_types/types/access_log/records.hpp"

namespace VeradAzud::commands {

// Full history: unchanged; today only: both dates become today's.
[[nodiscard]] Result<veradazud_types::types::access_log::AccessLogQuery> scoped_access_log_query(
    CashierAccessContext const& ctx, veradazud_types::types::access_log::AccessLogQuery q);
// Today only: any other date is refused.
[[nodiscard]] Result<std::string> scoped_access_log_date(CashierAccessContext const& ctx, std::string date);
// Today only: the entries that are today's, in their order.
[[nodiscard]] Result<std::vector<std::string>> scoped_access_log_days(CashierAccessContext const& ctx,
                                                                      std::vector<std::string> days);

// The gateway's default WAN address, trimmed, from its "/api/wans" answer;
// the saved address when the answer has none.
std::string public_ip_from_wans(dispatch::Json const& answer, std::string const& saved);

}  // namespace VeradAzud::commands
