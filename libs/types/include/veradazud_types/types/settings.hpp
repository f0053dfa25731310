#pragma once
// The settings document: the whole configuration of the server as one record
// of sections, kept as settings.json.
//
// Three defaults meet here and must not be confused:
//   - Settings{} is the default document: what a first start writes, the live
//     copy before any load, and the source of repaired values;
//   - each section type's own default (SectionType{}) is what a document
//     without that section's key receives; for system, pricing,
//     pricing_scheme, client_settings, payment_methods and security it is not
//     the section of the default document;
//   - a section's reading defaults fill the keys missing inside a present
//     section (see each section's header).
//
// Reading: strictly from text in one pass (decode_settings_text, errors with
// " at line L column C"), strictly from a JSON value (decode_settings_value),
// or leniently with repairs (settings_repair::parse_settings_lenient).
// Writing: the file's text with its fixed key order (write_settings_text) or a
// JSON value whose objects keep their keys sorted (write_settings_value).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings/access_log.hpp"
#include "veradazud_types/types/settings/age_restriction.hpp"
#include "veradazud_types/types/settings/cafeteria.hpp"
#include "veradazud_types/types/settings/client_restrictions.hpp"
#include "veradazud_types/types/settings/client_security.hpp"
#include "veradazud_types/types/settings/client_settings.hpp"
#include "veradazud_types/types/settings/communication.hpp"
#include "veradazud_types/types/settings/console_power.hpp"
#include "veradazud_types/types/settings/diagnostics.hpp"
#include "veradazud_types/types/settings/disk_protection.hpp"
#include "veradazud_types/types/settings/health_check.hpp"
#include "veradazud_types/types/settings/legacy.hpp"
#include "veradazud_types/types/settings/member_cards.hpp"
#include "veradazud_types/types/settings/network.hpp"
#include "veradazud_types/types/settings/notifications.hpp"
#include "veradazud_types/types/settings/payment_methods.hpp"
#include "veradazud_types/types/settings/pricing.hpp"
#include "veradazud_types/types/settings/pricing_scheme.hpp"
#include "veradazud_types/types/settings/printers.hpp"
#include "veradazud_types/types/settings/quick_messages.hpp"
#include "veradazud_types/types/settings/remote_management.hpp"
#include "veradazud_types/types/settings/security.hpp"
#include "veradazud_types/types/settings/sessions.hpp"
#include "veradazud_types/types/settings/shortcuts.hpp"
#include "veradazud_types/types/settings/site_stats.hpp"
#include "veradazud_types/types/settings/sounds.hpp"
#include "veradazud_types/types/settings/system.hpp"
#include "veradazud_types/types/settings/view.hpp"
#include "veradazud_types/types/settings/walkin_signup.hpp"
#include "veradazud_types/types/settings/web_filter.hpp"
#include "veradazud_types/types/settings/wifi_sales.hpp"

namespace veradazud_types::types::settings {

// The sections of the default document that differ from their type's own default.
SystemSettings default_document_system();
PricingSettings default_document_pricing();
PricingScheme default_document_pricing_scheme();
ClientSettings default_document_client_settings();
PaymentMethods default_document_payment_methods();
SecuritySettings default_document_security();

// Default construction gives the default document.
struct Settings {
  CommunicationSettings communication;
  SystemSettings system = default_document_system();
  SessionSettings sessions;
  PricingSettings pricing = default_document_pricing();
  PricingScheme pricing_scheme = default_document_pricing_scheme();
  ViewSettings view;
  ClientSettings client_settings = default_document_client_settings();
  PaymentMethods payment_methods = default_document_payment_methods();
  NetworkSettings network;
  SecuritySettings security = default_document_security();
  SoundSettings sounds;
  NotificationSettings notifications;
  LegacySupportSettings legacy;
  CafeteriaSettings cafeteria;
  PrintersSettings printers;
  ClientSecurityConfig client_security;
  ClientRestrictionsSettings client_restrictions;
  AgeRestrictionSettings age_restriction;
  DiskProtectionSettings disk_protection;
  RemoteManagementSettings remote_management;
  HealthCheckSettings health_check;
  AccessLogSettings access_log;
  SiteStatsSettings site_stats;
  ConsolePowerSettings console_power;
  MemberCardSettings member_cards;
  DiagnosticsSettings diagnostics;
  WifiSalesSettings wifi_sales;
  WebFilterSettings web_filter;
  ShortcutSettings shortcuts;
  QuickMessageSettings quick_messages;
  WalkinSignupSettings walkin_signup;

