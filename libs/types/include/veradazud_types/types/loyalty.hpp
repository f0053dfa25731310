#pragma once
// The loyalty programme's settings and tiers, and the top-up bonus rule with
// its calculation. Money in minor units, rates in basis points.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::loyalty {

// Which kind of charge the member discount applies to.
enum class LoyaltyDiscountScope : std::uint8_t { Session, Cafeteria, All };
constexpr std::string_view record_name(LoyaltyDiscountScope const*) { return "LoyaltyDiscountScope"; }
constexpr auto enum_names(LoyaltyDiscountScope const*) {
  using S = LoyaltyDiscountScope;
  return std::array{std::pair{S::Session, std::string_view{"session"}},
                    std::pair{S::Cafeteria, std::string_view{"cafeteria"}},
                    std::pair{S::All, std::string_view{"all"}}};
}

// The scope of a stored column text: exactly "all" or "cafeteria", every
// other text (another case, blanks, unknown words) is session. Never fails.
LoyaltyDiscountScope from_db(std::string_view text);

// How points are earned and where the member discount applies. The member
// initialisers are what the member store answers while nothing is saved.
struct LoyaltyConfig {
  std::int64_t minor_per_point = 100;
  bool earn_on_spend = true;
  bool earn_on_topup = true;
  bool earn_on_package = true;
  LoyaltyDiscountScope discount_scope = LoyaltyDiscountScope::Session;

  bool operator==(LoyaltyConfig const&) const = default;
};
constexpr std::string_view record_name(LoyaltyConfig const*) { return "LoyaltyConfig"; }
constexpr auto fields(LoyaltyConfig const*) {
  using namespace veradazud_types::record;
  using R = LoyaltyConfig;
  return field_list(field("minor_per_point", &R::minor_per_point), field("earn_on_spend", &R::earn_on_spend),
                    field("earn_on_topup", &R::earn_on_topup), field("earn_on_package", &R::earn_on_package),
                    field("discount_scope", &R::discount_scope, DEFAULT_IF_MISSING));
}

// One level of the programme.
struct LoyaltyTier {
  std::string code;
  std::string name;
  std::int64_t threshold_points = 0;
  std::int64_t discount_bps = 0;
  std::optional<std::string> color;
  bool active = false;

  bool operator==(LoyaltyTier const&) const = default;
};
constexpr std::string_view record_name(LoyaltyTier const*) { return "LoyaltyTier"; }
constexpr auto fields(LoyaltyTier const*) {
  using namespace veradazud_types::record;
  using R = LoyaltyTier;
  return field_list(field("code", &R::code), field("name", &R::name), field("threshold_points", &R::threshold_points),
                    field("discount_bps", &R::discount_bps), field("color", &R::color), field("active", &R::active));
}

// The bonus a paid wallet top-up or time sale earns. The member initialisers
// are what the member store answers while nothing is saved.
struct TopUpBonusConfig {
  bool enabled = false;
  std::int64_t percent_bps = 1000;
  std::int64_t min_amount_minor = 0;
  // Methods that earn the bonus; empty means every method.
  std::vector<std::string> payment_methods;
  bool apply_wallet = true;
  bool apply_time = true;

  // The bonus, in the unit of `base` (minor units for a top-up, minutes for a
  // time sale): base x rate / 10000 rounded down, the rate clamped to
  // 0..10000 and an overflowing product taken as the largest i64. 0 when no
  // bonus is due: no or blank method, nothing paid, disabled, below the
  // minimum, or a method the list does not hold (trimmed, ASCII case-blind,
  // whole texts only). Never fails.
  [[nodiscard]] std::int64_t bonus_for(std::int64_t base, std::int64_t paid_minor,
                                       std::optional<std::string_view> payment_method) const;

  bool operator==(TopUpBonusConfig const&) const = default;
};
constexpr std::string_view record_name(TopUpBonusConfig const*) { return "TopUpBonusConfig"; }
constexpr auto fields(TopUpBonusConfig const*) {
  using namespace veradazud_types::record;
  using R = TopUpBonusConfig;
  return field_list(field("enabled", &R::enabled), field("percent_bps", &R::percent_bps),
                    field("min_amount_minor", &R::min_amount_minor), field("payment_methods", &R::payment_methods),
                    field("apply_wallet", &R::apply_wallet), field("apply_time", &R::apply_time));
}

}  // namespace veradazud_types::types::loyalty
