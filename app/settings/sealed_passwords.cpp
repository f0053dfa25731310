/*
 * Converts the two disk-protection passwords between plain text in memory and sealed text in the
 * file. On the way out they are sealed in a copy, which is then serialised; on the way in the
 * parsed document is opened in place. Both directions visit the fields through each_password, so
 * they cover the same set. Sealing gives up at its first error and yields no text, while opening
 * logs an error and goes on with the next password.
 */
#include "settings/sealed_passwords.hpp"

#include "veradazud_types/install_key.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::settings {

namespace {

namespace ik = veradazud_types::install_key;
using veradazud_types::in_error;
using veradazud_types::Result;
using veradazud_types::types::settings::Settings;

constexpr std::string_view LOG = "VeradAzud::settings";

// A password field not passed to f here is neither sealed nor opened. The name serves the log
// entry.
template <class F>
void each_password(veradazud_types::types::settings::DiskProtectionSettings& dp, F&& f) {
  f("deep_freeze_password", dp.deep_freeze_password);
  f("shadow_defender_password", dp.shadow_defender_password);
}

}  // namespace

Result<std::string> settings_file_text(Settings const& settings) {
  Settings copy = settings;
  std::optional<std::string> failed;
  each_password(copy.disk_protection, [&](std::string_view, std::string& password) {
    // Once failed is set the rest is skipped, so the first error is reported. An empty password
    // needs no installation key.
    if (failed || password.empty() || ik::is_sealed(password)) return;
    auto const key = ik::installation_key();
    if (!key) {
      failed = std::string(ERR_INSTALLATION_KEY_UNAVAILABLE);
      return;
    }
    auto sealed = ik::seal(*key, password);
    if (!sealed) failed = sealed.error();
    else password = std::move(*sealed);
  });
  if (failed) return {in_error, *failed};
  return veradazud_types::types::settings::write_settings_text(copy);
}

void open_sealed_passwords(Settings& settings) {
  each_password(settings.disk_protection, [](std::string_view name, std::string& password) {
    if (!ik::is_sealed(password)) return;
    auto const key = ik::installation_key();
    auto plain = key ? ik::open(*key, password) : Result<std::string>{in_error, ERR_INSTALLATION_KEY_UNAVAILABLE};
    if (!plain) {
      veradazud_types::log::error(LOG, "settings: disk-protection password could not be opened, kept sealed",
                                  {{"key", std::string(name)}, {"error", plain.error()}});
      return;
    }
    password = std::move(*plain);
  });
}

Result<veradazud_types::types::settings_repair::LenientSettings> parse_settings_file(std::string_view text) {
  auto parsed = veradazud_types::types::settings_repair::parse_settings_lenient(text);
  if (parsed) open_sealed_passwords(parsed->settings);
  return parsed;
}

}  // namespace VeradAzud::settings
