// The revenue series of the analytics: one grouped statement each, the
// database filtering, grouping and summing; every value is bound.

#include "veradazud_db/analytics/queries.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>

#include "store_rows.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/collection.hpp"

namespace veradazud_db::analytics::queries {

namespace {

std::uint8_t capped_hour(std::uint8_t h) { return std::min<std::uint8_t>(h, 23); }

// The day modifier bound as ?3: "-6 hours" for a day that starts at six.
std::string day_modifier(std::uint8_t day_start_hour) {
  return "-" + std::to_string(capped_hour(day_start_hour)) + " hours";
}

constexpr char SIGNED_NET[] = "COALESCE(SUM(CASE WHEN is_refund = 1 THEN -net_amount ELSE net_amount END), 0)";

std::string collected_where() {
  return " FROM transactions WHERE deleted = 0 AND " + transactions::collection::collection_row("payment_method") +
         " AND timestamp >= ?1 AND timestamp <= ?2 ";
}

std::string key_expression(BucketKey k, std::uint8_t day_start_hour) {
  std::string const shift = "'-" + std::to_string(capped_hour(day_start_hour)) + " hours'";
  switch (k) {
    case BucketKey::Hour: return "strftime('%Y-%m-%d %H', datetime(timestamp, 'unixepoch', 'localtime'))";
    case BucketKey::QuarterHour:
      return "strftime('%Y-%m-%d %H:', datetime(timestamp, 'unixepoch', 'localtime')) || CASE "
             "CAST(strftime('%M', datetime(timestamp, 'unixepoch', 'localtime')) AS INTEGER) / 15 WHEN 0 THEN '00' "
             "WHEN 1 THEN '15' WHEN 2 THEN '30' ELSE '45' END";
    case BucketKey::BusinessDate: return "date(timestamp, 'unixepoch', 'localtime', " + shift + ")";
    case BucketKey::BusinessWeek:
      return "date(timestamp, 'unixepoch', 'localtime', " + shift + ", '-' || CAST(((CAST(strftime('%w', "
             "timestamp, 'unixepoch', 'localtime', " + shift + ") AS INTEGER) + 6) % 7) AS TEXT) || ' days')";
  }
  return "''";
}

Result<std::uint8_t> small_int(Stmt const& st, int col, std::int64_t max) {
  VZ_TRY_ASSIGN(v, rows::int64(st, col));
  if (v < 0 || v > max) return {in_error, "Integer " + std::to_string(v) + " out of range at index: " +
                                              std::to_string(col)};
  return static_cast<std::uint8_t>(v);
}

Result<std::uint32_t> count_u32(Stmt const& st, int col) {
  VZ_TRY_ASSIGN(v, rows::int64(st, col));
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    return {in_error, "Integer " + std::to_string(v) + " out of range at index: " + std::to_string(col)};
  return static_cast<std::uint32_t>(v);
}

// Halves away from zero; the nearest limit beyond the range, 0 for NaN.
std::int64_t rounded(double v) {
  if (std::isnan(v)) return 0;
  double const r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The instant of a local wall-clock time; the earlier one when the time occurs
// twice, none when it does not occur.
std::optional<std::int64_t> earliest_local_instant(std::tm const& wall) {
  std::optional<std::int64_t> best;
  for (int dst : {1, 0}) {
    std::tm t = wall;
    t.tm_isdst = dst;
    std::time_t const when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!::localtime_r(&when, &back)) continue;
    if (back.tm_year != wall.tm_year || back.tm_mon != wall.tm_mon || back.tm_mday != wall.tm_mday ||
        back.tm_hour != wall.tm_hour || back.tm_min != wall.tm_min || back.tm_sec != wall.tm_sec)
      continue;
    if (!best || when < *best) best = static_cast<std::int64_t>(when);
  }
  return best;
}

// "YYYY-MM-DD" and, with `with_hour`, " HH" after it; nothing on any other text.
bool read_key(std::string const& key, bool with_hour, std::tm& out) {
  auto digits = [&](std::size_t at, std::size_t n, int& v) {
    if (at + n > key.size()) return false;
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (key[i] < '0' || key[i] > '9') return false;
      v = v * 10 + (key[i] - '0');
    }
    return true;
  };
  int y = 0, m = 0, d = 0, h = 0;
  if (key.size() != (with_hour ? 13u : 10u) || key[4] != '-' || key[7] != '-') return false;
  if (!digits(0, 4, y) || !digits(5, 2, m) || !digits(8, 2, d)) return false;
  if (with_hour && (key[10] != ' ' || !digits(11, 2, h))) return false;
  out = std::tm{};
  out.tm_year = y - 1900;
  out.tm_mon = m - 1;
  out.tm_mday = d;
  out.tm_hour = h;
  return true;
}

}  // namespace

