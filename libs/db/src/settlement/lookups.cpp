// Single-row lookups of the session commits.

#include "veradazud_db/settlement/lookups.hpp"

#include "store_rows.hpp"

namespace veradazud_db::settlement::queries {

// Gives the marks for an inclusive range: 1 and 3 yield "?1", "?2" and "?3". A range with last
// below first yields an empty list.
std::vector<std::string> numbered_placeholders(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last && i >= first; ++i) {
    std::string mark = "?";
    mark += std::to_string(i);
    out.push_back(std::move(mark));
    if (i == last) break;  // no wrap at the top of the int range
  }
  return out;
}

// An unknown order is an empty optional, not an error, so the caller decides what a missing order
// means. retire_unbooked_start_order turns it into ORDER_NOT_FOUND.
Result<std::optional<std::string>> order_status(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT status FROM orders WHERE id = ?1"));
  st.bind(1, order_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::string>{};
  VZ_TRY_ASSIGN(v, rows::text(st, 0));
  return std::optional<std::string>{std::move(v)};
}

// Reads in one statement what the start commit needs to judge an order: whether it is open,
// whether it is on a tab, and whose mac and member the sale row should carry.
Result<std::optional<OrderStartFacts>> order_start_facts(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT status, mac, member_id, tab_id FROM orders WHERE id = ?1"));
  st.bind(1, order_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<OrderStartFacts>{};
  OrderStartFacts f;
  VZ_TRY_ASSIGN(status, rows::text(st, 0));
  VZ_TRY_ASSIGN(mac, rows::opt_text(st, 1));
  VZ_TRY_ASSIGN(member, rows::opt_text(st, 2));
  // The mac, member and tab columns may be NULL and are read as optionals. An empty tab means that
  // the order is on no bill.
  VZ_TRY_ASSIGN(tab, rows::opt_int64(st, 3));
  f.status = std::move(status);
  f.mac = std::move(mac);
  f.member_id = std::move(member);
  f.tab_id = tab;
  return std::optional<OrderStartFacts>{std::move(f)};
}

// SUM over no rows is NULL, which COALESCE turns into 0. An order without lines and an unknown
// order id therefore give the same total, so a caller must check elsewhere that the order exists.
Result<std::int64_t> order_line_total(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COALESCE(SUM(line_total), 0) FROM order_items WHERE order_id = ?1"));
  st.bind(1, order_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::int64_t{0};
  return rows::int64(st, 0);
}

// Sums the lines of several orders in one query. An id given twice counts once, because IN tests
// each line for membership and does not join per id.
Result<std::int64_t> orders_line_total(Connection& c, std::span<std::int64_t const> order_ids) {
  if (order_ids.empty()) return std::int64_t{0};
  std::string sql = "SELECT COALESCE(SUM(line_total), 0) FROM order_items WHERE order_id IN (";
  // One mark per id keeps the values bound rather than pasted into the SQL text. The number of ids
  // must stay within SQLite's limit for bound parameters.
  auto const marks = numbered_placeholders(1, static_cast<int>(order_ids.size()));
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (i) sql += ", ";
    sql += marks[i];
  }
  sql += ")";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  // Bind positions start at 1 while the span starts at 0; id number i goes to the mark ?i+1 built
  // above.
  for (std::size_t i = 0; i < order_ids.size(); ++i) st.bind(static_cast<int>(i + 1), order_ids[i]);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::int64_t{0};
  return rows::int64(st, 0);
}

// Reads the amounts booked when the session started. book_prepaid_time_refund compares them with
// the caller's quote before it lowers them, so both must happen in the same transaction.
Result<std::optional<StartSettlementRefundFacts>> start_settlement_refund_facts(Connection& c,
                                                                                std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT charged_amount, computed_amount, charged_override_amount, payment_type, "
                                 "prepaid_consumed_seconds FROM session_pricing_settlements "
                                 "WHERE session_id = ?1 AND settlement_stage = 'start'"));
  st.bind(1, session_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<StartSettlementRefundFacts>{};
  StartSettlementRefundFacts f;
  VZ_TRY_ASSIGN(charged, rows::int64(st, 0));
  VZ_TRY_ASSIGN(computed, rows::int64(st, 1));
  // The override is the one amount that may be NULL. Keeping it apart from 0 matters: the refund
  // lowers an override only where one is stored.
  VZ_TRY_ASSIGN(override_amount, rows::opt_int64(st, 2));
  VZ_TRY_ASSIGN(ptype, rows::text(st, 3));
  VZ_TRY_ASSIGN(consumed, rows::int64(st, 4));
  f.charged_amount = charged;
  f.computed_amount = computed;
  f.charged_override_amount = override_amount;
  f.payment_type = std::move(ptype);
  f.prepaid_consumed_seconds = consumed;
  return std::optional<StartSettlementRefundFacts>{std::move(f)};
}

// A settlement of stage 'stop' marks the session as finished. Refunds of prepaid time and their
// reversal both ask this first and refuse with SESSION_CLOSED.
Result<bool> session_has_stop_settlement(Connection& c, std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM session_pricing_settlements "
                                    "WHERE session_id = ?1 AND settlement_stage = 'stop')",
                                    session_id));
  return v.value_or(0) != 0;
}

