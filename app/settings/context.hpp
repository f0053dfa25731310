#pragma once
// What the settings service operations work with. The desktop application
// builds one from its shared state and the resolved paths; tests build their
// own. Neighbouring services that a save or a change of scale reports to are
// optional: an absent one is simply not told.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "settings/client_crypto.hpp"
#include "settings/redact.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"

namespace VeradAzud::settings {

using veradazud_types::Result;
using veradazud_types::types::settings::LiveSettings;
using veradazud_types::types::settings::Settings;

inline constexpr std::string_view EVENT_SETTINGS_UPDATED = "settings_updated";
inline constexpr std::string_view ERR_CASHIER_REQUIRED = "cashierRequired";

// The audit log as the settings service uses it: the key that fingerprints
// secrets, and the append of one entry (action, target type, redacted before
// and after copies; its own failures are its business).
struct AuditLog {
  AuditKey key{};
  std::function<boost::asio::awaitable<void>(std::string action, std::string target_type,
                                             std::optional<std::string> before, std::optional<std::string> after)>
      record;
};

// The desktop's start-at-log-in entry, which follows `system.autorun` after a save.
struct Autostart {
  std::function<Result<bool>()> is_enabled;
  std::function<Result<void>()> enable;
  std::function<Result<void>()> disable;
};

struct ServiceContext {
  std::shared_ptr<veradazud_db::DbConn> db;
  std::filesystem::path settings_file;
  std::filesystem::path consoles_dir;
  std::shared_ptr<LiveSettings> live;
  // The application state: its console registry follows a change of the
  // money scale, and the console start-up hands the state to it. Absent in
  // contexts without consoles.
  std::optional<veradazud_server::state::AppState> app;
  // Where blocking work (password hashing, the money-scale commit and its
  // recovery) runs.
  boost::asio::any_io_executor blocking;
  // Absent until the crypto module supplies it.
  ClientAdminCrypto const* crypto = nullptr;
  // The signed-in cashier must be an administrator with write access; the
  // answer is the access check's refusal code. Without a check nobody counts
  // as signed in ("cashierRequired").
  std::function<boost::asio::awaitable<Result<void>>()> require_admin_write_access;
  std::optional<veradazud_server::models::ui_handle::UiHandle> ui;
  std::optional<AuditLog> audit;
  std::optional<Autostart> autostart;
  // The station server, told of every saved document (it restarts its
  // listeners on a network change and makes the stations reconnect on a new
  // connection key).
  std::function<boost::asio::awaitable<void>(Settings const&)> station_server;
  // The older-client listeners, told of every saved document: a section
  // switched off closes them at once.
  std::function<boost::asio::awaitable<void>(Settings const&)> older_clients;
  // What a save owes the connected stations: the communication options
  // (started, never awaited) and, when the client settings changed, the
  // client menu (awaited; answers the error of a menu that cannot be read).
  std::function<void()> push_communication;
  std::function<boost::asio::awaitable<Result<void>>()> push_client_menu;
  // The cloud copies a save brings up to date: the cafe profile and the
  // settings document. Started, never awaited; their failures stay theirs.
  std::function<void()> push_cafe_profile;
  std::function<void()> push_cloud_settings;
};

}  // namespace VeradAzud::settings
