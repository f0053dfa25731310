// The reporting summary. The period's ledger rows are read once and summed
// here into the totals, the hourly and daily series and the categories (one
// pass instead of four scans of the same rows); the attributions and the
// session and debt figures are the database's own aggregates.

#include "veradazud_db/transactions/reporting_summary.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

#include "local_clock.hpp"
#include "store_rows.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/periods.hpp"

namespace veradazud_db::transactions::queries {

namespace {

namespace gen = veradazud_types::types::general;
namespace insight = veradazud_types::types::insight;

// Refunds are stored with their amount as it stands and turned negative here, so a sale of 500 and
// a refund of 200 sum to 300.
constexpr char SIGNED[] = "CASE WHEN is_refund = 1 THEN -amount ELSE amount END";

// The rows of the period and the filter: ?1..?2 the period, ?3 the cashier,
// ?4 the category, ?5 the station's MAC, each NULL when not given.
constexpr char FILTERED[] =
    "deleted = 0 AND timestamp >= ?1 AND timestamp <= ?2 AND (?3 IS NULL OR cashier_id = ?3) "
    "AND (?4 IS NULL OR transaction_type = ?4) AND (?5 IS NULL OR mac = ?5)";

// The column can be qualified, as in "t.payment_method", for queries that join several tables.
std::string collected(std::string_view column = "payment_method") { return collection::collection_row(column); }

// The values behind ?1 to ?5, in that order. hostname is compared with the mac column.
struct Binds {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::string> cashier;
  std::optional<std::string> category;
  std::optional<std::string> hostname;
};

// Binds all five values each time, so a query passed in must use the numbering of FILTERED. Unset
// filters are bound as NULL, which switches their condition off.
Result<Stmt> prepared(Connection& c, std::string const& sql, Binds const& b) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(b.from, b.to, b.cashier, b.category, b.hostname);
  return st;
}

// Lenient reads of the totals row: a NULL or a value of another kind is 0 or
// an empty list, never a failure.
std::int64_t loose_int(Stmt const& st, int col) {
  return st.column_type(col) == ColumnType::Integer ? st.int64(col) : 0;
}
std::uint32_t loose_u32(Stmt const& st, int col) {
  auto const v = loose_int(st, col);
  return v < 0 || v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
}
std::vector<std::string> loose_list(Stmt const& st, int col) {
  if (st.column_type(col) != ColumnType::Text) return {};
  return gen::split_distinct_list(st.text(col));
}

// Saturates at both ends: a negative count becomes 0 and one too large becomes the 32-bit maximum.
std::uint32_t count_of(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

struct CategoryRow {
  std::string name;
  std::int64_t value = 0;
  std::uint32_t count = 0;
};

// The database's ROUND(AVG(x)) of integers: the mean as a double, rounded
// half away from zero.
std::int64_t rounded_mean(std::int64_t sum, std::int64_t n) {
  // Without this test an empty period would divide by zero. For the rounding, 5 over 2 gives 3 and
  // -5 over 2 gives -3.
  if (n <= 0) return 0;
  double const r = static_cast<double>(sum) / static_cast<double>(n);
  return r >= 0 ? static_cast<std::int64_t>(r + 0.5) : -static_cast<std::int64_t>(-r + 0.5);
}

// The view points into SQLite's own memory and is valid only until the statement steps on or is
// reset, so anything kept longer must be copied. The text is fetched before its length, since
// fetching may convert the value and change its size.
std::string_view text_at(Stmt const& st, int col) {
  auto const* p = sqlite3_column_text(st.raw(), col);
  if (p == nullptr) return {};
  return {reinterpret_cast<char const*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col))};
}

// Distinct texts in the order first seen, joined as the list columns are.
class Distinct {
 public:
  // The transparent comparator lets the set be searched by a view, so a text already seen costs no
  // new string.
  void add(std::string_view v) {
    if (seen_.find(v) != seen_.end()) return;
    seen_.emplace(v);
    if (!joined_.empty()) joined_ += ",";
    joined_ += v;
  }
  std::vector<std::string> list() const {
    return joined_.empty() && seen_.empty() ? std::vector<std::string>{} : gen::split_distinct_list(joined_);
  }

