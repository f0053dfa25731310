#include "settings/migrations.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "settings/blocking.hpp"

namespace VeradAzud::settings {

namespace {

bool blank(std::string const& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

void fill(std::optional<std::int64_t>& group_value, std::int64_t section_value) {
  if (!group_value) group_value = section_value;
}

}  // namespace

void ensure_standard_pricing_group(PricingSettings& p) {
  auto& groups = p.groups;
  auto const it = std::find_if(groups.begin(), groups.end(), [](auto const& g) { return g.id == STANDARD_GROUP_ID; });
  if (it != groups.end()) {
    it->locked = true;
    if (blank(it->name)) it->name = std::string(STANDARD_GROUP_NAME);
    if (it->base_hourly_price <= 0 && p.base_price_per_hour > 0) {
      it->base_hourly_price = p.base_price_per_hour;
    } else if (it->base_hourly_price > 0) {
      p.base_price_per_hour = it->base_hourly_price;
    }
    // To the front; the others keep their order.
    std::rotate(groups.begin(), it, it + 1);
  } else {
    veradazud_types::types::settings::PricingGroup g;
    g.id = std::string(STANDARD_GROUP_ID);
    g.name = std::string(STANDARD_GROUP_NAME);
    g.base_hourly_price = p.base_price_per_hour;
    g.locked = true;
    groups.insert(groups.begin(), std::move(g));
  }
  for (auto& g : groups) {
    fill(g.startup_fee, p.startup_fee);
    fill(g.base_console_price_per_hour, p.base_console_price_per_hour);
    fill(g.console_startup_fee, p.console_startup_fee);
    fill(g.rounding, p.rounding);
    fill(g.member_price_per_hour, p.member_price_per_hour);
  }
}

bool migrate_equipment_rules_to_items(PricingSettings& p) {
  if (p.equipment_rules.empty()) return false;
  if (p.equipment_items.empty()) {
    p.equipment_items = veradazud_types::types::settings::equipment_items_from_rules(p.equipment_rules);
  }
  p.equipment_rules.clear();
  return true;
}

void ensure_standard_pricing_group(Settings& settings) { ensure_standard_pricing_group(settings.pricing); }

bool migrate_equipment_rules_to_items(Settings& settings) { return migrate_equipment_rules_to_items(settings.pricing); }

boost::asio::awaitable<veradazud_types::Result<bool>> migrate_client_admin_verifier(
    Settings& settings, ClientAdminCrypto const* crypto, boost::asio::any_io_executor blocking) {
  using R = veradazud_types::Result<bool>;
  std::string const sealed = settings.client_settings.admin_password_enc;
  if (sealed.empty() || !settings.client_settings.admin_password_hash.empty()) co_return R(false);
  if (crypto == nullptr || !crypto->complete()) {
    co_return R(boost::system::in_place_error, std::string(ERR_CRYPTO_UNAVAILABLE));
  }
  auto password = crypto->decrypt_with_passphrase(sealed, settings.network.connection_key);
  if (!password) co_return R(boost::system::in_place_error, password.error());
  auto derive = [crypto, pw = std::move(*password), sealed]() mutable -> veradazud_types::Result<std::string> {
    auto r = crypto->hash_password(pw, sealed);
    // The opened password lives no longer than the derivation.
    std::fill(pw.begin(), pw.end(), '\0');
    return r;
  };
  auto verifier = co_await detail::run_blocking(blocking, std::move(derive));
  if (!verifier) co_return R(boost::system::in_place_error, verifier.error());
  settings.client_settings.admin_password_hash = std::move(*verifier);
  co_return R(true);
}

bool settings_file_has_voice_on(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  auto const doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return false;
  if (!doc.is_object()) return false;
  auto const section = doc.find("communication");
  if (section == doc.end() || !section->is_object()) return false;
  auto const v = section->find("voice_enabled");
  return v != section->end() && v->is_boolean() && v->get<bool>();
}

}  // namespace VeradAzud::settings
