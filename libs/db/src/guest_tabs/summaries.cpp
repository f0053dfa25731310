// What a guest tab owes, has paid and holds, derived on every read from the
// sessions, console sessions, orders and ledger rows that point at it; and
// the tab lists.

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"

namespace veradazud_db::guest_tabs::queries {

namespace gtt = veradazud_types::types::guest_tabs;
using veradazud_types::money::saturating_add;

namespace {

// Holds the twelve columns row_to_tab looks up by name; it ends before any WHERE so that list_tabs
// can append its own conditions.
constexpr char TAB_COLUMNS[] =
    "SELECT id, name, status, opened_at, created_at, closed_at, collected_minor, written_off_minor, member_id, "
    "cashier_id, closed_by_cashier_id, note FROM guest_tabs";

// The earlier (or later) of two times, an absent one never winning.
std::optional<std::int64_t> earlier(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}
std::optional<std::int64_t> later(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// Sum, count, minutes (or used seconds), first start and last end of one
// kind of row on the tab.
struct Span {
  std::int64_t amount = 0;
  std::int64_t count = 0;
  // The unit is the query's choice: minutes for PC sessions, seconds for console sessions and a
  // constant 0 for orders. The caller must convert before adding them together.
  std::int64_t time = 0;
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
};

// Runs one aggregate query whose five columns must come in the order amount, count, time, first,
// last, with the tab id as its single parameter.
Result<Span> span_of(Connection& c, std::string const& sql, std::int64_t tab_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind(1, tab_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  Span s;
  if (!has) return s;
  s.amount = st.opt_int64(0).value_or(0);
  s.count = st.opt_int64(1).value_or(0);
  s.time = st.opt_int64(2).value_or(0);
  // Left absent when the aggregate found no rows, so that earlier and later can pass over it
  // instead of treating it as time zero.
  s.first = st.opt_int64(3);
  s.last = st.opt_int64(4);
  return s;
}

// A started minute counts as a whole one: 60 gives 1, 61 gives 2, and zero or less gives 0.
// Dividing first avoids the overflow that adding 59 could cause near the top of the range.
std::int64_t whole_minutes_up(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  return seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
}

}  // namespace

Result<std::int64_t> tabs_open_count(Connection& c) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM guest_tabs WHERE status = 'open'"));
  return n.value_or(0);
}

Result<std::int64_t> tabs_closed_count(Connection& c, std::optional<std::int64_t> since,
                                       std::optional<std::int64_t> until) {
  // Cancelled tabs are not counted here. A null bound makes its condition true and so drops out;
  // bounds that are given include their own second.
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM guest_tabs WHERE status = 'closed' "
                                    "AND (?1 IS NULL OR closed_at >= ?1) AND (?2 IS NULL OR closed_at <= ?2)",
                                    since, until));
  return n.value_or(0);
}

