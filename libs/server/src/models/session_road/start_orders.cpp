/*
 * Carries a start order through the database, from creation to booking, cancelling or retirement.
 * create_start_order commits the open order, its lines and an optional journal row together;
 * book_combined_start later books the session and products rows against that order. If the start
 * fails, cancel_start_order undoes the order. Orders left over from an interrupted start are
 * closed without a booking, at boot by walking the combined start records, and a live log entry
 * tells the operator. Connections are held in short blocks and given back before further work.
 */
#include "veradazud_server/models/session_road/start_orders.hpp"

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/durable_commit.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_db/settlement/stores.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/server/sessions/open_orders.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace oq = veradazud_db::orders::queries;
namespace sq = veradazud_db::settlement::queries;
namespace pw = veradazud_db::transactions::pending_writes;
namespace vzlog = veradazud_types::log;
namespace text = veradazud_types::text;
namespace gen = veradazud_types::types::general;
using veradazud_types::in_error;

constexpr char LOG[] = "start_session";

bool blank_text(std::string_view s) { return text::trim(s).empty(); }

// The order, its lines, the total check and the journal row; the caller owns
// the transaction around them.
Result<std::pair<std::int64_t, std::optional<std::string>>> create_in_tx(
    veradazud_db::Connection& c, std::string const& mac, std::optional<std::string> const& cashier_id,
    PricedStartOrder const& order, std::optional<StartOrderJournalSpec> const& journal) {
  gen::Order o;
  o.cashier_id = cashier_id;
  o.mac = mac;
  o.status = "open";
  VZ_TRY_ASSIGN(created, oq::create_order(c, o));
  // The lines below need this id to attach to, so an order that comes back without one ends the
  // attempt.
  if (!created.id) return {in_error, std::string(oq::ORDER_NOT_FOUND)};
  auto const order_id = *created.id;
  for (auto const& line : order.lines) {
    gen::OrderItem item;
    item.order_id = order_id;
    item.product_id = line.product_id;
    item.product_name = line.product_name;
    item.unit_price = line.unit_price;
    item.qty = line.qty;
    item.vat_rate = line.vat_rate;
    VZ_TRY(oq::add_order_item_in_tx(c, item));
  }
  // Compares what the database stored with what was priced earlier. If 1000 was priced but the
  // lines add up to 1050, the error ends in 1000:1050 and the caller rolls the order back.
  auto sum = c.query_int64("SELECT COALESCE(SUM(line_total), 0) FROM order_items WHERE order_id = ?1", order_id);
  if (!sum) return {in_error, veradazud_db::to_text(sum.error())};
  auto const actual = sum->value_or(0);
  if (actual != order.total) {
    return {in_error, std::string(ORDER_TOTAL_CHANGED_PREFIX) + std::to_string(order.total) + ":" +
                          std::to_string(actual)};
  }
  std::optional<std::string> write_id;
  if (journal) {
    // The key contains the order id, so the journal row can be written just after the order
    // exists.
    auto const key = combined_start_scope_key(journal->session_id, mac, order_id, journal->session_row);
    VZ_TRY_ASSIGN(id, veradazud_server::money::PreparedMonetaryWrite::store(c, key, journal->session_row,
                                                                            journal->fraction_digits));
    write_id = std::move(id);
  }
  return std::pair{order_id, std::move(write_id)};
}

}  // namespace

// Joins the facts that identify one combined start. Session s1, MAC " AA:BB ", order 7, type t,
// base amount 500 and method cash give pc_start_bundle|s1|aa:bb|order=7|t|500|cash|. The MAC is
// trimmed and lowered so its spelling does not change the key; the other parts go in as they are.
std::string combined_start_scope_key(std::string_view session_id, std::string_view mac, std::int64_t order_id,
                                     Transaction const& session_row) {
  return "pc_start_bundle|" + std::string(session_id) + "|" + text::ascii_lower(text::trim(mac)) +
         "|order=" + std::to_string(order_id) + "|" + session_row.transaction_type + "|" +
         std::to_string(session_row.base_amount) + "|" + session_row.payment_method + "|";
}

