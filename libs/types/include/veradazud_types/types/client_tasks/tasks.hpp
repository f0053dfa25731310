#pragma once
// Client tasks: actions that the client program on a station carries out by
// itself when something happens there. `ClientTask` is the form the UI edits
// and the station store keeps; `ClientTaskWire` the form sent to a station,
// with the script file inside; `ClientTaskResult` what a station reports.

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

namespace veradazud_types::types::client_tasks {

using namespace std::string_view_literals;

enum class ClientTaskTrigger : std::uint8_t { SessionStart, SessionEnd, ClientStart, LastMinutes, Manual, Scheduled, MemberLogin, GuestLogin, IdleLocked, IdleInSession, IdleLockedUntilInput };
constexpr std::string_view record_name(ClientTaskTrigger const*) { return "ClientTaskTrigger"; }
constexpr auto enum_names(ClientTaskTrigger const*) {
  using enum ClientTaskTrigger;
  return std::array{std::pair{SessionStart, "session_start"sv}, std::pair{SessionEnd, "session_end"sv}, std::pair{ClientStart, "client_start"sv}, std::pair{LastMinutes, "last_minutes"sv}, std::pair{Manual, "manual"sv}, std::pair{Scheduled, "scheduled"sv}, std::pair{MemberLogin, "member_login"sv}, std::pair{GuestLogin, "guest_login"sv}, std::pair{IdleLocked, "idle_locked"sv}, std::pair{IdleInSession, "idle_in_session"sv}, std::pair{IdleLockedUntilInput, "idle_locked_until_input"sv}};
}
constexpr auto enum_debug_names(ClientTaskTrigger const*) {
  using enum ClientTaskTrigger;
  return std::array{std::pair{SessionStart, "SessionStart"sv}, std::pair{SessionEnd, "SessionEnd"sv}, std::pair{ClientStart, "ClientStart"sv}, std::pair{LastMinutes, "LastMinutes"sv}, std::pair{Manual, "Manual"sv}, std::pair{Scheduled, "Scheduled"sv}, std::pair{MemberLogin, "MemberLogin"sv}, std::pair{GuestLogin, "GuestLogin"sv}, std::pair{IdleLocked, "IdleLocked"sv}, std::pair{IdleInSession, "IdleInSession"sv}, std::pair{IdleLockedUntilInput, "IdleLockedUntilInput"sv}};
}

enum class ClientTaskActionKind : std::uint8_t { ClearCookies, ClearBrowserData, ClearTempFiles, ClearDownloads, RunScript, RunProgram, TerminateApps, RebootClient, ShutdownClient, SessionWarning, OpenUrl, HideToTray, NotifyCashier };
constexpr std::string_view record_name(ClientTaskActionKind const*) { return "ClientTaskActionKind"; }
constexpr auto enum_names(ClientTaskActionKind const*) {
  using enum ClientTaskActionKind;
  return std::array{std::pair{ClearCookies, "clear_cookies"sv}, std::pair{ClearBrowserData, "clear_browser_data"sv}, std::pair{ClearTempFiles, "clear_temp_files"sv}, std::pair{ClearDownloads, "clear_downloads"sv}, std::pair{RunScript, "run_script"sv}, std::pair{RunProgram, "run_program"sv}, std::pair{TerminateApps, "terminate_apps"sv}, std::pair{RebootClient, "reboot_client"sv}, std::pair{ShutdownClient, "shutdown_client"sv}, std::pair{SessionWarning, "session_warning"sv}, std::pair{OpenUrl, "open_url"sv}, std::pair{HideToTray, "hide_to_tray"sv}, std::pair{NotifyCashier, "notify_cashier"sv}};
}
constexpr auto enum_debug_names(ClientTaskActionKind const*) {
  using enum ClientTaskActionKind;
  return std::array{std::pair{ClearCookies, "ClearCookies"sv}, std::pair{ClearBrowserData, "ClearBrowserData"sv}, std::pair{ClearTempFiles, "ClearTempFiles"sv}, std::pair{ClearDownloads, "ClearDownloads"sv}, std::pair{RunScript, "RunScript"sv}, std::pair{RunProgram, "RunProgram"sv}, std::pair{TerminateApps, "TerminateApps"sv}, std::pair{RebootClient, "RebootClient"sv}, std::pair{ShutdownClient, "ShutdownClient"sv}, std::pair{SessionWarning, "SessionWarning"sv}, std::pair{OpenUrl, "OpenUrl"sv}, std::pair{HideToTray, "HideToTray"sv}, std::pair{NotifyCashier, "NotifyCashier"sv}};
}

enum class ClientTaskStatus : std::uint8_t { Success, Error, Timeout, Skipped };
constexpr std::string_view record_name(ClientTaskStatus const*) { return "ClientTaskStatus"; }
constexpr auto enum_names(ClientTaskStatus const*) {
  using enum ClientTaskStatus;
  return std::array{std::pair{Success, "success"sv}, std::pair{Error, "error"sv}, std::pair{Timeout, "timeout"sv}, std::pair{Skipped, "skipped"sv}};
}
constexpr auto enum_debug_names(ClientTaskStatus const*) {
  using enum ClientTaskStatus;
  return std::array{std::pair{Success, "Success"sv}, std::pair{Error, "Error"sv}, std::pair{Timeout, "Timeout"sv}, std::pair{Skipped, "Skipped"sv}};
}

// The parameters of a task's action; every member may be missing or null.
struct ClientTaskActionData {
  std::optional<std::string> script_asset_id;
  std::optional<std::string> script_asset_mime;
  std::optional<std::string> script_asset_checksum;
  std::optional<std::string> script_file_name;
  std::optional<std::string> program_path;
  std::optional<std::string> program_args;
  std::optional<std::uint32_t> delay_secs;
  std::optional<bool> wait_for_exit;
  std::optional<std::uint32_t> warn_minutes;
  std::optional<bool> warn_show_message;
  std::optional<std::string> warn_message;
  std::optional<bool> warn_show_countdown;
  std::optional<bool> warn_play_tone;
  std::optional<std::string> warn_sound;
  std::optional<bool> warn_speak_tts;
  std::optional<std::string> warn_tts_text;
  std::optional<bool> warn_repeat_each_minute;
  std::optional<bool> warn_show_over_games;
  std::optional<std::string> schedule_time;
  std::optional<std::string> url;
  std::optional<std::uint32_t> idle_mouse_threshold_px;

