/*
 * Reads and changes guest tabs, bills that gather sessions and orders until they are settled or
 * cancelled. Each public call takes one connection and passes it down to the queries and helpers.
 * What is owed is worked out from tab_summary by remaining_of, so the lists, settle and cancel
 * share one figure. settle and cancel write several records and therefore run inside
 * in_transaction. Errors travel back as Result values, and VZ_TRY leaves the enclosing function or
 * lambda at the first one.
 */
#include "veradazud_server/models/guest_tabs.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/lookups.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::guest_tabs {

namespace gq = veradazud_db::guest_tabs::queries;
using veradazud_types::in_error;
using veradazud_types::money::saturating_add;

namespace {

// What is still owed: sessions and orders less what was collected, never
// below zero.
std::int64_t remaining_of(gq::GuestTabTotals const& t) {
  // Sessions of 3000 and orders of 1500 with 2000 collected leave 2500. With 5000 collected the
  // difference is -500 and the result is 0. A sum beyond the integer range stays at its limit
  // instead of wrapping.
  std::int64_t const gross = saturating_add(t.sessions_minor, t.orders_minor);
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(gross, t.collected_minor, &diff)) return 0;
  return diff > 0 ? diff : 0;
}

// Any text other than the two closed states reads as Open, so a new status in the database needs a
// branch here.
gtt::GuestTabStatus status_of(std::string const& s) {
  if (s == "cancelled") return gtt::GuestTabStatus::Cancelled;
  if (s == "closed") return gtt::GuestTabStatus::Closed;
  return gtt::GuestTabStatus::Open;
}

// Unknown kinds fall through to Pc, so a new kind of item needs its own branch.
gtt::GuestTabItemKind kind_of(std::string const& k) {
  if (k == "order") return gtt::GuestTabItemKind::Order;
  if (k == "console") return gtt::GuestTabItemKind::Console;
  return gtt::GuestTabItemKind::Pc;
}

// The record the window shows of one tab: the row's own facts and the totals
// of what points at it. The written-off amount is the row's and counts in
// neither the remaining nor the overpaid amount.
Result<gtt::GuestTabSummary> build_summary(veradazud_db::Connection& c, gq::GuestTabRow const& row) {
  VZ_TRY_ASSIGN(totals, gq::tab_summary(c, row.id));
  gtt::GuestTabSummary s;
  s.id = row.id;
  s.name = row.name;
  s.status = status_of(row.status);
  s.opened_at = row.opened_at;
  // Moves the opening time back to the first activity when that is earlier: a tab opened at 1000
  // with a session from 900 shows 900. Later activity, or a time of zero or less, changes nothing.
  if (totals.first_activity_at && *totals.first_activity_at > 0 && *totals.first_activity_at < row.opened_at)
    s.opened_at = *totals.first_activity_at;
  s.closed_at = row.closed_at;
  s.last_activity = totals.last_activity_at;
  s.sessions_minor = totals.sessions_minor;
  s.orders_minor = totals.orders_minor;
  s.gross_minor = saturating_add(totals.sessions_minor, totals.orders_minor);
  s.collected_minor = totals.collected_minor;
  s.remaining_minor = remaining_of(totals);
  std::int64_t over = 0;
  // Mirror image of the remaining amount, so at most one of the two is above zero. A gross of 4500
  // with 5000 collected gives 0 remaining and 500 overpaid.
  if (!__builtin_sub_overflow(s.collected_minor, s.gross_minor, &over)) s.overpaid_minor = over > 0 ? over : 0;
  s.written_off_minor = row.written_off_minor;
  s.pc_count = totals.pc_count;
  s.console_count = totals.console_count;
  s.order_count = totals.order_count;
  s.item_count = saturating_add(saturating_add(totals.pc_count, totals.console_count), totals.order_count);
  s.total_session_minutes = totals.total_session_minutes;
  s.member_id = row.member_id;
  if (row.member_id) {
    // The name is an extra: a failed lookup or a blank name leaves member_name unset and the
    // summary still succeeds.
    auto member = veradazud_db::members::queries::get_member_by_id(c, *row.member_id);
    if (member && !veradazud_types::text::trim(member->display_name).empty()) s.member_name = member->display_name;
  }
  s.note = row.note;
  return s;
}

}  // namespace

Result<std::int64_t> open_count(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  return gq::tabs_open_count(*conn);
}

Result<std::int64_t> closed_count(veradazud_db::DbConn& db, std::optional<std::int64_t> since,
                                  std::optional<std::int64_t> until) {
  auto conn = db.get_conn();
  return gq::tabs_closed_count(*conn, since, until);
}

Result<std::int64_t> create(veradazud_db::DbConn& db, gtt::CreateGuestTabInput const& input,
                            std::optional<std::string> cashier_id) {
  auto conn = db.get_conn();
  return gq::create_tab(*conn, gq::NewGuestTab{input.name, input.opened_at, input.member_id, std::move(cashier_id),
                                               input.note});
}

