/*
 * Builds the owner's overview of a date range: totals, series, rankings, a forecast, and the
 * observations and advice drawn from them. The queries run one after another on the caller's
 * connection, and the first failure ends the whole calculation with its error. Observations and
 * advice come last because they reuse the earlier results, above all the hourly revenue table, the
 * weekday points and the occupancy. Sums are kept in 128 bits until they are stored or turned into
 * percentages.
 */
#include "veradazud_server/models/analytics/overview.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <string>

#include "veradazud_db/analytics/key_figures.hpp"
#include "veradazud_db/analytics/queries.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/analytics/kpis.hpp"
#include "veradazud_server/models/analytics/revenue.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::analytics {

namespace {

namespace aq = veradazud_db::analytics::queries;
namespace vzlog = veradazud_types::log;
using namespace veradazud_types::types::insight;
using veradazud_types::in_error;
using veradazud_types::Result;

constexpr char LOG_TARGET[] = "veradazud_server::models::analytics";
constexpr std::uint32_t TOP_LIMIT = 10;

// Lower median of an unsorted list (0 when empty).
std::int64_t lower_median(std::vector<std::int64_t> values) {
  // `percentile` picks by position and expects ascending order. For 10, 20, 30 and 40 it returns
  // 20, an amount that occurred, not the mean of the middle two.
  std::sort(values.begin(), values.end());
  return percentile(values, 50);
}

// A total of zero or less gives 0 percent, which avoids a division by zero and shares with a
// reversed sign.
double share_pct(std::int64_t part, __int128 total) {
  return total > 0 ? static_cast<double>(part) / static_cast<double>(total) * 100.0 : 0.0;
}

// The weekday points: each day's revenue under its weekday (the database
// counts from Sunday), then total, rounded mean and lower median; always
// seven points, Monday first. `has_data` tells which weekdays had a day.
std::vector<OverviewWeekdayPoint> weekday_points(
    std::vector<std::tuple<std::uint8_t, std::string, std::int64_t>> const& rows, std::array<bool, 7>& has_data) {
  std::array<std::vector<std::int64_t>, 7> by_day;
  for (auto const& [w, date, net] : rows) {
    // Sunday moves from 0 to 6 and Monday from 1 to 0; the cap keeps larger numbers inside the
    // seven slots.
    std::uint8_t const ours = w == 0 ? 6 : static_cast<std::uint8_t>(std::min<int>(w, 7) - 1);
    by_day[ours].push_back(net);
  }
  std::vector<OverviewWeekdayPoint> out;
  for (std::uint8_t d = 0; d < 7; ++d) {
    __int128 total = 0;
    for (auto v : by_day[d]) total += v;
    // A weekday without rows and one that earned nothing both show zeros below, so this flag is
    // what separates them.
    has_data[d] = !by_day[d].empty();
    OverviewWeekdayPoint p;
    p.weekday = d;
    p.total_minor = static_cast<std::int64_t>(std::clamp<__int128>(total, std::numeric_limits<std::int64_t>::min(),
                                                                   std::numeric_limits<std::int64_t>::max()));
    // The mean is per day with a row, not per calendar week, and an empty weekday gives 0.
    p.avg_minor = rounded_mean(total, static_cast<std::int64_t>(by_day[d].size()));
    p.median_minor = lower_median(by_day[d]);
    out.push_back(p);
  }
  return out;
}

// The weekday with the lowest mean among those with data (ties: earlier).
std::optional<std::uint8_t> weakest_weekday(std::vector<OverviewWeekdayPoint> const& points,
                                            std::array<bool, 7> const& has_data) {
  std::optional<std::uint8_t> best;
  for (auto const& p : points) {
    if (!has_data[p.weekday]) continue;
    // Points are stored in weekday order, so the weekday doubles as the index. The strict
    // comparison keeps the earlier day on a tie.
    if (!best || p.avg_minor < points[*best].avg_minor) best = p.weekday;
  }
  return best;
}

// The vendor whose expenses grew most against the previous period (ties:
// the earlier row), among vendors with a positive previous amount.
std::optional<OverviewSuggestion::CutExpense> growing_expense(
    std::vector<std::pair<std::string, std::int64_t>> const& current,
    std::vector<std::pair<std::string, std::int64_t>> const& previous) {
  std::optional<OverviewSuggestion::CutExpense> best;
  for (auto const& [category, amount] : current) {
    if (amount == 0) continue;
    // Matching is by exact name, so a vendor missing from the previous period is passed over:
    // growth has no base to be measured from.
    auto const prev = std::find_if(previous.begin(), previous.end(), [&](auto const& p) { return p.first == category; });
    if (prev == previous.end() || prev->second <= 0) continue;
    // From 200 to 250 is a growth of 25 percent. It is relative, so a small vendor can outrank one
    // with a larger rise in money.
    double const growth =
        (static_cast<double>(amount) - static_cast<double>(prev->second)) / static_cast<double>(prev->second) * 100.0;
    if (growth > 0 && (!best || growth > best->growth_pct)) best = OverviewSuggestion::CutExpense{category, growth};
  }
  return best;
}

}  // namespace

