#pragma once
// Two reply records that the server writes for stations and never reads:
// the state a station must run with (answer to `Ping`) and one background
// or idle-screen media file (answer to `GetClientBackgroundAsset`).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/client_menu/appearance.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/oauth/walkin.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

// The fields named fixed_* carry fixed values that stations read like the
// others. `admin_password_enc` always goes out empty.
struct ClientRuntimeSync {
  bool fixed_true_1 = true;
  std::optional<SessionInfo> session;
  client_menu::ClientDisplayMode display_mode = client_menu::ClientDisplayMode::Game;
  std::string admin_username;
  std::string admin_password_hash;
  std::string admin_password_enc;
  std::string display_name;
  std::uint16_t file_port = 0;
  std::string client_locale;
  bool block_shutdown = false;
  bool terminate_apps_on_session_end = false;
  std::int64_t server_time = 0;
  std::optional<std::string> fixed_absent_text;
  std::string server_version;
  bool disable_startup_delay = false;
  std::string product_line;
  std::optional<bool> print_pricing_enabled;
  std::optional<bool> usb_copy_pricing_enabled;
  std::string admin_offline_verifier;
  bool block_win_key_in_session = false;
  oauth::WalkinSignupDisplay walkin_display;
  bool fixed_true_2 = true;
  oauth::WalkinFormRules walkin_form_rules;
  bool fixed_true_3 = true;
  std::int64_t cloud_id = 0;
  bool fixed_true_4 = true;
  std::uint8_t message_display_seconds = 0;

  bool operator==(ClientRuntimeSync const&) const = default;
  friend constexpr std::string_view record_name(ClientRuntimeSync const*) { return "ClientRuntimeSync"; }
  friend constexpr auto fields(ClientRuntimeSync const*) {
    using namespace veradazud_types::record;
    using R = ClientRuntimeSync;
    return field_list(field("fixed_true_1", &R::fixed_true_1),
                      field("session", &R::session),
                      field("display_mode", &R::display_mode),
                      field("admin_username", &R::admin_username),
                      field("admin_password_hash", &R::admin_password_hash, DEBUG_SECRET),
                      field("admin_password_enc", &R::admin_password_enc, DEBUG_SECRET),
                      field("display_name", &R::display_name),
                      field("file_port", &R::file_port),
                      field("client_locale", &R::client_locale),
                      field("block_shutdown", &R::block_shutdown),
                      field("terminate_apps_on_session_end", &R::terminate_apps_on_session_end),
                      field("server_time", &R::server_time),
                      field("fixed_absent_text", &R::fixed_absent_text),
                      field("server_version", &R::server_version),
                      field("disable_startup_delay", &R::disable_startup_delay),
                      field("product_line", &R::product_line),
                      field("print_pricing_enabled", &R::print_pricing_enabled),
                      field("usb_copy_pricing_enabled", &R::usb_copy_pricing_enabled),
                      field("admin_offline_verifier", &R::admin_offline_verifier, DEBUG_SECRET),
                      field("block_win_key_in_session", &R::block_win_key_in_session),
                      field("walkin_display", &R::walkin_display),
                      field("fixed_true_2", &R::fixed_true_2),
                      field("walkin_form_rules", &R::walkin_form_rules),
                      field("fixed_true_3", &R::fixed_true_3),
                      field("cloud_id", &R::cloud_id),
                      field("fixed_true_4", &R::fixed_true_4),
                      field("message_display_seconds", &R::message_display_seconds));
  }
};

struct ClientBackgroundAssetData {
  std::string asset_id;
  std::string mime;
  std::string checksum;
  std::vector<std::uint8_t> data;

  bool operator==(ClientBackgroundAssetData const&) const = default;
  friend constexpr std::string_view record_name(ClientBackgroundAssetData const*) { return "ClientBackgroundAssetData"; }
  friend constexpr auto fields(ClientBackgroundAssetData const*) {
    using namespace veradazud_types::record;
    using R = ClientBackgroundAssetData;
    return field_list(field("asset_id", &R::asset_id),
                      field("mime", &R::mime),
                      field("checksum", &R::checksum),
                      field("data", &R::data));
  }
};

}  // namespace veradazud_types::types::client_server
