#pragma once
// The `view` section: what the manager window shows on its station monitoring
// screen and around it, which menu pages and log tabs it shows, and the light
// and dark status colour palettes. The server stores, copies and returns these
// values; only the window interprets them.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// ---- tile layout ------------------------------------------------------------

// One field a station card, the station list or the command bar can show.
// Both keys are required; names are not checked.
struct FieldSetting {
  std::string key;
  bool on = false;
  bool operator==(FieldSetting const&) const = default;
};
constexpr std::string_view record_name(FieldSetting const*) { return "FieldSetting"; }
constexpr auto fields(FieldSetting const*) {
  using record::field;
  return std::tuple{field("key", &FieldSetting::key), field("on", &FieldSetting::on)};
}

// The position of one tile in the free layout; both coordinates are required.
struct TilePosition {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(TilePosition const&) const = default;
};
constexpr std::string_view record_name(TilePosition const*) { return "TilePosition"; }
constexpr auto fields(TilePosition const*) {
  using record::field;
  return std::tuple{field("x", &TilePosition::x), field("y", &TilePosition::y)};
}

// Tile positions by text key, in ascending byte order of the keys.
using TileLayout = std::map<std::string, TilePosition>;

enum class ClientOrderMode : std::uint8_t { Smart, Fixed };
constexpr auto enum_names(ClientOrderMode const*) {
  return std::array{std::pair{ClientOrderMode::Smart, std::string_view{"Smart"}},
                    std::pair{ClientOrderMode::Fixed, std::string_view{"Fixed"}}};
}

enum class ClassicIconStyle : std::uint8_t { Frame, Solid, Outline, Chip };
constexpr auto enum_names(ClassicIconStyle const*) {
  return std::array{std::pair{ClassicIconStyle::Frame, std::string_view{"Frame"}},
                    std::pair{ClassicIconStyle::Solid, std::string_view{"Solid"}},
                    std::pair{ClassicIconStyle::Outline, std::string_view{"Outline"}},
                    std::pair{ClassicIconStyle::Chip, std::string_view{"Chip"}}};
}

enum class IconInfoLabel : std::uint8_t { Off, TimeLeft, TimeUsed, CostUsed, AmountLeft, HourlyRate };
constexpr auto enum_names(IconInfoLabel const*) {
  return std::array{std::pair{IconInfoLabel::Off, std::string_view{"Off"}},
                    std::pair{IconInfoLabel::TimeLeft, std::string_view{"TimeLeft"}},
                    std::pair{IconInfoLabel::TimeUsed, std::string_view{"TimeUsed"}},
                    std::pair{IconInfoLabel::CostUsed, std::string_view{"CostUsed"}},
                    std::pair{IconInfoLabel::AmountLeft, std::string_view{"AmountLeft"}},
                    std::pair{IconInfoLabel::HourlyRate, std::string_view{"HourlyRate"}}};
}

enum class OccupiedDropAction : std::uint8_t { Transfer, Swap, Ask, Nothing };
constexpr auto enum_names(OccupiedDropAction const*) {
  return std::array{std::pair{OccupiedDropAction::Transfer, std::string_view{"transfer"}},
                    std::pair{OccupiedDropAction::Swap, std::string_view{"swap"}},
                    std::pair{OccupiedDropAction::Ask, std::string_view{"ask"}},
                    std::pair{OccupiedDropAction::Nothing, std::string_view{"nothing"}}};
}

// ---- page and log-tab visibility -------------------------------------------

struct ViewMenuVisibility {
  bool home = true;
  bool computers = true;
  bool consoles = true;
  bool wifi_sales = true;
  bool internet = true;
  bool bills = true;
  bool members = true;
  bool tickets = true;
  bool orders = true;
  bool reservations = true;
  bool stock = true;
  bool campaigns = true;
  bool subscriptions = true;
  bool expenses = true;
  bool reports = true;
  bool statistics = true;
  bool games = true;
  bool cafeteria = true;
  bool cloud = true;
  bool ai = true;
  bool logs = true;  // the log page; not the log-tab record of ViewSettings
  bool day_end = true;
  bool operator==(ViewMenuVisibility const&) const = default;
};
constexpr std::string_view record_name(ViewMenuVisibility const*) { return "ViewMenuVisibility"; }
constexpr auto fields(ViewMenuVisibility const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using M = ViewMenuVisibility;
  return std::tuple{field("home", &M::home, D),           field("computers", &M::computers, D),
                    field("consoles", &M::consoles, D),   field("wifiSales", &M::wifi_sales, D),
                    field("internet", &M::internet, D),   field("bills", &M::bills, D),
                    field("members", &M::members, D),     field("tickets", &M::tickets, D),
                    field("orders", &M::orders, D),       field("reservations", &M::reservations, D),
                    field("stock", &M::stock, D),         field("campaigns", &M::campaigns, D),
                    field("subscriptions", &M::subscriptions, D), field("expenses", &M::expenses, D),
                    field("reports", &M::reports, D),     field("statistics", &M::statistics, D),
                    field("games", &M::games, D),         field("cafeteria", &M::cafeteria, D),
                    field("cloud", &M::cloud, D),         field("ai", &M::ai, D),
                    field("logs", &M::logs, D),           field("dayEnd", &M::day_end, D, "day_end")};
}