Result<CreatedStartOrder> create_start_order(veradazud_server::state::AppState const& state, std::string const& mac,
                                             std::optional<std::string> const& cashier_id,
                                             PricedStartOrder const& order,
                                             std::optional<StartOrderJournalSpec> const& journal) {
  Result<std::pair<std::int64_t, std::optional<std::string>>> made{in_error, std::string()};
  {
    auto conn = state.db->get_conn();
    auto& c = *conn;
    // The journal row must be on disk before any money is taken for it.
    veradazud_db::DurableCommit const durable(c);
    if (auto b = c.execute("BEGIN DEFERRED"); !b) return {in_error, veradazud_db::to_text(b.error())};
    made = create_in_tx(c, mac, cashier_id, order, journal);
    if (made) {
      if (auto cm = c.execute("COMMIT"); !cm) made = {in_error, veradazud_db::to_text(cm.error())};
    }
    // A failed step or commit may leave the transaction open or may already have ended it, so the
    // connection is asked first; a rollback without a transaction would itself be an error.
    if (!made && c.in_transaction()) (void)c.execute("ROLLBACK");
  }
  if (!made) return {in_error, made.error()};
  CreatedStartOrder out;
  out.order_id = made->first;
  // The write handle is made after the commit, when the row it refers to is really there. Without
  // a journal it stays empty.
  if (made->second) out.write.emplace(veradazud_server::money::PreparedMonetaryWrite::adopt(*made->second, state.db));
  return out;
}

Result<CombinedBooking> book_combined_start(veradazud_server::state::AppState const& state, std::int64_t order_id,
                                            std::int64_t expected_products_total, Transaction const& session_row,
                                            Transaction const& products_row,
                                            std::optional<std::string> const& write_id) {
  static auto const stores = sq::production_settlement_stores();
  Result<sq::StartOrderCommitOutcome> last{in_error, std::string()};
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Built anew for each attempt because the call below takes the input by move. The same write
    // id and order id go in both times.
    sq::StartOrderCommitInput in;
    in.start_transaction = session_row;
    in.order_transaction = products_row;
    in.pending_write_id = write_id;
    in.order_id = order_id;
    in.expected_order_total_minor = expected_products_total;
    {
      // The connection goes back between attempts, so the second try asks for one again.
      auto conn = state.db->get_conn();
      last = sq::commit_session_start_with_order(*conn, std::move(in), stores);
    }
    if (last) break;
    vzlog::warn(LOG, "combined start booking failed",
                {{"order_id", order_id}, {"attempt", attempt}, {"error", last.error()}});
  }
  if (!last) return {in_error, last.error()};
  CombinedBooking out;
  if (auto const* done = std::get_if<sq::StartOrderCommitted>(&*last)) {
    out.row_ids = std::pair{done->start_transaction_id, done->order_transaction_id};
  } else {
    // A success that is not a fresh commit means the booking was there before; the caller gets the
    // flag and no row ids.
    out.already_booked = true;
  }
  return out;
}

bool cancel_start_order(veradazud_server::state::AppState const& state, boost::asio::any_io_executor ex,
                        std::optional<std::int64_t> order_id, std::string const& mac) {
  // Without an order there is nothing to undo, which counts as success.
  if (!order_id) return true;
  Result<gen::Order> cancelled{in_error, std::string()};
  {
    auto conn = state.db->get_conn();
    cancelled = oq::cancel_order(*conn, *order_id);
  }
  bool ok = false;
  if (!cancelled) {
    // A call that succeeds is not enough: the returned order must also have the status cancelled
    // before true is reported.
    vzlog::error(LOG, "start order could not be cancelled; its stock stays out until it is",
                 {{"mac", mac}, {"order_id", *order_id}, {"error", cancelled.error()}});
  } else if (cancelled->status != "cancelled") {
    vzlog::error(LOG, "start order was not cancelled",
                 {{"mac", mac}, {"order_id", *order_id}, {"status", cancelled->status}});
  } else {
    vzlog::info(LOG, "start order cancelled; its stock is back on the shelf", {{"mac", mac}, {"order_id", *order_id}});
    ok = true;
  }
  // Sent after failures too, so the station's view of open orders is refreshed whichever way the
  // cancel went; a blank MAC has no station to reach.
  if (!blank_text(mac)) veradazud_server::models::server::spawn_open_orders_push(ex, state.server, mac);
  return ok;
}

