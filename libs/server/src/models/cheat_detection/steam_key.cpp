/*
 * Keeps the Steam Web API key in the application settings, sealed under the installation key.
 * Reading opens the sealed text; a value still in clear goes through the writer first, so a read
 * can also write to the database. The reader answers with an empty string when no usable key
 * exists, while the writer reports its failures as errors.
 */
#include "veradazud_server/models/cheat_detection/steam_key.hpp"

#include "veradazud_db/app_settings.hpp"
#include "veradazud_types/install_key.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::cheat_detection {

namespace vzlog = veradazud_types::log;
namespace ik = veradazud_types::install_key;
using veradazud_types::in_error;

std::string read_steam_api_key(veradazud_db::Connection& c) {
  auto stored = veradazud_db::app_settings::get(c, STEAM_API_KEY_SETTING);
  if (!stored || !*stored || (*stored)->empty()) return {};
  auto const& text = **stored;
  if (!ik::is_sealed(text)) {
    // Kept in clear by an earlier version: seal it now, then use it.
    if (auto r = write_steam_api_key(c, text); !r) {
      vzlog::warn("veradazud_server::cheat_detection", "Steam Web API key could not be sealed", {{"error", r.error()}});
    }
    return text;
  }
  auto const key = ik::installation_key();
  // Without the installation key the sealed text cannot be opened, so the caller sees the same
  // empty string as when nothing is stored.
  if (!key) return {};
  auto plain = ik::open(*key, text);
  if (!plain) {
    vzlog::warn("veradazud_server::cheat_detection", "Steam Web API key could not be opened", {{"error", plain.error()}});
    return {};
  }
  return std::move(*plain);
}

veradazud_types::Result<void> write_steam_api_key(veradazud_db::Connection& c, std::string const& plain) {
  std::string stored;
  // An empty key is stored as an empty string and needs no installation key; the reader takes it
  // as no key set.
  if (!plain.empty()) {
    auto const key = ik::installation_key();
    if (!key) return {in_error, INSTALLATION_KEY_UNAVAILABLE};
    auto sealed = ik::seal(*key, plain);
    if (!sealed) return {in_error, sealed.error()};
    stored = std::move(*sealed);
  }
  if (auto r = veradazud_db::app_settings::set(c, STEAM_API_KEY_SETTING, stored); !r)
    return {in_error, r.error().message};
  return {};
}

}  // namespace veradazud_server::models::cheat_detection