// Builds the totals from three aggregate queries, for PC sessions, console sessions and orders,
// and then reads the money taken from the ledger. Each step merges into what the earlier ones left
// in t, so the PC figures are assigned first and the others added. A tab with nothing attached
// gives zeros and absent activity times.
Result<GuestTabTotals> tab_summary(Connection& c, std::int64_t tab_id) {
  GuestTabTotals t;
  // A session without an end time counts with its start as its last activity, so a running one
  // still moves last_activity_at.
  VZ_TRY_ASSIGN(pc, span_of(c,
                            "SELECT COALESCE(SUM(COALESCE(amount, 0)), 0), COUNT(*), "
                            "COALESCE(SUM(COALESCE(duration_minutes, 0)), 0), MIN(start_time), "
                            "MAX(COALESCE(end_time, start_time)) FROM sessions WHERE tab_id = ?1",
                            tab_id));
  t.sessions_minor = pc.amount;
  t.pc_count = pc.count;
  t.total_session_minutes = pc.time;
  t.first_activity_at = pc.first;
  t.last_activity_at = pc.last;

  VZ_TRY_ASSIGN(consoles, span_of(c,
                                  "SELECT COALESCE(SUM(amount), 0), COUNT(*), COALESCE(SUM(used_time), 0), "
                                  "MIN(start_time), MAX(COALESCE(end_time, start_time)) FROM console_sessions "
                                  "WHERE tab_id = ?1",
                                  tab_id));
  // Saturating addition holds the sum at the integer limit instead of overflowing.
  t.sessions_minor = saturating_add(t.sessions_minor, consoles.amount);
  t.console_count = consoles.count;
  // The seconds of all console sessions are summed before rounding. Two sessions of 30 seconds
  // make 60 and count as 1 minute here, while get_tab_items rounds each row and shows 1 minute for
  // both.
  t.total_session_minutes = saturating_add(t.total_session_minutes, whole_minutes_up(consoles.time));
  t.first_activity_at = earlier(t.first_activity_at, consoles.first);
  t.last_activity_at = later(t.last_activity_at, consoles.last);
  t.session_count = saturating_add(t.pc_count, t.console_count);

  // The literal 0 fills the time column span_of expects, as orders have no duration. Cancelled and
  // refunded orders add neither money nor activity times, the same rule as in pull_opened_at_back.
  VZ_TRY_ASSIGN(orders, span_of(c,
                                "SELECT COALESCE(SUM(total_amount), 0), COUNT(*), 0, MIN(created_at), "
                                "MAX(COALESCE(delivered_at, created_at)) FROM orders WHERE tab_id = ?1 "
                                "AND status NOT IN ('cancelled','refunded')",
                                tab_id));
  t.orders_minor = orders.amount;
  t.order_count = orders.count;
  t.first_activity_at = earlier(t.first_activity_at, orders.first);
  t.last_activity_at = later(t.last_activity_at, orders.last);

  // What the tab itself collected is what its live ledger rows hold (sales
  // less refunds): a payment moved to the recycle bin no longer counts.
  VZ_DB_TRY_ASSIGN(own, c.query_int64("SELECT MAX(COALESCE(SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE "
                                      "gross_amount END), 0), 0) FROM transactions WHERE transaction_type = 'tabs' "
                                      "AND deleted = 0 AND mac = 'tab:' || ?1",
                                      tab_id));
  // Part payments taken on the sessions before they were charged here; a
  // storno takes its payment back, and neither part goes below zero.
  VZ_DB_TRY_ASSIGN(
      partial,
      c.query_int64("SELECT MAX(COALESCE((SELECT SUM(CASE WHEN t.is_refund = 1 THEN -t.gross_amount ELSE "
                    "t.gross_amount END) FROM sessions s JOIN transactions t ON t.transaction_type = 'sessions' "
                    "AND t.note = 'partial_payment:' || s.runtime_session_id AND t.deleted = 0 "
                    "WHERE s.tab_id = ?1), 0), 0) + "
                    "MAX(COALESCE((SELECT SUM(CASE WHEN t.is_refund = 1 THEN -t.gross_amount ELSE t.gross_amount "
                    "END) FROM console_sessions cs JOIN transactions t ON t.transaction_type = 'consoles' "
                    "AND t.note = 'partial_payment:console:' || cs.device_id || ':' || cs.start_time "
                    "AND t.deleted = 0 WHERE cs.tab_id = ?1), 0), 0)",
                    tab_id));
  // Both parts come from the ledger, not from guest_tabs.collected_minor: 500 taken on the tab
  // plus 200 paid earlier on its sessions gives 700. Each part was floored at zero on its own, so
  // an excess of refunds in one cannot eat into the other.
  t.collected_minor = saturating_add(own.value_or(0), partial.value_or(0));
  return t;
}