  bool operator==(ClientTaskActionData const&) const = default;
  friend constexpr std::string_view record_name(ClientTaskActionData const*) { return "ClientTaskActionData"; }
  friend constexpr auto fields(ClientTaskActionData const*) {
    using namespace veradazud_types::record;
    using R = ClientTaskActionData;
    return field_list(field("script_asset_id", &R::script_asset_id),
                      field("script_asset_mime", &R::script_asset_mime),
                      field("script_asset_checksum", &R::script_asset_checksum),
                      field("script_file_name", &R::script_file_name),
                      field("program_path", &R::program_path),
                      field("program_args", &R::program_args),
                      field("delay_secs", &R::delay_secs),
                      field("wait_for_exit", &R::wait_for_exit),
                      field("warn_minutes", &R::warn_minutes),
                      field("warn_show_message", &R::warn_show_message),
                      field("warn_message", &R::warn_message),
                      field("warn_show_countdown", &R::warn_show_countdown),
                      field("warn_play_tone", &R::warn_play_tone),
                      field("warn_sound", &R::warn_sound),
                      field("warn_speak_tts", &R::warn_speak_tts),
                      field("warn_tts_text", &R::warn_tts_text),
                      field("warn_repeat_each_minute", &R::warn_repeat_each_minute),
                      field("warn_show_over_games", &R::warn_show_over_games),
                      field("schedule_time", &R::schedule_time),
                      field("url", &R::url),
                      field("idle_mouse_threshold_px", &R::idle_mouse_threshold_px));
  }
};

struct ClientTask {
  std::string id;
  std::string name;
  ClientTaskTrigger trigger = ClientTaskTrigger::SessionStart;
  ClientTaskActionKind action = ClientTaskActionKind::ClearCookies;
  ClientTaskActionData action_data;
  bool enabled = false;
  std::int32_t sort_order = 0;
  std::uint32_t timeout_secs = 0;

