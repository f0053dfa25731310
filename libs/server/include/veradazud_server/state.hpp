#pragma once
// The one record of shared handles that every UI command and most background
// services work with. The setup step assembles it once and registers it with
// the desktop shell; from then on copies are handed out. Everything in it is a
// shared handle, so a copy is cheap and every copy sees the same objects; the
// record is read-only after registration.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "veradazud_server/models/cloud_link.hpp"
#include "veradazud_server/models/ui_handle.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
template <class T>
class AsyncRwLock;
}  // namespace veradazud_server::sync

namespace veradazud_server::models::server {
class Server;
}
namespace veradazud_server::models::console_container {
class ConsoleContainer;
}

namespace veradazud_server::state {

struct AppState {
  // In declaration order: a copy takes its references in this order and a
  // release gives them back in the same order.
  std::shared_ptr<sync::AsyncMutex<models::server::Server>> server;
  std::shared_ptr<sync::AsyncMutex<models::console_container::ConsoleContainer>> console_container;
  std::shared_ptr<veradazud_db::DbConn> db;
  models::ui_handle::UiHandle ui;
  // The interface's locale code, written by "set_ui_locale".
  std::shared_ptr<sync::AsyncRwLock<std::optional<std::string>>> ui_locale;
  // True when the cloud link is to connect.
  std::shared_ptr<std::atomic<bool>> cloud_link_switch;
  models::cloud_link::CloudLiveness cloud_liveness;
  // When the record was assembled (monotonic).
  std::chrono::steady_clock::time_point created_at;
};

}  // namespace veradazud_server::state