 private:
  std::set<std::string, std::less<>> seen_;
  std::string joined_;
};

// What one run over the ledger rows yields. The categories still carry the raw ledger types here;
// the attributions are applied to them later.
struct Pass {
  gen::TransactionSummary totals;
  std::vector<insight::HourlyDataPoint> hourly;
  std::vector<insight::DailyDataPoint> daily;
  std::vector<CategoryRow> categories;
};

Result<Pass> summary_pass(Connection& c, Binds const& b, std::string const& date_key, std::uint32_t day_start_hour) {
  // Columns by index: 0 timestamp, 1 type, 2 cashier, 3 MAC, 4 the signed amount or NULL when the
  // row isn't collected, 5 whether there is no walk-in conversion, 6 whether it is a non-refund
  // session sale, 7 its duration. The loop reads by these numbers, so both must change together.
  VZ_TRY_ASSIGN(st, prepared(c,
                             "SELECT timestamp, transaction_type, cashier_id, mac, CASE WHEN " + collected() +
                                 " THEN " + SIGNED + " END, walkin_conversion_id IS NULL, "
                                 "transaction_type = 'sessions' AND is_refund = 0, duration_minutes "
                                 "FROM transactions WHERE " + FILTERED,
                             b));
  struct Acc {
    std::int64_t sum = 0;
    std::int64_t n = 0;
  };
  std::array<Acc, 24> hours{};
  std::array<bool, 24> hour_seen{};
  std::map<std::int64_t, Acc> days;
  std::map<std::string, Acc, std::less<>> types;
  Distinct categories, cashiers, macs;
  Acc all, collected_rows, session_sales;
  auto const shift = std::min<std::uint32_t>(day_start_hour, 23);
  detail::LocalSeconds clock;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto const ts = st.int64(0);
    auto const type = text_at(st, 1);
    all.n += 1;
    categories.add(type);
    if (!st.is_null(2)) cashiers.add(text_at(st, 2));
    if (!st.is_null(3)) macs.add(text_at(st, 3));
    // This comes before the collected test, so session sales count here even when their payment
    // isn't collected. A row with no duration raises the count but adds no minutes.
    if (st.int64(6) != 0) {
      session_sales.n += 1;
      if (!st.is_null(7)) session_sales.sum += st.int64(7);
    }
    // Uncollected rows stop here: they are in total_count and the name lists, but add no money.
    // The average amount is therefore taken over collected rows, not over total_count.
    if (st.is_null(4)) continue;
    auto const v = st.int64(4);
    collected_rows.sum += v;
    collected_rows.n += 1;
    auto const local = clock.of(ts);
    // The hour is the plain local one, with no shift for the start of the business day; only the
    // daily grouping below is given the shift.
    auto const h = detail::local_hour(local);
    hours[h].sum += v;
    hours[h].n += 1;
    hour_seen[h] = true;
    // Rows tied to a walk-in conversion are left out of the daily series only. They stay in the
    // totals, hours and categories, so the daily sums can differ from total_amount.
    if (st.int64(5) != 0) {
      auto& d = days[detail::local_day(local, shift)];
      d.sum += v;
      d.n += 1;
    }
    // Looks up by view first and builds a string only for a type not met before.
    auto it = types.find(type);
    if (it == types.end()) it = types.emplace(std::string(type), Acc{}).first;
    it->second.sum += v;
    it->second.n += 1;
  }
  Pass p;
  auto& s = p.totals;
  s.date_key = date_key;
  s.sessions_count = count_of(session_sales.n);
  s.sessions_total = session_sales.sum;
  s.sessions_avg = rounded_mean(session_sales.sum, session_sales.n);
  s.total_count = count_of(all.n);
  s.total_amount = collected_rows.sum;
  s.average_amount = rounded_mean(collected_rows.sum, collected_rows.n);
  s.categories = categories.list();
  s.cashiers = cashiers.list();
  s.hostnames = macs.list();
  // Hours with no collected row are left out. An hour whose sales and refunds cancel out is still
  // listed, with a sum of 0.
  for (std::uint32_t h = 0; h < 24; ++h)
    if (hour_seen[h]) p.hourly.push_back({h, hours[h].sum, count_of(hours[h].n)});
  for (auto const& [day, a] : days) p.daily.push_back({detail::day_text(day), a.sum, count_of(a.n)});
  for (auto const& [name, a] : types) p.categories.push_back({name, a.sum, count_of(a.n)});
  // The map delivers names in order and the sort is stable, so types with equal values stay
  // alphabetical and the result doesn't vary between runs.
  std::stable_sort(p.categories.begin(), p.categories.end(),
                   [](auto const& x, auto const& y) { return x.value > y.value; });
  return p;
}

