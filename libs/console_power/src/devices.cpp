// The paired devices of a console and the records of a power action's
// results on their links and in the power event log.

#include <algorithm>
#include <cctype>

#include "command_log.hpp"
#include "veradazud_console_net/discovery.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace pq = veradazud_db::consoles::power_queries;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {
constexpr std::string_view LOG = "veradazud_server::console_power";
}

Result<asio::ip::address_v4> PowerDevice::ip() const {
  if (!link.ip_address || link.ip_address->empty()) return {in_error, ERR_NO_ADDRESS};
  boost::system::error_code ec;
  auto a = asio::ip::make_address_v4(*link.ip_address, ec);
  if (ec) return {in_error, ERR_INVALID_ADDRESS};
  return a;
}

asio::awaitable<Result<ResolvedPowerDevices>> resolve_devices(state::AppState const& app, std::uint32_t console_id) {
  std::vector<gen::ConsolePowerLink> links;
  {
    auto conn = app.db->get_conn();
    auto r = pq::get_console_power_links(*conn, console_id);
    if (!r) co_return Result<ResolvedPowerDevices>{in_error, r.error()};
    links = std::move(*r);
  }
  ResolvedPowerDevices out;
  {
    auto g = power_state();
    auto it = g->snapshots.find(console_id);
    if (it != g->snapshots.end()) out.system_version = it->second.system_version;
  }
  bool any_paired = false;
  for (auto& link : links) {
    if (!link.paired) continue;
    any_paired = true;
    auto c = load_credential_checked(app, console_id, link.role);
    if (!c) {
      if (c.error() != ERR_NOT_PAIRED && c.error() != ERR_CREDENTIAL_CORRUPT)
        co_return Result<ResolvedPowerDevices>{in_error, c.error()};
      out.failures.push_back({link.role, c.error()});
      continue;
    }
    out.devices.push_back(PowerDevice{std::move(link), std::move(*c), out.system_version});
  }
  if (!any_paired) co_return Result<ResolvedPowerDevices>{in_error, ERR_NOT_PAIRED};
  co_return out;
}

std::vector<gen::ConsoleDevicePowerSnapshot> observed_devices(std::uint32_t console_id) {
  auto g = power_state();
  auto it = g->snapshots.find(console_id);
  if (it == g->snapshots.end()) return {};
  return it->second.devices;
}

bool is_setup_failure(std::string_view key) {
  static constexpr std::string_view SETUP[] = {
      ERR_NO_ADDRESS,        ERR_NOT_PAIRED,           "consoles.power.error.stateUnknown",
      ERR_NO_MAC,            ERR_NO_LOCAL_NETWORK,     ERR_INVALID_ADDRESS,
      ERR_UNSUPPORTED_DEVICE, ERR_CREDENTIAL_CORRUPT,  ERR_UNSUPPORTED_PROTOCOL};
  return std::find(std::begin(SETUP), std::end(SETUP), key) != std::end(SETUP);
}

void record_device_success(state::AppState const& app, std::uint32_t console_id, PowerDevice const& device,
                           gen::ConsolePowerState st) {
  auto conn = app.db->get_conn();
  (void)pq::update_power_state_only(*conn, console_id, device.link.role, st, true);
}

void log_event(state::AppState const& app, std::uint32_t console_id, gen::ConsolePowerEventKind kind, bool success,
               std::string const& source, std::optional<std::string> const& detail) {
  auto conn = app.db->get_conn();
  auto r = pq::log_power_event(*conn, console_id, kind, success, source, detail, std::nullopt);
  if (!r) vzlog::warn(LOG, "console power: failed to log event", {{"console_id", console_id}, {"error", r.error()}});
}

void record_role_failure(state::AppState const& app, std::uint32_t console_id, gen::ConsolePowerRole role,
                         gen::ConsolePowerEventKind action, gen::ConsolePowerState failure_state,
                         std::string const& source, std::string const& error_key) {
  {
    auto conn = app.db->get_conn();
    if (is_setup_failure(error_key))
      (void)pq::set_power_error_reason(*conn, console_id, role, error_key);
    else
      (void)pq::set_power_error(*conn, console_id, role, failure_state, error_key);
  }
  log_event(app, console_id, action, false, source, error_key);
}

std::string console_type_of(state::AppState const& app, std::uint32_t console_id) {
  auto conn = app.db->get_conn();
  auto consoles = veradazud_db::consoles::queries::get_consoles(*conn);
  if (!consoles) return {};
  for (auto const& [name, info] : *consoles)
    if (info.id == console_id) return info.console_type;
  return {};
}

gen::PsHostType host_type_for(PowerDevice const& device, std::string_view console_type) {
  if (device.link.host_type) return *device.link.host_type;
  std::string upper(console_type);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper.find("PS4") != std::string::npos ? gen::PsHostType::Ps4 : gen::PsHostType::Ps5;
}

std::string_view role_text(gen::ConsolePowerRole r) { return r == gen::ConsolePowerRole::Display ? "display" : "console"; }

std::int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

void log_command_start(std::uint32_t console_id, std::string_view action, std::string_view source,
                       PowerDevice const& device, std::size_t observed_devices) {
  veradazud_types::log::info("veradazud_server::console_power", "console power: command started",
                             {{"console_id", console_id},
                              {"action", action},
                              {"source", source},
                              {"role", role_text(device.link.role)},
                              {"ip", device.link.ip_address.value_or("")},
                              {"observed_devices", observed_devices}});
}

void log_command_failed(std::uint32_t console_id, std::string_view action, std::string_view source,
                        gen::ConsolePowerRole role, std::string_view error,
                        std::chrono::steady_clock::time_point started) {
  veradazud_types::log::warn("veradazud_server::console_power", "console power: command failed",
                             {{"console_id", console_id},
                              {"action", action},
                              {"source", source},
                              {"role", role_text(role)},
                              {"error", error},
                              {"duration_ms", ms_since(started)}});
}

void log_command_not_sent(std::uint32_t console_id, std::string_view action, std::string_view source,
                          std::optional<gen::ConsolePowerRole> role, std::string_view error) {
  veradazud_types::log::warn("veradazud_server::console_power", "console power: command not sent",
                             {{"console_id", console_id},
                              {"action", action},
                              {"source", source},
                              {"role", role ? role_text(*role) : std::string_view{}},
                              {"error", error}});
}

}  // namespace veradazud_server::models::console_power
