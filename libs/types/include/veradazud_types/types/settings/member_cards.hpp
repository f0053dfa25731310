#pragma once
// The `member_cards` section of the settings document: card login of members
// at client PCs, staff card sign-in and which cards may be assigned. Every key
// may be left out and takes the value given here.

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::settings {

// Which cards may be assigned. The default is `AnyCard`, not the first value.
enum class MemberCardMode : std::uint8_t {
  StockOnly,  // only cards already registered in the card stock
  AnyCard,    // any card; an unregistered one is registered on assignment
};
constexpr auto enum_names(MemberCardMode const*) {
  return std::array{std::pair{MemberCardMode::StockOnly, std::string_view{"stock_only"}},
                    std::pair{MemberCardMode::AnyCard, std::string_view{"any_card"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, MemberCardMode& out);

struct MemberCardSettings {
  bool enabled = false;  // members may log in at client PCs with a card
  MemberCardMode mode = MemberCardMode::AnyCard;
  bool staff_login = false;  // cashiers may sign in with a staff card

  bool operator==(MemberCardSettings const&) const = default;
};
constexpr std::string_view record_name(MemberCardSettings const*) { return "MemberCardSettings"; }
constexpr auto fields(MemberCardSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  return std::tuple{field("enabled", &MemberCardSettings::enabled, D),
                    field("mode", &MemberCardSettings::mode, D),
                    field("staff_login", &MemberCardSettings::staff_login, D)};
}

}  // namespace veradazud_types::types::settings
