#include "veradazud_types/types/settings.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_repair.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::settings {

namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;

SystemSettings default_document_system() {
  SystemSettings s;
  s.autorun = true;
  s.font = "Inter";
  s.console_view = ConsoleView::Icon;
  s.currency_left = true;
  s.scale_factor = 1.0f;
  s.week_start = 1;
  s.day_start_hour = 5;
  s.cash_handover_note_on_difference = true;
  s.window_glass = true;
  s.window_glass_transparency = 50;
  s.notification_sound_enabled = true;
  s.notification_sound = default_notification_sound();
  s.auto_update_enabled = true;
  s.cafe_show_occupancy = true;
  s.reservations_enabled = true;
  return s;
}

PricingSettings default_document_pricing() {
  PricingSettings p;
  p.member_minimum_window_minutes = 60;
  p.rounding = 1;
  p.fraction_digits = 2;
  p.presets = {15.0f, 30.0f, 60.0f, 90.0f, 120.0f};
  p.enable_presets = true;
  p.use_prepaid_default = true;
  PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.base_hourly_price = 0;
  standard.locked = true;
  p.groups = {standard};
  p.ai_chat_enabled = true;
  p.ai_chat_margin_percent = 30;
  return p;
}

PricingScheme default_document_pricing_scheme() {
  PricingScheme s;
  s.enabled = true;
  for (PricingItem* tier : {&s.colors.blue, &s.colors.orange, &s.colors.red, &s.colors.green, &s.colors.teal,
                            &s.colors.gray, &s.colors.cyan, &s.colors.emerald}) {
    tier->enabled = true;
    tier->multiplier = 1.0;
  }
  return s;
}

ClientSettings default_document_client_settings() {
  ClientSettings c;
  c.kiosk_mode = true;
  c.terminate_apps_on_logout = true;
  c.enable_ordering = true;
  c.enable_login_requests = true;
  c.allow_open_ended_login_requests = true;
  c.enable_auto_relogin = true;
  c.auto_name_prefix = "PC #";
  c.desktop_dock_width = 420;
  c.desktop_dock_resizable = true;
  c.persistent_qr_enabled = true;
  c.client_locale = "en";
  c.block_shutdown = true;
  c.tray_session_window_enabled = true;
  c.disable_startup_delay = true;
  return c;
}

PaymentMethods default_document_payment_methods() {
  auto const method = [](char const* id, char const* name, char const* type, char const* details, bool active,
                         std::int64_t commission_bps, std::int64_t commission_fixed) {
    PaymentMethod m;
    m.id = id;
    m.name = name;
    m.method_type = type;
    m.details = details;
    m.active = active;
    m.commission_bps = commission_bps;
    m.commission_fixed = commission_fixed;
    m.discount_bps = 0;
    return m;
  };
  PaymentMethods p;
  p.default_payment_method = "cash";
  p.online_auto_activated = false;
  p.methods = {
      method("cash", "Cash", "Cash", "Customer pays directly in cash.", true, 0, 0),
      method("credit_card", "Credit Card", "Card", "Processed via POS terminal (Visa, MasterCard)", true, 250, 0),
      method("iban_transfer", "Bank Transfer (IBAN)", "IBAN", "Your Bank, IBAN: XX12 3456 7890 1234 5678 9012 34", false,
             0, 50),
      method("crypto_currency", "USDT", "Cryptocurrency", "Enter your wallet address...", false, 100, 0),
  };
  return p;
}

SecuritySettings default_document_security() {
  SecuritySettings s;
  s.screen_protection = true;
  s.screen_protection_timeout_minutes = 5;
  return s;
}

Settings json_missing_defaults(Settings const*) {
  Settings s;
  record::for_each_field<Settings>([&](auto const& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::value_type;
    f.of(s) = M{};
  });
  return s;
}

std::vector<std::string_view> section_keys() {
  std::vector<std::string_view> keys;
  record::for_each_field<Settings>([&](auto const& f) { keys.push_back(f.name); });
  return keys;
}

Result<Settings> decode_settings_text(std::string_view text) { return jt::from_text<Settings>(text); }

Result<Settings> decode_settings_bytes(std::span<std::uint8_t const> bytes) { return jt::from_bytes<Settings>(bytes); }

Result<Settings> decode_settings_value(nlohmann::json const& value) { return jc::from_json<Settings>(value); }

Result<std::string> write_settings_text(Settings const& settings) {
  return jt::write_pretty(jc::to_json<jc::OrderedJson>(settings));
}

Result<std::string> write_settings_compact(Settings const& settings) {
  return jt::write_compact(jc::to_json<jc::OrderedJson>(settings));
}

nlohmann::json write_settings_value(Settings const& settings) { return jc::to_json<jc::Json>(settings); }

}  // namespace veradazud_types::types::settings

namespace veradazud_types::types::settings_repair {

std::string display(std::vector<Seg> const& path) {
  json_codec::Path p;
  p.reserve(path.size());
  for (auto const& s : path) {
    p.push_back(s.kind == Seg::Kind::Key ? json_codec::PathStep::of_key(s.key) : json_codec::PathStep::of_index(s.index));
  }
  return json_repair::display(p);
}

Result<LenientSettings> parse_settings_lenient(std::string_view text) {
  auto r = json_repair::parse_lenient<Settings>(text, settings::write_settings_value(Settings{}),
                                                [] { return Settings{}; });
  if (!r) return {in_error, std::move(r).error()};
  return LenientSettings{std::move(r->value), SettingsRepair{std::move(r->fields)}};
}

}  // namespace veradazud_types::types::settings_repair
