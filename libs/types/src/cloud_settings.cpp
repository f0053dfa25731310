#include "veradazud_types/types/cloud_settings.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::cloud_settings {

namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;

namespace {

constexpr std::string_view PRICING[] = {"pricing"};
constexpr std::string_view PRICING_SCHEDULE[] = {"pricing_scheme"};
constexpr std::string_view CLIENTS[] = {"client_settings", "client_security"};
constexpr std::string_view SESSIONS[] = {"sessions", "view", "notifications", "sounds"};
constexpr std::string_view CAFETERIA[] = {"cafeteria", "printers", "payment_methods"};
constexpr std::string_view SYSTEM[] = {"system",     "legacy",     "security",    "health_check",
                                       "access_log", "site_stats", "diagnostics", "member_cards"};
constexpr std::string_view CONSOLES[] = {"console_power"};
constexpr std::string_view REMOTE[] = {"remote_management"};
constexpr std::string_view MAINTENANCE[] = {"app_settings"};
constexpr std::string_view GATEWAY[] = {"gateway"};
constexpr std::string_view UNSYNCED[] = {"communication", "network",    "client_restrictions", "age_restriction",
                                         "disk_protection", "wifi_sales", "web_filter",         "shortcuts",
                                         "quick_messages",  "walkin_signup"};

}  // namespace

std::string_view section_key(SettingsSection section) { return record::enum_to_name(section).value_or(""); }

std::optional<SettingsSection> settings_section_from_key(std::string_view key) {
  return record::enum_from_name<SettingsSection>(key);
}

std::span<std::string_view const> section_group(SettingsSection section) {
  switch (section) {
    case SettingsSection::Pricing: return PRICING;
    case SettingsSection::PricingSchedule: return PRICING_SCHEDULE;
    case SettingsSection::Clients: return CLIENTS;
    case SettingsSection::Sessions: return SESSIONS;
    case SettingsSection::Cafeteria: return CAFETERIA;
    case SettingsSection::System: return SYSTEM;
    case SettingsSection::Consoles: return CONSOLES;
    case SettingsSection::Remote: return REMOTE;
    case SettingsSection::Maintenance: return MAINTENANCE;
    case SettingsSection::Gateway: return GATEWAY;
  }
  return {};
}

std::span<std::string_view const> unsynced_document_keys() { return UNSYNCED; }

Result<std::string> write_sync_state(CloudSettingsSyncState const& state) {
  return jt::write_compact(jc::to_json<jc::OrderedJson>(state));
}

Result<std::string> write_snapshot_meta(CloudSettingsSnapshotMeta const& meta) {
  return jt::write_compact(jc::to_json<jc::OrderedJson>(meta));
}

Result<std::string> write_snapshot_list(std::vector<CloudSettingsSnapshotMeta> const& list) {
  return jt::write_compact(jc::to_json<jc::OrderedJson>(list));
}

Result<CloudSettingsSnapshotMeta> decode_snapshot_meta_text(std::string_view text) {
  return jt::from_text<CloudSettingsSnapshotMeta>(text);
}

Result<std::vector<CloudSettingsSnapshotMeta>> decode_snapshot_list_text(std::string_view text) {
  return jt::from_text<std::vector<CloudSettingsSnapshotMeta>>(text);
}

}  // namespace veradazud_types::types::cloud_settings
