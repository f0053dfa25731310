#pragma once
// The one pending shutdown of the stations that the cashier can schedule: a
// moment and which stations it takes. Held by the station server object
// (`Server::scheduled_shutdown`), in memory only.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_server::models::server {

enum class ShutdownTarget : std::uint8_t { AllConnected, IdleOnly };
constexpr std::string_view record_name(ShutdownTarget const*) { return "ShutdownTarget"; }
constexpr auto enum_names(ShutdownTarget const*) {
  using namespace std::string_view_literals;
  return std::array{std::pair{ShutdownTarget::AllConnected, "AllConnected"sv},
                    std::pair{ShutdownTarget::IdleOnly, "IdleOnly"sv}};
}

struct ScheduledShutdownInfo {
  // Unix seconds (UTC) at or after which it fires.
  std::uint64_t fire_at = 0;
  ShutdownTarget target = ShutdownTarget::AllConnected;

  bool operator==(ScheduledShutdownInfo const&) const = default;
};
constexpr std::string_view record_name(ScheduledShutdownInfo const*) { return "ScheduledShutdownInfo"; }
constexpr auto fields(ScheduledShutdownInfo const*) {
  using namespace veradazud_types::record;
  using R = ScheduledShutdownInfo;
  return std::tuple{field("fire_at", &R::fire_at), field("target", &R::target)};
}

}  // namespace veradazud_server::models::server
