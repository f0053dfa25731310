// The console power hook table and its default entries (power management off).

#include <mutex>
#include <string>

#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::console_power {

namespace {

namespace vzlog = veradazud_types::log;
constexpr std::string_view LOG = "veradazud_server::console_power";

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
PowerHooks& table() {
  static PowerHooks hooks = default_power_hooks();
  return hooks;
}

std::function<void(state::AppState const&, std::uint32_t)> entry(
    std::function<void(state::AppState const&, std::uint32_t)> PowerHooks::*which) {
  std::lock_guard lk(table_mutex());
  return table().*which;
}

}  // namespace

PowerHooks default_power_hooks() {
  PowerHooks h;
  h.on_session_start = [](state::AppState const&, std::uint32_t device_id) {
    vzlog::info(LOG, "console power: session started, wake skipped", {{"device_id", std::to_string(device_id)}});
  };
  h.on_session_end = [](state::AppState const&, std::uint32_t device_id) {
    vzlog::info(LOG, "console power: standby skipped",
                {{"device_id", std::to_string(device_id)}, {"reason", "session"}});
  };
  h.on_time_up = [](state::AppState const&, std::uint32_t device_id) {
    vzlog::info(LOG, "console power: standby skipped", {{"device_id", std::to_string(device_id)}, {"reason", "timeUp"}});
  };
  h.on_bill_settled = [](state::AppState const&, std::uint32_t device_id) {
    vzlog::info(LOG, "console power: standby skipped", {{"device_id", std::to_string(device_id)}, {"reason", "bill"}});
  };
  return h;
}

void install_power_hooks(PowerHooks hooks) {
  auto const d = default_power_hooks();
  if (!hooks.on_session_start) hooks.on_session_start = d.on_session_start;
  if (!hooks.on_session_end) hooks.on_session_end = d.on_session_end;
  if (!hooks.on_time_up) hooks.on_time_up = d.on_time_up;
  if (!hooks.on_bill_settled) hooks.on_bill_settled = d.on_bill_settled;
  std::lock_guard lk(table_mutex());
  table() = std::move(hooks);
}

void on_session_start(state::AppState const& app, std::uint32_t device_id) {
  entry(&PowerHooks::on_session_start)(app, device_id);
}
void on_session_end(state::AppState const& app, std::uint32_t device_id) {
  entry(&PowerHooks::on_session_end)(app, device_id);
}
void on_time_up(state::AppState const& app, std::uint32_t device_id) { entry(&PowerHooks::on_time_up)(app, device_id); }
void on_bill_settled(state::AppState const& app, std::uint32_t device_id) {
  entry(&PowerHooks::on_bill_settled)(app, device_id);
}

}  // namespace veradazud_server::models::console_power
