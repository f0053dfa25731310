#pragma once
// The two records through which the management UI learns about stations, as
// JSON only and in the writing direction only (nothing reads them back):
// `UiInfo`, the full picture of one station ("ui-client-command",
// "client_time_up"), and `UIData`, the notice that something happened at or
// about one station ("ui-command").
//
// Every key is always written, an absent optional as null. A station without
// a live connection is written with "status": "Offline", whatever state its
// model still holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/client_server/envelope.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"
#include "veradazud_types/types/general/console_equipment.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct UiInfo {
  std::string session_id;  // empty without a session
  std::string display_name;
  std::string hostname;
  std::string version;
  OsInfo os;
  std::optional<AppInfo> current_app;
  std::vector<RunningAppState> running_apps;
  std::string mac_address;
  std::int64_t cost = 0;
  std::int64_t hour_price = 0;
  std::optional<std::string> pricing_group_id;
  std::int64_t open_orders_total = 0;
  std::string rx;
  std::string tx;
  double dl_speed = 0;
  double ul_speed = 0;
  std::uint32_t used_seconds = 0;
  std::uint32_t remaining_seconds = 0;
  std::uint32_t total_seconds = 0;
  std::string ip;
  UserType user_type = UserType::None;
  PaymentType payment_type = PaymentType::PostPaid;
  ClientStatus status = ClientStatus::None;
  std::string username;  // see ui_username()
  std::optional<std::string> member_id;
  std::optional<std::string> member_display_name;  // trimmed, absent when empty
  std::optional<std::string> member_email;         // trimmed, absent when empty
  std::optional<std::string> member_avatar_url;    // trimmed, absent when empty or unknown
  bool time_limited = false;
  std::uint32_t login_failed_attempts = 0;
  std::uint64_t login_locked_until = 0;
  bool busy = false;
  bool waiting_for_login = false;
  bool pending_admin_login = false;
  bool wake_failed = false;
  bool connected = false;
  std::optional<RamInfo> ram;
  std::uint64_t idle = 0;
  std::uint64_t online = 0;
  std::uint64_t system_idle = 0;
  bool idle_alert = false;
  std::uint64_t t = 0;
  std::uint64_t start_time = 0;
  std::vector<general::ConsoleEquipmentState> equipment;
  std::int64_t equipment_total_minor = 0;
  std::optional<std::int32_t> clock_skew_seconds;  // only while the clock skew alarm is raised

  bool operator==(UiInfo const&) const = default;
  friend constexpr std::string_view record_name(UiInfo const*) { return "UiInfo"; }
  friend constexpr auto fields(UiInfo const*) {
    using namespace veradazud_types::record;
    using R = UiInfo;
    return field_list(
        field("session_id", &R::session_id), field("display_name", &R::display_name),
        field("hostname", &R::hostname), field("version", &R::version), field("os", &R::os),
        field("current_app", &R::current_app), field("running_apps", &R::running_apps),
        field("mac_address", &R::mac_address), field("cost", &R::cost), field("hour_price", &R::hour_price),
        field("pricing_group_id", &R::pricing_group_id), field("open_orders_total", &R::open_orders_total),
        field("rx", &R::rx), field("tx", &R::tx), field("dl_speed", &R::dl_speed), field("ul_speed", &R::ul_speed),
        field("used_seconds", &R::used_seconds), field("remaining_seconds", &R::remaining_seconds),
        field("total_seconds", &R::total_seconds), field("ip", &R::ip), field("user_type", &R::user_type),
        field("payment_type", &R::payment_type), field("status", &R::status), field("username", &R::username),
        field("member_id", &R::member_id), field("member_display_name", &R::member_display_name),
        field("member_email", &R::member_email), field("member_avatar_url", &R::member_avatar_url),
        field("time_limited", &R::time_limited), field("login_failed_attempts", &R::login_failed_attempts),
        field("login_locked_until", &R::login_locked_until), field("busy", &R::busy),
        field("waiting_for_login", &R::waiting_for_login), field("pending_admin_login", &R::pending_admin_login),
        field("wake_failed", &R::wake_failed), field("connected", &R::connected), field("ram", &R::ram),
        field("idle", &R::idle), field("online", &R::online), field("system_idle", &R::system_idle),
        field("idle_alert", &R::idle_alert), field("t", &R::t), field("start_time", &R::start_time),
        field("equipment", &R::equipment), field("equipment_total_minor", &R::equipment_total_minor),
        field("clock_skew_seconds", &R::clock_skew_seconds));
  }
};

