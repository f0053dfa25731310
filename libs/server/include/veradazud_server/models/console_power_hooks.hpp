#pragma once
// What the console registry asks of the console power control: wake a
// console when its session starts, send it to standby after an operator's
// stop, when its time is up or when its bill is settled or cancelled (the
// console commands call that last one). The registry calls through this table; each
// entry must return at once (an entry that has work to do starts its own
// task). The default entries stand for power management switched off and
// only log that nothing was done; the power control installs its own
// entries at start-up.

#include <cstdint>
#include <functional>

#include "veradazud_server/state.hpp"

namespace veradazud_server::models::console_power {

struct PowerHooks {
  std::function<void(state::AppState const&, std::uint32_t device_id)> on_session_start;
  std::function<void(state::AppState const&, std::uint32_t device_id)> on_session_end;
  std::function<void(state::AppState const&, std::uint32_t device_id)> on_time_up;
  std::function<void(state::AppState const&, std::uint32_t device_id)> on_bill_settled;
};

// The entries that log "console power: session started, wake skipped" and
// "console power: standby skipped".
PowerHooks default_power_hooks();
// Replaces the table; an empty entry falls back to its default.
void install_power_hooks(PowerHooks hooks);

void on_session_start(state::AppState const& app, std::uint32_t device_id);
void on_session_end(state::AppState const& app, std::uint32_t device_id);
void on_time_up(state::AppState const& app, std::uint32_t device_id);
void on_bill_settled(state::AppState const& app, std::uint32_t device_id);

}  // namespace veradazud_server::models::console_power