std::pair<BucketKey, BucketKey> candle_keys(CandleTimeframe tf) {
  switch (tf) {
    case CandleTimeframe::Hourly: return {BucketKey::Hour, BucketKey::QuarterHour};
    case CandleTimeframe::Daily: return {BucketKey::BusinessDate, BucketKey::Hour};
    case CandleTimeframe::Weekly: return {BucketKey::BusinessWeek, BucketKey::BusinessDate};
  }
  return {BucketKey::Hour, BucketKey::QuarterHour};
}

Result<std::vector<std::pair<std::uint8_t, std::int64_t>>> get_hourly_revenue(Connection& c, std::int64_t from,
                                                                              std::int64_t to) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           std::string("SELECT CAST(strftime('%H', datetime(timestamp, 'unixepoch', 'localtime')) AS "
                                       "INTEGER) AS hr, ") +
                           SIGNED_NET + " AS net" + collected_where() + "GROUP BY hr ORDER BY hr ASC"));
  st.bind(1, from).bind(2, to);
  std::vector<std::pair<std::uint8_t, std::int64_t>> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(hr, small_int(st, 0, 23));
    VZ_TRY_ASSIGN(net, rows::int64(st, 1));
    out.emplace_back(hr, net);
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> get_revenue_by_category(Connection& c, std::int64_t from,
                                                                                  std::int64_t to) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string("SELECT transaction_type, ") + SIGNED_NET + " AS net" +
                                        collected_where() + "GROUP BY transaction_type ORDER BY net DESC"));
  st.bind(1, from).bind(2, to);
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(type, rows::text(st, 0));
    VZ_TRY_ASSIGN(net, rows::int64(st, 1));
    out.emplace_back(std::move(type), net);
  }
  return out;
}

Result<std::vector<DailyRevenuePt>> get_daily_revenue_series(Connection& c, std::int64_t from, std::int64_t to,
                                                             std::uint8_t day_start_hour) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string("SELECT date(timestamp, 'unixepoch', 'localtime', ?3) AS day, ") +
                                        SIGNED_NET + " AS net, COUNT(*) AS cnt" + collected_where() +
                                        "GROUP BY day ORDER BY day ASC"));
  st.bind(1, from).bind(2, to).bind(3, day_modifier(day_start_hour));
  std::vector<DailyRevenuePt> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(day, rows::text(st, 0));
    VZ_TRY_ASSIGN(net, rows::int64(st, 1));
    VZ_TRY_ASSIGN(cnt, rows::int64(st, 2));
    out.push_back({std::move(day), net, cnt});
  }
  return out;
}

Result<std::vector<std::tuple<std::uint8_t, std::string, std::int64_t>>> get_daily_revenue_with_weekday(
    Connection& c, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string("SELECT CAST(strftime('%w', timestamp, 'unixepoch', 'localtime', "
                                                    "?3) AS INTEGER) AS wd, date(timestamp, 'unixepoch', "
                                                    "'localtime', ?3) AS day, ") +
                                        SIGNED_NET + " AS net" + collected_where() + "GROUP BY day ORDER BY day ASC"));
  st.bind(1, from).bind(2, to).bind(3, day_modifier(day_start_hour));
  std::vector<std::tuple<std::uint8_t, std::string, std::int64_t>> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(wd, small_int(st, 0, 6));
    VZ_TRY_ASSIGN(day, rows::text(st, 1));
    VZ_TRY_ASSIGN(net, rows::int64(st, 2));
    out.emplace_back(wd, std::move(day), net);
  }
  return out;
}

Result<std::vector<MonthlyRevenuePt>> get_monthly_revenue_series(Connection& c, std::int64_t from, std::int64_t to,
                                                                 std::uint8_t day_start_hour) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(std::string("SELECT strftime('%Y-%m', timestamp, 'unixepoch', 'localtime', "
                                                    "?3) AS month, ") +
                                        SIGNED_NET + " AS net, COUNT(*) AS cnt" + collected_where() +
                                        "GROUP BY month ORDER BY month ASC"));
  st.bind(1, from).bind(2, to).bind(3, day_modifier(day_start_hour));
  std::vector<MonthlyRevenuePt> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(month, rows::text(st, 0));
    VZ_TRY_ASSIGN(net, rows::int64(st, 1));
    VZ_TRY_ASSIGN(cnt, count_u32(st, 2));
    out.push_back({std::move(month), net, cnt});
  }
  return out;
}

