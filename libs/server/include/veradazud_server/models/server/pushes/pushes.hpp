#pragma once
// What the server sends to stations on its own: one command to many
// stations, the client menu, the client tasks, the security, restriction,
// access-log and web-filter policies, and the scheduled shutdown's firing.
//
// Every operation takes the shared server handle; a caller holds neither the
// server lock, nor a station's lock, nor the live settings while it awaits
// one. Sends to many stations run at most 32 round trips of one call at once;
// one station's failure never stops the others.
//
// Include from .cpp files (Asio).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/pushes/scheduled_shutdown.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"
#include "veradazud_types/types/client_tasks/tasks.hpp"

namespace veradazud_server::models::server {

// Round trips of one call that may be in flight at once.
inline constexpr std::size_t PUSH_CONCURRENCY = 32;

// ---- fan-out ----
using StationOutcome = std::pair<std::string, Result<ServerResponse>>;
// One command to every listed station (as written, duplicates included);
// one pair per station in list order, the caller's MAC text unchanged. A
// station whose task failed abnormally is left out. The round trips run to
// their end even when the caller stops waiting.
boost::asio::awaitable<std::vector<StationOutcome>> send_command_many(ServerHandle server,
                                                                      std::vector<std::string> macs, Command cmd);

// ---- client menu ----
// The menu stations receive, before any age gate: the catalogue of the
// database with the look of the live settings, the tray flag of the client
// tasks and the idle-screen items. An error only when the catalogue cannot be
// read; without application state, nothing.
boost::asio::awaitable<Result<std::optional<veradazud_types::types::client_menu::ClientMenuData>>> build_client_menu(
    ServerHandle server);
// The menu to every connected station, narrowed per station by its
// occupant's age gate; answers the number of stations that failed.
boost::asio::awaitable<Result<std::size_t>> push_client_menu_to_connected_clients(ServerHandle server);

// ---- client tasks ----
inline constexpr std::size_t CLIENT_TASK_SCRIPT_LIMIT = 20971520;
// Wire records of the stored tasks in order, without the cashier-alert tasks
// (they act on the server); a script task carries its script file when it can
// be read and is at most 20 MiB.
boost::asio::awaitable<std::vector<veradazud_types::types::client_tasks::ClientTaskWire>> build_client_tasks_bundle(
    std::vector<veradazud_types::types::client_tasks::ClientTask> tasks);
// The tasks a station of that version can decode (idle triggers need 5.2.7,
// the until-input trigger 5.2.10).
std::vector<veradazud_types::types::client_tasks::ClientTaskWire> strip_idle_tasks_for(
    std::string_view version, std::vector<veradazud_types::types::client_tasks::ClientTaskWire> const& tasks);
// The enabled tasks to every connected station that supports them, each in
// the form its version decodes; also sets the idle alert threshold.
boost::asio::awaitable<void> push_client_tasks_to_connected_clients(ServerHandle server);
// Makes every connected station that can decode it run the task now.
boost::asio::awaitable<void> push_run_task_now(ServerHandle server, std::string task_id);

// ---- policies ----
// The pause after a failed attempt n of a confirmed push is n times this.
inline constexpr std::chrono::milliseconds CONFIRMED_PUSH_PAUSE{250};
inline constexpr int CONFIRMED_PUSH_ATTEMPTS = 3;

boost::asio::awaitable<Result<void>> push_security_config_to_single_client(ServerHandle server, std::string mac);
boost::asio::awaitable<Result<void>> push_security_config_to_connected_clients(ServerHandle server);
boost::asio::awaitable<Result<void>> push_client_restrictions_to_single_client(ServerHandle server, std::string mac);
boost::asio::awaitable<Result<void>> push_client_restrictions_to_connected_clients(ServerHandle server);
// Sent once, never fails; problems are printed.
boost::asio::awaitable<void> push_access_log_config_to_single_client(ServerHandle server, std::string mac);
boost::asio::awaitable<void> push_access_log_config_to_connected_clients(ServerHandle server);
boost::asio::awaitable<Result<void>> push_web_filter_to_single_client(ServerHandle server, std::string mac);
// "{mac}: {error}" for every station whose push failed.
boost::asio::awaitable<std::vector<std::string>> push_web_filter_to_connected_clients(ServerHandle server);
// Detached sends of the list-access text to the stations whose policy needs lists.
boost::asio::awaitable<void> push_web_filter_list_access(ServerHandle server, std::string text);
// Connected stations whose version supports the web filter.
boost::asio::awaitable<std::vector<std::string>> web_filter_capable_macs(ServerHandle server);
// The latest list-access text of the network gateway (none until published).
std::optional<std::string> web_filter_list_access_text();
void publish_web_filter_list_access_text(std::optional<std::string> text);

// ---- communication ----
// The client options of the live communication section to every connected
// station whose version supports them, all at once.
boost::asio::awaitable<void> push_communication_config(ServerHandle server);

// ---- scheduled shutdown ----
// Fires the pending schedule once its moment has come: takes it out, shuts
// the selected stations down and writes "scheduledShutdownFired" with the
// number of stations selected.
boost::asio::awaitable<void> check_scheduled_shutdown(ServerHandle server);
// AllConnected: every station not Offline; IdleOnly: the Idle ones.
boost::asio::awaitable<std::vector<std::string>> collect_shutdown_targets(ServerHandle server, ShutdownTarget target);

}  // namespace veradazud_server::models::server
