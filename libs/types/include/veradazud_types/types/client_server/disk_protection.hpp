#pragma once
// Switching a station's disk-protection tool on or off.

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

enum class DiskProtectionProduct : std::uint8_t { DeepFreeze, ShadowDefender };
constexpr std::string_view record_name(DiskProtectionProduct const*) { return "DiskProtectionProduct"; }
constexpr auto enum_names(DiskProtectionProduct const*) {
  using enum DiskProtectionProduct;
  return std::array{std::pair{DeepFreeze, "deep_freeze"sv}, std::pair{ShadowDefender, "shadow_defender"sv}};
}
constexpr auto enum_debug_names(DiskProtectionProduct const*) {
  using enum DiskProtectionProduct;
  return std::array{std::pair{DeepFreeze, "DeepFreeze"sv}, std::pair{ShadowDefender, "ShadowDefender"sv}};
}

enum class DiskProtectionStatus : std::uint8_t { Applied, Skipped, Failed };
constexpr std::string_view record_name(DiskProtectionStatus const*) { return "DiskProtectionStatus"; }
constexpr auto enum_names(DiskProtectionStatus const*) {
  using enum DiskProtectionStatus;
  return std::array{std::pair{Applied, "applied"sv}, std::pair{Skipped, "skipped"sv}, std::pair{Failed, "failed"sv}};
}
constexpr auto enum_debug_names(DiskProtectionStatus const*) {
  using enum DiskProtectionStatus;
  return std::array{std::pair{Applied, "Applied"sv}, std::pair{Skipped, "Skipped"sv}, std::pair{Failed, "Failed"sv}};
}

// The JSON form and the debug text leave the password out.
struct DiskProtectionData {
  DiskProtectionProduct product = DiskProtectionProduct::DeepFreeze;
  bool active = false;
  std::string password;
  std::vector<std::string> drives;
  bool reboot = false;

  bool operator==(DiskProtectionData const&) const = default;
  friend constexpr std::string_view record_name(DiskProtectionData const*) { return "DiskProtectionData"; }
  friend constexpr auto fields(DiskProtectionData const*) {
    using namespace veradazud_types::record;
    using R = DiskProtectionData;
    return field_list(field("product", &R::product),
                      field("active", &R::active),
                      field("password", &R::password, JSON_SKIP | DEBUG_SKIP),
                      field("drives", &R::drives),
                      field("reboot", &R::reboot));
  }
};

struct DiskProtectionAck {
  DiskProtectionProduct product = DiskProtectionProduct::DeepFreeze;
  bool active = false;
  DiskProtectionStatus status = DiskProtectionStatus::Applied;
  std::string error;

  bool operator==(DiskProtectionAck const&) const = default;
  friend constexpr std::string_view record_name(DiskProtectionAck const*) { return "DiskProtectionAck"; }
  friend constexpr auto fields(DiskProtectionAck const*) {
    using namespace veradazud_types::record;
    using R = DiskProtectionAck;
    return field_list(field("product", &R::product),
                      field("active", &R::active),
                      field("status", &R::status),
                      field("error", &R::error));
  }
};

}  // namespace veradazud_types::types::client_server
