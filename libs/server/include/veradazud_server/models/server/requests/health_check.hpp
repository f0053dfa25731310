#pragma once
// Health checks of the stations: one run asks every station that is not
// offline for a snapshot of its machine and measures the round trip to it;
// each answer is scored from 0 to 100 with a three-level verdict, shown to
// the window, and a scheduled run raises at most one alert per station in
// half an hour. Include from .cpp files (Asio).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

namespace veradazud_server::models::server {

enum class HealthVerdict : std::uint8_t { Good = 0, Warning = 1, Critical = 2 };
std::string_view health_verdict_name(HealthVerdict v);

struct HealthScore {
  std::uint32_t score = 0;
  HealthVerdict verdict = HealthVerdict::Good;
};

// The score of one report (pure).
HealthScore score_health(std::optional<std::uint32_t> latency_ms, bool config_applied, std::uint32_t tamper_count,
                         std::optional<float> cpu_temp_c, std::optional<float> gpu_temp_c, float cpu_usage,
                         float ram_pct, float disk_max_pct);

inline constexpr std::string_view EVENT_HEALTH_REPORT = "health://report";
inline constexpr std::string_view EVENT_HEALTH_ALERT = "health://alert";
inline constexpr std::int64_t HEALTH_ALERT_COOLDOWN_SECS = 1800;

// Asks every station that is not offline for a report and waits for every
// probe to end; the number of stations asked.
boost::asio::awaitable<std::size_t> run_health_check_all(ServerHandle server, bool raise_alerts);

// Scores a station's answer, shows it and, for a station of a run with
// alerts, raises the alert the cooldown allows.
boost::asio::awaitable<void> handle_health_check_report(ServerHandle server, std::string mac,
                                                        veradazud_types::types::client_server::HealthReportData report);

// Starts the scheduled run in a task of its own when the settings ask for one
// and its interval has passed since the last scheduled start (`now` in Unix
// seconds); true when a run was started.
bool maybe_start_scheduled_health_check(boost::asio::any_io_executor ex, ServerHandle server,
                                        veradazud_types::types::settings::HealthCheckSettings const& settings,
                                        std::int64_t now);

// The alert state is process-wide; tests start from a clean one.
void reset_health_check_state_for_tests();

}  // namespace veradazud_server::models::server
