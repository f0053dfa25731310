#pragma once
// What the window shows of a station's health check (its report with the
// verdict and disks), the server machine's own idle time, and the virtual
// printer's jobs that wait for the cashier's decision. Only ever written.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::server_ui {

enum class HealthVerdict : std::uint8_t { Good, Warning, Critical };
constexpr std::string_view record_name(HealthVerdict const*) { return "HealthVerdict"; }
constexpr auto enum_names(HealthVerdict const*) {
  return std::array{std::pair{HealthVerdict::Good, std::string_view{"Good"}},
                    std::pair{HealthVerdict::Warning, std::string_view{"Warning"}},
                    std::pair{HealthVerdict::Critical, std::string_view{"Critical"}}};
}

struct HealthDiskUi {
  std::string mount;
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  float used_pct = 0.0F;

  bool operator==(HealthDiskUi const&) const = default;
  friend constexpr std::string_view record_name(HealthDiskUi const*) { return "HealthDiskUi"; }
  friend constexpr auto fields(HealthDiskUi const*) {
    using namespace veradazud_types::record;
    using R = HealthDiskUi;
    return field_list(field("mount", &R::mount), field("total", &R::total), field("available", &R::available),
                      field("used_pct", &R::used_pct));
  }
};

struct HealthReportUi {
  std::string mac;
  std::string hostname;
  std::string os_name;
  std::string os_version;
  std::uint32_t score = 0;
  HealthVerdict verdict = HealthVerdict::Good;
  float cpu_usage = 0.0F;
  std::uint64_t ram_used = 0;
  std::uint64_t ram_total = 0;
  float ram_pct = 0.0F;
  std::vector<HealthDiskUi> disks;
  float disk_max_pct = 0.0F;
  std::uint32_t process_count = 0;
  std::uint64_t uptime_secs = 0;
  std::optional<float> cpu_temp_c;
  std::optional<float> gpu_temp_c;
  std::optional<std::uint32_t> latency_ms;
  std::optional<bool> defender_enabled;
  std::optional<bool> firewall_enabled;
  bool config_applied = false;
  std::uint32_t recent_tamper_count = 0;  // tamper events of the last 24 hours

  bool operator==(HealthReportUi const&) const = default;
  friend constexpr std::string_view record_name(HealthReportUi const*) { return "HealthReportUi"; }
  friend constexpr auto fields(HealthReportUi const*) {
    using namespace veradazud_types::record;
    using R = HealthReportUi;
    return field_list(field("mac", &R::mac), field("hostname", &R::hostname), field("os_name", &R::os_name),
                      field("os_version", &R::os_version), field("score", &R::score), field("verdict", &R::verdict),
                      field("cpu_usage", &R::cpu_usage), field("ram_used", &R::ram_used),
                      field("ram_total", &R::ram_total), field("ram_pct", &R::ram_pct), field("disks", &R::disks),
                      field("disk_max_pct", &R::disk_max_pct), field("process_count", &R::process_count),
                      field("uptime_secs", &R::uptime_secs), field("cpu_temp_c", &R::cpu_temp_c),
                      field("gpu_temp_c", &R::gpu_temp_c), field("latency_ms", &R::latency_ms),
                      field("defender_enabled", &R::defender_enabled),
                      field("firewall_enabled", &R::firewall_enabled), field("config_applied", &R::config_applied),
                      field("recent_tamper_count", &R::recent_tamper_count));
  }
};

// Seconds since the last keyboard or mouse input on the server machine.
struct ServerUiInfo {
  std::uint32_t system_idle_time = 0;

  bool operator==(ServerUiInfo const&) const = default;
  friend constexpr std::string_view record_name(ServerUiInfo const*) { return "ServerUiInfo"; }
  friend constexpr auto fields(ServerUiInfo const*) {
    using namespace veradazud_types::record;
    return field_list(field("system_idle_time", &ServerUiInfo::system_idle_time));
  }
};

struct VirtualPrintPendingJob {
  std::string id;
  std::string mac;
  std::string pc_name;
  std::optional<std::string> member_name;
  std::string document;
  std::uint32_t pages = 0;
  bool color = false;
  std::int64_t cost_minor = 0;
  std::string currency;
  std::uint8_t fraction_digits = 0;
  std::uint64_t created_at = 0;
  std::uint16_t copies = 0;
  bool duplex = false;
  std::string paper;
  bool landscape = false;
  bool session_ended = false;

  bool operator==(VirtualPrintPendingJob const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintPendingJob const*) { return "VirtualPrintPendingJob"; }
  friend constexpr auto fields(VirtualPrintPendingJob const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintPendingJob;
    return field_list(field("id", &R::id), field("mac", &R::mac), field("pc_name", &R::pc_name),
                      field("member_name", &R::member_name), field("document", &R::document),
                      field("pages", &R::pages), field("color", &R::color), field("cost_minor", &R::cost_minor),
                      field("currency", &R::currency), field("fraction_digits", &R::fraction_digits),
                      field("created_at", &R::created_at), field("copies", &R::copies), field("duplex", &R::duplex),
                      field("paper", &R::paper), field("landscape", &R::landscape),
                      field("session_ended", &R::session_ended));
  }
};

}  // namespace veradazud_types::types::server_ui
