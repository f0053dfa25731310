#pragma once
// The `walkin_signup` section of the settings document: self-service signup
// of walk-in guests at stations (the signup card's texts and timing, the form,
// gift time, cashier approval, welcome package, prepaid carry-over).
//
// Every key may be left out and takes the value given here. The reader keeps
// values as written; `sanitized` brings them into range when the section is
// saved and before the walk-in code uses it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::settings {

// The enumerations travel to stations as their index (declaration order).

// When the signup card is first shown in a guest session.
enum class WalkinShowAt : std::uint8_t { SessionStart, AfterMinutes, OnRequest };
constexpr auto enum_names(WalkinShowAt const*) {
  return std::array{std::pair{WalkinShowAt::SessionStart, std::string_view{"session_start"}},
                    std::pair{WalkinShowAt::AfterMinutes, std::string_view{"after_minutes"}},
                    std::pair{WalkinShowAt::OnRequest, std::string_view{"on_request"}}};
}
constexpr std::string_view record_name(WalkinShowAt const*) { return "WalkinShowAt"; }
constexpr auto enum_debug_names(WalkinShowAt const*) {
  return std::array{std::pair{WalkinShowAt::SessionStart, std::string_view{"SessionStart"}},
                    std::pair{WalkinShowAt::AfterMinutes, std::string_view{"AfterMinutes"}},
                    std::pair{WalkinShowAt::OnRequest, std::string_view{"OnRequest"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, WalkinShowAt& out);

enum class WalkinWindowPosition : std::uint8_t { BottomRight, BottomLeft, Center };
constexpr auto enum_names(WalkinWindowPosition const*) {
  return std::array{std::pair{WalkinWindowPosition::BottomRight, std::string_view{"bottom_right"}},
                    std::pair{WalkinWindowPosition::BottomLeft, std::string_view{"bottom_left"}},
                    std::pair{WalkinWindowPosition::Center, std::string_view{"center"}}};
}
constexpr std::string_view record_name(WalkinWindowPosition const*) { return "WalkinWindowPosition"; }
constexpr auto enum_debug_names(WalkinWindowPosition const*) {
  return std::array{std::pair{WalkinWindowPosition::BottomRight, std::string_view{"BottomRight"}},
                    std::pair{WalkinWindowPosition::BottomLeft, std::string_view{"BottomLeft"}},
                    std::pair{WalkinWindowPosition::Center, std::string_view{"Center"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, WalkinWindowPosition& out);

// Whether the signup form leaves a field out, asks for it, or requires it.
enum class WalkinFieldMode : std::uint8_t { Off, Optional, Required };
constexpr auto enum_names(WalkinFieldMode const*) {
  return std::array{std::pair{WalkinFieldMode::Off, std::string_view{"off"}},
                    std::pair{WalkinFieldMode::Optional, std::string_view{"optional"}},
                    std::pair{WalkinFieldMode::Required, std::string_view{"required"}}};
}
constexpr std::string_view record_name(WalkinFieldMode const*) { return "WalkinFieldMode"; }
constexpr auto enum_debug_names(WalkinFieldMode const*) {
  return std::array{std::pair{WalkinFieldMode::Off, std::string_view{"Off"}},
                    std::pair{WalkinFieldMode::Optional, std::string_view{"Optional"}},
                    std::pair{WalkinFieldMode::Required, std::string_view{"Required"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, WalkinFieldMode& out);

// Whether the card is shown once more after the first time.
enum class WalkinReshow : std::uint8_t { Never, Once };
constexpr auto enum_names(WalkinReshow const*) {
  return std::array{std::pair{WalkinReshow::Never, std::string_view{"never"}},
                    std::pair{WalkinReshow::Once, std::string_view{"once"}}};
}
constexpr std::string_view record_name(WalkinReshow const*) { return "WalkinReshow"; }
constexpr auto enum_debug_names(WalkinReshow const*) {
  return std::array{std::pair{WalkinReshow::Never, std::string_view{"Never"}},
                    std::pair{WalkinReshow::Once, std::string_view{"Once"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, WalkinReshow& out);

struct WalkinFormFields {
  WalkinFieldMode full_name = WalkinFieldMode::Required;
  WalkinFieldMode phone = WalkinFieldMode::Optional;
  WalkinFieldMode email = WalkinFieldMode::Off;
  WalkinFieldMode birth_date = WalkinFieldMode::Off;
  WalkinFieldMode gender = WalkinFieldMode::Off;
  WalkinFieldMode national_id = WalkinFieldMode::Off;

  bool operator==(WalkinFormFields const&) const = default;
};
constexpr std::string_view record_name(WalkinFormFields const*) { return "WalkinFormFields"; }
constexpr auto fields(WalkinFormFields const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using F = WalkinFormFields;
  return std::tuple{field("full_name", &F::full_name, D),   field("phone", &F::phone, D),
                    field("email", &F::email, D),           field("birth_date", &F::birth_date, D),
                    field("gender", &F::gender, D),         field("national_id", &F::national_id, D)};
}

// The limits that `sanitized` applies (characters are Unicode code points).
inline constexpr std::size_t WALKIN_TITLE_MAX_CHARS = 60;
inline constexpr std::size_t WALKIN_MESSAGE_MAX_CHARS = 160;
inline constexpr std::size_t WALKIN_PERK_MAX_CHARS = 50;
inline constexpr std::size_t WALKIN_MAX_PERKS = 3;
inline constexpr std::uint32_t WALKIN_MAX_GIFT_MINUTES = 600;
inline constexpr std::uint32_t WALKIN_MAX_SHOW_AFTER_MINUTES = 120;
inline constexpr std::uint32_t WALKIN_MIN_RESHOW_AFTER_MINUTES = 5;
inline constexpr std::uint32_t WALKIN_MAX_RESHOW_AFTER_MINUTES = 120;
inline constexpr std::uint32_t WALKIN_MAX_PASSWORD_MIN_LENGTH = 32;

struct WalkinSignupSettings {
  bool enabled = false;
  bool convert_prepaid = false;  // carry the guest's prepaid session over to the new member
  std::uint32_t gift_minutes = 0;
  std::string title;
  std::string message;
  std::vector<std::string> perks;
  WalkinShowAt show_at = WalkinShowAt::SessionStart;
  std::uint32_t show_after_minutes = 10;
  WalkinReshow reshow = WalkinReshow::Never;
  std::uint32_t reshow_after_minutes = 30;
  bool require_cashier_approval = false;
  std::optional<std::uint32_t> welcome_package_id;
  std::uint32_t password_min_length = 4;
  WalkinWindowPosition desktop_window_position = WalkinWindowPosition::BottomRight;
  WalkinFormFields form_fields;

  // A copy within the limits: title, message and each perk capped (white
  // space trimmed, cut, trimmed again), empty perks dropped and at most three
  // kept, gift at most 600 minutes, show-after 1 to 120, reshow-after 5 to
  // 120, password length 1 to 32; everything else copied unchanged.
  WalkinSignupSettings sanitized() const;

  bool operator==(WalkinSignupSettings const&) const = default;
};
constexpr std::string_view record_name(WalkinSignupSettings const*) { return "WalkinSignupSettings"; }
constexpr auto fields(WalkinSignupSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using W = WalkinSignupSettings;
  return std::tuple{field("enabled", &W::enabled, D),
                    field("convert_prepaid", &W::convert_prepaid, D),
                    field("gift_minutes", &W::gift_minutes, D),
                    field("title", &W::title, D),
                    field("message", &W::message, D),
                    field("perks", &W::perks, D),
                    field("show_at", &W::show_at, D),
                    field("show_after_minutes", &W::show_after_minutes, D),
                    field("reshow", &W::reshow, D),
                    field("reshow_after_minutes", &W::reshow_after_minutes, D),
                    field("require_cashier_approval", &W::require_cashier_approval, D),
                    field("welcome_package_id", &W::welcome_package_id, D),
                    field("password_min_length", &W::password_min_length, D),
                    field("desktop_window_position", &W::desktop_window_position, D),
                    field("form_fields", &W::form_fields, D)};
}

// The text without white space (Unicode White_Space) at either end, cut to
// its first `max_chars` characters and trimmed again: at most `max_chars`
// characters and never outer white space.
std::string cap(std::string_view text, std::size_t max_chars);

}  // namespace veradazud_types::types::settings
