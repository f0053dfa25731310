// The small rules every membership operation shares: time, scope texts, the
// member check, the debt balance and the membership log row.

#include <ctime>
#include <string>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;

std::int64_t now_epoch() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Trims and folds case before matching, so " Client_Only " gives "client". Every other text, an
// empty one included, widens to "both", so this step cannot fail; parse_device_scope is the strict
// counterpart.
std::string normalize_device_scope(std::string_view scope) {
  auto const s = txt::ascii_lower(txt::trim(scope));
  if (s == "client" || s == "client_only") return "client";
  if (s == "console" || s == "console_only") return "console";
  return "both";
}

std::string_view device_scope_text(MembershipDeviceScope scope) {
  switch (scope) {
    case MembershipDeviceScope::Client: return "client";
    case MembershipDeviceScope::Console: return "console";
    case MembershipDeviceScope::Both: return "both";
  }
  // Reached only by a value outside the three enumerators, which is then treated as the widest
  // scope.
  return "both";
}

// Matches exactly, without trimming or case folding: "client" parses, while "Client" and
// "client_only" are errors. The error repeats the rejected text.
Result<MembershipDeviceScope> parse_device_scope(std::string_view text) {
  if (text == "client") return MembershipDeviceScope::Client;
  if (text == "console") return MembershipDeviceScope::Console;
  if (text == "both") return MembershipDeviceScope::Both;
  return {in_error, "unknown variant `" + std::string(text) + "`, expected one of `client`, `console`, `both`"};
}

// The existence of one row is the whole answer: step() yields false when the id matches nothing,
// and that becomes MEMBER_NOT_FOUND.
Result<void> validate_member_exists(Connection& c, std::string_view member_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT 1 FROM members WHERE id = ?1 LIMIT 1"));
  st.bind(1, member_id);
  VZ_DB_TRY_ASSIGN(found, st.step());
  if (!found) return {in_error, std::string(MEMBER_NOT_FOUND)};
  return {};
}

// Sums the ledger with a sign taken from the entry type: debits add, credits subtract, and other
// types count with the sign they are stored with. A debit of 500, a credit of 200 and another
// entry of -50 give 250. An aggregate without GROUP BY returns one row even for a member without
// entries, and COALESCE turns its NULL into 0, so the result of step() needs no check.
Result<std::int64_t> debt_balance_minor_on_tx(Connection& c, std::string_view member_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT COALESCE(SUM(CASE entry_type WHEN 'debit' THEN amount_minor "
                                        "WHEN 'credit' THEN -amount_minor ELSE amount_minor END), 0) "
                                        "FROM member_debt_ledger WHERE member_id = ?1"));
  st.bind(1, member_id);
  VZ_DB_TRY(st.step());
  return st.int64(0);
}

// Adds up the live minutes that a session of the given scope cannot use. The inner CASE repeats
// the mapping of normalize_device_scope in SQL, so the two must change together. The scope passed
// in has to be normalized already: with "console", a "client_only" lot of 30 minutes counts as 30,
// while "both" and "console" lots count as 0. A lot that expires exactly at now is left out.
Result<std::int64_t> unusable_scope_minutes(Connection& c, std::string_view member_id, std::string_view scope,
                                            std::int64_t now) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64(
                          "SELECT COALESCE(SUM(CASE WHEN (CASE LOWER(TRIM(COALESCE(device_scope, ''))) "
                          "WHEN 'client' THEN 'client' WHEN 'client_only' THEN 'client' "
                          "WHEN 'console' THEN 'console' WHEN 'console_only' THEN 'console' ELSE 'both' END) "
                          "IN ('both', ?3) THEN 0 ELSE remaining_minutes END), 0) "
                          "FROM member_time_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minutes > 0 "
                          "AND (expires_at IS NULL OR expires_at > ?2)",
                          member_id, now, scope));
  return v.value_or(0);
}

Result<void> add_membership_log(Connection& c, std::string_view action, std::optional<std::string_view> member_id,
                                std::optional<std::string_view> cashier_id, std::optional<std::string_view> message) {
  auto r = c.exec("INSERT INTO logs (source, level, category, action, cashier_id, pc, ip, member_id, message) "
                  "VALUES (0, 0, 'membership', ?1, ?2, NULL, NULL, ?3, ?4)",
                  action, cashier_id, member_id, message);
  // The failure is passed on with a prefix, and the caller decides its weight: sales and
  // settlements stop on it, link_member_session ignores it.
  if (!r) return {in_error, std::string(MEMBERSHIP_LOG_ERROR_PREFIX) + to_text(r.error())};
  return {};
}

}  // namespace veradazud_db::members::membership_service
