#include "veradazud_types/types/settings/walkin_signup.hpp"

#include <algorithm>

#include "section_json.hpp"
#include "text.hpp"

namespace veradazud_types::types::settings {

using detail::Json;

Result<void> vz_json_decode(Json const& in, WalkinShowAt& out) { return detail::decode_unit_enum(in, out); }
Result<void> vz_json_decode(Json const& in, WalkinWindowPosition& out) { return detail::decode_unit_enum(in, out); }
Result<void> vz_json_decode(Json const& in, WalkinFieldMode& out) { return detail::decode_unit_enum(in, out); }
Result<void> vz_json_decode(Json const& in, WalkinReshow& out) { return detail::decode_unit_enum(in, out); }

std::string cap(std::string_view text, std::size_t max_chars) {
  auto const cut = detail::first_chars(detail::trim_white_space(text), max_chars);
  return std::string(detail::trim_white_space(cut));
}

WalkinSignupSettings WalkinSignupSettings::sanitized() const {
  WalkinSignupSettings s = *this;
  s.title = cap(title, WALKIN_TITLE_MAX_CHARS);
  s.message = cap(message, WALKIN_MESSAGE_MAX_CHARS);
  s.perks.clear();
  for (auto const& perk : perks) {
    if (s.perks.size() == WALKIN_MAX_PERKS) break;
    auto capped = cap(perk, WALKIN_PERK_MAX_CHARS);
    if (!capped.empty()) s.perks.push_back(std::move(capped));
  }
  s.gift_minutes = std::min(gift_minutes, WALKIN_MAX_GIFT_MINUTES);
  s.show_after_minutes = std::clamp(show_after_minutes, 1u, WALKIN_MAX_SHOW_AFTER_MINUTES);
  s.reshow_after_minutes =
      std::clamp(reshow_after_minutes, WALKIN_MIN_RESHOW_AFTER_MINUTES, WALKIN_MAX_RESHOW_AFTER_MINUTES);
  s.password_min_length = std::clamp(password_min_length, 1u, WALKIN_MAX_PASSWORD_MIN_LENGTH);
  return s;
}

}  // namespace veradazud_types::types::settings
