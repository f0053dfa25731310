// The settlement and the cancel of a console session, each one transaction:
// the archived row keyed by console and start, its usage intervals, the
// member link close, the ledger rows of kind "console", open orders and tab.

#include <algorithm>
#include <limits>
#include <string>

#include "settlement/tab_steps.hpp"
#include "store_rows.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::settlement::queries {

namespace {

using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;

// Tests the store callback before it is called, so that a store left unset ends the commit with an
// error naming it. The error comes back through run_in_commit and undoes the steps before it.
template <class F>
Result<void> require(F const& f, std::string_view name) {
  if (f) return {};
  return {in_error, std::string(STORE_MISSING_PREFIX) + std::string(name)};
}

// The view borrows the characters of the caller's string and must not outlive it. Here it points
// into the settlement input, which lives for the whole call.
std::optional<std::string_view> view_of(std::optional<std::string> const& s) {
  if (s) return std::string_view(*s);
  return std::nullopt;
}

// Counts a missing, an empty and a whitespace-only string alike as blank. The characters are taken
// as unsigned char because isspace is undefined for negative values, which bytes of UTF-8 text can
// have where char is signed.
bool blank(std::optional<std::string> const& s) {
  return !s || std::all_of(s->begin(), s->end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
}

// Writes a ledger row of the console session unless a live row of the same
// session, type and kind is stored.
Result<void> write_console_row(Connection& c, Transaction row, std::int64_t session_row_id) {
  // A session id set by the caller is kept; the archive row id only fills a gap. The duplicate
  // check below uses the id settled here.
  if (!row.session_id) row.session_id = session_row_id;
  VZ_TRY_ASSIGN(exists, sale_row_exists(c, *row.session_id, row.transaction_type, SESSION_KIND_CONSOLE));
  // A repeated settlement of the same console session lands here and books nothing more. The
  // stored row stays as it is, even when the new amounts differ.
  if (exists) return {};
  VZ_TRY(add_session_transaction(c, row, SESSION_KIND_CONSOLE));
  return {};
}

// Device and start time are the natural key of a console session. The upsert below names the same
// pair as its conflict target, which needs a unique index, so one row at most can match.
Result<std::optional<std::int64_t>> find_console_session(Connection& c, std::uint32_t device_id,
                                                         std::int64_t start_time) {
  VZ_DB_TRY_ASSIGN(id, c.query_int64("SELECT id FROM console_sessions WHERE device_id = ?1 AND start_time = ?2",
                                     static_cast<std::int64_t>(device_id), start_time));
  return id;
}

// Puts the archived session on a tab, and with it the open orders if the input asks for them. It
// needs in.tab_charge to be set and the archive row to exist, since the tab is linked to row_id.
Result<void> charge_tab(Connection& c, ConsoleSettlementInput const& in, std::int64_t row_id,
                        SettlementStores const& stores) {
  VZ_TRY_ASSIGN(tab_id, tab_steps::charged_tab(c, *in.tab_charge, stores));
  if (in.tab_charge->attach_session) {
    VZ_TRY(require(stores.attach_console_session_to_tab, "attach_console_session_to_tab"));
    VZ_TRY_ASSIGN(attached, stores.attach_console_session_to_tab(c, tab_id, row_id));
    // A tab that does not take the session fails the whole settlement; otherwise the archive would
    // be committed with its charge on no bill.
    if (!attached) return {in_error, std::string(BILL_ATTACH_SESSION_FAILED)};
  }
  if (in.close_open_orders) VZ_TRY(tab_steps::move_open_orders_to_tab(c, tab_id, in.mac, view_of(in.member_id), stores));
  return {};
}

}  // namespace

// Reduces the reported intervals to ordered, non-overlapping ones inside the session whose lengths
// add up to exactly used_time. With a session of 100 to 200, used_time 50 and intervals 90-120,
// 110-140 and 150-300, the result is 100-120, 120-140 and 150-160. When the intervals cannot cover
// used_time, the result is empty.
std::vector<ConsoleUsageSegmentInput> clip_console_usage_intervals(std::vector<ConsoleUsageSegmentInput> segments,
                                                                   std::int64_t start_time, std::int64_t end_time,
                                                                   std::uint32_t used_time) {
  // The cursor below only moves forward, so the intervals must come in order of start. Equal
  // starts are ordered by end, which makes the result independent of the input order.
  std::sort(segments.begin(), segments.end(), [](auto const& a, auto const& b) {
    return a.start_time != b.start_time ? a.start_time < b.start_time : a.end_time < b.end_time;
  });
  std::vector<ConsoleUsageSegmentInput> kept;
  std::int64_t budget = used_time;
  std::int64_t cursor = start_time;
  for (auto const& s : segments) {
    if (budget <= 0) break;
    // The start is pushed past the end of the last kept interval, so time reported twice counts
    // once. An interval that lies wholly before the cursor or outside the session becomes empty
    // and is skipped.
    auto const from = std::max({s.start_time, start_time, cursor});
    auto const to = std::min(s.end_time, end_time);
    if (to <= from) continue;
    // The last interval is cut to what is left of the budget. In the example above 40 seconds are
    // used up by then, so 150-200 shrinks to 10 seconds.
    auto const length = std::min(saturating_sub(to, from), budget);
    auto const end = saturating_add(from, length);
    kept.push_back({from, end});
    budget = saturating_sub(budget, length);
    cursor = end;
  }
  // Seconds left over mean that the intervals do not explain the used time. No intervals are
  // returned then, rather than a set with a smaller sum than the session row.
  if (budget != 0) kept.clear();
  return kept;
}

// Runs the steps without opening a transaction, so the caller must hold one: a failure halfway
// leaves the earlier writes to the caller's rollback. commit_console_session_settlement and the
// cancel wrap it in run_in_commit.
Result<std::int64_t> commit_console_session_settlement_in_tx(Connection& c, ConsoleSettlementInput in,
                                                             SettlementStores const& stores) {
  // A caller that sets the flag gets the id of a stored row back with nothing written, so a
  // replayed settlement leaves the archive, the ledger and the tab alone.
  if (in.return_if_archived) {
    VZ_TRY_ASSIGN(existing, find_console_session(c, in.device_id, in.start_time));
    if (existing) return *existing;
  }
  // The upsert below does not touch cancelled_at, so without this check it would put amounts back
  // on a row that still counts as cancelled.
  VZ_DB_TRY_ASSIGN(cancelled, c.query_int64("SELECT 1 FROM console_sessions WHERE device_id = ?1 AND "
                                            "start_time = ?2 AND cancelled_at IS NOT NULL",
                                            static_cast<std::int64_t>(in.device_id), in.start_time));
  if (cancelled) return {in_error, std::string(CONSOLE_STATE_ERROR)};

  // A second settlement of the same device and start overwrites the values but keeps the row id,
  // so intervals and ledger rows that refer to it stay attached.
  VZ_DB_TRY(c.exec("INSERT INTO console_sessions (start_time, end_time, device_id, member_id, is_prepaid, "
                   "hourly_price, cashier_id, total_time, used_time, amount, completed, controller_count, "
                   "controller_charge) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, ?12) "
                   "ON CONFLICT (device_id, start_time) DO UPDATE SET end_time = excluded.end_time, "
                   "member_id = excluded.member_id, is_prepaid = excluded.is_prepaid, "
                   "hourly_price = excluded.hourly_price, cashier_id = excluded.cashier_id, "
                   "total_time = excluded.total_time, used_time = excluded.used_time, amount = excluded.amount, "
                   "completed = 1, controller_count = excluded.controller_count, "
                   "controller_charge = excluded.controller_charge",
                   in.start_time, in.end_time, static_cast<std::int64_t>(in.device_id), in.member_id,
                   in.is_prepaid ? 1 : 0, in.hourly_price, in.cashier_id, static_cast<std::int64_t>(in.total_time),
                   static_cast<std::int64_t>(in.used_time), in.amount, static_cast<std::int64_t>(in.controller_count),
                   in.controller_charge));
  // The id is read back by the key because the upsert may have updated an old row, in which case
  // the connection's last inserted id would not be that of this session.
  VZ_TRY_ASSIGN(found, find_console_session(c, in.device_id, in.start_time));
  if (!found) return {in_error, std::string(CONSOLE_STATE_ERROR)};
  auto const row_id = *found;

  // The old intervals go first, so that settling again replaces them instead of adding a second
  // set to the same session.
  VZ_DB_TRY(c.exec("DELETE FROM console_alt_sessions WHERE session_id = ?1", row_id));
  for (auto const& s : clip_console_usage_intervals(in.usage_segments, in.start_time, in.end_time, in.used_time)) {
    VZ_DB_TRY(c.exec("INSERT INTO console_alt_sessions (session_id, start_time, end_time, completed) "
                     "VALUES (?1, ?2, ?3, 1)",
                     row_id, s.start_time, s.end_time));
  }

  // Member links are closed by session id or by mac, depending on which alternative the input
  // holds. With any other alternative both branches are passed over and no link is closed.
  if (auto const* by_session = std::get_if<CloseLinksOfSession>(&in.member_close)) {
    VZ_TRY(require(stores.close_member_session_link, "close_member_session_link"));
    VZ_TRY(stores.close_member_session_link(c, by_session->session_id));
  } else if (auto const* by_mac = std::get_if<CloseLinksOfMac>(&in.member_close)) {
    VZ_TRY(require(stores.close_member_session_links_by_mac, "close_member_session_links_by_mac"));
    VZ_TRY(stores.close_member_session_links_by_mac(c, by_mac->mac));
  }

  if (in.sale_transaction) VZ_TRY(write_console_row(c, std::move(*in.sale_transaction), row_id));
  // With a tab charge the orders must stay open here, because charge_tab moves them to the tab
  // further down. Without one they are closed on the spot.
  if (in.close_open_orders && !in.tab_charge) {
    VZ_TRY(require(stores.close_open_orders_in_tx, "close_open_orders_in_tx"));
    VZ_TRY(stores.close_open_orders_in_tx(c, in.mac, view_of(in.member_id), std::nullopt, std::nullopt));
  }
  // The duplicate check goes by session, type and kind, so this row needs another transaction type
  // than the sale row. With the same type and session it would be taken as stored already and left
  // out.
  if (in.extra_transaction) VZ_TRY(write_console_row(c, std::move(*in.extra_transaction), row_id));
  if (!in.overpay_reversals.empty()) {
    VZ_TRY(write_overpay_reversals(c, row_id, SESSION_KIND_CONSOLE, std::move(in.overpay_reversals), stores));
  }
  if (in.tab_charge) VZ_TRY(charge_tab(c, in, row_id, stores));
  return row_id;
}

// The id leaves the lambda through a captured variable, as the steps return no value. Moving the
// input into the lambda's call is fine because run_in_commit runs the steps once.
Result<std::int64_t> commit_console_session_settlement(Connection& c, ConsoleSettlementInput in,
                                                       SettlementStores const& stores) {
  std::int64_t id = 0;
  auto r = run_in_commit(c, [&]() -> Result<void> {
    VZ_TRY_ASSIGN(row, commit_console_session_settlement_in_tx(c, std::move(in), stores));
    id = row;
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return id;
}

// Archives the session as cancelled and takes back its member usage and collections, in one
// transaction. The archive comes first because the reversals and the cancel row need its id.
Result<ConsoleCancelResult> commit_console_session_cancel(Connection& c, ConsoleCancelInput in,
                                                          SettlementStores const& stores) {
  ConsoleCancelResult out;
  auto r = run_in_commit(c, [&]() -> Result<void> {
    auto const& s = in.settlement;
    VZ_TRY(require(stores.open_order_ids_for_session_in_tx, "open_order_ids_for_session_in_tx"));
    VZ_TRY_ASSIGN(open_orders, stores.open_order_ids_for_session_in_tx(c, s.mac, view_of(s.member_id)));
    // Open orders block the cancel, since the archive step below is told not to close them and
    // they would be left behind without a session.
    if (!open_orders.empty()) return {in_error, std::string(SESSION_HAS_OPEN_ORDERS)};
    VZ_TRY_ASSIGN(existing, find_console_session(c, s.device_id, s.start_time));
    // A session that already has an archive row, settled or cancelled, is refused. So the
    // settlement step below inserts a new row here and does not overwrite one.
    if (existing) return {in_error, std::string(SESSION_NOT_CANCELLABLE)};

    // The settlement runs on a copy stripped of orders, sale, extra row, tab and overpay
    // reversals. It writes the row and its intervals and closes the member link, but books no
    // money.
    auto archive = s;
    archive.return_if_archived = false;
    archive.close_open_orders = false;
    archive.sale_transaction.reset();
    archive.extra_transaction.reset();
    archive.tab_charge.reset();
    archive.overpay_reversals.clear();
    VZ_TRY_ASSIGN(row_id, commit_console_session_settlement_in_tx(c, std::move(archive), stores));
    out.console_session_id = row_id;

    // Usage is given back only when both the member and the usage reference are filled in; a guest
    // session skips this step and leaves the result field unset.
    if (!blank(s.member_id) && !blank(in.member_usage_ref)) {
      VZ_TRY(require(stores.reverse_member_session_usage_in_tx, "reverse_member_session_usage_in_tx"));
      VZ_TRY_ASSIGN(usage, stores.reverse_member_session_usage_in_tx(c, *s.member_id, *in.member_usage_ref,
                                                                      view_of(s.cashier_id)));
      out.member_usage_reversal = usage;
    }
    VZ_TRY(require(stores.reverse_console_collections, "reverse_console_collections"));
    VZ_TRY_ASSIGN(reversed, stores.reverse_console_collections(c, in.ledger_mac, s.device_id, s.start_time,
                                                               s.end_time, row_id, in.reversal_note));
    out.reversed_collections = reversed;
    // The amounts are zeroed after the archive step has written them, while times and intervals
    // stay as a record. The session's end time doubles as the time of the cancel.
    VZ_DB_TRY(c.exec("UPDATE console_sessions SET amount = 0, controller_charge = 0, cancelled_at = ?2, "
                     "cancelled_by = ?3 WHERE id = ?1",
                     row_id, s.end_time, s.cashier_id));
    // The archive id replaces any session id in the input, so the duplicate check and the stored
    // row both refer to the row made in this transaction.
    auto cancel_row = in.cancel_transaction;
    cancel_row.session_id = row_id;
    VZ_TRY(write_console_row(c, std::move(cancel_row), row_id));
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return out;
}

}  // namespace veradazud_db::settlement::queries
