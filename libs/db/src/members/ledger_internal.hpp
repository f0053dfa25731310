#pragma once
// Shared inside the membership ledger only: cached one-value reads for the
// statements the usage tick runs for every seated member, and the coverage
// reckoning with a billing discount the caller has already read.

#include <optional>
#include <string>
#include <string_view>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace veradazud_db::members::membership_service::internal {

// The first column of the first row as an integer (none without a row), from
// the connection's statement cache.
template <class... A>
Result<std::optional<std::int64_t>, DbError> cached_int64(Connection& c, std::string_view sql, A const&... a) {
  auto s = c.prepare_cached(sql);
  if (!s) return s.error();
  s->bind_all(a...);
  auto r = s->step();
  if (!r) return r.error();
  if (!*r) return std::optional<std::int64_t>{};
  return s->opt_int64(0);
}

// `remaining_coverable_minutes_on_tx` with the member's billing discount for
// "session" already known (read here when none is given).
[[nodiscard]] Result<std::int64_t> coverable_minutes(Connection& c, std::string_view member_id, std::int64_t now,
                                                     MembershipDeviceScope scope, std::int64_t hourly_rate_minor,
                                                     bool apply_member_discount, std::int64_t rate_carry,
                                                     std::optional<std::int64_t> known_discount);

// What a usage tick reads first: the session's active link and the minutes
// the member's lots can pay for from there (with the link's rate carry).
struct TickSnapshot {
  std::string member_id;
  std::int64_t billed_minutes = 0;
  std::int64_t rate_carry = 0;
  std::int64_t coverable_minutes = 0;
};
// One statement (a second only when a discount handed in is another
// member's); none without an active link. The discount is read only when the
// wallet money may be converted with it.
[[nodiscard]] Result<std::optional<TickSnapshot>> read_tick_snapshot(
    Connection& c, std::string_view session_id, std::int64_t now, MembershipDeviceScope scope,
    std::int64_t hourly_rate_minor, bool apply_member_discount,
    std::optional<std::pair<std::string, std::int64_t>> const& known_discount);

// One row of the member debt ledger.
inline Result<void> insert_debt_row(Connection& c, std::string const& id, std::string_view member_id,
                                    char const* entry_type, std::int64_t amount, std::int64_t balance_after,
                                    std::string_view source_entity, std::string_view source_entity_id,
                                    std::optional<std::string> const& cashier_id,
                                    std::optional<std::string> const& note) {
  VZ_DB_TRY(c.exec_cached("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor, "
                          "balance_after_minor, source_entity, source_entity_id, cashier_id, note) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                          id, member_id, entry_type, amount, balance_after, source_entity, source_entity_id, cashier_id,
                          note));
  return {};
}

}  // namespace veradazud_db::members::membership_service::internal
