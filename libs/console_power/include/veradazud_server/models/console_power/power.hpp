#pragma once
// The power actions of a console station: its paired devices, the wake on a
// session start or from the window, the standby of the whole console with
// the dispatch per device, the scheduled standby after time-up, a settled
// bill or a session end, the sweep of the LAN and the discovery loop, and
// the hooks that tie them to the console registry.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "veradazud_server/models/console_power/credentials.hpp"
#include "veradazud_server/models/console_power/power_state.hpp"
#include "veradazud_server/models/console_power/runtime.hpp"

namespace veradazud_server::models::console_power {

inline constexpr char ERR_NO_ADDRESS[] = "consoles.power.error.noAddress";
inline constexpr char ERR_INVALID_ADDRESS[] = "consoles.power.error.invalidAddress";
inline constexpr char ERR_NO_MAC[] = "consoles.power.error.noMacAddress";
inline constexpr char ERR_NO_LOCAL_NETWORK[] = "consoles.power.error.noLocalNetwork";
inline constexpr char ERR_UNSUPPORTED_PROTOCOL[] = "consoles.power.error.unsupportedProtocol";
inline constexpr char ERR_UNSUPPORTED_DEVICE[] = "consoles.power.error.unsupportedDevice";
inline constexpr char ERR_TIMEOUT[] = "consoles.power.error.timeout";
// The result text of a scheduled standby that a newer trigger or a session
// start made obsolete; compared exactly and never shown.
inline constexpr char STANDBY_CANCELLED[] = "__veradazud_standby_cancelled__";

// Seconds a wake keeps the sweep's unauthorised-use check away, and between
// two automatic standbys of one console.
inline constexpr std::int64_t UNAUTHORISED_QUIET_SECS = 300;
inline constexpr std::int64_t SHORTEST_LOOP_SECS = 30;

struct PowerDevice {
  gen::ConsolePowerLink link;
  StoredCredential credential;
  std::optional<std::string> system_version;
  // The link's IPv4 address, or noAddress / invalidAddress.
  [[nodiscard]] Result<boost::asio::ip::address_v4> ip() const;
};

struct DeviceResolutionFailure {
  gen::ConsolePowerRole role = gen::ConsolePowerRole::Console;
  std::string error_key;
};

struct ResolvedPowerDevices {
  std::vector<PowerDevice> devices;
  std::vector<DeviceResolutionFailure> failures;
  std::optional<std::string> system_version;
};

// The paired devices of one console with their unsealed credentials; fails
// with "consoles.power.error.notPaired" when the console has no paired link.
boost::asio::awaitable<Result<ResolvedPowerDevices>> resolve_devices(state::AppState const& app,
                                                                     std::uint32_t console_id);
std::vector<gen::ConsoleDevicePowerSnapshot> observed_devices(std::uint32_t console_id);

bool is_setup_failure(std::string_view key);
void record_device_success(state::AppState const& app, std::uint32_t console_id, PowerDevice const& device,
                           gen::ConsolePowerState state);
void record_role_failure(state::AppState const& app, std::uint32_t console_id, gen::ConsolePowerRole role,
                         gen::ConsolePowerEventKind action, gen::ConsolePowerState failure_state,
                         std::string const& source, std::string const& error_key);
void log_event(state::AppState const& app, std::uint32_t console_id, gen::ConsolePowerEventKind kind, bool success,
               std::string const& source, std::optional<std::string> const& detail);
std::string console_type_of(state::AppState const& app, std::uint32_t console_id);
gen::PsHostType host_type_for(PowerDevice const& device, std::string_view console_type);

// Wake. Success, or the error key of the first failure.
boost::asio::awaitable<Result<void>> wake_console_inner(state::AppState app, std::uint32_t console_id,
                                                        std::string source, bool check_session, bool wait);

// How a device's standby was established.
struct StandbyProof {
  enum class Kind { Precheck, Discovery, Command } kind = Kind::Command;
  std::uint32_t attempts = 1;
  std::string_view label() const;
};
boost::asio::awaitable<bool> scheduled_standby_allowed(std::optional<std::uint64_t> generation,
                                                       state::AppState const& app, std::uint32_t console_id);
// One device's standby: the proof, an error key, or STANDBY_CANCELLED.
boost::asio::awaitable<Result<StandbyProof>> dispatch_standby(std::optional<std::uint64_t> generation,
                                                              state::AppState app, PowerDevice device,
                                                              std::uint32_t console_id);
// The standby of a whole console; `generation` is none for the cashier's.
boost::asio::awaitable<Result<void>> standby_console_inner(state::AppState app, std::uint32_t console_id,
                                                           std::string source, std::optional<std::uint64_t> generation);
void send_back_to_rest(state::AppState app, std::uint32_t console_id);

// Standby triggers: source "timeUp", "bill" or "session".
boost::asio::awaitable<void> trigger_standby(state::AppState app, std::uint32_t console_id, std::string source);
boost::asio::awaitable<void> schedule_standby(state::AppState app, std::uint32_t console_id, std::string source,
                                              std::uint32_t grace_minutes);

// Sweeps: the unclaimed PlayStations of the LAN, or the store's error text.
boost::asio::awaitable<Result<std::vector<gen::PsDiscoveredDevice>>> sweep(state::AppState app);
void spawn_refresh_sweep(state::AppState app, std::string reason);
// The periodic sweep (every `discovery_interval_secs`, never below 30 s)
// and about once a day the pruning of events older than 90 days. Starts
// once per process; later calls do nothing.
void spawn_discovery_loop(state::AppState app);

// The session hooks of the console registry.
void hook_session_start(state::AppState const& app, std::uint32_t console_id);
void hook_session_end(state::AppState const& app, std::uint32_t console_id);
void hook_time_up(state::AppState const& app, std::uint32_t console_id);
void hook_bill_settled(state::AppState const& app, std::uint32_t console_id);
// Installs the runtime and the four hooks in the registry's table.
void install_power_control(PowerRuntime rt);

}  // namespace veradazud_server::models::console_power

