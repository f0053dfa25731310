// Station and group usage statistics: every sum is made by the database; the
// per-MAC service sums are joined to the PC rows through maps, so a PC row
// costs four look-ups rather than four more statements.

#include "veradazud_db/transactions/usage_stats.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/transactions/revenue_stats.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::queries {

namespace {

namespace gen = veradazud_types::types::general;
namespace insight = veradazud_types::types::insight;
using veradazud_types::money::saturating_add;

// Amounts are stored positive, so a refund has to be negated before summing. The column names are
// unqualified, so the fragment belongs in a SELECT that reads transactions alone.
constexpr char SIGNED[] = "CASE WHEN is_refund = 1 THEN -amount ELSE amount END";
// Live rows of the period (?1..?2) and cashier (?3) that belong to a station:
// guest-tab collections carry "tab:" and the tab id as their MAC.
constexpr char STATION_ROWS[] =
    "deleted = 0 AND timestamp >= ?1 AND timestamp <= ?2 AND (?3 IS NULL OR cashier_id = ?3) "
    "AND mac IS NOT NULL AND substr(mac, 1, 4) <> 'tab:'";
// Closed sessions started in the period, of the cashier.
constexpr char CLOSED_SESSIONS[] =
    "is_open = 0 AND start_time >= ?1 AND start_time <= ?2 AND (?3 IS NULL OR cashier_id = ?3) AND mac IS NOT NULL";

// Each entry is a column or alias of the SELECT in get_computers_usage; a key added here needs a
// matching alias there, or the ORDER BY fails.
constexpr std::array<std::string_view, 6> SORT_KEYS = {"mac",            "avg_amount",     "total_amount",
                                                       "avg_duration",   "total_sessions", "total_duration"};

// Narrows without wrapping: -3 becomes 0 and 4294967296 becomes 4294967295.
std::uint32_t saturated_u32(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

using MacSums = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// A MAC without an entry counts as {0, 0}, so a PC that never used a service gets zeros.
std::pair<std::int64_t, std::int64_t> of(MacSums const& m, std::string const& mac) {
  auto const it = m.find(mac);
  return it == m.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
}

}  // namespace

// The statement must select the MAC and two integers, in that order, and group by MAC, because a
// second row for the same MAC would replace the first instead of adding to it. Parameters are
// bound by position from ?1, so the vector must match the placeholders in number and order.
Result<MacSums> sum_by_mac(Connection& c, std::string const& sql, std::vector<SqlParam> const& params) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  int i = 0;
  for (auto const& p : params) std::visit([&](auto const& v) { st.bind(++i, v); }, p);
  MacSums out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    VZ_TRY_ASSIGN(mac, rows::text(st, 0));
    VZ_TRY_ASSIGN(first, rows::int64(st, 1));
    VZ_TRY_ASSIGN(second, rows::int64(st, 2));
    out[std::move(mac)] = {first, second};
  }
}

// Earnings per station MAC, taken from the transactions alone; the duration columns are constant
// zeros here. An unset category or cashier leaves that condition open. An unlisted sort key
// returns INVALID_SORT_KEY before any SQL is built.
Result<std::vector<gen::DeviceEarnings>> get_computers_usage(Connection& c, gen::TransactionFilter const& filter,
                                                             std::string_view sort_key, std::uint32_t week_start,
                                                             std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, resolve_stats_range(std::optional<std::string_view>{filter.date_key}, filter.from, filter.to,
                                            week_start, day_start_hour));
  // The sort key becomes SQL text, so only the listed column names pass.
  if (std::find(SORT_KEYS.begin(), SORT_KEYS.end(), sort_key) == SORT_KEYS.end()) return {in_error, INVALID_SORT_KEY};
  // Total and average both use signed amounts, while COUNT takes refund rows in too. Sales of 300
  // and 200 with a refund of 100 give a total of 400, a count of 3 and an average of 133.
  std::string sql = std::string("SELECT mac, 0 AS total_duration, COALESCE(SUM(") + SIGNED +
                    "), 0) AS total_amount, 0.0 AS avg_duration, CAST(ROUND(AVG(" + SIGNED +
                    ")) AS INTEGER) AS avg_amount, COUNT(*) AS total_sessions, NULL AS device_type "
                    "FROM transactions WHERE " + STATION_ROWS +
                    " AND (?4 IS NULL OR transaction_type = ?4) GROUP BY mac ORDER BY " + std::string(sort_key) +
                    " DESC";
  // SQLite accepts OFFSET only after LIMIT, so an offset given without a limit is ignored.
  if (filter.limit) {
    sql += " LIMIT ?5";
    if (filter.offset) sql += " OFFSET ?6";
  }
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(period.first, period.second, filter.cashier_id, filter.category);
  // Repeats the conditions that appended ?5 and ?6, since a number absent from the SQL text cannot
  // be bound. Both places must change together.
  if (filter.limit) {
    st.bind(5, static_cast<std::int64_t>(*filter.limit));
    if (filter.offset) st.bind(6, static_cast<std::int64_t>(*filter.offset));
  }
  std::vector<gen::DeviceEarnings> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) return out;
    gen::DeviceEarnings e;
    VZ_READ_INTO(e.mac, rows::text(st, 0));
    VZ_READ_INTO(e.total_duration, rows::int64(st, 1));
    VZ_READ_INTO(e.total_amount, rows::int64(st, 2));
    VZ_READ_INTO(e.avg_duration, rows::real(st, 3));
    VZ_READ_INTO(e.avg_amount, rows::int64(st, 4));
    std::int64_t n = 0;
    VZ_READ_INTO(n, rows::int64(st, 5));
    e.total_sessions = saturated_u32(n);
    out.push_back(std::move(e));
  }
}

