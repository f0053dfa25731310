// Member session links: the row that ties a running session to the member
// whose balance pays for it.

#include <string>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;

// Opens the link for a session, or takes over and reopens the one that already carries this
// session id. On the first link it also notes when the member holds minutes that this device kind
// cannot use.
Result<void> link_member_session(Connection& c, std::string_view member_id, std::string_view session_id,
                                 std::optional<std::string_view> mac, std::optional<std::int64_t> started_at,
                                 MembershipDeviceScope scope) {
  if (txt::trim(session_id).empty()) return {in_error, std::string(SESSION_ID_REQUIRED)};
  VZ_TRY(validate_member_exists(c, member_id));
  auto const scope_text = normalize_device_scope(device_scope_text(scope));
  // Has to be asked before the upsert, since afterwards the row exists in either case and a first
  // link could not be told from a repeated one.
  VZ_DB_TRY_ASSIGN(existing, c.query_int64("SELECT 1 FROM member_session_links WHERE session_id = ?1 LIMIT 1",
                                           session_id));
  // Cached: every member login at a station opens one.
  VZ_DB_TRY(c.exec_cached("INSERT INTO member_session_links "
                   "(member_id, session_id, mac, device_scope, billed_minutes, started_at, status) "
                   "VALUES (?1, ?2, ?3, ?4, 0, COALESCE(?5, strftime('%s','now')), 'active') "
                   "ON CONFLICT(session_id) DO UPDATE SET member_id = excluded.member_id, "
                   "mac = COALESCE(excluded.mac, member_session_links.mac), "
                   "device_scope = excluded.device_scope, ended_at = NULL, status = 'active'",
                   member_id, session_id, mac, scope_text, started_at));
  // A repeated link skips the check, so one session does not log the same mismatch again. Scope
  // "both" is skipped as well.
  if (existing || scope_text == "both") return {};
  VZ_TRY_ASSIGN(unusable, unusable_scope_minutes(c, member_id, scope_text, now_epoch()));
  // For a client session of a member with 30 live minutes on a console lot, the entry says
  // unusable_minutes=30.
  if (unusable > 0) {
    auto const message = "session=" + std::string(session_id) + " scope=" + scope_text +
                         " unusable_minutes=" + std::to_string(unusable);
    // Only a trace: the link stands whether or not the entry is written.
    (void)add_membership_log(c, SCOPE_MISMATCH_ACTION, member_id, std::nullopt, message);
  }
  return {};
}

// Only an active link is changed, so closing twice keeps the first end time. A session id without
// an active link is no error.
Result<void> close_member_session_link(Connection& c, std::string_view session_id,
                                       std::optional<std::int64_t> ended_at) {
  VZ_DB_TRY(c.exec_cached("UPDATE member_session_links SET ended_at = COALESCE(?2, strftime('%s','now')), status = 'closed' "
                   "WHERE session_id = ?1 AND status = 'active'",
                   session_id, ended_at));
  return {};
}

// Closes every active link of the device, for when the mac is known but the session id is not.
Result<void> close_member_session_links_by_mac(Connection& c, std::string_view mac,
                                               std::optional<std::int64_t> ended_at) {
  // A blank mac names no device; without this return, an empty text could match links stored with
  // an empty mac.
  if (txt::trim(mac).empty()) return {};
  VZ_DB_TRY(c.exec_cached("UPDATE member_session_links SET ended_at = COALESCE(?2, strftime('%s','now')), status = 'closed' "
                   "WHERE mac = ?1 AND status = 'active'",
                   mac, ended_at));
  return {};
}

}  // namespace veradazud_db::members::membership_service
