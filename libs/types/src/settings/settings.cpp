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
