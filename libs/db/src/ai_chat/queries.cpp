/*
 * Records what each AI chat request used and cost, tracks how its charge stands, and adds chat
 * amounts to an open order. A new request is stored as 'recorded', and the result of insert_if_new
 * tells whether it still has to be charged; mark_charged or mark_failed then stores the outcome.
 * The order functions work as a chain: find_open_chat_order gives the order and line ids that
 * bump_chat_order_amount needs to raise both together.
 */
#include "veradazud_db/ai_chat/queries.hpp"

#include "store_rows.hpp"

namespace veradazud_db::ai_chat::queries {

using veradazud_types::in_error;

Result<bool> insert_if_new(Connection& c, std::string_view request_id, std::string_view mac,
                           std::optional<std::string_view> member_id, std::int64_t tokens_in, std::int64_t tokens_out,
                           bool estimated, std::int64_t cost_minor, std::int64_t charged_minor) {
  // A stored request is overwritten only while it is 'failed'; one that is 'recorded' or 'charged'
  // fails the WHERE and stays as it is. The reset clears the order, transaction and charge time,
  // so the new attempt carries nothing over from the failed one.
  VZ_DB_TRY(c.exec("INSERT INTO ai_chat_usage (request_id, mac, member_id, tokens_in, tokens_out, estimated, "
                   "cost_minor, charged_minor, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'recorded') "
                   "ON CONFLICT(request_id) DO UPDATE SET mac = excluded.mac, member_id = excluded.member_id, "
                   "tokens_in = excluded.tokens_in, tokens_out = excluded.tokens_out, "
                   "estimated = excluded.estimated, cost_minor = excluded.cost_minor, "
                   "charged_minor = excluded.charged_minor, status = 'recorded', order_id = NULL, tx_id = NULL, "
                   "charged_at = NULL WHERE ai_chat_usage.status = 'failed'",
                   request_id, mac, member_id, tokens_in, tokens_out, estimated, cost_minor, charged_minor));
  // An insert or a reset changes one row and a blocked conflict changes none, so a repeated
  // request gives false. The count must be read before another write on this connection.
  return c.changes() == 1;
}

Result<std::int64_t> message_count_since(Connection& c, std::string_view mac, std::int64_t since) {
  // `since` is inclusive and rows count in every state, failed ones too. A retried request stays
  // one row, and the upsert above does not set its created_at.
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COUNT(*) FROM ai_chat_usage WHERE mac = ?1 AND created_at >= ?2", mac,
                                    since));
  return v.value_or(0);
}

Result<void> mark_charged(Connection& c, std::string_view request_id, std::optional<std::int64_t> order_id,
                          std::optional<std::int64_t> tx_id) {
  // An unknown request_id changes no row and still gives success.
  VZ_DB_TRY(c.exec("UPDATE ai_chat_usage SET status = 'charged', order_id = ?2, tx_id = ?3, "
                   "charged_at = strftime('%s','now') WHERE request_id = ?1",
                   request_id, order_id, tx_id));
  return {};
}

Result<void> mark_failed(Connection& c, std::string_view request_id) {
  // 'failed' is the state that lets insert_if_new accept the same request_id again with new
  // values.
  VZ_DB_TRY(c.exec("UPDATE ai_chat_usage SET status = 'failed' WHERE request_id = ?1", request_id));
  return {};
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> find_open_chat_order(Connection& c,
                                                                                 std::string_view mac) {
  using Out = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // The newest matching order wins, and within it the line with the lowest id. The inner join
  // passes over an order without lines, and orders that belong to a tab are left out.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT o.id, i.id FROM orders o JOIN order_items i ON i.order_id = o.id "
                                        "WHERE o.mac = ?1 AND o.status = 'open' AND o.tab_id IS NULL "
                                        "AND o.note = ?2 ORDER BY o.id DESC, i.id ASC LIMIT 1"));
  st.bind(1, mac).bind(2, std::string_view(CHAT_ORDER_NOTE));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return Out{};
  auto order = rows::int64(st, 0);
  if (!order) return {in_error, order.error()};
  auto line = rows::int64(st, 1);
  if (!line) return {in_error, line.error()};
  return Out{std::pair{*order, *line}};
}

Result<void> bump_chat_order_amount(Connection& c, std::int64_t order_id, std::int64_t line_id,
                                    std::int64_t amount_minor) {
  // One savepoint: an order settled between a bumped line and a stale total
  // would bill the wrong amount.
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "ai_chat_bump"));
  // Both columns rise by the same amount, which keeps price and total in step on a line of
  // quantity 1. The order_id condition stops a line of another order from being changed.
  VZ_DB_TRY(c.exec("UPDATE order_items SET unit_price = unit_price + ?3, line_total = line_total + ?3 "
                   "WHERE id = ?2 AND order_id = ?1",
                   order_id, line_id, amount_minor));
  // The total is summed again from the lines rather than raised by the amount: lines of 300 and
  // 200 with 50 added to the first give 550.
  VZ_DB_TRY(c.exec("UPDATE orders SET total_amount = (SELECT COALESCE(SUM(line_total), 0) FROM order_items "
                   "WHERE order_id = ?1) WHERE id = ?1",
                   order_id));
  VZ_DB_TRY(sp.release());
  return {};
}

Result<void> stamp_chat_order_delivered(Connection& c, std::int64_t order_id) {
  VZ_DB_TRY(c.exec("UPDATE orders SET delivered_at = strftime('%s','now') WHERE id = ?1", order_id));
  return {};
}

}  // namespace veradazud_db::ai_chat::queries
