// The open orders that make up a running session's bill.

#include "store_rows.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace veradazud_db::orders::queries {

// Finds the ids and the totals of the open orders billed to a session. The id query and the sum
// query use the same conditions, which must stay equal so that the amount covers exactly the
// listed orders. The prefix query goes by mac alone and returns totals for several stations in one
// read. No transaction is begun here, so ids and sum are sure to agree only when the caller reads
// both inside one.
Result<std::vector<std::int64_t>> open_order_ids_for_session_in_tx(Connection& c, std::string_view mac,
                                                                   std::optional<std::string_view> member_id) {
  bool const with_member = member_id && !member_id->empty();
  // With a member, orders that have no mac but belong to that member join the bill, unless they
  // are on account. The member's orders under another mac stay out.
  auto st = with_member
                ? c.prepare_cached("SELECT id FROM orders WHERE status = 'open'\nAND tab_id IS NULL\n"
                            "AND (mac = ?1 OR (mac IS NULL AND member_id = ?2 AND on_account = 0)) ORDER BY id ASC")
                : c.prepare_cached("SELECT id FROM orders WHERE status = 'open'\nAND tab_id IS NULL\nAND mac = ?1 "
                            "ORDER BY id ASC");
  if (!st) return {in_error, to_text(st.error())};
  st->bind(1, mac);
  // Only the longer query contains ?2, so the bind follows the same condition as the choice of
  // SQL.
  if (with_member) st->bind(2, *member_id);
  std::vector<std::int64_t> ids;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st->step());
    if (!has) break;
    ids.push_back(st->int64(0));
  }
  return ids;
}

}  // namespace veradazud_db::orders::queries

namespace veradazud_db::orders::queries {

Result<std::int64_t> sum_open_orders_total_for_session(Connection& c, std::string_view mac,
                                                       std::optional<std::string_view> member_id) {
  // An empty member id counts as no member here too.
  bool const with_member = member_id && !member_id->empty();
  auto st = with_member ? c.prepare_cached("SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE status = 'open' AND "
                                    "tab_id IS NULL AND (mac = ?1 OR (mac IS NULL AND member_id = ?2 AND "
                                    "on_account = 0))")
                        : c.prepare_cached("SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE status = 'open' AND "
                                    "tab_id IS NULL AND mac = ?1");
  if (!st) return {in_error, to_text(st.error())};
  st->bind(1, mac);
  if (with_member) st->bind(2, *member_id);
  VZ_DB_TRY_ASSIGN(has, st->step());
  if (!has) return std::int64_t{0};
  return rows::int64(*st, 0);
}

Result<std::map<std::string, std::int64_t>> sum_open_orders_totals_by_mac_prefix(Connection& c,
                                                                              std::string_view prefix) {
  // substr compares the prefix literally, so a % or _ in it is not a wildcard as it would be with
  // LIKE.
  auto st = c.prepare_cached("SELECT mac, SUM(total_amount) FROM orders WHERE status = 'open' AND tab_id IS NULL "
                             "AND mac IS NOT NULL AND substr(mac, 1, length(?1)) = ?1 GROUP BY mac");
  if (!st) return {in_error, to_text(st.error())};
  st->bind(1, prefix);
  // A mac without open orders has no entry at all, so callers must read absence as 0.
  std::map<std::string, std::int64_t> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st->step());
    if (!has) break;
    out[st->text(0)] = st->int64(1);
  }
  return out;
}

}  // namespace veradazud_db::orders::queries
