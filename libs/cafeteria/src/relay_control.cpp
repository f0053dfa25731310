// The relay slot, start, stop, autostart and the cafeteria settings change.

#include "veradazud_server/models/cafeteria/relay_control.hpp"

#include <mutex>
#include <optional>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cafeteria/cloud_proxy.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cafeteria::relay_control {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::types::settings::CafeteriaSettings;
using veradazud_types::types::settings::global_settings;

namespace {

constexpr std::string_view TARGET = "VeradAzud::cafeteria";

// The slot and the home; the mutex is held only to swap a handle in or out.
struct Slot {
  std::mutex mu;
  std::optional<cloud_relay::RelayHandle> handle;
  std::optional<RelayHome> home;
};

Slot& slot() {
  static auto* s = new Slot();  // leaked: relays may still run while statics are destroyed
  return *s;
}

// The reset is needed because a moved-from optional still counts as filled, and relay_running
// would go on answering true. The caller becomes the owner and shuts the relay down after the
// mutex is released.
std::optional<cloud_relay::RelayHandle> take() {
  std::lock_guard lk(slot().mu);
  auto h = std::move(slot().handle);
  slot().handle.reset();
  return h;
}

}  // namespace

// Has to run before the first start, which fails without a home. A running relay keeps the home it
// was started with.
void set_relay_home(RelayHome home) {
  std::lock_guard lk(slot().mu);
  slot().home = std::move(home);
}

// All checks come before the old relay is taken out, so a start refused for its settings, home or
// token leaves a running relay alone.
asio::awaitable<Result<void>> cafeteria_start_relay() {
  CafeteriaSettings cafe;
  {
    auto g = global_settings()->lock();
    cafe = g->cafeteria;
  }
  if (!cafe.enabled) co_return Result<void>{in_error, std::string(CAFETERIA_DISABLED)};
  if (auto v = cloud_proxy::validate_cloud_url(cafe.cloud_api_url); !v) co_return v;
  std::optional<RelayHome> home;
  {
    std::lock_guard lk(slot().mu);
    home = slot().home;
  }
  if (!home || !home->app) co_return Result<void>{in_error, std::string("cafeteria relay has no home")};
  auto token = cloud_proxy::cloud_token(*home->app->db);
  if (token.empty()) co_return Result<void>{in_error, std::string(cloud_proxy::TOKEN_MISSING)};
  // Waiting for the old relay to end before spawning keeps the two from overlapping.
  if (auto old = take()) co_await old->shutdown();
  auto fresh = cloud_relay::spawn(cloud_relay::CafeteriaRelay{cafe.cloud_api_url, std::move(token), home->app},
                                  home->executor, home->timings);
  std::optional<cloud_relay::RelayHandle> displaced;
  {
    std::lock_guard lk(slot().mu);
    // Another start may have filled the slot while this one was suspended in the shutdown above.
    // The later one takes the slot, and the displaced relay is shut down once the lock is gone.
    displaced = std::move(slot().handle);
    slot().handle = std::move(fresh);
  }
  if (displaced) co_await displaced->shutdown();
  co_return Result<void>{};
}

asio::awaitable<void> cafeteria_stop_relay() {
  if (auto h = take()) co_await h->shutdown();
}

// Tells whether the slot holds a handle, not whether the cloud is connected: a relay pausing
// between attempts counts as running.
bool relay_running() {
  std::lock_guard lk(slot().mu);
  return slot().handle.has_value();
}

// The loaded document only decides whether to start. The start itself reads the global settings,
// so they must be in place by then.
asio::awaitable<void> autostart_if_enabled(Result<veradazud_types::types::settings::Settings> loaded) {
  if (!loaded) {
    vzlog::warn(TARGET, "cafeteria autostart: settings load failed", {{"err", loaded.error()}});
    co_return;
  }
  if (!loaded->cafeteria.enabled) {
    vzlog::debug(TARGET, "cafeteria autostart: disabled in settings");
    co_return;
  }
  auto started = co_await cafeteria_start_relay();
  if (started)
    vzlog::info(TARGET, "cafeteria relay autostarted");
  else
    vzlog::warn(TARGET, "cafeteria autostart failed", {{"err", started.error()}});
}

asio::awaitable<Result<void>> apply_settings_change(CafeteriaSettings next, SaveSettings save) {
  if (auto v = cloud_proxy::validate_cloud_url(next.cloud_api_url); !v) co_return v;
  CafeteriaSettings old;
  veradazud_types::types::settings::Settings doc;
  {
    auto g = global_settings()->lock();
    old = g->cafeteria;
    g->cafeteria = next;
    // Copied under the same lock as the change, so the saved document holds the new section beside
    // the current state of the others.
    doc = *g;
  }
  auto saved = co_await save(std::move(doc));
  if (!saved) {
    // The file keeps the previous section: so does the running server.
    auto g = global_settings()->lock();
    // Roll back only what this call wrote. If a second change replaced the section during the
    // save, it no longer equals next and stays.
    if (g->cafeteria == next) g->cafeteria = old;
    co_return saved;
  }
  if (next.enabled == old.enabled && next.cloud_api_url == old.cloud_api_url) co_return Result<void>{};
  if (auto h = take()) co_await h->shutdown();
  if (next.enabled) {
    auto started = co_await cafeteria_start_relay();
    // The settings are already saved, so a failed start is logged and the change still counts as
    // done.
    if (!started) vzlog::warn(TARGET, "cafeteria relay start failed on settings change", {{"err", started.error()}});
  }
  co_return Result<void>{};
}

}  // namespace veradazud_server::models::cafeteria::relay_control