namespace veradazud_server::models::console_power {

// Sets or clears the login passcode of the console's paired PlayStation
// under the console's power action slot; a stored passcode refusal is
// cleared and a refresh sweep asked for.
boost::asio::awaitable<Result<void>> set_login_passcode(state::AppState app, std::uint32_t console_id,
                                                        std::optional<std::string> passcode);

}  // namespace veradazud_server::models::console_power

namespace veradazud_server::models::console_power {

inline constexpr char ERR_DISPLAY_NOT_ANSWERING[] = "consoles.power.error.displayNotAnswering";
inline constexpr char ERR_MALFORMED_REPLY[] = "consoles.power.error.malformedReply";

// The connection test of the window: every linked device probed, what
// answers recorded on its link and in the power events, then a sweep.
boost::asio::awaitable<Result<void>> test_console(state::AppState app, std::uint32_t console_id);

}  // namespace veradazud_server::models::console_power

namespace veradazud_server::models::console_power {

// The inputs of the console's LG TV as (id, label) in the TV's order; an
// empty list for any other display, without traffic.
boost::asio::awaitable<Result<std::vector<std::pair<std::string, std::string>>>> display_inputs(
    state::AppState app, std::uint32_t console_id);
// Stores the input a wake selects on the display link (none keeps the
// stored one), then sweeps.
boost::asio::awaitable<Result<void>> set_display_input(state::AppState app, std::uint32_t console_id,
                                                       std::optional<std::string> input_id);

}  // namespace veradazud_server::models::console_power

namespace veradazud_server::models::console_power {

// Empties the process-wide maps beside the live state (the automatic
// standby times and the Samsung lockouts); tests only.
void forget_auto_standbys_for_tests();
void forget_samsung_lockouts_for_tests();

}  // namespace veradazud_server::models::console_power
