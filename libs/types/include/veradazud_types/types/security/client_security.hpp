#pragma once
// The protections that every station applies to itself: process hardening,
// the tamper monitor and the USB monitor, under one master switch.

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

namespace veradazud_types::types::security {

using namespace std::string_view_literals;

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
  friend constexpr std::string_view record_name(ProcessHardeningConfig const*) { return "ProcessHardeningConfig"; }
  friend constexpr auto fields(ProcessHardeningConfig const*) {
    using namespace veradazud_types::record;
    using R = ProcessHardeningConfig;
    return field_list(field("dacl_strip", &R::dacl_strip),
                      field("dep_permanent", &R::dep_permanent),
                      field("prohibit_dynamic_code", &R::prohibit_dynamic_code),
                      field("binary_signature_policy", &R::binary_signature_policy),
                      field("image_load_policy", &R::image_load_policy),
                      field("extension_point_disable", &R::extension_point_disable),
                      field("strict_handle_check", &R::strict_handle_check),
                      field("linux_dumpable_off", &R::linux_dumpable_off),
                      field("macos_pt_deny_attach", &R::macos_pt_deny_attach));
  }
};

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
  friend constexpr std::string_view record_name(TamperMonitorConfig const*) { return "TamperMonitorConfig"; }
  friend constexpr auto fields(TamperMonitorConfig const*) {
    using namespace veradazud_types::record;
    using R = TamperMonitorConfig;
    return field_list(field("cheat_engine_scan", &R::cheat_engine_scan),
                      field("debugger_scan", &R::debugger_scan),
                      field("injector_scan", &R::injector_scan),
                      field("game_cheat_scan", &R::game_cheat_scan),
                      field("driver_scan", &R::driver_scan),
                      field("anti_debug", &R::anti_debug),
                      field("integrity_check", &R::integrity_check),
                      field("authenticode_check", &R::authenticode_check),
                      field("dns_watch", &R::dns_watch),
                      field("window_scan", &R::window_scan),
                      field("probe_interval_min_sec", &R::probe_interval_min_sec),
                      field("probe_interval_max_sec", &R::probe_interval_max_sec));
  }
};

enum class UsbProtectionMode : std::uint8_t { Off, ReadOnly, Block };
constexpr std::string_view record_name(UsbProtectionMode const*) { return "UsbProtectionMode"; }
constexpr auto enum_names(UsbProtectionMode const*) {
  using enum UsbProtectionMode;
  return std::array{std::pair{Off, "Off"sv}, std::pair{ReadOnly, "ReadOnly"sv}, std::pair{Block, "Block"sv}};
}

struct UsbMonitorConfig {
  bool enabled = false;
  bool attach_warning = true;
  bool detach_warning = true;
  UsbProtectionMode protection_mode = UsbProtectionMode::Off;
  std::uint32_t debounce_sec = 5;

  bool operator==(UsbMonitorConfig const&) const = default;
  friend constexpr std::string_view record_name(UsbMonitorConfig const*) { return "UsbMonitorConfig"; }
  friend constexpr auto fields(UsbMonitorConfig const*) {
    using namespace veradazud_types::record;
    using R = UsbMonitorConfig;
    return field_list(field("enabled", &R::enabled),
                      field("attach_warning", &R::attach_warning),
                      field("detach_warning", &R::detach_warning),
                      field("protection_mode", &R::protection_mode),
                      field("debounce_sec", &R::debounce_sec));
  }
};

struct ClientSecurityConfig {
  bool enabled = false;
  ProcessHardeningConfig process_hardening;
  TamperMonitorConfig tamper_monitor;
  UsbMonitorConfig usb_monitor;

  bool operator==(ClientSecurityConfig const&) const = default;
  friend constexpr std::string_view record_name(ClientSecurityConfig const*) { return "ClientSecurityConfig"; }
  friend constexpr auto fields(ClientSecurityConfig const*) {
    using namespace veradazud_types::record;
    using R = ClientSecurityConfig;
    return field_list(field("enabled", &R::enabled),
                      field("process_hardening", &R::process_hardening),
                      field("tamper_monitor", &R::tamper_monitor),
                      field("usb_monitor", &R::usb_monitor, DEFAULT_IF_MISSING));
  }
};

}  // namespace veradazud_types::types::security
