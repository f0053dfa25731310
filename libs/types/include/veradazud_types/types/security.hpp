#pragma once
// The protections every client PC applies to itself: process hardening, the
// tamper monitor and the USB monitor. One value lives in the settings section
// `client_security`; the same value, unchanged, is the payload of the client
// link message that pushes it to stations. The server interprets no field.
//
// JSON: every key of ProcessHardeningConfig, TamperMonitorConfig and
// UsbMonitorConfig is required, as are the first three of ClientSecurityConfig;
// only a missing `usb_monitor` takes its default. (Inside the settings file the
// lenient parse fills a missing key from the default document.)

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::security {

struct ProcessHardeningConfig {
  bool dacl_strip = true;
  bool dep_permanent = true;
  bool prohibit_dynamic_code = false;
  bool binary_signature_policy = false;
  bool image_load_policy = true;
  bool extension_point_disable = true;
  bool strict_handle_check = false;
  bool linux_dumpable_off = true;
  bool macos_pt_deny_attach = true;

  bool operator==(ProcessHardeningConfig const&) const = default;
};

constexpr std::string_view record_name(ProcessHardeningConfig const*) { return "ProcessHardeningConfig"; }

constexpr auto fields(ProcessHardeningConfig const*) {
  using veradazud_types::record::field;
  using T = ProcessHardeningConfig;
  return std::tuple{field("dacl_strip", &T::dacl_strip),
                    field("dep_permanent", &T::dep_permanent),
                    field("prohibit_dynamic_code", &T::prohibit_dynamic_code),
                    field("binary_signature_policy", &T::binary_signature_policy),
                    field("image_load_policy", &T::image_load_policy),
                    field("extension_point_disable", &T::extension_point_disable),
                    field("strict_handle_check", &T::strict_handle_check),
                    field("linux_dumpable_off", &T::linux_dumpable_off),
                    field("macos_pt_deny_attach", &T::macos_pt_deny_attach)};
}

// The two bounds are kept as entered, also a minimum above the maximum.
struct TamperMonitorConfig {
  bool cheat_engine_scan = true;
  bool debugger_scan = true;
  bool injector_scan = true;
  bool game_cheat_scan = true;
  bool driver_scan = false;
  bool anti_debug = true;
  bool integrity_check = true;
  bool authenticode_check = false;
  bool dns_watch = true;
  bool window_scan = true;
  std::uint32_t probe_interval_min_sec = 45;
  std::uint32_t probe_interval_max_sec = 180;

  bool operator==(TamperMonitorConfig const&) const = default;
};

constexpr std::string_view record_name(TamperMonitorConfig const*) { return "TamperMonitorConfig"; }

constexpr auto fields(TamperMonitorConfig const*) {
  using veradazud_types::record::field;
  using T = TamperMonitorConfig;
  return std::tuple{field("cheat_engine_scan", &T::cheat_engine_scan),
                    field("debugger_scan", &T::debugger_scan),
                    field("injector_scan", &T::injector_scan),
                    field("game_cheat_scan", &T::game_cheat_scan),
                    field("driver_scan", &T::driver_scan),
                    field("anti_debug", &T::anti_debug),
                    field("integrity_check", &T::integrity_check),
                    field("authenticode_check", &T::authenticode_check),
                    field("dns_watch", &T::dns_watch),
                    field("window_scan", &T::window_scan),
                    field("probe_interval_min_sec", &T::probe_interval_min_sec),
                    field("probe_interval_max_sec", &T::probe_interval_max_sec)};
}

enum class UsbProtectionMode : std::uint8_t { Off, ReadOnly, Block };

constexpr auto enum_names(UsbProtectionMode const*) {
  using E = UsbProtectionMode;
  return std::array{std::pair{E::Off, std::string_view{"Off"}}, std::pair{E::ReadOnly, std::string_view{"ReadOnly"}},
                    std::pair{E::Block, std::string_view{"Block"}}};
}
constexpr std::string_view record_name(UsbProtectionMode const*) { return "UsbProtectionMode"; }

struct UsbMonitorConfig {
  bool enabled = false;
  bool attach_warning = true;
  bool detach_warning = true;
  UsbProtectionMode protection_mode = UsbProtectionMode::Off;
  std::uint32_t debounce_sec = 5;

  bool operator==(UsbMonitorConfig const&) const = default;
};

constexpr std::string_view record_name(UsbMonitorConfig const*) { return "UsbMonitorConfig"; }

constexpr auto fields(UsbMonitorConfig const*) {
  using veradazud_types::record::field;
  using T = UsbMonitorConfig;
  return std::tuple{field("enabled", &T::enabled), field("attach_warning", &T::attach_warning),
                    field("detach_warning", &T::detach_warning), field("protection_mode", &T::protection_mode),
                    field("debounce_sec", &T::debounce_sec)};
}

struct ClientSecurityConfig {
  bool enabled = false;
  ProcessHardeningConfig process_hardening;
  TamperMonitorConfig tamper_monitor;
  UsbMonitorConfig usb_monitor;

  bool operator==(ClientSecurityConfig const&) const = default;
};

constexpr std::string_view record_name(ClientSecurityConfig const*) { return "ClientSecurityConfig"; }

constexpr auto fields(ClientSecurityConfig const*) {
  using namespace veradazud_types::record;
  using T = ClientSecurityConfig;
  return std::tuple{field("enabled", &T::enabled), field("process_hardening", &T::process_hardening),
                    field("tamper_monitor", &T::tamper_monitor),
                    field("usb_monitor", &T::usb_monitor, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::security