Result<void> rename(veradazud_db::DbConn& db, std::int64_t tab_id, std::string const& name) {
  auto conn = db.get_conn();
  return gq::rename_tab(*conn, tab_id, name);
}

// The tab is read first so that a missing tab and one that is no longer open give different
// errors. attach_order_to_tab then reports for itself whether the order was attached.
Result<void> attach_order(veradazud_db::DbConn& db, std::int64_t tab_id, std::int64_t order_id) {
  auto conn = db.get_conn();
  VZ_TRY_ASSIGN(tab, gq::get_tab(*conn, tab_id));
  if (!tab) return {in_error, std::string(BILL_NOT_FOUND)};
  if (tab->status != "open") return {in_error, std::string(gq::BILL_NOT_OPEN)};
  VZ_TRY_ASSIGN(attached, gq::attach_order_to_tab(*conn, tab_id, order_id));
  if (!attached) return {in_error, std::string(BILL_ATTACH_FAILED)};
  return {};
}

// Each row costs a totals query and, with a member, a lookup as well: 50 tabs can take 101 calls,
// so `limit` also bounds the time the connection is held. One summary that fails makes the whole
// list fail.
Result<std::vector<gtt::GuestTabSummary>> list(veradazud_db::DbConn& db, gtt::GuestTabFilter filter,
                                               std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                               std::int64_t limit) {
  auto conn = db.get_conn();
  VZ_TRY_ASSIGN(rows, gq::list_tabs(*conn, filter, since, until, limit));
  std::vector<gtt::GuestTabSummary> out;
  out.reserve(rows.size());
  for (auto const& row : rows) {
    VZ_TRY_ASSIGN(summary, build_summary(*conn, row));
    out.push_back(std::move(summary));
  }
  return out;
}

// The summary and the items come from separate queries on the same connection, without a
// transaction around them.
Result<gtt::GuestTabDetail> detail(veradazud_db::DbConn& db, std::int64_t tab_id) {
  auto conn = db.get_conn();
  VZ_TRY_ASSIGN(tab, gq::get_tab(*conn, tab_id));
  if (!tab) return {in_error, std::string(BILL_NOT_FOUND)};
  gtt::GuestTabDetail d;
  VZ_TRY_ASSIGN(summary, build_summary(*conn, *tab));
  d.summary = std::move(summary);
  VZ_TRY_ASSIGN(items, gq::get_tab_items(*conn, tab_id));
  for (auto& r : items) {
    gtt::GuestTabItem item;
    item.kind = kind_of(r.kind);
    item.source_id = r.source_id;
    item.label = std::move(r.label);
    item.amount_minor = r.amount_minor;
    item.started_at = r.started_at;
    item.ended_at = r.ended_at;
    item.duration_minutes = r.duration_minutes;
    item.item_count = r.item_count;
    item.lines = std::move(r.lines);
    d.items.push_back(std::move(item));
  }
  return d;
}

namespace {

// Compared exactly, including case: "wrongDevice" passes, "wrongdevice" is refused.
constexpr std::string_view CANCEL_REASONS[] = {"comp",        "other",        "duplicate",     "wrongDevice",
                                               "staffOrTest", "customerLeft", "miscalculated", "technicalFault"};

// Runs `body` in one transaction on the held connection; any error rolls it
// back.
template <class F>
auto in_transaction(veradazud_db::Connection& c, F&& body) -> decltype(body()) {
  // There is no explicit rollback call: the early returns leave `tx` uncommitted, and its end of
  // scope has to undo the writes. `body` must therefore work on `c`; writes through another
  // connection would not belong to this transaction.
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return {in_error, veradazud_db::to_text(tx.error())};
  auto r = body();
  if (!r) return r;
  auto committed = tx->commit();
  if (!committed) return {in_error, veradazud_db::to_text(committed.error())};
  return r;
}

// Needs a transaction held by the caller. The first order that fails stops the loop, and the
// orders closed before it are undone by the caller's rollback.
Result<void> close_open_orders_of_tab(veradazud_db::Connection& c, std::int64_t tab_id) {
  VZ_TRY_ASSIGN(ids, gq::open_order_ids_on_tab(c, tab_id));
  for (auto const id : ids) VZ_TRY(veradazud_db::orders::queries::close_order_in_tx(c, id));
  return {};
}

}  // namespace