// Collects PC sessions, then console sessions, then orders into one list, fills in the order lines
// and finally sorts everything by start time. The order of these steps matters, because the lines
// are attached by position in the unsorted list.
Result<std::vector<GuestTabItemRow>> get_tab_items(Connection& c, std::int64_t tab_id) {
  std::vector<GuestTabItemRow> items;
  {
    // NULLIF turns an empty name into NULL so that the label falls through from display name to
    // hostname to mac. The left join keeps sessions whose mac has no client row.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT s.id, COALESCE(NULLIF(cl.display_name, ''), NULLIF(s.hostname, ''), "
                                   "s.mac, ''), COALESCE(s.amount, 0), s.start_time, s.end_time, "
                                   "COALESCE(s.duration_minutes, 0) FROM sessions s LEFT JOIN clients cl ON "
                                   "cl.mac = s.mac WHERE s.tab_id = ?1 ORDER BY s.start_time ASC"));
    st.bind(1, tab_id);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      GuestTabItemRow r;
      r.kind = "pc";
      r.source_id = st.int64(0);
      r.label = st.text(1);
      r.amount_minor = st.int64(2);
      // A missing start time becomes 0, which places the item at the front of the sorted list.
      r.started_at = st.opt_int64(3).value_or(0);
      r.ended_at = st.opt_int64(4);
      r.duration_minutes = st.int64(5);
      items.push_back(std::move(r));
    }
  }
  {
    // The left join keeps sessions of a console that no longer has a row; their label is then
    // empty.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT cs.id, COALESCE(co.name, ''), COALESCE(cs.amount, 0), cs.start_time, "
                                   "cs.end_time, COALESCE(cs.used_time, 0) FROM console_sessions cs LEFT JOIN "
                                   "consoles co ON co.id = cs.device_id WHERE cs.tab_id = ?1 "
                                   "ORDER BY cs.start_time ASC"));
    st.bind(1, tab_id);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      GuestTabItemRow r;
      r.kind = "console";
      r.source_id = st.int64(0);
      r.label = st.text(1);
      r.amount_minor = st.int64(2);
      r.started_at = st.opt_int64(3).value_or(0);
      r.ended_at = st.opt_int64(4);
      // used_time is in seconds, so it is rounded up to match the minutes of the PC rows.
      r.duration_minutes = whole_minutes_up(st.int64(5));
      items.push_back(std::move(r));
    }
  }
  // Marks where the orders begin, so the loop that loads lines skips the sessions, whose source_id
  // belongs to other tables and could equal an order id.
  std::size_t const first_order = items.size();
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT o.id, o.total_amount, o.created_at, o.delivered_at, (SELECT COUNT(*) "
                                   "FROM order_items oi WHERE oi.order_id = o.id) FROM orders o WHERE o.tab_id = ?1 "
                                   "AND o.status NOT IN ('cancelled','refunded') ORDER BY o.created_at ASC"));
    st.bind(1, tab_id);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      GuestTabItemRow r;
      r.kind = "order";
      r.source_id = st.int64(0);
      r.amount_minor = st.int64(1);
      r.started_at = st.opt_int64(2).value_or(0);
      r.ended_at = st.opt_int64(3);
      r.item_count = st.int64(4);
      items.push_back(std::move(r));
    }
  }
  // Must run before the sort, since afterwards the orders no longer form one block at the end.
  for (std::size_t i = first_order; i < items.size(); ++i) {
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT product_name, qty, unit_price, line_total FROM order_items "
                                   "WHERE order_id = ?1 ORDER BY id ASC"));
    st.bind(1, items[i].source_id);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      items[i].lines.push_back(gtt::GuestTabLine{st.text(0), st.real(1), st.int64(2), st.int64(3)});
    }
  }
  // Being stable, the sort keeps the order of collection on equal start times: PC session, console
  // session, order, and within an order its lines move along with it.
  std::stable_sort(items.begin(), items.end(),
                   [](GuestTabItemRow const& a, GuestTabItemRow const& b) { return a.started_at < b.started_at; });
  return items;
}

