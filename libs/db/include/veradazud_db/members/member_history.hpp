#pragma once
// A member's history as the window, the stations and the cloud link show it:
// the money history merged from the member's purchases, wallet spends on
// orders and AI chat and subscription payments; the billed sessions with the
// device they ran on; and the one write that belongs with them, the row of a
// station login attempt.
//
// The views read only, see the caller's open transaction and page at most
// 500 items (a limit of 0 gives one). Times are epoch seconds; both bounds of
// a window are inclusive and an absent bound does not filter.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/member_history.hpp"

namespace veradazud_db::members::membership_service {

using veradazud_types::Result;
using veradazud_types::types::general::MemberSessionUsageItem;
using veradazud_types::types::general::MemberTransactionLedgerItem;

// Newest first (then by id, the larger first); "memberNotFound".
[[nodiscard]] Result<std::vector<MemberTransactionLedgerItem>> get_member_transaction_ledger(
    Connection& c, std::string_view member_id, std::uint64_t limit, std::uint64_t offset,
    std::optional<std::int64_t> from, std::optional<std::int64_t> to);

// The member's session links by start, newest first; "memberNotFound".
[[nodiscard]] Result<std::vector<MemberSessionUsageItem>> get_member_session_usage_history(
    Connection& c, std::string_view member_id, std::uint64_t limit, std::uint64_t offset,
    std::optional<std::int64_t> from, std::optional<std::int64_t> to);

// One row of the login history; a successful attempt of a known member id
// also sets the member's last-seen time. The member is not checked. No
// transaction of its own: the row stays when the last-seen update fails.
[[nodiscard]] Result<void> record_member_login_history(Connection& c, std::string_view username,
                                                       std::optional<std::string_view> member_id, bool success,
                                                       std::optional<std::string_view> reason,
                                                       std::optional<std::string_view> mac,
                                                       std::optional<std::string_view> ip);

}  // namespace veradazud_db::members::membership_service