// The note is compared with IS, so a missing note matches rows whose note is NULL; with = such
// rows would not be found. Rows without a session kind count for whatever kind is asked, and
// deleted rows do not count.
Result<std::int64_t> count_matching_ledger_rows(Connection& c, LedgerRowMatch const& m) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COUNT(*) FROM transactions WHERE session_id = ?1 "
                                    "AND transaction_type = ?2 AND is_refund = ?3 AND note IS ?4 "
                                    "AND payment_method = ?5 AND (session_kind = ?6 OR session_kind IS NULL) "
                                    "AND deleted = 0",
                                    m.session_id, m.transaction_type, m.is_refund, m.note, m.payment_method,
                                    m.session_kind));
  return v.value_or(0);
}

// Maps the runtime session id, a text, to the integer id of its archive row. An empty optional
// means that no such session is archived.
Result<std::optional<std::int64_t>> archive_row_id(Connection& c, std::string_view runtime_session_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id FROM sessions WHERE runtime_session_id = ?1"));
  st.bind(1, runtime_session_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::int64_t>{};
  VZ_TRY_ASSIGN(id, rows::int64(st, 0));
  return std::optional<std::int64_t>{id};
}

// Three answers: an empty optional when the row does not exist, false for a row that stands alone,
// true for one linked to the row it reverses. The walk-in conversion accepts only the last.
Result<std::optional<bool>> ledger_row_reverses_another(Connection& c, std::int64_t transaction_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT reverses_transaction_id IS NOT NULL FROM transactions WHERE id = ?1",
                                    transaction_id));
  if (!v) return std::optional<bool>{};
  return std::optional<bool>{*v != 0};
}

// Looks a console session up by the same key as the settlement, device and start time, and gives
// an empty optional when none is archived. A cancelled session is found too, as cancelled_at is
// not tested.
Result<std::optional<std::int64_t>> console_session_row_id(Connection& c, std::int64_t device_id,
                                                           std::int64_t start_time) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id FROM console_sessions WHERE device_id = ?1 AND start_time = ?2"));
  st.bind_all(device_id, start_time);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::int64_t>{};
  VZ_TRY_ASSIGN(id, rows::int64(st, 0));
  return std::optional<std::int64_t>{id};
}

// Lists the pending writes under a scope prefix that were stored with another boot id than the
// given one, oldest first. Rows of equal creation time are ordered by id, so the order is the same
// on each call.
Result<std::vector<std::pair<std::string, std::string>>> unconfirmed_time_reductions(Connection& c,
                                                                                     std::string_view scope_prefix,
                                                                                     std::string_view boot_id) {
  // A prefix comparison by length, not LIKE: the prefix is data and may hold
  // the pattern characters.
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, scope_key FROM pending_monetary_writes "
                                 "WHERE substr(scope_key, 1, length(?1)) = ?1 AND boot_id <> ?2 "
                                 "ORDER BY created_at ASC, id ASC"));
  // ?1 appears three times in the statement but is bound once; SQLite gives equal numbers the same
  // value.
  st.bind_all(scope_prefix, boot_id);
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(key, rows::text(st, 1));
    out.emplace_back(std::move(id), std::move(key));
  }
  return out;
}

// Picks the orders of a station that are open, on no tab and created at or before the cutoff. An
// order made exactly at created_up_to is included, a newer one is left to the session that is
// starting.
Result<std::vector<std::int64_t>> stale_open_order_ids(Connection& c, std::string_view mac,
                                                       std::int64_t created_up_to) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id FROM orders WHERE status = 'open' AND tab_id IS NULL AND mac = ?1 "
                                 "AND created_at <= ?2 ORDER BY id ASC"));
  st.bind_all(mac, created_up_to);
  std::vector<std::int64_t> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    out.push_back(id);
  }
  return out;
}

}  // namespace veradazud_db::settlement::queries
