#pragma once
// What a client PC reports about itself: its system, memory, network
// counters and screen, its running and installed applications, services,
// start-up entries, windows, hardware and machine identity.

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

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct OsInfo {
  std::string os;
  std::string os_user;
  std::string os_version;
  std::string platform;
  std::string distro;

  bool operator==(OsInfo const&) const = default;
  friend constexpr std::string_view record_name(OsInfo const*) { return "OsInfo"; }
  friend constexpr auto fields(OsInfo const*) {
    using namespace veradazud_types::record;
    using R = OsInfo;
    return field_list(field("os", &R::os),
                      field("os_user", &R::os_user),
                      field("os_version", &R::os_version),
                      field("platform", &R::platform),
                      field("distro", &R::distro));
  }
};

struct RamInfo {
  std::uint64_t used = 0;
  std::uint64_t available = 0;
  std::uint64_t free = 0;
  std::uint64_t total = 0;

  bool operator==(RamInfo const&) const = default;
  friend constexpr std::string_view record_name(RamInfo const*) { return "RamInfo"; }
  friend constexpr auto fields(RamInfo const*) {
    using namespace veradazud_types::record;
    using R = RamInfo;
    return field_list(field("used", &R::used),
                      field("available", &R::available),
                      field("free", &R::free),
                      field("total", &R::total));
  }
};

// Running byte counters in decimal digits.
struct NetworkInfo {
  std::string rx;
  std::string tx;
  std::string mac_address;

  bool operator==(NetworkInfo const&) const = default;
  friend constexpr std::string_view record_name(NetworkInfo const*) { return "NetworkInfo"; }
  friend constexpr auto fields(NetworkInfo const*) {
    using namespace veradazud_types::record;
    using R = NetworkInfo;
    return field_list(field("rx", &R::rx),
                      field("tx", &R::tx),
                      field("mac_address", &R::mac_address));
  }
};

struct ScreenSize {
  std::uint32_t w = 0;
  std::uint32_t h = 0;

  bool operator==(ScreenSize const&) const = default;
  friend constexpr std::string_view record_name(ScreenSize const*) { return "ScreenSize"; }
  friend constexpr auto fields(ScreenSize const*) {
    using namespace veradazud_types::record;
    using R = ScreenSize;
    return field_list(field("w", &R::w),
                      field("h", &R::h));
  }
};

// One application running at a station. In JSON `icon` may be missing.
struct RunningAppState {
  std::string app_name;
  std::string app_exec;
  std::string app_title;
  std::uint32_t pid = 0;
  bool is_windowed = false;
  std::optional<std::string> icon;
  std::uint64_t run_time = 0;
  std::uint64_t used_time = 0;
  std::int64_t start_time = 0;
  bool live = false;
  bool is_active = false;
  bool is_unknown = false;
  bool user_owned = false;
  std::uint64_t session_run_time = 0;
  std::uint64_t session_used_time = 0;

  bool operator==(RunningAppState const&) const = default;
  friend constexpr std::string_view record_name(RunningAppState const*) { return "RunningAppState"; }
  friend constexpr auto fields(RunningAppState const*) {
    using namespace veradazud_types::record;
    using R = RunningAppState;
    return field_list(field("app_name", &R::app_name),
                      field("app_exec", &R::app_exec),
                      field("app_title", &R::app_title),
                      field("pid", &R::pid),
                      field("is_windowed", &R::is_windowed),
                      field("icon", &R::icon),
                      field("run_time", &R::run_time),
                      field("used_time", &R::used_time),
                      field("start_time", &R::start_time),
                      field("live", &R::live),
                      field("is_active", &R::is_active),
                      field("is_unknown", &R::is_unknown),
                      field("user_owned", &R::user_owned),
                      field("session_run_time", &R::session_run_time),
                      field("session_used_time", &R::session_used_time));
  }
};

// One running process with its processor and memory figures.
struct AppInfo {
  std::string name;
  std::string path;
  std::string title;
  std::uint64_t start_time = 0;
  std::uint64_t run_time = 0;
  std::uint32_t pid = 0;
  float cpu_usage = 0;
  std::uint64_t cpu_acu = 0;
  std::uint64_t memory_usage = 0;
  std::string user_id;
  std::optional<std::string> icon;

  bool operator==(AppInfo const&) const = default;
  friend constexpr std::string_view record_name(AppInfo const*) { return "AppInfo"; }
  friend constexpr auto fields(AppInfo const*) {
    using namespace veradazud_types::record;
    using R = AppInfo;
    return field_list(field("name", &R::name),
                      field("path", &R::path),
                      field("title", &R::title),
                      field("start_time", &R::start_time),
                      field("run_time", &R::run_time),
                      field("pid", &R::pid),
                      field("cpu_usage", &R::cpu_usage),
                      field("cpu_acu", &R::cpu_acu),
                      field("memory_usage", &R::memory_usage),
                      field("user_id", &R::user_id),
                      field("icon", &R::icon));
  }
};

struct InstalledAppsInfo {
  std::optional<std::string> app_id;
  std::string name;
  std::optional<std::string> version;
  std::optional<std::string> publisher;
  std::optional<std::string> install_location;
  std::optional<std::string> launch;
  std::optional<std::string> icon;
  std::optional<std::string> category;
  std::optional<std::int64_t> installed_at;
  std::optional<std::uint64_t> size;

