// UI commands that ask one or more stations to act: "run_shell_on_client",
// the four application lists, "terminate_apps", "terminate_all_apps",
// "get_screenshot", "capture_window", "open_url_on_client", "send_message",
// "set_quick_messages", "request_ping" and "ack_wake_failed". The
// station's results (lists, pictures, shell output) come later as messages
// of its own.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "audit.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/remote/station_replies.hpp"
#include "commands/remote/tables.hpp"
#include "dispatch/row.hpp"
#include "services/settings_context.hpp"
#include "settings/persist.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/remote_management/captures.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/settings/quick_messages.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace srv = veradazud_server::models::server;
namespace rmm = veradazud_server::models::remote_management;
using namespace dispatch;

constexpr std::uint64_t CAPTURE_BIT = 0x80;
constexpr std::uint64_t APPS_BIT = 0x100;
constexpr std::uint64_t MESSAGES_BIT = 0x400;
constexpr std::uint64_t SHELL_BIT = 0x20000;
constexpr std::uint32_t DEFAULT_SHELL_TIMEOUT_SECS = 30;

// One request; `name` + " success!" when the station took it, else
// `name` + " error: " and why (a refusal or the not-connected reply
// included: the station did not act).
asio::awaitable<Result<Json>> ask_station(AppState const& state, std::string mac, cs::Command command,
                                          std::string_view name) {
  auto send = srv::send_command(state.server, std::move(mac), std::move(command));
  auto reply = co_await std::move(send);
  if (auto e = accepted_reply_error(reply)) co_return fail(std::string(name) + " error: " + *e);
  co_return ok(std::string(name) + " success!");
}

// As ask_station, failing with the reason alone.
asio::awaitable<Result<Json>> ask_station_plain(AppState const& state, std::string mac, cs::Command command,
                                                std::string_view name) {
  auto send = srv::send_command(state.server, std::move(mac), std::move(command));
  auto reply = co_await std::move(send);
  if (auto e = accepted_reply_error(reply)) co_return fail(*e);
  co_return ok(std::string(name) + " success!");
}

asio::awaitable<Result<void>> require(AppState const& state, std::uint64_t bit, bool write) {
  auto check = write ? require_cashier_write_access(state, PermissionArea::Auth, bit)
                     : require_cashier_access(state, PermissionArea::Auth, bit);
  auto a = co_await std::move(check);
  if (!a) co_return Result<void>{veradazud_types::in_error, a.error()};
  co_return Result<void>{};
}

asio::awaitable<Result<Json>> run_shell_on_client(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                  std::string command, std::string id,
                                                  std::optional<std::uint32_t> timeout_secs) {
  auto check = require(*state, SHELL_BIT, true);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto const line = std::string(veradazud_types::text::trim(command));
  if (line.empty()) co_return fail("emptyCommand");
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await state->server->lock();
    rec = g->get_client(mac);
  }
  if (rec) {
    bool supported = false;
    {
      auto c = co_await (*rec)->lock();
      supported = srv::client_supports_shell_command(c->version);
    }
    if (!supported) co_return fail("clientTooOldForShellCommand");
  }
  cs::Command request{
      cmd::RunShellCommand{cs::RunShellCommandData{id, line, timeout_secs.value_or(DEFAULT_SHELL_TIMEOUT_SECS)}}};
  auto send = srv::send_command(state->server, mac, std::move(request));
  auto reply = co_await std::move(send);
  if (auto e = accepted_reply_error(reply)) co_return fail(*e);
  auto audit = audit::record_audit(*state, "client.run_shell_command", "client", mac, std::nullopt, line);
  co_await std::move(audit);
  co_return ok(std::move(id));
}

asio::awaitable<Result<Json>> app_list(AppState const& state, std::string mac, cs::Command command,
                                       std::string_view name) {
  auto check = require(state, APPS_BIT, false);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto ask = ask_station(state, std::move(mac), std::move(command), name);
  co_return co_await std::move(ask);
}

asio::awaitable<Result<Json>> get_running_apps_list(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  cs::Command request{cmd::GetRunningAppsList{}};
  auto run = app_list(*state, std::move(mac), std::move(request),
                                               "get_running_apps_list");
  co_return co_await std::move(run);
}
asio::awaitable<Result<Json>> get_installed_apps_list(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  cs::Command request{cmd::GetInstalledAppsList{}};
  auto run = app_list(*state, std::move(mac), std::move(request),
                                                 "get_installed_apps_list");
  co_return co_await std::move(run);
}
asio::awaitable<Result<Json>> get_startup_apps_list(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  cs::Command request{cmd::GetStartupAppsList{}};
  auto run = app_list(*state, std::move(mac), std::move(request),
                                               "get_startup_apps_list");
  co_return co_await std::move(run);
}
asio::awaitable<Result<Json>> get_windowed_apps_list(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                     bool icon) {
  cs::Command request{cmd::GetWindowedAppsList{icon}};
  auto run = app_list(*state, std::move(mac), std::move(request),
                                                "get_windowed_apps_list");
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> terminate_apps(Ctx&, std::shared_ptr<AppState> state, std::vector<std::string> macs,
                                             std::vector<std::uint32_t> apps) {
  auto check = require(*state, APPS_BIT, true);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  cs::Command request{cmd::TerminateApps{cs::TerminateAppsData{cs::TerminateAppsData::SelectedApps{std::move(apps)}}}};
  auto send = srv::send_command_many(state->server, std::move(macs), std::move(request));
  (void)co_await std::move(send);
  co_return ok("terminate_apps success!");
}

asio::awaitable<Result<Json>> terminate_all_apps(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check = require(*state, APPS_BIT, true);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  cs::Command request{cmd::TerminateApps{cs::TerminateAppsData{cs::TerminateAppsData::RunningApps{}}}};
  auto ask = ask_station_plain(*state, std::move(mac), std::move(request), "terminate_all_apps");
  co_return co_await std::move(ask);
}

asio::awaitable<Result<Json>> get_screenshot(Ctx&, std::shared_ptr<AppState> state, std::string mac, bool run) {
  auto check = require(*state, CAPTURE_BIT, false);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  // The picture is only taken in when it was asked for; an expectation that
  // is not met lapses by age.
  rmm::expect_capture_reply(mac, rmm::CaptureKind::Screenshot);
  cs::Command request{cmd::GetScreenShot{run}};
  auto ask = ask_station(*state, std::move(mac), std::move(request), "get_screenshot");
  co_return co_await std::move(ask);
}

asio::awaitable<Result<Json>> capture_window(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                             std::uint32_t pid) {
  auto check = require(*state, CAPTURE_BIT, false);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  rmm::expect_capture_reply(mac, rmm::CaptureKind::Window);
  cs::Command request{cmd::CaptureWindow{pid}};
  auto ask = ask_station(*state, std::move(mac), std::move(request), "capture_window");
  co_return co_await std::move(ask);
}

asio::awaitable<Result<Json>> open_url_on_client(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                 std::string url) {
  auto check = require(*state, APPS_BIT, true);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto const address = std::string(veradazud_types::text::trim(url));
  std::string lower = address;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) co_return fail("invalidUrl");
  cs::Command request{cmd::OpenUrl{address}};
  auto ask = ask_station_plain(*state, std::move(mac), std::move(request), "open_url_on_client");
  co_return co_await std::move(ask);
}