RetiredStartOrder retire_leftover_start_order(veradazud_db::DbConn& db, std::string const& mac, std::int64_t order_id,
                                              std::string const& record_id) {
  static auto const stores = sq::production_settlement_stores();
  RetiredStartOrder out;
  auto conn = db.get_conn();
  auto& c = *conn;
  // A failure here does not end the function: still_open is set and the log entry is written
  // regardless, so the operator hears of the order either way.
  auto retired = sq::retire_unbooked_start_order(c, order_id, START_UNBOOKED_NOTE_PREFIX + record_id, stores);
  if (!retired) {
    vzlog::error(LOG,
                 "CRITICAL: the leftover start order could not be closed; it stays OPEN on the seat and the stop "
                 "WILL bill it again. Cancel or close it by hand before the stop",
                 {{"mac", mac}, {"order_id", order_id}, {"error", retired.error()}});
    out.still_open = true;
  }
  std::int64_t amount = 0;
  // If the order cannot be read, the amount stays 0 in the message instead of holding back the
  // entry.
  if (auto o = oq::get_order(c, order_id); o && *o) amount = (*o)->total_amount;
  std::optional<std::string> station;
  if (!blank_text(mac)) station = mac;
  auto message = "start_order_unbooked order_id=" + std::to_string(order_id) +
                 " amount_minor=" + std::to_string(amount) + " ref=" + record_id +
                 " still_open=" + (out.still_open ? "true" : "false");
  // For order 7 over 1500 with record r1, closed properly, the message reads start_order_unbooked
  // order_id=7 amount_minor=1500 ref=r1 still_open=false.
  out.entry = veradazud_server::models::live_log::record(c, gen::LogLevel::Error, "transaction",
                                                         START_ORDER_UNBOOKED_ACTION, std::move(station), std::nullopt,
                                                         std::move(message), std::nullopt, std::nullopt);
  return out;
}

std::vector<LiveLogEntry> retire_unbooked_start_orders_at_boot(veradazud_db::DbConn& db) {
  Result<std::vector<std::pair<std::string, std::int64_t>>> records{in_error, std::string()};
  {
    auto conn = db.get_conn();
    records = pw::list_combined_start_records(*conn, pw::process_boot_id());
  }
  std::vector<LiveLogEntry> out;
  if (!records) {
    vzlog::error(LOG, "combined start records could not be listed; their orders are NOT retired",
                 {{"error", records.error()}});
    // An empty result can therefore also mean that the list failed; the error log tells the two
    // apart.
    return out;
  }
  for (auto const& [record_id, order_id] : *records) {
    Result<bool> unbooked{in_error, std::string()};
    std::string mac;
    {
      // This connection is given back at the end of the block, before retire_leftover_start_order
      // takes its own.
      auto conn = db.get_conn();
      unbooked = sq::start_order_is_unbooked(*conn, order_id);
      if (auto o = oq::get_order(*conn, order_id); o && *o && (*o)->mac) mac = *(*o)->mac;
    }
    // Just a definite answer that the order is booked skips it. A failed check goes on to the
    // retirement, and an unreadable order goes on with an empty MAC.
    if (unbooked && !*unbooked) continue;
    vzlog::error(LOG,
                 "CRITICAL: a prepaid start with products was interrupted before its booking; its order is still "
                 "open on the seat and is being closed without a ledger row so the stop cannot bill it again. The "
                 "operator books the sale",
                 {{"mac", mac}, {"order_id", order_id}, {"record_id", record_id}});
    auto retired = retire_leftover_start_order(db, mac, order_id, record_id);
    if (retired.entry) out.push_back(std::move(*retired.entry));
  }
  return out;
}

}  // namespace veradazud_server::models::session_road