  bool operator==(Settings const&) const = default;
};

constexpr std::string_view record_name(Settings const*) { return "Settings"; }

// The sections in declaration order: the order of the file, of the
// positional form, and of the section keys (each key is the field name).
constexpr auto fields(Settings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using S = Settings;
  return std::tuple{field("communication", &S::communication, D),
                    field("system", &S::system, D),
                    field("sessions", &S::sessions, D),
                    field("pricing", &S::pricing, D),
                    field("pricing_scheme", &S::pricing_scheme, D),
                    field("view", &S::view, D),
                    field("client_settings", &S::client_settings, D),
                    field("payment_methods", &S::payment_methods, D),
                    field("network", &S::network, D),
                    field("security", &S::security, D),
                    field("sounds", &S::sounds, D),
                    field("notifications", &S::notifications, D),
                    field("legacy", &S::legacy, D),
                    field("cafeteria", &S::cafeteria, D),
                    field("printers", &S::printers, D),
                    field("client_security", &S::client_security, D),
                    field("client_restrictions", &S::client_restrictions, D),
                    field("age_restriction", &S::age_restriction, D),
                    field("disk_protection", &S::disk_protection, D),
                    field("remote_management", &S::remote_management, D),
                    field("health_check", &S::health_check, D),
                    field("access_log", &S::access_log, D),
                    field("site_stats", &S::site_stats, D),
                    field("console_power", &S::console_power, D),
                    field("member_cards", &S::member_cards, D),
                    field("diagnostics", &S::diagnostics, D),
                    field("wifi_sales", &S::wifi_sales, D),
                    field("web_filter", &S::web_filter, D),
                    field("shortcuts", &S::shortcuts, D),
                    field("quick_messages", &S::quick_messages, D),
                    field("walkin_signup", &S::walkin_signup, D)};
}

// A document without a section's key takes the section type's own default.
Settings json_missing_defaults(Settings const*);

inline constexpr std::size_t SECTION_COUNT = record::field_count<Settings>();
static_assert(SECTION_COUNT == 31);

// The section keys in declaration order.
std::vector<std::string_view> section_keys();

// ---- strict decoding (all-or-nothing) ----------------------------------------

// From the document's text (characters or UTF-8 bytes; both accept the same documents).
[[nodiscard]] Result<Settings> decode_settings_text(std::string_view text);
[[nodiscard]] Result<Settings> decode_settings_bytes(std::span<std::uint8_t const> bytes);
// From a JSON value (its objects are met in ascending key order).
[[nodiscard]] Result<Settings> decode_settings_value(nlohmann::json const& value);

// ---- writing -----------------------------------------------------------------

// The file's text: the sections in declaration order, two spaces of indent,
// no line break after the closing brace. Fails only on a text that is not UTF-8.
[[nodiscard]] Result<std::string> write_settings_text(Settings const& settings);
// The same content without whitespace (settings handed to the window).
[[nodiscard]] Result<std::string> write_settings_compact(Settings const& settings);
// The value form: a JSON object tree with every object's keys in ascending
// byte order. Cannot fail.
nlohmann::json write_settings_value(Settings const& settings);

}  // namespace veradazud_types::types::settings

namespace veradazud_types::types::settings_repair {

using settings::Settings;

// One step of a path into the document: an object member's key (or an
// enumeration variant's name), or an array position.
struct Seg {
  enum class Kind : std::uint8_t { Key, Index };
  Kind kind = Kind::Key;
  std::string key;
  std::size_t index = 0;

  static Seg of_key(std::string k) { return Seg{Kind::Key, std::move(k), 0}; }
  static Seg of_index(std::size_t i) { return Seg{Kind::Index, {}, i}; }
  bool operator==(Seg const&) const = default;
};

// "pricing.fraction_digits", "shortcuts.bindings[2]", "[1]"; names unescaped.
[[nodiscard]] std::string display(std::vector<Seg> const& path);

// The places changed before the document decoded, one entry per failed
// attempt, in the order of the attempts; "*" (only ever last) when the whole
// record was replaced by the default document.
struct SettingsRepair {
  std::vector<std::string> fields;
  bool operator==(SettingsRepair const&) const = default;
};

struct LenientSettings {
  Settings settings;
  SettingsRepair repair;
};

// Reads the settings file's text leniently: a value that fails is replaced
// from the default document (or removed when it has none there), a missing
// member is filled in, a failure that recurs is repaired one level up, and a
// failure of the whole document or 256 attempts give the default document.
// Fails only when the text is not JSON, with the reader's error.
[[nodiscard]] Result<LenientSettings> parse_settings_lenient(std::string_view text);

}  // namespace veradazud_types::types::settings_repair