// Starts from the clients table, so a PC without activity still gets a row of zeros, while a MAC
// unknown to clients appears neither in the rows nor in the device totals. The PC rows are read
// first, then the four service maps are joined to them by MAC, and the daily series is added for
// the same resolved period.
Result<insight::ComputerUsageStats> get_computer_usage_stats(Connection& c, insight::StatsFilter const& filter,
                                                             std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, resolve_stats_range(filter, week_start, day_start_hour));
  auto const [from, to] = period;
  insight::ComputerUsageStats out;
  {
    // Transactions and sessions are each grouped by MAC before the join. Joined raw, a PC with 3
    // transactions and 2 sessions would give 6 rows, counting its revenue twice and its duration
    // three times. Minutes become seconds, and the average is multiplied before it is rounded: 10
    // and 15 minutes average 12.5, which gives 750 seconds.
    VZ_DB_TRY_ASSIGN(
        st, c.prepare(std::string("SELECT c.mac, c.display_name, c.hostname, COALESCE(l.revenue, 0) AS total_revenue, "
                                  "COALESCE(l.n, 0), COALESCE(s.duration, 0), COALESCE(s.average, 0), l.last_used "
                                  "FROM clients c LEFT JOIN (SELECT mac, SUM(") +
                      SIGNED + ") AS revenue, COUNT(*) AS n, MAX(timestamp) AS last_used FROM transactions WHERE " +
                      STATION_ROWS +
                      " GROUP BY mac) l ON l.mac = c.mac LEFT JOIN (SELECT mac, SUM(duration_minutes) * 60 AS "
                      "duration, CAST(ROUND(AVG(duration_minutes) * 60) AS INTEGER) AS average FROM sessions WHERE " +
                      CLOSED_SESSIONS +
                      " GROUP BY mac) s ON s.mac = c.mac WHERE (?4 IS NULL OR c.mac = ?4) "
                      "ORDER BY total_revenue DESC"));
    st.bind_all(from, to, filter.cashier_id, filter.mac);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      insight::DeviceUsageRow r;
      VZ_READ_INTO(r.mac, rows::text(st, 0));
      VZ_READ_INTO(r.display_name, rows::text(st, 1));
      VZ_READ_INTO(r.hostname, rows::text(st, 2));
      VZ_READ_INTO(r.total_revenue, rows::int64(st, 3));
      std::int64_t n = 0;
      VZ_READ_INTO(n, rows::int64(st, 4));
      r.session_count = saturated_u32(n);
      VZ_READ_INTO(r.total_duration, rows::int64(st, 5));
      VZ_READ_INTO(r.avg_session_duration, rows::int64(st, 6));
      // Stays empty for a PC with no transaction in the period; it is the one joined figure that
      // is not turned into 0, as a zero would read as a real time.
      VZ_READ_INTO(r.last_used, rows::opt_int64(st, 7));
      out.devices.push_back(std::move(r));
    }
  }
  // The USB, print and AI statements have no cashier condition and thus only ?1 and ?2. Their sums
  // stay the same whichever cashier the filter names, unlike revenue, sessions and equipment.
  std::vector<SqlParam> const period_only{from, to};
  std::vector<SqlParam> const with_cashier{from, to, filter.cashier_id};
  // The constant 0 fills the second sum that sum_by_mac expects; only the first is used below.
  VZ_TRY_ASSIGN(equipment,
                sum_by_mac(c,
                           std::string("SELECT mac, COALESCE(SUM(equipment_amount), 0), 0 FROM sessions WHERE ") +
                               CLOSED_SESSIONS + " GROUP BY mac",
                           with_cashier));
  VZ_TRY_ASSIGN(usb, sum_by_mac(c,
                                "SELECT mac, COALESCE(SUM(cost_minor), 0), COALESCE(SUM(bytes), 0) FROM usb_transfers "
                                "WHERE status = 'charged' AND created_at >= ?1 AND created_at <= ?2 GROUP BY mac",
                                period_only));
  VZ_TRY_ASSIGN(print, sum_by_mac(c,
                                  "SELECT mac, COALESCE(SUM(cost_minor), 0), COALESCE(SUM(color_pages + bw_pages), 0) "
                                  "FROM print_jobs WHERE status = 'charged' AND created_at >= ?1 AND created_at <= ?2 "
                                  "GROUP BY mac",
                                  period_only));
  VZ_TRY_ASSIGN(ai, sum_by_mac(c,
                               "SELECT mac, COALESCE(SUM(charged_minor), 0), COUNT(*) FROM ai_chat_usage "
                               "WHERE status = 'charged' AND created_at >= ?1 AND created_at <= ?2 GROUP BY mac",
                               period_only));
  std::int64_t sessions = 0;
  // Totals are added up from the listed PCs, not from the maps. With a MAC filter the maps still
  // hold every station, but only the chosen PC's share reaches the totals.
  for (auto& d : out.devices) {
    d.equipment_amount = of(equipment, d.mac).first;
    std::tie(d.usb_copy_amount, d.usb_copy_bytes) = of(usb, d.mac);
    std::tie(d.print_amount, d.print_pages) = of(print, d.mac);
    auto const [ai_amount, ai_count] = of(ai, d.mac);
    d.ai_chat_amount = ai_amount;
    d.ai_chat_count = saturated_u32(ai_count);
    out.total_revenue = saturating_add(out.total_revenue, d.total_revenue);
    out.total_duration = saturating_add(out.total_duration, d.total_duration);
    out.total_equipment = saturating_add(out.total_equipment, d.equipment_amount);
    out.total_usb_copy = saturating_add(out.total_usb_copy, d.usb_copy_amount);
    out.total_print = saturating_add(out.total_print, d.print_amount);
    out.total_ai_chat = saturating_add(out.total_ai_chat, d.ai_chat_amount);
    sessions += d.session_count;
  }
  // Session counts are summed in 64 bits and narrowed once at the end, so a large sum stops at the
  // 32-bit maximum instead of wrapping.
  out.total_sessions = saturated_u32(sessions);
  VZ_TRY_ASSIGN(daily, collect_daily_series(c, from, to, filter, day_start_hour));
  out.daily_series = std::move(daily);
  return out;
}