  bool operator==(ClientTask const&) const = default;
  friend constexpr std::string_view record_name(ClientTask const*) { return "ClientTask"; }
  friend constexpr auto fields(ClientTask const*) {
    using namespace veradazud_types::record;
    using R = ClientTask;
    return field_list(field("id", &R::id),
                      field("name", &R::name),
                      field("trigger", &R::trigger),
                      field("action", &R::action),
                      field("action_data", &R::action_data),
                      field("enabled", &R::enabled),
                      field("sort_order", &R::sort_order),
                      field("timeout_secs", &R::timeout_secs));
  }
};

struct ClientTaskWire {
  std::string id;
  ClientTaskTrigger trigger = ClientTaskTrigger::SessionStart;
  ClientTaskActionKind action = ClientTaskActionKind::ClearCookies;
  bool enabled = false;
  std::int32_t sort_order = 0;
  std::uint32_t timeout_secs = 0;
  std::optional<std::string> script_file_name;
  std::optional<std::vector<std::uint8_t>> script_bytes;
  std::optional<std::string> script_checksum;
  std::optional<std::string> program_path;
  std::optional<std::string> program_args;
  std::optional<std::uint32_t> delay_secs;
  std::optional<bool> wait_for_exit;
  std::optional<std::uint32_t> warn_minutes;
  std::optional<bool> warn_show_message;
  std::optional<std::string> warn_message;
  std::optional<bool> warn_show_countdown;
  std::optional<bool> warn_play_tone;
  std::optional<std::string> warn_sound;
  std::optional<bool> warn_speak_tts;
  std::optional<std::string> warn_tts_text;
  std::optional<bool> warn_repeat_each_minute;
  std::optional<std::string> schedule_time;
  std::optional<std::string> url;

  bool operator==(ClientTaskWire const&) const = default;
  friend constexpr std::string_view record_name(ClientTaskWire const*) { return "ClientTaskWire"; }
  friend constexpr auto fields(ClientTaskWire const*) {
    using namespace veradazud_types::record;
    using R = ClientTaskWire;
    return field_list(field("id", &R::id),
                      field("trigger", &R::trigger),
                      field("action", &R::action),
                      field("enabled", &R::enabled),
                      field("sort_order", &R::sort_order),
                      field("timeout_secs", &R::timeout_secs),
                      field("script_file_name", &R::script_file_name),
                      field("script_bytes", &R::script_bytes),
                      field("script_checksum", &R::script_checksum),
                      field("program_path", &R::program_path),
                      field("program_args", &R::program_args),
                      field("delay_secs", &R::delay_secs),
                      field("wait_for_exit", &R::wait_for_exit),
                      field("warn_minutes", &R::warn_minutes),
                      field("warn_show_message", &R::warn_show_message),
                      field("warn_message", &R::warn_message),
                      field("warn_show_countdown", &R::warn_show_countdown),
                      field("warn_play_tone", &R::warn_play_tone),
                      field("warn_sound", &R::warn_sound),
                      field("warn_speak_tts", &R::warn_speak_tts),
                      field("warn_tts_text", &R::warn_tts_text),
                      field("warn_repeat_each_minute", &R::warn_repeat_each_minute),
                      field("schedule_time", &R::schedule_time),
                      field("url", &R::url));
  }
};

struct ClientTasksBundle {
  std::vector<ClientTaskWire> tasks;

  bool operator==(ClientTasksBundle const&) const = default;
  friend constexpr std::string_view record_name(ClientTasksBundle const*) { return "ClientTasksBundle"; }
  friend constexpr auto fields(ClientTasksBundle const*) {
    using namespace veradazud_types::record;
    using R = ClientTasksBundle;
    return field_list(field("tasks", &R::tasks));
  }
};

struct ClientTaskResult {
  std::string task_id;
  ClientTaskTrigger trigger = ClientTaskTrigger::SessionStart;
  ClientTaskStatus status = ClientTaskStatus::Success;
  std::optional<std::string> error;
  std::uint64_t duration_ms = 0;

  bool operator==(ClientTaskResult const&) const = default;
  friend constexpr std::string_view record_name(ClientTaskResult const*) { return "ClientTaskResult"; }
  friend constexpr auto fields(ClientTaskResult const*) {
    using namespace veradazud_types::record;
    using R = ClientTaskResult;
    return field_list(field("task_id", &R::task_id),
                      field("trigger", &R::trigger),
                      field("status", &R::status),
                      field("error", &R::error),
                      field("duration_ms", &R::duration_ms));
  }
};

struct ClientTaskResultsData {
  std::vector<ClientTaskResult> results;

  bool operator==(ClientTaskResultsData const&) const = default;
  friend constexpr std::string_view record_name(ClientTaskResultsData const*) { return "ClientTaskResultsData"; }
  friend constexpr auto fields(ClientTaskResultsData const*) {
    using namespace veradazud_types::record;
    using R = ClientTaskResultsData;
    return field_list(field("results", &R::results));
  }
};

}  // namespace veradazud_types::types::client_tasks
