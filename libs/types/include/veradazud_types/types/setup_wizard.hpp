#pragma once
// The tokens of the first-run walkthrough: its run state, its steps, the state
// of one step and the kind of venue. Stored as their text forms; reading a
// stored text never fails (unknown texts read as the documented fallback).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace veradazud_types::types::setup_wizard {

enum class SetupWizardStatus : std::uint8_t { NotStarted, InProgress, Completed, Dismissed };
enum class SetupStepId : std::uint8_t {
  Welcome, CafeProfile, VenueType, PcPricing, ConsolePricing, SessionMode, Payments,
  Modules, Staff, Security, Backup, ClientPairing, Summary
};
enum class SetupStepStatus : std::uint8_t { Pending, Active, Completed, Skipped };
enum class VenueKind : std::uint8_t { Pc, Console, Both };

inline constexpr std::array<std::string_view, 4> STATUS_TEXT = {"not_started", "in_progress", "completed", "dismissed"};
inline constexpr std::array<std::string_view, 13> STEP_TEXT = {
    "welcome", "cafe_profile", "venue_type", "pc_pricing", "console_pricing", "session_mode", "payments",
    "modules", "staff",        "security",   "backup",     "client_pairing",  "summary"};
inline constexpr std::array<std::string_view, 4> STEP_STATUS_TEXT = {"pending", "active", "completed", "skipped"};
inline constexpr std::array<std::string_view, 3> VENUE_TEXT = {"pc", "console", "both"};

constexpr std::string_view text(SetupWizardStatus v) { return STATUS_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupStepId v) { return STEP_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupStepStatus v) { return STEP_STATUS_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(VenueKind v) { return VENUE_TEXT[static_cast<std::size_t>(v)]; }

namespace detail {
template <class E, std::size_t N>
constexpr std::optional<E> find(std::array<std::string_view, N> const& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}
}  // namespace detail

// The areas of the window that the walkthrough can switch on or off, the
// pages that carry hints, and the hints with their levels and actions. The
// order of each list is fixed: the lists built by walking them follow it.
enum class SetupModule : std::uint8_t {
  Computers, Consoles, Members, Cafeteria, Orders, Bills, Stock, Campaigns, Tickets, Reservations, Expenses, Reports,
  Statistics, Games, Cloud, Ai, Logs, MemberCards, SiteStats, HealthCheck, ConsolePower, WifiSales, Gateway
};
enum class SetupPage : std::uint8_t {
  Computers, Consoles, Members, Cafeteria, Stock, Campaigns, Orders, Bills, Expenses, Tickets, Statistics, Reports,
  Reservations, Games, Cloud, Ai, Logs, Settings, Network
};
enum class SetupHintId : std::uint8_t {
  ConnectFirstClient, SetClientAdminPassword, RotateWeakConnectionKey, SetHourlyRate, SetStartupFee, SetCurrency,
  SetCurrencyCode, SetConsolePricing, SetCafeName, EnableLocalBackup, EnableCloudBackup, EnableDbMaintenance,
  HideUnusedModules, HideConsolesPage, AddPricingGroup, AddFirstProduct, AddCashierAccount, EnableAccessLog,
  ActivatePaymentMethod, CreateFirstCampaign, LinkCloudAccount
};
enum class SetupHintLevel : std::uint8_t { HighlyRecommended, Recommended, Optional };
enum class SetupHintAction : std::uint8_t { TurnOn, OpenWizardStep, OpenConnectionWizard, OpenSettingsPage, None };

inline constexpr std::array<std::string_view, 23> MODULE_TEXT = {
    "computers", "consoles",   "members",    "cafeteria",    "orders",        "bills",      "stock",     "campaigns",
    "tickets",   "reservations", "expenses", "reports",      "statistics",    "games",      "cloud",     "ai",
    "logs",      "member_cards", "site_stats", "health_check", "console_power", "wifi_sales", "gateway"};
inline constexpr std::array<std::string_view, 19> PAGE_TEXT = {
    "computers", "consoles", "members",    "cafeteria", "stock",        "campaigns", "orders",
    "bills",     "expenses", "tickets",    "statistics", "reports",     "reservations", "games",
    "cloud",     "ai",       "logs",       "settings",  "network"};
inline constexpr std::array<std::string_view, 21> HINT_TEXT = {
    "connect_first_client", "set_client_admin_password", "rotate_weak_connection_key", "set_hourly_rate",
    "set_startup_fee",      "set_currency",              "set_currency_code",          "set_console_pricing",
    "set_cafe_name",        "enable_local_backup",       "enable_cloud_backup",        "enable_db_maintenance",
    "hide_unused_modules",  "hide_consoles_page",        "add_pricing_group",          "add_first_product",
    "add_cashier_account",  "enable_access_log",         "activate_payment_method",    "create_first_campaign",
    "link_cloud_account"};
inline constexpr std::array<std::string_view, 3> HINT_LEVEL_TEXT = {"highly_recommended", "recommended", "optional"};
inline constexpr std::array<std::string_view, 5> HINT_ACTION_TEXT = {"turn_on", "open_wizard_step",
                                                                     "open_connection_wizard", "open_settings_page",
                                                                     "none"};

constexpr std::string_view text(SetupModule v) { return MODULE_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupPage v) { return PAGE_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupHintId v) { return HINT_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupHintLevel v) { return HINT_LEVEL_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupHintAction v) { return HINT_ACTION_TEXT[static_cast<std::size_t>(v)]; }

// Any text other than the three later states is not_started.
constexpr SetupWizardStatus parse_status(std::string_view s) {
  return detail::find<SetupWizardStatus>(STATUS_TEXT, s).value_or(SetupWizardStatus::NotStarted);
}
// Exactly a step's text form, else none.
constexpr std::optional<SetupStepId> parse_step(std::string_view s) { return detail::find<SetupStepId>(STEP_TEXT, s); }
// Any text other than the three later states is pending.
constexpr SetupStepStatus parse_step_status(std::string_view s) {
  return detail::find<SetupStepStatus>(STEP_STATUS_TEXT, s).value_or(SetupStepStatus::Pending);
}
// Exactly "pc" or "console", else both (the default).
constexpr VenueKind parse_venue(std::string_view s) {
  return detail::find<VenueKind>(VENUE_TEXT, s).value_or(VenueKind::Both);
}
// Exactly a module's, page's or hint's text form, else none.
constexpr std::optional<SetupModule> parse_module(std::string_view s) {
  return detail::find<SetupModule>(MODULE_TEXT, s);
}
constexpr std::optional<SetupPage> parse_page(std::string_view s) { return detail::find<SetupPage>(PAGE_TEXT, s); }
constexpr std::optional<SetupHintId> parse_hint(std::string_view s) { return detail::find<SetupHintId>(HINT_TEXT, s); }

}  // namespace veradazud_types::types::setup_wizard
