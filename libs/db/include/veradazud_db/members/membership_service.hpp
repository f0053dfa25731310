#pragma once
// The membership ledger's member session links and the reversal of a
// cancelled session's draw-downs, with the shared lot rules they use.
//
// Every function runs on the connection the caller holds, inside whatever
// transaction the caller has open, and opens none of its own. Errors are the
// codes below or the database's message text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/membership.hpp"

namespace veradazud_db::members::membership_service {

using veradazud_types::Result;
using veradazud_types::types::general::MembershipDeviceScope;

inline constexpr std::string_view MEMBER_NOT_FOUND = "memberNotFound";
inline constexpr std::string_view SESSION_ID_REQUIRED = "sessionIdRequired";
inline constexpr std::string_view MEMBERSHIP_LOG_ERROR_PREFIX = "membershipLogError: ";
inline constexpr std::string_view SCOPE_MISMATCH_ACTION = "memberSessionScopeMismatch";

// ---- shared rules ----------------------------------------------------------------

// Current UTC time in whole seconds.
std::int64_t now_epoch();
// "client" for client and client_only, "console" for console and
// console_only (case and surrounding white space ignored), else "both".
std::string normalize_device_scope(std::string_view scope);
// The text of a device kind: "client", "console" or "both".
std::string_view device_scope_text(MembershipDeviceScope scope);
// The device kind named by exactly "client", "console" or "both"; any other
// text is refused.
[[nodiscard]] Result<MembershipDeviceScope> parse_device_scope(std::string_view text);
// "memberNotFound" unless a member has the id.
[[nodiscard]] Result<void> validate_member_exists(Connection& c, std::string_view member_id);
// The member's raw debt balance: debits add, credits subtract, adjustments
// add as stored; 0 without rows.
[[nodiscard]] Result<std::int64_t> debt_balance_minor_on_tx(Connection& c, std::string_view member_id);
// Minutes of the member's usable time lots that cannot be used on the scope
// (a normalised scope text such as "client"); 0 for an unknown member.
[[nodiscard]] Result<std::int64_t> unusable_scope_minutes(Connection& c, std::string_view member_id,
                                                          std::string_view scope, std::int64_t now);
// One "membership" row of the system log; a failure is
// "membershipLogError: " and the database's text.
[[nodiscard]] Result<void> add_membership_log(Connection& c, std::string_view action,
                                              std::optional<std::string_view> member_id,
                                              std::optional<std::string_view> cashier_id,
                                              std::optional<std::string_view> message);

// ---- member session links ----------------------------------------------------------

// Links (or relinks) the session to the member: a new link starts active
// with nothing billed at the given start time (else the database's now); a
// link of the same session id in any status becomes active again with the new
// member and scope, keeping what was billed and, when no MAC is given, its
// MAC. A new link whose scope leaves some of the member's time unusable
// leaves a "memberSessionScopeMismatch" log entry.
[[nodiscard]] Result<void> link_member_session(Connection& c, std::string_view member_id, std::string_view session_id,
                                               std::optional<std::string_view> mac,
                                               std::optional<std::int64_t> started_at, MembershipDeviceScope scope);
// Closes the session's active link at the end time (else the database's now).
[[nodiscard]] Result<void> close_member_session_link(Connection& c, std::string_view session_id,
                                                     std::optional<std::int64_t> ended_at);
// Closes every active link of the MAC; a blank MAC closes nothing.
[[nodiscard]] Result<void> close_member_session_links_by_mac(Connection& c, std::string_view mac,
                                                             std::optional<std::int64_t> ended_at);

// ---- reversal of a cancelled session ------------------------------------------------

struct SessionUsageReversal {
  std::int64_t wallet_minor = 0;
  std::int64_t minutes = 0;
  std::int64_t debt_minor = 0;
  bool operator==(SessionUsageReversal const&) const = default;
};

// Gives every minute and minor unit the session drew back to its lots (never
// above a lot's total; a used-up lot becomes active again), marks those
// draw-downs as adjusted, and offsets the session's debt with one credit.
// Blank ids give zeros. A second call finds nothing left to reverse.
[[nodiscard]] Result<SessionUsageReversal> reverse_member_session_usage_in_tx(
    Connection& c, std::string_view member_id, std::string_view session_id, std::optional<std::string_view> cashier_id);

}  // namespace veradazud_db::members::membership_service