// An instruction to move an amount from one category to another; apply carries it out.
struct Attribution {
  std::string from;
  std::string to;
  std::int64_t amount = 0;
  std::uint32_t count = 0;
};

// The extra-equipment part of each session's collected sale rows, never more
// than the rows brought in.
Result<std::optional<Attribution>> equipment_of(Connection& c, Binds const& b, char const* ledger_type,
                                                std::string const& join, std::string const& extra) {
  // Ledger rows are grouped by session first, so the extra is counted once per session. Rows of
  // 200 and 100 with an extra of 120 move 120, not 240, and an extra of 500 would move only 300.
  // The type, join and extra become part of the SQL text, so they must be fixed fragments, and the
  // join has to supply the table that extra refers to.
  VZ_TRY_ASSIGN(st, prepared(c,
                             "SELECT COALESCE(SUM(MIN(" + extra + ", g.amt)), 0), COUNT(*) FROM (SELECT session_id, mac, "
                             "SUM(amount) AS amt FROM transactions WHERE " + std::string(FILTERED) +
                                 " AND transaction_type = '" + ledger_type + "' AND is_refund = 0 AND " + collected() +
                                 " AND session_id IS NOT NULL GROUP BY session_id, mac) g " + join +
                                 " WHERE " + extra + " > 0 AND g.amt > 0",
                             b));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<Attribution>{};
  VZ_TRY_ASSIGN(amount, rows::int64(st, 0));
  VZ_TRY_ASSIGN(n, rows::int64(st, 1));
  // With nothing to move, no attribution is returned, which keeps apply from adding an "equipment"
  // category worth 0.
  if (amount <= 0) return std::optional<Attribution>{};
  return std::optional<Attribution>{Attribution{ledger_type, "equipment", amount, count_of(n)}};
}

