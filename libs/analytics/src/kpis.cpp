/*
 * Combines the key figures of a time range with a seven-day forecast. Stored figures supply
 * revenue, sessions and station counts; occupancy is then worked out from busy minutes against the
 * time elapsed so far. The clock is a parameter of the inner function, and the outer one passes
 * the current time.
 */
#include "veradazud_server/models/analytics/kpis.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include "veradazud_db/analytics/key_figures.hpp"
#include "veradazud_server/models/analytics/revenue.hpp"

namespace veradazud_server::models::analytics {

namespace {

namespace aq = veradazud_db::analytics::queries;
using veradazud_types::in_error;

// Adds in 64 bits and caps the sum, so it cannot wrap round to a small capacity.
std::uint32_t saturating_stations(std::uint32_t pcs, std::uint32_t consoles) {
  auto const sum = static_cast<std::uint64_t>(pcs) + consoles;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::optional<double> occupancy_pct(std::int64_t from, std::int64_t to, std::int64_t now, std::int64_t busy_minutes,
                                    std::uint32_t stations) {
  auto const end = std::min(to, now);
  if (end < from || stations == 0) return std::nullopt;
  // Both ends are included: 0 to 3599 spans 3600 seconds, or 60 minutes. Two stations then offer
  // 120 minutes, and 30 busy ones make 25 percent.
  __int128 const span = static_cast<__int128>(end) - from + 1;
  __int128 const minutes = span / 60;
  // Less than one full minute would leave a capacity of zero to divide by.
  if (minutes < 1) return std::nullopt;
  double const capacity = static_cast<double>(minutes * stations);
  return static_cast<double>(busy_minutes) / capacity * 100.0;
}

veradazud_types::Result<veradazud_types::types::insight::AnalyticsKpis> compute_analytics_kpis_at(
    veradazud_db::Connection& conn, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour, std::int64_t now) {
  auto data = aq::get_analytics_kpis_data(conn, from, to);
  if (!data) return {in_error, data.error()};
  auto busy = data->busy_minutes;
  // Capacity stops at `now`, so the busy minutes must be counted over the same shortened range.
  if (to > now) {
    auto occ = aq::get_occupancy_data(conn, from, now);
    if (!occ) return {in_error, occ.error()};
    busy = occ->busy_minutes;
  }
  veradazud_types::types::insight::AnalyticsKpis k;
  k.net_revenue = data->revenue_minor;
  k.session_count = data->session_count;
  k.peak_hour = data->peak_hour;
  k.capacity_units = saturating_stations(data->pc_count, data->console_count);
  k.occupancy_pct = occupancy_pct(from, to, now, busy, k.capacity_units);
  auto forecast = compute_revenue_forecast(conn, 1, day_start_hour);
  if (!forecast) return {in_error, forecast.error()};
  k.forecast_next7 = std::move(*forecast);
  // Without sessions the average keeps its default instead of dividing by zero.
  if (k.session_count > 0) k.arps = static_cast<double>(k.net_revenue) / static_cast<double>(k.session_count);
  return k;
}

veradazud_types::Result<veradazud_types::types::insight::AnalyticsKpis> compute_analytics_kpis(
    veradazud_db::Connection& conn, std::int64_t from, std::int64_t to, std::uint8_t day_start_hour) {
  return compute_analytics_kpis_at(conn, from, to, day_start_hour, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace veradazud_server::models::analytics
