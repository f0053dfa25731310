#pragma once
// Reports a client PC sends when something happens on it: health checks,
// application usage, print jobs, USB copies and tamper attempts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct HealthDiskInfo {
  std::string mount;
  std::uint64_t total = 0;
  std::uint64_t available = 0;

  bool operator==(HealthDiskInfo const&) const = default;
  friend constexpr std::string_view record_name(HealthDiskInfo const*) { return "HealthDiskInfo"; }
  friend constexpr auto fields(HealthDiskInfo const*) {
    using namespace veradazud_types::record;
    using R = HealthDiskInfo;
    return field_list(field("mount", &R::mount),
                      field("total", &R::total),
                      field("available", &R::available));
  }
};

struct HealthSecurityInfo {
  std::optional<bool> defender_enabled;
  std::optional<bool> firewall_enabled;
  bool config_applied = false;

  bool operator==(HealthSecurityInfo const&) const = default;
  friend constexpr std::string_view record_name(HealthSecurityInfo const*) { return "HealthSecurityInfo"; }
  friend constexpr auto fields(HealthSecurityInfo const*) {
    using namespace veradazud_types::record;
    using R = HealthSecurityInfo;
    return field_list(field("defender_enabled", &R::defender_enabled),
                      field("firewall_enabled", &R::firewall_enabled),
                      field("config_applied", &R::config_applied));
  }
};

struct HealthReportData {
  float cpu_usage = 0;
  RamInfo ram;
  std::vector<HealthDiskInfo> disks;
  std::uint32_t process_count = 0;
  std::uint64_t uptime_secs = 0;
  OsInfo os;
  HealthSecurityInfo security;
  std::optional<float> cpu_temp_c;
  std::optional<float> gpu_temp_c;

  bool operator==(HealthReportData const&) const = default;
  friend constexpr std::string_view record_name(HealthReportData const*) { return "HealthReportData"; }
  friend constexpr auto fields(HealthReportData const*) {
    using namespace veradazud_types::record;
    using R = HealthReportData;
    return field_list(field("cpu_usage", &R::cpu_usage),
                      field("ram", &R::ram),
                      field("disks", &R::disks),
                      field("process_count", &R::process_count),
                      field("uptime_secs", &R::uptime_secs),
                      field("os", &R::os),
                      field("security", &R::security),
                      field("cpu_temp_c", &R::cpu_temp_c),
                      field("gpu_temp_c", &R::gpu_temp_c));
  }
};

enum class AppUsageBatchKind : std::uint8_t { Delta, Final };
constexpr std::string_view record_name(AppUsageBatchKind const*) { return "AppUsageBatchKind"; }
constexpr auto enum_names(AppUsageBatchKind const*) {
  using enum AppUsageBatchKind;
  return std::array{std::pair{Delta, "Delta"sv}, std::pair{Final, "Final"sv}};
}

struct AppUsageEntryPayload {
  std::string app_name;
  std::string app_exec;
  std::string app_title;
  std::uint64_t run_time = 0;
  std::uint64_t used_time = 0;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  bool is_unknown = false;

  bool operator==(AppUsageEntryPayload const&) const = default;
  friend constexpr std::string_view record_name(AppUsageEntryPayload const*) { return "AppUsageEntryPayload"; }
  friend constexpr auto fields(AppUsageEntryPayload const*) {
    using namespace veradazud_types::record;
    using R = AppUsageEntryPayload;
    return field_list(field("app_name", &R::app_name),
                      field("app_exec", &R::app_exec),
                      field("app_title", &R::app_title),
                      field("run_time", &R::run_time),
                      field("used_time", &R::used_time),
                      field("start_time", &R::start_time),
                      field("end_time", &R::end_time),
                      field("is_unknown", &R::is_unknown));
  }
};

struct AppUsageBatchPayload {
  AppUsageBatchKind kind = AppUsageBatchKind::Delta;
  std::string session_id;
  std::optional<std::string> member_id;
  std::string mac_address;
  std::int64_t generated_at = 0;
  std::vector<AppUsageEntryPayload> entries;

  bool operator==(AppUsageBatchPayload const&) const = default;
  friend constexpr std::string_view record_name(AppUsageBatchPayload const*) { return "AppUsageBatchPayload"; }
  friend constexpr auto fields(AppUsageBatchPayload const*) {
    using namespace veradazud_types::record;
    using R = AppUsageBatchPayload;
    return field_list(field("kind", &R::kind),
                      field("session_id", &R::session_id),
                      field("member_id", &R::member_id),
                      field("mac_address", &R::mac_address),
                      field("generated_at", &R::generated_at),
                      field("entries", &R::entries));
  }
};

struct PrintJobReport {
  std::string job_id;
  std::string document;
  std::uint32_t color_pages = 0;
  std::uint32_t bw_pages = 0;

  bool operator==(PrintJobReport const&) const = default;
  friend constexpr std::string_view record_name(PrintJobReport const*) { return "PrintJobReport"; }
  friend constexpr auto fields(PrintJobReport const*) {
    using namespace veradazud_types::record;
    using R = PrintJobReport;
    return field_list(field("job_id", &R::job_id),
                      field("document", &R::document),
                      field("color_pages", &R::color_pages),
                      field("bw_pages", &R::bw_pages));
  }
};

struct UsbCopyReport {
  std::string transfer_id;
  std::string label;
  std::uint64_t bytes = 0;

  bool operator==(UsbCopyReport const&) const = default;
  friend constexpr std::string_view record_name(UsbCopyReport const*) { return "UsbCopyReport"; }
  friend constexpr auto fields(UsbCopyReport const*) {
    using namespace veradazud_types::record;
    using R = UsbCopyReport;
    return field_list(field("transfer_id", &R::transfer_id),
                      field("label", &R::label),
                      field("bytes", &R::bytes));
  }
};

enum class TamperSeverity : std::uint8_t { Info, Warn, Critical };
constexpr std::string_view record_name(TamperSeverity const*) { return "TamperSeverity"; }
constexpr auto enum_names(TamperSeverity const*) {
  using enum TamperSeverity;
  return std::array{std::pair{Info, "Info"sv}, std::pair{Warn, "Warn"sv}, std::pair{Critical, "Critical"sv}};
}

struct TamperReport {
  std::string category;
  std::string detail;
  TamperSeverity severity = TamperSeverity::Info;

  bool operator==(TamperReport const&) const = default;
  friend constexpr std::string_view record_name(TamperReport const*) { return "TamperReport"; }
  friend constexpr auto fields(TamperReport const*) {
    using namespace veradazud_types::record;
    using R = TamperReport;
    return field_list(field("category", &R::category),
                      field("detail", &R::detail),
                      field("severity", &R::severity));
  }
};

}  // namespace veradazud_types::types::client_server