// Each ledger row of station services is split among the sources of the
// closed service orders of its session, in proportion to their totals and
// never beyond the row's amount; the last source takes the remainder, so the
// shares add up exactly.
Result<std::vector<Attribution>> service_order_sources(Connection& c, Binds const& b) {
  // Gives one row per transaction and source. Orders match by station and by falling within the
  // session, up to the transaction's own time if the session is still open. The ORDER BY is
  // required, because the loop below expects all rows of a transaction to be adjacent. The filter
  // conditions repeat FILTERED with a table alias and need to be kept in step with it.
  VZ_TRY_ASSIGN(st, prepared(c,
                             "SELECT t.id, t.amount, o.source, SUM(o.total_amount) FROM transactions t "
                             "JOIN sessions s ON s.id = t.session_id AND s.mac = t.mac "
                             "JOIN orders o ON o.mac = s.mac AND o.status = 'closed' AND o.source <> 'cafeteria' "
                             "AND o.created_at >= s.start_time AND o.created_at <= COALESCE(s.end_time, t.timestamp) "
                             "WHERE t.deleted = 0 AND t.transaction_type = 'orders' AND t.is_refund = 0 AND " +
                                 collected("t.payment_method") +
                                 " AND t.amount > 0 AND t.timestamp >= ?1 AND t.timestamp <= ?2 "
                                 "AND (?3 IS NULL OR t.cashier_id = ?3) AND (?4 IS NULL OR t.transaction_type = ?4) "
                                 "AND (?5 IS NULL OR t.mac = ?5) GROUP BY t.id, o.source ORDER BY t.id",
                             b));
  struct Source {
    std::string name;
    std::int64_t total = 0;
  };
  std::map<std::string, std::pair<std::int64_t, std::uint32_t>> per_source;
  // An amount of 100 over three sources of 50 each gives s = 150 and cap = 100, so the shares are
  // 33, 33 and 34. If the orders total only 60, cap is 60 and the other 40 stays under "orders".
  auto split = [&](std::int64_t amount, std::vector<Source> const& sources) {
    // 128 bits are needed because the product of cap and a total below can exceed 64 bits.
    __int128 s = 0;
    for (auto const& src : sources) s += std::max<std::int64_t>(src.total, 0);
    // When no source has a positive total there is nothing to divide by, and the whole row stays
    // under "orders".
    if (s < 1 || sources.empty()) return;
    auto const cap = static_cast<std::int64_t>(std::min<__int128>(s, amount));
    std::int64_t given = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      auto const total = std::max<std::int64_t>(sources[i].total, 0);
      // The division rounds down, so the earlier shares never add up to more than cap and the
      // remainder for the last source isn't negative.
      std::int64_t const share =
          i + 1 == sources.size() ? cap - given : static_cast<std::int64_t>(__int128{cap} * total / s);
      given += share;
      auto& acc = per_source[sources[i].name];
      acc.first += share;
      acc.second += 1;
    }
  };
  std::optional<std::int64_t> current;
  std::int64_t current_amount = 0;
  std::vector<Source> sources;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_TRY_ASSIGN(amount, rows::int64(st, 1));
    VZ_TRY_ASSIGN(source, rows::text(st, 2));
    VZ_TRY_ASSIGN(total, rows::int64(st, 3));
    // A new id means the previous transaction's sources are complete and can be split. On the
    // first row current is empty, which also compares as different, but there is nothing to split
    // yet.
    if (current != id) {
      if (current) split(current_amount, sources);
      sources.clear();
      current = id;
      current_amount = amount;
    }
    sources.push_back({std::move(source), total});
  }
  // The last transaction has no following id to trigger its split, so it is handled after the
  // loop.
  if (current) split(current_amount, sources);
  std::vector<Attribution> out;
  for (auto const& [name, acc] : per_source)
    if (acc.first >= 1) out.push_back({"orders", name, acc.first, acc.second});
  return out;
}

// PC sessions are matched by id and MAC together, console sessions by id alone. Both attributions
// go to the same "equipment" category, where apply merges them.
Result<std::vector<Attribution>> service_and_equipment_attribution(Connection& c, Binds const& b) {
  std::vector<Attribution> out;
  VZ_TRY_ASSIGN(pc, equipment_of(c, b, "sessions", "JOIN sessions x ON x.id = g.session_id AND x.mac = g.mac",
                                  "x.equipment_amount"));
  if (pc) out.push_back(*pc);
  VZ_TRY_ASSIGN(console,
                equipment_of(c, b, "consoles", "JOIN console_sessions x ON x.id = g.session_id", "x.controller_charge"));
  if (console) out.push_back(*console);
  return out;
}

// Moves value between categories, so their sum stays the same. If the source category is absent,
// nothing happens. The source keeps its count while the target's grows, so the counts may add up
// to more than the number of rows. push_back can move the vector's storage, so neither iterator
// may be used after it.
void apply(std::vector<CategoryRow>& rows, Attribution const& a) {
  auto const from = std::find_if(rows.begin(), rows.end(), [&](auto const& r) { return r.name == a.from; });
  if (from == rows.end()) return;
  from->value -= a.amount;
  auto const to = std::find_if(rows.begin(), rows.end(), [&](auto const& r) { return r.name == a.to; });
  if (to != rows.end()) {
    to->value += a.amount;
    to->count += a.count;
  } else {
    rows.push_back({a.to, a.amount, a.count});
  }
}

}  // namespace