// What happened at or about a station.
enum class UICommand : std::uint8_t {
  NewClientAdded,
  ClientDisconnected,
  ClientConnected,
  ClientSecondTimer,
  ClientLogin,
  ClientLogout,
  RunningAppsList,
  StartupAppsList,
  WindowedAppsList,
  InstalledAppsList,
  ScreenShot,
  WindowCapture,
  Ping,
  ServerSecondTimer,
  NewOrderPlaced,
  FileTransferStatus,
  GameInstallAck,
  LoginRequested,
  LoginRequestCancelled,
  AdminPasswordResetRequested,
  AdminPasswordResetRequestCancelled,
  Unknown,
  ClientDiscoveredOnNetwork,
  DiskProtectionAck,
  ShellCommandResult,
  RemoteFsListing,
  RemoteFsChunk,
  RemoteFsDeleteResult,
  RemoteFsStatResult,
  ScreenShotThumbnail,
  ScreenShotFailed,
  SignupRequested,
  SignupRequestCancelled,
};
constexpr std::string_view record_name(UICommand const*) { return "UICommand"; }
constexpr auto enum_names(UICommand const*) {
  using enum UICommand;
  return std::array{std::pair{NewClientAdded, "NewClientAdded"sv},
                    std::pair{ClientDisconnected, "ClientDisconnected"sv},
                    std::pair{ClientConnected, "ClientConnected"sv},
                    std::pair{ClientSecondTimer, "ClientSecondTimer"sv},
                    std::pair{ClientLogin, "ClientLogin"sv},
                    std::pair{ClientLogout, "ClientLogout"sv},
                    std::pair{RunningAppsList, "RunningAppsList"sv},
                    std::pair{StartupAppsList, "StartupAppsList"sv},
                    std::pair{WindowedAppsList, "WindowedAppsList"sv},
                    std::pair{InstalledAppsList, "InstalledAppsList"sv},
                    std::pair{ScreenShot, "ScreenShot"sv},
                    std::pair{WindowCapture, "WindowCapture"sv},
                    std::pair{Ping, "Ping"sv},
                    std::pair{ServerSecondTimer, "ServerSecondTimer"sv},
                    std::pair{NewOrderPlaced, "NewOrderPlaced"sv},
                    std::pair{FileTransferStatus, "FileTransferStatus"sv},
                    std::pair{GameInstallAck, "GameInstallAck"sv},
                    std::pair{LoginRequested, "LoginRequested"sv},
                    std::pair{LoginRequestCancelled, "LoginRequestCancelled"sv},
                    std::pair{AdminPasswordResetRequested, "AdminPasswordResetRequested"sv},
                    std::pair{AdminPasswordResetRequestCancelled, "AdminPasswordResetRequestCancelled"sv},
                    std::pair{Unknown, "Unknown"sv},
                    std::pair{ClientDiscoveredOnNetwork, "ClientDiscoveredOnNetwork"sv},
                    std::pair{DiskProtectionAck, "DiskProtectionAck"sv},
                    std::pair{ShellCommandResult, "ShellCommandResult"sv},
                    std::pair{RemoteFsListing, "RemoteFsListing"sv},
                    std::pair{RemoteFsChunk, "RemoteFsChunk"sv},
                    std::pair{RemoteFsDeleteResult, "RemoteFsDeleteResult"sv},
                    std::pair{RemoteFsStatResult, "RemoteFsStatResult"sv},
                    std::pair{ScreenShotThumbnail, "ScreenShotThumbnail"sv},
                    std::pair{ScreenShotFailed, "ScreenShotFailed"sv},
                    std::pair{SignupRequested, "SignupRequested"sv},
                    std::pair{SignupRequestCancelled, "SignupRequestCancelled"sv}};
}

struct UIData {
  std::string hostname;
  UICommand cmd = UICommand::Unknown;
  std::optional<ClientServerData> data;  // the message that caused the notice
  std::string mac;
  std::optional<std::string> path;

  bool operator==(UIData const&) const = default;
  friend constexpr std::string_view record_name(UIData const*) { return "UIData"; }
  friend constexpr auto fields(UIData const*) {
    using namespace veradazud_types::record;
    using R = UIData;
    return field_list(field("hostname", &R::hostname), field("cmd", &R::cmd), field("data", &R::data),
                      field("mac", &R::mac), field("path", &R::path));
  }
};

// JSON forms (compact text in key order, or a value tree); a station that is
// not connected is written as Offline.
std::string ui_info_json_text(UiInfo const& info);
nlohmann::json ui_info_json(UiInfo const& info);
std::string ui_data_json_text(UIData const& data);
nlohmann::json ui_data_json(UIData const& data);

// The user shown for a session: the display name, a space and the user name
// in parentheses, or whichever of the two is not empty (both trimmed).
std::string ui_username(std::string_view display_name, std::string_view user_name);
// A member text for the UI: trimmed, absent when nothing is left.
std::optional<std::string> ui_optional_text(std::optional<std::string_view> text);
// The clock skew in seconds, clamped to the signed 32-bit range.
std::int32_t ui_clock_skew(std::int64_t seconds);

}  // namespace veradazud_types::types::client_server