struct ViewLogsVisibility {
  bool system = true;
  bool transactions = true;
  bool recyclebin = true;
  bool audit = true;
  bool events = true;
  bool hwid = true;
  bool vac = true;
  bool ip_logs = true;
  bool operator==(ViewLogsVisibility const&) const = default;
};
constexpr std::string_view record_name(ViewLogsVisibility const*) { return "ViewLogsVisibility"; }
constexpr auto fields(ViewLogsVisibility const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using L = ViewLogsVisibility;
  return std::tuple{field("system", &L::system, D),     field("transactions", &L::transactions, D),
                    field("recyclebin", &L::recyclebin, D), field("audit", &L::audit, D),
                    field("events", &L::events, D),     field("hwid", &L::hwid, D),
                    field("vac", &L::vac, D),           field("ip_logs", &L::ip_logs, D)};
}

// ---- status colour palettes ------------------------------------------------
// Colours are texts stored as given (never checked or normalised); an absent
// colour is the empty text.

struct ComputerStatusColors {
  std::string offline;
  std::string idle;
  std::string online;
  std::string paused;
  std::string admin;
  bool operator==(ComputerStatusColors const&) const = default;
};
constexpr std::string_view record_name(ComputerStatusColors const*) { return "ComputerStatusColors"; }
constexpr auto fields(ComputerStatusColors const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using C = ComputerStatusColors;
  return std::tuple{field("offline", &C::offline, D), field("idle", &C::idle, D), field("online", &C::online, D),
                    field("paused", &C::paused, D), field("admin", &C::admin, D)};
}

struct ConsoleStatusColors {
  std::string idle;
  std::string online;
  std::string paused;
  std::string unpaid;
  std::string maintenance;
  bool operator==(ConsoleStatusColors const&) const = default;
};
constexpr std::string_view record_name(ConsoleStatusColors const*) { return "ConsoleStatusColors"; }
constexpr auto fields(ConsoleStatusColors const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using C = ConsoleStatusColors;
  return std::tuple{field("idle", &C::idle, D), field("online", &C::online, D), field("paused", &C::paused, D),
                    field("unpaid", &C::unpaid, D), field("maintenance", &C::maintenance, D)};
}

struct BillStatusColors {
  std::string open;
  std::string idle;
  bool operator==(BillStatusColors const&) const = default;
};
constexpr std::string_view record_name(BillStatusColors const*) { return "BillStatusColors"; }
constexpr auto fields(BillStatusColors const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  return std::tuple{field("open", &BillStatusColors::open, D), field("idle", &BillStatusColors::idle, D)};
}

struct StatusPalette {
  ComputerStatusColors computers;
  ConsoleStatusColors consoles;
  BillStatusColors bills;
  bool operator==(StatusPalette const&) const = default;
};
constexpr std::string_view record_name(StatusPalette const*) { return "StatusPalette"; }
constexpr auto fields(StatusPalette const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  return std::tuple{field("computers", &StatusPalette::computers, D), field("consoles", &StatusPalette::consoles, D),
                    field("bills", &StatusPalette::bills, D)};
}

struct StatusColors {
  StatusPalette light;
  StatusPalette dark;
  bool operator==(StatusColors const&) const = default;
};
constexpr std::string_view record_name(StatusColors const*) { return "StatusColors"; }
constexpr auto fields(StatusColors const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  return std::tuple{field("light", &StatusColors::light, D), field("dark", &StatusColors::dark, D)};
}

// ---- the section -------------------------------------------------------------

