#pragma once
// The device kind for which a member balance is asked or a member session is
// billed, written as "client", "console" and "both".

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace veradazud_types::types::general {

enum class MembershipDeviceScope : std::uint8_t { Client, Console, Both };

constexpr auto enum_names(MembershipDeviceScope const*) {
  using E = MembershipDeviceScope;
  return std::array{std::pair{E::Client, std::string_view{"client"}}, std::pair{E::Console, std::string_view{"console"}},
                    std::pair{E::Both, std::string_view{"both"}}};
}
constexpr std::string_view record_name(MembershipDeviceScope const*) { return "MembershipDeviceScope"; }

}  // namespace veradazud_types::types::general