// Books a payment on a tab and, unless it is to stay open, closes its orders and the tab itself.
// Returns the amount written off, or 0 when the tab stays open.
Result<std::int64_t> settle(veradazud_db::DbConn& db, SettleRequest const& request) {
  auto conn = db.get_conn();
  auto& c = *conn;
  return in_transaction(c, [&]() -> Result<std::int64_t> {
    // No row means the tab is missing or no longer open; both give the same error. Checking inside
    // the transaction ties the answer to the writes that follow.
    auto open = c.query_int64("SELECT 1 FROM guest_tabs WHERE id = ?1 AND status = 'open'", request.tab_id);
    if (!open) return {in_error, veradazud_db::to_text(open.error())};
    if (!open->has_value()) return {in_error, std::string(gq::BILL_NOT_OPEN)};
    VZ_TRY_ASSIGN(totals, gq::tab_summary(c, request.tab_id));
    auto const remaining = remaining_of(totals);
    // The caller sends the remaining amount it showed. If an order has since raised it from 2500
    // to 3200, the call is refused before anything is written, so nobody settles a sum they did
    // not see.
    if (remaining != request.remaining_seen) return {in_error, std::string(BILL_TOTAL_CHANGED)};
    std::int64_t write_off = 0;
    if (!request.keep_open) {
      // The part left uncollected on closing: 2500 remaining and 2000 collected give 500, which
      // needs may_write_off. A tab kept open skips this, as its rest is still owed.
      if (__builtin_sub_overflow(remaining, request.collected, &write_off)) write_off = 0;
      if (write_off > 0 && !request.may_write_off) return {in_error, std::string(BILL_CANCEL_PERMISSION_REQUIRED)};
    }
    // The transaction row is optional; without it the collection is recorded on the tab alone.
    if (request.row) VZ_TRY(veradazud_db::transactions::queries::add_transaction(c, *request.row));
    VZ_TRY(gq::record_tab_collection(c, request.tab_id, request.collected));
    // A part payment ends here as a success and is committed, with the tab and its orders left
    // open.
    if (request.keep_open) return std::int64_t{0};
    VZ_TRY(close_open_orders_of_tab(c, request.tab_id));
    VZ_TRY_ASSIGN(closed, gq::close_tab(c, request.tab_id, request.cashier_id, write_off));
    (void)closed;  // the open check above ran in this transaction
    return write_off > 0 ? write_off : 0;
  });
}

// Ends a tab without payment. The reason and note are checked before a connection is taken, so bad
// input costs no database work.
Result<void> cancel(veradazud_db::DbConn& db, std::int64_t tab_id, std::optional<std::string> cashier_id,
                    std::string const& reason, std::optional<std::string> const& note, std::string const& currency) {
  if (std::find(std::begin(CANCEL_REASONS), std::end(CANCEL_REASONS), reason) == std::end(CANCEL_REASONS))
    return {in_error, std::string(BILL_CANCEL_REASON_INVALID)};
  // A note of blanks counts as none, so it does not satisfy the reason "other".
  bool const has_note = note && !veradazud_types::text::trim(*note).empty();
  if (reason == "other" && !has_note) return {in_error, std::string(BILL_CANCEL_REASON_NOTE_REQUIRED)};
  auto conn = db.get_conn();
  auto& c = *conn;
  return in_transaction(c, [&]() -> Result<void> {
    VZ_TRY_ASSIGN(tab, gq::get_tab(c, tab_id));
    if (!tab) return {in_error, std::string(BILL_NOT_FOUND)};
    VZ_TRY_ASSIGN(totals, gq::tab_summary(c, tab_id));
    // Once anything has been collected the tab cannot be cancelled.
    if (totals.collected_minor >= 1) return {in_error, std::string(BILL_CANCEL_AFTER_COLLECTION)};
    auto const remaining = remaining_of(totals);
    // A tab with nothing owed skips the bookings and goes straight on to being cancelled.
    if (remaining > 0) {
      // The value given away is on the books as a sale and its reversal, so
      // the day's figures show it and nothing of it reaches the till.
      veradazud_types::types::general::Transaction sale;
      sale.transaction_type = TAB_TRANSACTION_TYPE;
      sale.mac = "tab:" + std::to_string(tab_id);
      sale.cashier_id = cashier_id;
      sale.member_id = tab->member_id;
      sale.base_amount = remaining;
      sale.gross_amount = remaining;
      sale.net_amount = remaining;
      sale.currency = currency;
      sale.payment_method = "cash";
      // For tab 12 and the reason "comp" this reads "tab:12 cancelled reason=comp". The same
      // "tab:12" stands in the `mac` field.
      sale.note = "tab:" + std::to_string(tab_id) + " cancelled reason=" + reason + (has_note ? " note=" + *note : "");
      // The sale goes in first because its id must be set on `sale` before the reversal row is
      // built from it.
      VZ_TRY_ASSIGN(sale_id, veradazud_db::transactions::queries::add_transaction_returning_id(c, sale));
      sale.id = sale_id;
      VZ_TRY(veradazud_db::transactions::queries::add_transaction(
          c, veradazud_db::transactions::queries::reversal_row_from_sale(sale, cashier_id, std::nullopt)));
    }
    VZ_TRY(close_open_orders_of_tab(c, tab_id));
    VZ_TRY_ASSIGN(cancelled, gq::cancel_tab(c, tab_id, cashier_id, note, remaining));
    // The status was not checked above, so a tab that is no longer open is refused here. Returning
    // an error also rolls back the sale, the reversal and the closed orders.
    if (!cancelled) return {in_error, std::string(gq::BILL_NOT_OPEN)};
    return {};
  });
}

}  // namespace veradazud_server::models::guest_tabs