Result<std::vector<SubBucketPt>> get_revenue_sub_buckets(Connection& c, std::int64_t from, std::int64_t to,
                                                         BucketKey period, BucketKey sub,
                                                         std::uint8_t day_start_hour) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT " + key_expression(period, day_start_hour) + " AS period_key, " +
                                        key_expression(sub, day_start_hour) + " AS sub_key, " + SIGNED_NET +
                                        " AS net, COUNT(*) AS cnt" + collected_where() +
                                        "GROUP BY period_key, sub_key ORDER BY period_key ASC, sub_key ASC"));
  st.bind(1, from).bind(2, to);
  std::vector<SubBucketPt> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(pk, rows::text(st, 0));
    VZ_TRY_ASSIGN(sk, rows::text(st, 1));
    VZ_TRY_ASSIGN(net, rows::int64(st, 2));
    VZ_TRY_ASSIGN(cnt, rows::int64(st, 3));
    out.push_back({std::move(pk), std::move(sk), net, cnt});
  }
  return out;
}

Result<std::optional<std::int64_t>> earliest_transaction_timestamp(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT MIN(timestamp) FROM transactions WHERE deleted = 0"));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::int64_t>{};
  return rows::opt_int64(st, 0);
}

std::vector<OverviewDailyPoint> overview_daily_points(std::vector<DailyRevenuePt> const& rows) {
  std::vector<OverviewDailyPoint> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    OverviewDailyPoint p{rows[i].day, rows[i].net, std::nullopt};
    if (i >= 6) {
      std::int64_t sum = 0;
      for (std::size_t j = i - 6; j <= i; ++j) sum += rows[j].net;
      p.ma7 = rounded(static_cast<double>(sum) / 7.0);
    }
    out.push_back(std::move(p));
  }
  return out;
}

RevenueCandle candle_from_bucket_group(std::string const& period_key, std::vector<SubBucketPt> const& rows,
                                       CandleTimeframe tf, std::uint8_t day_start_hour) {
  RevenueCandle k;
  k.period_label = period_key;
  if (!rows.empty()) {
    k.open = rows.front().net;
    k.close = rows.back().net;
    k.high = rows.front().net;
    k.low = rows.front().net;
  }
  for (auto const& r : rows) {
    k.high = std::max(k.high, r.net);
    k.low = std::min(k.low, r.net);
    k.volume += r.net;
    k.tx_count += r.cnt;
  }
  std::tm wall{};
  if (tf == CandleTimeframe::Hourly) {
    if (read_key(period_key, true, wall)) k.period_start = earliest_local_instant(wall).value_or(0);
  } else if (read_key(period_key, false, wall)) {
    using namespace std::chrono;
    year_month_day const date{year{wall.tm_year + 1900}, month{static_cast<unsigned>(wall.tm_mon + 1)},
                              day{static_cast<unsigned>(wall.tm_mday)}};
    k.period_start = local_date_to_utc_timestamp(date, capped_hour(day_start_hour), 0, 0).value_or(0);
  }
  return k;
}

Result<std::vector<RevenueCandle>> get_revenue_candles(Connection& c, std::int64_t from, std::int64_t to,
                                                       CandleTimeframe tf, std::uint8_t day_start_hour) {
  auto const [period, sub] = candle_keys(tf);
  VZ_TRY_ASSIGN(rows, get_revenue_sub_buckets(c, from, to, period, sub, day_start_hour));
  std::vector<RevenueCandle> out;
  std::size_t i = 0;
  while (i < rows.size()) {
    std::size_t j = i;
    while (j < rows.size() && rows[j].period_key == rows[i].period_key) ++j;
    std::vector<SubBucketPt> const group(rows.begin() + static_cast<std::ptrdiff_t>(i),
                                         rows.begin() + static_cast<std::ptrdiff_t>(j));
    out.push_back(candle_from_bucket_group(rows[i].period_key, group, tf, day_start_hour));
    i = j;
  }
  auto moving = [&](std::size_t n, std::optional<double> RevenueCandle::*slot) {
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
      sum += out[k].volume;
      if (k >= n) sum -= out[k - n].volume;
      if (k + 1 >= n) out[k].*slot = static_cast<double>(sum) / static_cast<double>(n);
    }
  };
  moving(7, &RevenueCandle::ma_short);
  moving(30, &RevenueCandle::ma_long);
  return out;
}

}  // namespace veradazud_db::analytics::queries