Result<AnalyticsOverview> compute_analytics_overview_at(veradazud_db::Connection& conn, std::int64_t now,
                                                        std::int64_t from, std::int64_t to,
                                                        std::uint8_t day_start_hour) {
  vzlog::debug(LOG_TARGET, "compute_analytics_overview start",
               {{"from", from}, {"to", to}, {"day_start_hour", static_cast<unsigned>(day_start_hour)}});
  // Limited once here so that the queries given the day-start hour below agree on where a day
  // begins.
  std::uint8_t const hour = std::min<std::uint8_t>(day_start_hour, 23);
  // Worked out before any query, so a range that cannot be placed on the calendar fails early.
  auto const prev = previous_business_period(from, to, hour);
  if (!prev) return {in_error, INVALID_DATE_RANGE};

  AnalyticsOverview o;
  auto data = aq::get_analytics_kpis_data(conn, from, to);
  if (!data) return {in_error, data.error()};
  o.net_revenue = data->revenue_minor;
  o.total_sessions = data->session_count;

  auto expenses = aq::get_total_expenses(conn, from, to);
  if (!expenses) return {in_error, expenses.error()};
  o.total_expenses = *expenses;
  // Saturating: the two sums come from separate tables.
  o.net_profit = static_cast<std::int64_t>(std::clamp<__int128>(static_cast<__int128>(o.net_revenue) - o.total_expenses,
                                                                std::numeric_limits<std::int64_t>::min(),
                                                                std::numeric_limits<std::int64_t>::max()));
  // A margin needs positive revenue; otherwise it is reported as 0.
  o.profit_margin_pct = o.net_revenue > 0 ? static_cast<double>(o.net_profit) / static_cast<double>(o.net_revenue) * 100.0 : 0.0;
  if (o.total_sessions > 0) o.avg_revenue_per_session = static_cast<double>(o.net_revenue) / o.total_sessions;

  auto busy = data->busy_minutes;
  // For a range that reaches past `now`, busy minutes are counted again up to `now`, since
  // `occupancy_pct` limits the capacity to the same moment.
  if (to > now) {
    auto occ = aq::get_occupancy_data(conn, from, now);
    if (!occ) return {in_error, occ.error()};
    busy = occ->busy_minutes;
  }
  // Widening before the addition keeps two large counts from wrapping.
  auto const stations = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(data->pc_count) + data->console_count, std::numeric_limits<std::uint32_t>::max()));
  o.occupancy_pct = occupancy_pct(from, to, now, busy, stations);

  auto daily = aq::get_daily_revenue_series(conn, from, to, hour);
  if (!daily) return {in_error, daily.error()};
  {
    // The median covers the days the series returned and works on its own copy, because sorting
    // would disturb the series needed further down.
    std::vector<std::int64_t> revenues;
    for (auto const& r : *daily) revenues.push_back(r.net);
    o.median_daily_revenue = lower_median(std::move(revenues));
  }
  o.daily_series = aq::overview_daily_points(*daily);

  auto previous = aq::get_daily_revenue_series(conn, prev->first, prev->second, hour);
  if (!previous) return {in_error, previous.error()};
  __int128 prev_total = 0;
  for (auto const& r : *previous) prev_total += r.net;
  // A previous total of 800 against 1000 now gives 25 percent. Without a positive previous total
  // the trend stays unset, and the observation about it is left out as well.
  if (prev_total >= 1)
    o.trend_pct = (static_cast<double>(o.net_revenue) - static_cast<double>(prev_total)) / static_cast<double>(prev_total) * 100.0;

  auto const to_date = business_date_for_epoch(to, hour);
  // The monthly series looks back 365 days from the business day of `to`, however short the
  // requested range is. Each step yields nothing if the one before failed, so a single check at
  // the end is enough.
  auto const start = to_date ? add_days(*to_date, -365) : std::nullopt;
  auto const start_ts = start ? veradazud_db::local_date_to_utc_timestamp(*start, hour, 0, 0) : std::nullopt;
  if (!start_ts) return {in_error, INVALID_DATE_RANGE};
  auto monthly = aq::get_monthly_revenue_series(conn, *start_ts, to, hour);
  if (!monthly) return {in_error, monthly.error()};
  for (auto const& m : *monthly) o.monthly_series.push_back({m.month, m.net, m.cnt});

  auto by_weekday = aq::get_daily_revenue_with_weekday(conn, from, to, hour);
  if (!by_weekday) return {in_error, by_weekday.error()};
  // Filled by `weekday_points` and needed again when the weakest weekday is chosen.
  std::array<bool, 7> weekday_has_data{};
  o.day_of_week = weekday_points(*by_weekday, weekday_has_data);

  auto hourly = aq::get_hourly_revenue(conn, from, to);
  if (!hourly) return {in_error, hourly.error()};
  // Hours without a row stay 0, so the heat map has 24 entries whatever the query returns.
  std::array<std::int64_t, 24> heat{};
  for (auto const& [h, net] : *hourly)
    if (h <= 23) heat[h] = net;
  for (std::uint8_t h = 0; h < 24; ++h) o.hour_heatmap.push_back({h, heat[h]});

  auto categories = aq::get_revenue_by_category(conn, from, to);
  if (!categories) return {in_error, categories.error()};
  {
    // The total must be complete before any share can be computed, hence two passes over the rows.
    __int128 total = 0;
    for (auto const& [label, net] : *categories) total += net;
    for (auto const& [label, net] : *categories) o.category_breakdown.push_back({label, net, share_pct(net, total)});
  }

  auto members = aq::get_top_members_by_spending(conn, from, to, TOP_LIMIT);
  if (!members) return {in_error, members.error()};
  for (auto const& m : *members) o.top_customers.push_back({m.display, m.total_topped_up, m.session_count});
  auto top_stations = aq::get_top_stations_by_revenue(conn, from, to, TOP_LIMIT);
  if (!top_stations) return {in_error, top_stations.error()};
  for (auto const& s : *top_stations) o.top_stations.push_back({s.display, s.revenue, s.session_count});
  auto games = aq::get_top_games(conn, from, to, TOP_LIMIT);
  if (!games) return {in_error, games.error()};
  for (auto const& [name, seconds] : *games) o.top_games.push_back({name, seconds});

  auto expense_rows = aq::get_expense_breakdown(conn, from, to);
  if (!expense_rows) return {in_error, expense_rows.error()};
  {
    __int128 total = 0;
    for (auto const& [category, amount] : *expense_rows) total += amount;
    for (auto const& [category, amount] : *expense_rows)
      o.expense_breakdown.push_back({category, amount, share_pct(amount, total)});
  }
  // Uses the same previous period as the trend, so both comparisons refer to the same days.
  auto expense_prev = aq::get_expense_breakdown_prev(conn, prev->first, prev->second);
  if (!expense_prev) return {in_error, expense_prev.error()};
  // Decided here while both lists are at hand; the advice itself is added at the end.
  auto const cut = growing_expense(*expense_rows, *expense_prev);

  // The forecast takes no range from the caller, so it does not change with `from` and `to`.
  auto forecast = compute_revenue_forecast(conn, 1, hour);
  if (!forecast) return {in_error, forecast.error()};
  o.forecast_next7 = std::move(*forecast);

  // Observations.
  if (o.trend_pct) o.insights.push_back({OverviewInsight::RevenueTrend{*o.trend_pct}});
  // An empty series has no best day, and `begin()` could not be read.
  if (!daily->empty()) {
    auto best = daily->begin();
    for (auto it = daily->begin(); it != daily->end(); ++it)
      if (it->net >= best->net) best = it;  // ties go to the later day
    // A best day that earned nothing, or less, is not worth reporting.
    if (best->net > 0) o.insights.push_back({OverviewInsight::BestDay{best->day, best->net}});
  }
  auto const weakest = weakest_weekday(o.day_of_week, weekday_has_data);
  if (weakest) o.insights.push_back({OverviewInsight::WeakestWeekday{*weakest}});
  {
    std::uint8_t best_start = 0;
    // Starting from the lowest value lets the first window win even when its sum is negative; the
    // check after the loop then drops sums that are not positive.
    __int128 best_sum = std::numeric_limits<__int128>::min();
    // Windows are two hours long, so the last starts at 22 and reads hour 23. With 40 at hour 10
    // and 60 at hour 11, and less elsewhere, the result is 10 to 12.
    for (std::uint8_t s = 0; s <= 22; ++s) {
      __int128 const sum = static_cast<__int128>(heat[s]) + heat[s + 1];
      if (sum >= best_sum) {  // ties go to the later window
        best_sum = sum;
        best_start = s;
      }
    }
    if (best_sum > 0)
      o.insights.push_back({OverviewInsight::PeakHours{best_start, static_cast<std::uint8_t>(best_start + 2)}});
  }
  if (o.net_revenue > 0) o.insights.push_back({OverviewInsight::ProfitMargin{o.profit_margin_pct}});

  // Advice.
  if (o.occupancy_pct && *o.occupancy_pct < 80.0) {
    // The quietest hour is sought among hours with revenue, because hours at zero may simply be
    // closed. Ties keep the earlier hour.
    std::optional<std::uint8_t> quiet;
    for (std::uint8_t h = 0; h < 24; ++h)
      if (heat[h] > 0 && (!quiet || heat[h] < heat[*quiet])) quiet = h;
    // A quiet hour of 14 proposes 14 to 16, with the end held at 23. Monday stands in when no
    // weekday had data.
    if (quiet)
      o.suggestions.push_back({OverviewSuggestion::IdleSlotPromo{
          weakest.value_or(0), *quiet, static_cast<std::uint8_t>(std::min(*quiet + 2, 23)), *o.occupancy_pct}});
  }
  // With a single category there is nothing to compare it with.
  if (o.category_breakdown.size() > 1) {
    auto low = o.category_breakdown.begin();
    for (auto it = o.category_breakdown.begin(); it != o.category_breakdown.end(); ++it)
      if (it->revenue_minor < low->revenue_minor) low = it;
    // The smallest category is suggested if it earned something but less than a tenth of the
    // total; a category at zero or below gets no advice.
    if (low->pct < 10.0 && low->revenue_minor > 0) o.suggestions.push_back({OverviewSuggestion::UpsellCategory{low->label}});
  }
  if (cut) o.suggestions.push_back({*cut});

  vzlog::debug(LOG_TARGET, "compute_analytics_overview done",
               {{"net_revenue", o.net_revenue},
                {"total_sessions", o.total_sessions},
                {"insights_count", o.insights.size()},
                {"suggestions_count", o.suggestions.size()}});
  return o;
}

Result<AnalyticsOverview> compute_analytics_overview(veradazud_db::Connection& conn, std::int64_t from, std::int64_t to,
                                                     std::uint8_t day_start_hour) {
  // Reads the clock once, so every step of the calculation works with the same `now`.
  return compute_analytics_overview_at(conn, static_cast<std::int64_t>(std::time(nullptr)), from, to, day_start_hour);
}

}  // namespace veradazud_server::models::analytics