asio::awaitable<Result<Json>> send_message(Ctx&, std::shared_ptr<AppState> state, std::vector<std::string> macs,
                                           std::string message) {
  auto check = require(*state, MESSAGES_BIT, true);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  cs::Command request{cmd::SendMessage{std::move(message)}};
  auto send = srv::send_command_many(state->server, std::move(macs), std::move(request));
  auto results = co_await std::move(send);
  std::uint64_t accepted = 0;
  for (auto const& [mac, r] : results)
    if (!accepted_reply_error(r)) ++accepted;
  co_return ok(accepted);
}

// The quick messages, cut to their bounds, saved to the settings file and
// then made live; nothing changes when the save fails.
asio::awaitable<Result<Json>> set_quick_messages(Ctx&, std::shared_ptr<AppState> state,
                                                 veradazud_types::types::settings::QuickMessageSettings value) {
  auto check = require(*state, MESSAGES_BIT, true);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto const normal = value.normalized();
  {
    auto transition = veradazud_server::money::money_scale_transition_lock().write();
    auto const held = co_await std::move(transition);
    auto const ctx = settings_context(*state);
    auto copy = ctx.live->snapshot();
    copy.quick_messages = normal;
    if (auto saved = settings::persist_settings_atomically(ctx.settings_file, copy); !saved) co_return fail(saved.error());
    ctx.live->lock()->quick_messages = normal;
  }
  (void)state->ui.emit("settings_updated");
  co_return ok(dispatch::to_json(normal));
}

asio::awaitable<Result<Json>> request_ping(Ctx&, std::shared_ptr<AppState> state) {
  std::vector<std::string> macs;
  {
    auto g = co_await state->server->lock();
    for (auto const& [mac, _] : g->clients) macs.push_back(mac);
  }
  cs::Command request{cmd::RequestPing{}};
  auto send = srv::send_command_many(state->server, std::move(macs), std::move(request));
  (void)co_await std::move(send);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> ack_wake_failed(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await state->server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return ok(Json());
  {
    auto c = co_await (*rec)->lock();
    c->wake_failed = false;
  }
  auto refresh = srv::client_callback(state->server, mac);
  co_await std::move(refresh);
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> station_app_commands() {
  static CommandRow const ROWS[] = {
      async_row<run_shell_on_client>("run_shell_on_client", STATE, arg<std::string>("mac"),
                                     arg<std::string>("command"), arg<std::string>("id"),
                                     opt<std::uint32_t>("timeoutSecs")),
      async_row<get_running_apps_list>("get_running_apps_list", STATE, arg<std::string>("mac")),
      async_row<get_installed_apps_list>("get_installed_apps_list", STATE, arg<std::string>("mac")),
      async_row<get_startup_apps_list>("get_startup_apps_list", STATE, arg<std::string>("mac")),
      async_row<get_windowed_apps_list>("get_windowed_apps_list", STATE, arg<std::string>("mac"), arg<bool>("icon")),
      async_row<terminate_apps>("terminate_apps", STATE, arg<std::vector<std::string>>("macs"),
                                arg<std::vector<std::uint32_t>>("apps")),
      async_row<terminate_all_apps>("terminate_all_apps", STATE, arg<std::string>("mac")),
      async_row<get_screenshot>("get_screenshot", STATE, arg<std::string>("mac"), arg<bool>("run")),
      async_row<capture_window>("capture_window", STATE, arg<std::string>("mac"), arg<std::uint32_t>("pid")),
      async_row<open_url_on_client>("open_url_on_client", STATE, arg<std::string>("mac"), arg<std::string>("url")),
      async_row<send_message>("send_message", STATE, arg<std::vector<std::string>>("macs"),
                              arg<std::string>("message")),
      async_row<set_quick_messages>("set_quick_messages", STATE,
                                    arg<veradazud_types::types::settings::QuickMessageSettings>("value")),
      async_row<request_ping>("request_ping", STATE),
      async_row<ack_wake_failed>("ack_wake_failed", STATE, arg<std::string>("mac")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
