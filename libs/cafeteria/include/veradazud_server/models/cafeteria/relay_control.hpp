#pragma once
// When the cafeteria relay runs: the one process-wide slot of the running
// relay, its start from the live settings (a start replaces a running relay),
// its stop, the start-up autostart, and the saving of the cafeteria settings
// section, which restarts or stops the relay when the switch or the address
// changed.
//
// Include from .cpp files only (Asio).

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/cafeteria/cloud_relay.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_server::models::cafeteria::relay_control {

using veradazud_types::Result;

inline constexpr std::string_view CAFETERIA_DISABLED = "cafeteria_disabled";

// Where relays run and what they use; set once by the application before any
// start (tests set their own).
struct RelayHome {
  std::shared_ptr<cloud_relay::RelayApp> app;
  boost::asio::any_io_executor executor;
  cloud_relay::RelayTimings timings;
};
void set_relay_home(RelayHome home);

// From the live settings: "cafeteria_disabled", the address rule's code, the
// missing-token code; otherwise a new relay is in the slot.
boost::asio::awaitable<Result<void>> cafeteria_start_relay();
boost::asio::awaitable<void> cafeteria_stop_relay();
// Whether the slot holds a relay (running, whatever its connection state).
bool relay_running();
// Start-up: starts the relay when the loaded settings enable the cafeteria.
boost::asio::awaitable<void> autostart_if_enabled(Result<veradazud_types::types::settings::Settings> loaded);

// Saves the new cafeteria section through `save` (the settings service's
// save of a whole document) and brings the relay in line. When the save
// fails, the live section goes back to what it was and the error returns.
using SaveSettings = std::function<boost::asio::awaitable<Result<void>>(veradazud_types::types::settings::Settings)>;
boost::asio::awaitable<Result<void>> apply_settings_change(veradazud_types::types::settings::CafeteriaSettings next,
                                                           SaveSettings save);

}  // namespace veradazud_server::models::cafeteria::relay_control