  bool operator==(InstalledAppsInfo const&) const = default;
  friend constexpr std::string_view record_name(InstalledAppsInfo const*) { return "InstalledAppsInfo"; }
  friend constexpr auto fields(InstalledAppsInfo const*) {
    using namespace veradazud_types::record;
    using R = InstalledAppsInfo;
    return field_list(field("app_id", &R::app_id),
                      field("name", &R::name),
                      field("version", &R::version),
                      field("publisher", &R::publisher),
                      field("install_location", &R::install_location),
                      field("launch", &R::launch),
                      field("icon", &R::icon),
                      field("category", &R::category),
                      field("installed_at", &R::installed_at),
                      field("size", &R::size));
  }
};

struct ClientHardwareReportData {
  std::string cpu;
  std::string gpu;
  std::string mainboard;
  std::string memory;
  std::string disk;
  std::string net_adapter;
  std::string monitor;
  std::string keyboard;
  std::string mouse;
  std::string bios;
  std::string resolution;
  std::string refresh_rate;
  std::int32_t os_bit = 0;

  bool operator==(ClientHardwareReportData const&) const = default;
  friend constexpr std::string_view record_name(ClientHardwareReportData const*) { return "ClientHardwareReportData"; }
  friend constexpr auto fields(ClientHardwareReportData const*) {
    using namespace veradazud_types::record;
    using R = ClientHardwareReportData;
    return field_list(field("cpu", &R::cpu),
                      field("gpu", &R::gpu),
                      field("mainboard", &R::mainboard),
                      field("memory", &R::memory),
                      field("disk", &R::disk),
                      field("net_adapter", &R::net_adapter),
                      field("monitor", &R::monitor),
                      field("keyboard", &R::keyboard),
                      field("mouse", &R::mouse),
                      field("bios", &R::bios),
                      field("resolution", &R::resolution),
                      field("refresh_rate", &R::refresh_rate),
                      field("os_bit", &R::os_bit));
  }
};

struct WindowsServicesInfo {
  std::string service_name;
  std::string display_name;
  std::string status;
  std::string start_type;
  std::optional<std::string> binary_path;
  std::optional<std::string> account;
  std::optional<std::string> icon;

  bool operator==(WindowsServicesInfo const&) const = default;
  friend constexpr std::string_view record_name(WindowsServicesInfo const*) { return "WindowsServicesInfo"; }
  friend constexpr auto fields(WindowsServicesInfo const*) {
    using namespace veradazud_types::record;
    using R = WindowsServicesInfo;
    return field_list(field("service_name", &R::service_name),
                      field("display_name", &R::display_name),
                      field("status", &R::status),
                      field("start_type", &R::start_type),
                      field("binary_path", &R::binary_path),
                      field("account", &R::account),
                      field("icon", &R::icon));
  }
};

struct StartupAppsInfo {
  std::string name;
  std::string path;
  std::string source;
  bool enabled = false;
  std::optional<std::string> icon;

  bool operator==(StartupAppsInfo const&) const = default;
  friend constexpr std::string_view record_name(StartupAppsInfo const*) { return "StartupAppsInfo"; }
  friend constexpr auto fields(StartupAppsInfo const*) {
    using namespace veradazud_types::record;
    using R = StartupAppsInfo;
    return field_list(field("name", &R::name),
                      field("path", &R::path),
                      field("source", &R::source),
                      field("enabled", &R::enabled),
                      field("icon", &R::icon));
  }
};

// One icon image; height comes before width.
struct WindowIcon {
  std::string data;
  std::uint32_t height = 0;
  std::uint32_t width = 0;

  bool operator==(WindowIcon const&) const = default;
  friend constexpr std::string_view record_name(WindowIcon const*) { return "WindowIcon"; }
  friend constexpr auto fields(WindowIcon const*) {
    using namespace veradazud_types::record;
    using R = WindowIcon;
    return field_list(field("data", &R::data),
                      field("height", &R::height),
                      field("width", &R::width));
  }
};

struct WindowedAppsInfo {
  std::uint32_t pid = 0;
  std::string name;
  std::string path;
  std::string title;
  std::optional<WindowIcon> icon;

  bool operator==(WindowedAppsInfo const&) const = default;
  friend constexpr std::string_view record_name(WindowedAppsInfo const*) { return "WindowedAppsInfo"; }
  friend constexpr auto fields(WindowedAppsInfo const*) {
    using namespace veradazud_types::record;
    using R = WindowedAppsInfo;
    return field_list(field("pid", &R::pid),
                      field("name", &R::name),
                      field("path", &R::path),
                      field("title", &R::title),
                      field("icon", &R::icon));
  }
};

// How a client PC names its machine: a hardware fingerprint and a public key.
struct StationIdentity {
  std::string fingerprint;
  std::string public_key;

  bool operator==(StationIdentity const&) const = default;
  friend constexpr std::string_view record_name(StationIdentity const*) { return "StationIdentity"; }
  friend constexpr auto fields(StationIdentity const*) {
    using namespace veradazud_types::record;
    using R = StationIdentity;
    return field_list(field("fingerprint", &R::fingerprint),
                      field("public_key", &R::public_key));
  }
};

}  // namespace veradazud_types::types::client_server