namespace {

// Carries one PC's figures from the query row to fold, which uses them twice: once for the pricing
// group and once for the floor.
struct PcRow {
  std::optional<std::string> group_id;
  std::optional<std::int64_t> floor_id;
  std::optional<std::string> floor_name;
  std::int64_t session_revenue = 0;
  std::int64_t order_revenue = 0;
  std::int64_t session_count = 0;
  std::int64_t total_duration = 0;
};

// Adds a PC to the row with the same key, or opens a new row with a PC count of 1. Two empty keys
// compare equal, so all PCs without a group or floor share one row. The name passed with the first
// PC of a key is kept, and later names are ignored.
void fold(std::vector<insight::GroupUsageRow>& rows, std::optional<std::string> key, std::string name,
          PcRow const& pc) {
  auto const it = std::find_if(rows.begin(), rows.end(), [&](auto const& r) { return r.key == key; });
  if (it == rows.end()) {
    // Filled by position, so the order must follow the fields of GroupUsageRow. The last two are
    // both 64-bit revenues, session before order, and swapping them would still compile.
    rows.push_back({std::move(key), std::move(name), 1, saturated_u32(pc.session_count), pc.total_duration,
                    pc.session_revenue, pc.order_revenue});
    return;
  }
  // The addition is done in 64 bits, so a count at the 32-bit maximum stays there and does not
  // wrap to 0.
  it->pc_count = saturated_u32(static_cast<std::int64_t>(it->pc_count) + 1);
  it->session_count = saturated_u32(static_cast<std::int64_t>(it->session_count) + pc.session_count);
  it->total_duration = saturating_add(it->total_duration, pc.total_duration);
  it->session_revenue = saturating_add(it->session_revenue, pc.session_revenue);
  it->order_revenue = saturating_add(it->order_revenue, pc.order_revenue);
}

// Highest sum of session and order revenue first. The stable sort keeps equal rows in the order in
// which fold created them.
void by_revenue(std::vector<insight::GroupUsageRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](auto const& a, auto const& b) {
    return saturating_add(a.session_revenue, a.order_revenue) > saturating_add(b.session_revenue, b.order_revenue);
  });
}

}  // namespace

