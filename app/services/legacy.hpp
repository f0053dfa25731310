#pragma once
// Client PCs of the older product generation: the one runtime that holds the
// older protocol's listeners (TCP frames, UDP multicast, file pushes), their
// start from the `legacy` settings section, and the bridge that records what
// those stations report (the `clients` table, the older-station store, the
// station server's set of connected older stations, one inactivity timer per
// station) and tells the window through "legacy:..." events.
//
// Include from .cpp files only (Asio).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "settings/context.hpp"
#include "veradazud_legacy_protocol/listeners.hpp"
#include "veradazud_server/models/client_legacy.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings/legacy.hpp"

namespace VeradAzud::legacy {

using veradazud_types::Result;

inline constexpr char EVENT_LISTENERS_STARTED[] = "legacy:listeners_started";
inline constexpr char EVENT_CONNECTED[] = "legacy:connected";
inline constexpr char EVENT_CLIENT_ONLINE[] = "legacy:client_online";
inline constexpr char EVENT_PING[] = "legacy:ping";
inline constexpr char EVENT_COMMAND[] = "legacy:command";
inline constexpr char EVENT_UNSUPPORTED[] = "legacy:unsupported";
inline constexpr char EVENT_DISCONNECTED[] = "legacy:disconnected";
inline constexpr char EVENT_CLIENT_OFFLINE[] = "legacy:client_offline";
inline constexpr char EVENT_FILE_RECEIVED[] = "legacy:file_received";

using Store = veradazud_server::sync::AsyncMutex<veradazud_server::models::client_legacy::ClientLegacyStore>;

// One timer per station; a reset replaces the station's timer, a
// disconnect removes it.
class InactivityWatchdog {
 public:
  void reset(std::string const& mac, std::chrono::seconds after, boost::asio::any_io_executor ex,
             std::function<void()> on_timeout);
  void remove(std::string const& mac);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<boost::asio::steady_timer>> timers_;
};

struct LegacyRuntime {
  std::mutex mu;  // held only to put listeners in or take them out
  std::optional<veradazud_legacy_protocol::listeners::LegacyListeners> listeners;
  std::shared_ptr<Store> store = std::make_shared<Store>();
  std::shared_ptr<InactivityWatchdog> watchdog = std::make_shared<InactivityWatchdog>();
  std::atomic<std::uint16_t> file_port{0};

  // Stops the running listeners and waits until their loops have ended.
  boost::asio::awaitable<void> stop_all();
};

// The bridge the listeners call back into (one per apply); the timer
// actions run on `ex`.
std::shared_ptr<veradazud_legacy_protocol::server::LegacyEventHandler> make_bridge_handler(
    std::shared_ptr<veradazud_server::state::AppState> state, std::shared_ptr<LegacyRuntime> runtime,
    std::chrono::seconds inactivity_timeout, boost::asio::any_io_executor ex);

// Stops what runs, then, when the section is enabled, starts the three
// listeners with the bridge; "legacy.emptyKey" or the listener's error text.
boost::asio::awaitable<Result<void>> apply_legacy_settings(std::shared_ptr<veradazud_server::state::AppState> state,
                                                           std::shared_ptr<LegacyRuntime> runtime,
                                                           veradazud_types::types::settings::LegacySupportSettings section,
                                                           std::uint8_t fraction_digits);

// After a settings save: a section saved switched off closes whatever
// listeners run at once (a switched-on one starts at the next start-up).
boost::asio::awaitable<void> follow_saved_section(std::shared_ptr<LegacyRuntime> runtime, bool enabled);

// Once at start-up: loads the settings file afresh and applies an enabled
// `legacy` section (a disabled one is left alone, without a log line).
boost::asio::awaitable<Result<void>> autostart_if_enabled(settings::ServiceContext ctx,
                                                          std::shared_ptr<veradazud_server::state::AppState> state,
                                                          std::shared_ptr<LegacyRuntime> runtime);

}  // namespace VeradAzud::legacy