Result<gen::TransactionSummary> get_reporting_summary(Connection& c, gen::TransactionFilter const& filter,
                                                      std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, resolve_stats_range(std::optional<std::string_view>{filter.date_key}, filter.from, filter.to,
                                            week_start, day_start_hour));
  Binds const b{period.first, period.second, filter.cashier_id, filter.category, filter.hostname};

  VZ_TRY_ASSIGN(pass, summary_pass(c, b, filter.date_key, day_start_hour));
  auto s = std::move(pass.totals);
  s.hourly_series = std::move(pass.hourly);
  s.daily_series = std::move(pass.daily);
  auto categories = std::move(pass.categories);

  // With a category filter set, the breakdown keeps the ledger's own type and nothing is moved out
  // of it.
  if (!filter.category) {
    VZ_TRY_ASSIGN(attributions, service_and_equipment_attribution(c, b));
    VZ_TRY_ASSIGN(services, service_order_sources(c, b));
    attributions.insert(attributions.end(), services.begin(), services.end());
    for (auto const& a : attributions) apply(categories, a);
    // The moves changed the values, so the order from summary_pass no longer holds.
    std::stable_sort(categories.begin(), categories.end(),
                     [](auto const& x, auto const& y) { return x.value > y.value; });
  }

  std::int64_t total = 0;
  for (auto const& r : categories) total += r.value;
  for (auto const& r : categories) {
    // 750 out of 1000 gives 75. If refunds bring the total to 0 or below, each share is 0, which
    // avoids a division by zero.
    double const pct = total > 0 ? static_cast<double>(r.value) / static_cast<double>(total) * 100.0 : 0.0;
    s.category_breakdown.push_back({r.name, r.value, r.count, pct});
  }

  // Time sold on client PCs from the ended sessions themselves; the ledger's
  // figures stay when none ended in the period or the read fails.
  if (auto st = c.prepare("SELECT COALESCE(SUM(duration_minutes), 0) AS total_min, "
                          "COALESCE(CAST(ROUND(AVG(duration_minutes)) AS INTEGER), 0) AS avg_min, COUNT(*) AS cnt "
                          "FROM sessions WHERE duration_minutes IS NOT NULL AND end_time IS NOT NULL "
                          "AND end_time >= ?1 AND end_time <= ?2 AND (?3 IS NULL OR cashier_id = ?3) "
                          "AND (?4 IS NULL OR mac = ?4)")) {
    // The numbering differs from that of Binds: here ?4 is the MAC and there is no category, so
    // prepared can't be used for this query.
    st->bind_all(b.from, b.to, b.cashier, b.hostname);
    if (auto has = st->step(); has && *has) {
      auto const n = loose_int(*st, 2);
      if (n != 0) {
        s.sessions_total = loose_int(*st, 0);
        s.sessions_avg = loose_int(*st, 1);
        s.sessions_count = count_of(n);
      }
    }
  }

  // Neither debt query has a condition on category or station. With either filter set, both
  // figures keep their defaults instead of showing a sum the filter didn't touch.
  if (!filter.category && !filter.hostname) {
    constexpr char SIGNED_DEBT[] =
        "CASE entry_type WHEN 'debit' THEN amount_minor WHEN 'credit' THEN -amount_minor ELSE amount_minor END";
    // Debits add and credits subtract; other entry types count with the sign they are stored with.
    // A period with more credits than debits gives a negative figure. If the read fails, the
    // default stays and the summary is still returned.
    if (auto v = c.query_int64(std::string("SELECT COALESCE(SUM(") + SIGNED_DEBT +
                                   "), 0) FROM member_debt_ledger WHERE created_at >= ?1 AND created_at <= ?2 "
                                   "AND (?3 IS NULL OR cashier_id = ?3)",
                               b.from, b.to, b.cashier))
      s.debt_accrued_minor = v->value_or(0);
    // Covers the whole ledger, without period or cashier, as it is a balance and not a movement.
    // Debits of 300 against credits of 500 would give -200, which is shown as 0.
    if (auto v = c.query_int64(std::string("SELECT COALESCE(SUM(") + SIGNED_DEBT + "), 0) FROM member_debt_ledger"))
      s.debt_outstanding_minor = std::max<std::int64_t>(v->value_or(0), 0);
  }
  return s;
}

}  // namespace veradazud_db::transactions::queries