Result<std::vector<GuestTabRow>> list_tabs(Connection& c, gtt::GuestTabFilter filter,
                                           std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                           std::int64_t limit) {
  // A limit of 0 or less becomes 1 and 5000 becomes 2000, so a caller cannot ask for an unbounded
  // list.
  limit = std::clamp<std::int64_t>(limit, 1, 2000);
  std::string sql = TAB_COLUMNS;
  std::vector<std::int64_t> binds;
  // The time bounds apply to the closed filter alone; open tabs have no closing time to compare,
  // and any other filter value lists all tabs without a WHERE.
  if (filter == gtt::GuestTabFilter::Open) {
    sql += " WHERE status = 'open'";
  } else if (filter == gtt::GuestTabFilter::Closed) {
    sql += " WHERE status IN ('closed','cancelled')";
    if (since) {
      // The placeholder number follows the count of values bound so far. With until alone it is ?1
      // and the limit is ?2; with both bounds they are ?1 and ?2 and the limit is ?3. Each
      // push_back must therefore follow its own placeholder.
      sql += " AND closed_at >= ?" + std::to_string(binds.size() + 1);
      binds.push_back(*since);
    }
    if (until) {
      sql += " AND closed_at <= ?" + std::to_string(binds.size() + 1);
      binds.push_back(*until);
    }
  }
  // The comparison yields 1 for open tabs and 0 for others, so descending order puts open ones
  // first. Within each group the newest comes first, by closing time or, where that is null, by
  // opening time.
  sql += " ORDER BY (status = 'open') DESC, COALESCE(closed_at, opened_at) DESC LIMIT ?" +
         std::to_string(binds.size() + 1);
  binds.push_back(limit);
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  // SQLite parameters count from 1, hence the shift from the vector index.
  for (std::size_t i = 0; i < binds.size(); ++i) st.bind(static_cast<int>(i + 1), binds[i]);
  std::vector<GuestTabRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(row, row_to_tab(st));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace veradazud_db::guest_tabs::queries

namespace veradazud_db::guest_tabs::queries {

Result<std::vector<std::int64_t>> open_order_ids_on_tab(Connection& c, std::int64_t tab_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id FROM orders WHERE tab_id = ?1 AND status = 'open'"));
  st.bind(1, tab_id);
  std::vector<std::int64_t> ids;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    ids.push_back(st.int64(0));
  }
  return ids;
}

Result<void> record_tab_collection(Connection& c, std::int64_t tab_id, std::int64_t amount) {
  if (amount == 0) return {};
  // A negative amount takes money back, but the stored figure stops at zero: 300 with -500 gives
  // 0. tab_summary does not read this column, so its collected total is unaffected. An unknown tab
  // id changes nothing and is not reported.
  VZ_DB_TRY(c.exec("UPDATE guest_tabs SET collected_minor = MAX(0, collected_minor + ?1) WHERE id = ?2", amount,
                   tab_id));
  return {};
}

Result<bool> close_tab(Connection& c, std::int64_t tab_id, std::optional<std::string> const& cashier_id,
                       std::int64_t written_off) {
  // The status condition makes closing a one-time step: a second call matches no row, returns
  // false and leaves the first closing time, cashier and write-off in place. A negative write-off
  // is stored as 0.
  VZ_DB_TRY(c.exec("UPDATE guest_tabs SET status = 'closed', closed_at = CAST(strftime('%s','now') AS INTEGER), "
                   "closed_by_cashier_id = ?1, written_off_minor = ?2 WHERE id = ?3 AND status = 'open'",
                   cashier_id, std::max<std::int64_t>(written_off, 0), tab_id));
  return c.changes() > 0;
}

Result<bool> cancel_tab(Connection& c, std::int64_t tab_id, std::optional<std::string> const& cashier_id,
                        std::optional<std::string> const& note, std::int64_t written_off) {
  // Same guard as in close_tab, so a closed tab cannot be cancelled later. A null note keeps the
  // one already on the tab, while an empty string replaces it.
  VZ_DB_TRY(c.exec("UPDATE guest_tabs SET status = 'cancelled', closed_at = CAST(strftime('%s','now') AS INTEGER), "
                   "closed_by_cashier_id = ?1, note = COALESCE(?2, note), written_off_minor = ?3 "
                   "WHERE id = ?4 AND status = 'open'",
                   cashier_id, note, std::max<std::int64_t>(written_off, 0), tab_id));
  return c.changes() > 0;
}

}  // namespace veradazud_db::guest_tabs::queries