// Each client row is folded into both lists, so each list covers the same PCs and the two must not
// be added together. group_names supplies display names by pricing group id.
Result<insight::GroupUsageStats> get_group_usage_stats(Connection& c, insight::StatsFilter const& filter,
                                                       std::uint32_t week_start, std::uint32_t day_start_hour,
                                                       std::map<std::string, std::string> const& group_names) {
  VZ_TRY_ASSIGN(period, resolve_stats_range(filter, week_start, day_start_hour));
  // Only the types 'sessions' and 'orders' add revenue here; another type contributes 0 to both
  // sums, so the figures can be lower than total_revenue in get_computer_usage_stats. A session
  // without a session_type counts as 'pc'.
  VZ_DB_TRY_ASSIGN(
      st, c.prepare(std::string("SELECT c.pricing_group_id, c.floor_id, f.name, COALESCE(l.sessions, 0), "
                                "COALESCE(l.orders, 0), COALESCE(s.n, 0), COALESCE(s.duration, 0) FROM clients c "
                                "LEFT JOIN floors f ON f.id = c.floor_id LEFT JOIN (SELECT mac, "
                                "SUM(CASE WHEN transaction_type = 'sessions' THEN ") +
                    SIGNED + " ELSE 0 END) AS sessions, SUM(CASE WHEN transaction_type = 'orders' THEN " + SIGNED +
                    " ELSE 0 END) AS orders FROM transactions WHERE " + STATION_ROWS +
                    " GROUP BY mac) l ON l.mac = c.mac LEFT JOIN (SELECT mac, COUNT(*) AS n, "
                    "SUM(duration_minutes) * 60 AS duration FROM sessions WHERE " + CLOSED_SESSIONS +
                    " AND COALESCE(session_type, 'pc') = 'pc' GROUP BY mac) s ON s.mac = c.mac"));
  st.bind_all(period.first, period.second, filter.cashier_id);
  insight::GroupUsageStats out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    PcRow pc;
    VZ_READ_INTO(pc.group_id, rows::opt_text(st, 0));
    VZ_READ_INTO(pc.floor_id, rows::opt_int64(st, 1));
    VZ_READ_INTO(pc.floor_name, rows::opt_text(st, 2));
    VZ_READ_INTO(pc.session_revenue, rows::int64(st, 3));
    VZ_READ_INTO(pc.order_revenue, rows::int64(st, 4));
    VZ_READ_INTO(pc.session_count, rows::int64(st, 5));
    VZ_READ_INTO(pc.total_duration, rows::int64(st, 6));
    // A blank group id is treated like a missing one. Trimming serves only this test: the id
    // itself is looked up and used as key unchanged, and it doubles as the name when group_names
    // has no entry for it.
    if (pc.group_id && !veradazud_types::text::trim(*pc.group_id).empty()) {
      auto const named = group_names.find(*pc.group_id);
      fold(out.by_pricing_group, pc.group_id, named == group_names.end() ? *pc.group_id : named->second, pc);
    } else {
      fold(out.by_pricing_group, std::nullopt, "", pc);
    }
    // Keys are text, so floor 7 gets the key "7". A floor id with no row in floors keeps its own
    // key and gets an empty name, so it stays apart from PCs that have no floor.
    if (pc.floor_id) fold(out.by_floor, std::to_string(*pc.floor_id), pc.floor_name.value_or(""), pc);
    else fold(out.by_floor, std::nullopt, "", pc);
  }
  // Sorting has to wait until all PCs are folded in, because each one can still raise or lower a
  // row's revenue.
  by_revenue(out.by_pricing_group);
  by_revenue(out.by_floor);
  return out;
}

}  // namespace veradazud_db::transactions::queries