// Default construction gives the record default. A stored `view` object takes,
// for each key it lacks, that key's reading default, which differs in three
// fields (json_missing_defaults below); status_bar, stats_bar and
// expanded_sidebar have none and are required.
struct ViewSettings {
  bool status_bar = true;
  bool stats_bar = true;
  bool expanded_sidebar = false;
  std::uint8_t client_card_gap = 0;
  std::uint16_t client_card_scale = 80;
  ClientOrderMode client_order_mode = ClientOrderMode::Smart;
  ClassicIconStyle classic_icon_style = ClassicIconStyle::Frame;
  ClassicIconStyle console_icon_style = ClassicIconStyle::Frame;
  IconInfoLabel classic_icon_info = IconInfoLabel::TimeLeft;
  IconInfoLabel console_icon_info = IconInfoLabel::TimeLeft;
  StatusColors status_colors;
  std::vector<FieldSetting> card_header_fields;
  std::vector<FieldSetting> card_body_fields;
  std::vector<FieldSetting> card_action_fields;
  std::vector<FieldSetting> list_column_fields;
  std::string computers_font;
  std::uint8_t computers_font_scale = 100;
  std::uint16_t computers_font_weight = 500;
  bool classic_free_layout = false;
  OccupiedDropAction occupied_drop_action = OccupiedDropAction::Transfer;
  TileLayout classic_layout;
  bool global_search = true;
  bool menu_button = true;
  bool theme_button = true;
  bool consoles_stats = true;
  bool members_stats = true;
  bool computers_empty_box = false;
  bool connection_wizard = true;
  bool details_on_click = true;
  bool context_menu = true;
  bool insight_notifications = true;
  bool details_live_preview = true;
  bool details_docked = false;
  ViewMenuVisibility menu;
  ViewLogsVisibility logs;
  bool command_bar = true;
  std::vector<FieldSetting> command_bar_fields;
  bool log_dock = true;
  bool client_search = true;
  bool bulk_action_bar = false;

  bool operator==(ViewSettings const&) const = default;
};

constexpr std::string_view record_name(ViewSettings const*) { return "ViewSettings"; }
constexpr auto fields(ViewSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using V = ViewSettings;
  return std::tuple{field("status_bar", &V::status_bar),
                    field("stats_bar", &V::stats_bar),
                    field("expanded_sidebar", &V::expanded_sidebar),
                    field("client_card_gap", &V::client_card_gap, D),
                    field("client_card_scale", &V::client_card_scale, D),
                    field("client_order_mode", &V::client_order_mode, D),
                    field("classic_icon_style", &V::classic_icon_style, D),
                    field("console_icon_style", &V::console_icon_style, D),
                    field("classic_icon_info", &V::classic_icon_info, D),
                    field("console_icon_info", &V::console_icon_info, D),
                    field("status_colors", &V::status_colors, D),
                    field("card_header_fields", &V::card_header_fields, D),
                    field("card_body_fields", &V::card_body_fields, D),
                    field("card_action_fields", &V::card_action_fields, D),
                    field("list_column_fields", &V::list_column_fields, D),
                    field("computers_font", &V::computers_font, D),
                    field("computers_font_scale", &V::computers_font_scale, D),
                    field("computers_font_weight", &V::computers_font_weight, D),
                    field("classic_free_layout", &V::classic_free_layout, D),
                    field("occupied_drop_action", &V::occupied_drop_action, D),
                    field("classic_layout", &V::classic_layout, D),
                    field("global_search", &V::global_search, D),
                    field("menu_button", &V::menu_button, D),
                    field("theme_button", &V::theme_button, D),
                    field("consoles_stats", &V::consoles_stats, D),
                    field("members_stats", &V::members_stats, D),
                    field("computers_empty_box", &V::computers_empty_box, D),
                    field("connection_wizard", &V::connection_wizard, D),
                    field("details_on_click", &V::details_on_click, D),
                    field("context_menu", &V::context_menu, D),
                    field("insight_notifications", &V::insight_notifications, D),
                    field("details_live_preview", &V::details_live_preview, D),
                    field("details_docked", &V::details_docked, D),
                    field("menu", &V::menu, D),
                    field("logs", &V::logs, D),
                    field("command_bar", &V::command_bar, D),
                    field("command_bar_fields", &V::command_bar_fields, D),
                    field("log_dock", &V::log_dock, D),
                    field("client_search", &V::client_search, D),
                    field("bulk_action_bar", &V::bulk_action_bar, D)};
}

// Reading defaults: as the record default but client_card_scale 100 and "Off"
// for both information labels.
inline ViewSettings json_missing_defaults(ViewSettings const*) {
  ViewSettings v;
  v.client_card_scale = 100;
  v.classic_icon_info = IconInfoLabel::Off;
  v.console_icon_info = IconInfoLabel::Off;
  return v;
}

}  // namespace veradazud_types::types::settings
