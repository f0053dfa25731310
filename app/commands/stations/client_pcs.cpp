// UI commands that look after the client PCs themselves: the directory's
// rename and delete, the hand-written hardware records, closing the client
// program and waking switched-off PCs, and the read-only views of the
// tamper events and blocked program starts the stations reported.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <cstdio>
#include <set>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "commands/log_scope.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cheat_detection/tamper_events.hpp"
#include "veradazud_db/client_restrictions/queries.hpp"
#include "veradazud_db/clients/hardware.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace clients = veradazud_db::clients::queries;
namespace hardware = veradazud_db::clients::hardware;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace vtext = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::types::general::ClientHardware;

// Tag passed as the first argument to the log calls here, so the warnings from delete_client and
// wakeup_clients share one source name.
constexpr std::string_view LOG = "client_pcs";
// The AUTH_ values are single bits of the mask checked together with PermissionArea::Auth.
// LOG_TAB_SECURITY goes to require_log_tab instead, so its 0x200 must not be mixed with the AUTH_
// bits.
constexpr std::uint64_t AUTH_MANAGE_CLIENTS = 0x1000;  // rename, delete, hardware records
constexpr std::uint64_t AUTH_CLOSE_CLIENT = 0x2000;
constexpr std::uint64_t AUTH_POWER = 0x20;
constexpr std::uint64_t LOG_TAB_SECURITY = 0x200;
constexpr std::size_t DISPLAY_NAME_MAX_CHARS = 255;
// Applies when the caller leaves out the limit; a limit that is given goes to the query as it
// came.
constexpr std::int64_t TAMPER_DEFAULT_LIMIT = 500;

// These texts are the error values the commands answer with, so changing one changes what the
// caller has to match. The two success texts at the end are the answers of close_client and
// wakeup_clients.
constexpr char MAC_ADDRESS_REQUIRED[] = "macAddressRequired";
constexpr char CLIENT_ONLINE_CANNOT_DELETE[] = "clientOnlineCannotDelete";
constexpr char CLIENT_HAS_OPEN_SESSION[] = "clientHasOpenSession";
constexpr char WAKEUP_NO_CLIENTS[] = "wakeup_no_clients";
constexpr char WAKEUP_PARTIAL_FAILURE[] = "wakeupPartialFailure";
constexpr char CLIENT_NOT_FOUND_FOR_WAKE[] = "client_not_found";
constexpr char CLOSE_CLIENT_SUCCESS[] = "close_client success!";
constexpr char WAKEUP_CLIENTS_SUCCESS[] = "wakeup_clients success!";

// Takes the text by value so that both the constants above and the error of another result can be
// passed. The in_error tag picks the failure side of Result.
Result<Json> refused(std::string e) { return {in_error, std::move(e)}; }

// ---- directory ----

// A station counts as online while it has a link, or while its status is
// anything but Offline or Busy (a Busy station without a link is waiting
// for a login that may never come).
asio::awaitable<bool> station_online(srv::ServerHandle const& server, std::string const& mac) {
  // Lock order is server first, then station, and the server lock stays held while the station's
  // is awaited. Code that took the two the other way round could deadlock with this.
  auto g = co_await server->lock();
  auto found = g->get_client(mac);
  if (!found) co_return false;
  auto r = co_await (*found)->lock();
  // The link is tested first and settles the matter on its own: Busy with a link is online, Busy
  // without a link is not, and any status other than Offline or Busy is online even without a
  // link.
  co_return r->connection != nullptr ||
      (r->status != cs::ClientStatus::Offline && r->status != cs::ClientStatus::Busy);
}

// Works from checks to changes: permission, MAC, online state and open session are looked at
// before anything is removed. Then the runtime session goes (only with force), then the directory
// row, then the live station. Force overrides the open session check but not the online check.
asio::awaitable<Result<Json>> delete_client(Ctx&, std::shared_ptr<AppState> state, std::string mac_arg,
                                            std::optional<bool> force_arg) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_MANAGE_CLIENTS);
  if (!access) co_return refused(access.error());
  std::string const mac(vtext::trim(mac_arg));
  if (mac.empty()) co_return refused(MAC_ADDRESS_REQUIRED);
  // A missing force counts as false, so a caller has to ask for the loss of an open session
  // explicitly.
  bool const force = force_arg.value_or(false);
  if (state->server) {
    // station_online takes references to state->server and mac. Both live in this coroutine's
    // frame, which stays alive across the await.
    auto online = station_online(state->server, mac);
    if (co_await std::move(online)) co_return refused(CLIENT_ONLINE_CANNOT_DELETE);
  }
  {
    // The block ends the life of conn before the next step asks for a connection of its own.
    auto conn = state->db->get_conn();
    auto open = veradazud_db::session_pricing::queries::mac_has_runtime_session(*conn, mac);
    // Two different tests: !open means the query failed, *open means it worked and found a
    // session.
    if (!open) co_return refused(open.error());
    if (*open && !force) co_return refused(CLIENT_HAS_OPEN_SESSION);
  }
  // Asks again instead of relying on the earlier answer, so the session is deleted and the warning
  // logged only if one is there at this moment. With force set and no session, this step changes
  // nothing.
  if (force) {
    auto conn = state->db->get_conn();
    auto open = veradazud_db::session_pricing::queries::mac_has_runtime_session(*conn, mac);
    if (!open) co_return refused(open.error());
    if (*open) {
      auto del = veradazud_db::session_pricing::queries::delete_runtime_session(*conn, mac);
      if (!del) co_return refused(del.error());
      vzlog::warn(LOG, "client deleted with an open session (cashier confirmed)", {{"mac", mac}});
    }
  }
  {
    auto conn = state->db->get_conn();
    auto deleted = clients::delete_client(*conn, mac);
    if (!deleted) co_return refused(deleted.error());
    // The query worked but matched no row. The command stops here, and the live station list is
    // left as it was.
    if (!*deleted) co_return refused(clients::CLIENT_NOT_FOUND);
  }
  // The live side follows only after the directory row is gone, so a database error leaves the
  // running station in place. Without a server there is no live side to tidy.
  if (state->server) {
    std::optional<srv::ClientHandle> removed;
    {
      // The server lock covers just the removal. The handle is kept in removed, so the station's
      // own lock can be awaited afterwards without holding up the whole server.
      auto g = co_await state->server->lock();
      removed = g->remove_client(mac);
    }
    // The usage timer sees its stop flag at its next tick and ends.
    if (removed) {
      auto r = co_await (*removed)->lock();
      // Exchange empties the field while reading it, so the flag is raised once at most, and a
      // station without a timer (null) is skipped. The flag has to be raised before the task
      // handle is dropped, as it is what tells the timer to end.
      if (auto stop = std::exchange(r->timer_stop, nullptr)) stop->store(true);
      r->timer_task.reset();
    }
  }
  co_return ok(Json(true));
}

// Removes only the hardware record. The directory row, the session and the live station are not
// touched, so no online check is made.
asio::awaitable<Result<Json>> delete_client_hardware(Ctx&, std::shared_ptr<AppState> state, std::string mac_arg) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_MANAGE_CLIENTS);
  if (!access) co_return refused(access.error());
  std::string const mac(vtext::trim(mac_arg));
  if (mac.empty()) co_return refused(MAC_ADDRESS_REQUIRED);
  auto conn = state->db->get_conn();
  co_return answer(hardware::delete_client_hardware(*conn, mac));
}

// Stores the record under SOURCE_MANUAL, which marks it as entered by hand rather than by another
// source. The record is passed on as decoded, with no changes made here.
asio::awaitable<Result<Json>> save_client_hardware(Ctx&, std::shared_ptr<AppState> state, ClientHardware hw) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_MANAGE_CLIENTS);
  if (!access) co_return refused(access.error());
  auto conn = state->db->get_conn();
  co_return answer(hardware::upsert_client_hardware(*conn, hw, hardware::SOURCE_MANUAL));
}

// The database is written first and returns the directory entry. That entry then feeds the live
// station and the answer, so all of them carry the stored values rather than the typed ones.
asio::awaitable<Result<Json>> update_client_display_name(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                         std::string display_name) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_MANAGE_CLIENTS);
  if (!access) co_return refused(access.error());
  // Cuts an overlong name to the limit instead of refusing it.
  auto const name = hardware::clamp(display_name, DISPLAY_NAME_MAX_CHARS);
  // Declared outside the block so that it outlives the connection, which is gone before the awaits
  // on the locks below.
  veradazud_types::types::general::ClientDirectoryEntry entry;
  {
    auto conn = state->db->get_conn();
    auto renamed = clients::update_client_display_name(*conn, mac, name);
    if (!renamed) co_return refused(renamed.error());
    entry = std::move(*renamed);
  }
  if (state->server) {
    std::optional<srv::ClientHandle> found;
    {
      auto g = co_await state->server->lock();
      found = g->get_client(mac);
    }
    // A station may be in the directory without a live entry; then only the stored name changes.
    // When it is live, the fields are set under the station's lock, after the server lock has been
    // released.
    if (found) {
      auto r = co_await (*found)->lock();
      r->set_display_name(entry.display_name);
      r->set_hostname(entry.hostname);
      r->set_ip(entry.ip);
    }
    // Runs whether or not a live station was found, and with neither lock held, because both
    // guards ended with their blocks.
    auto tile = srv::client_callback(state->server, mac);
    co_await std::move(tile);
  }
  co_return answer(Result<veradazud_types::types::general::ClientDirectoryEntry>(std::move(entry)));
}

// ---- closing and waking ----

asio::awaitable<Result<Json>> close_client(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_CLOSE_CLIENT);
  if (!access) co_return refused(access.error());
  // Sends the command and waits for the outcome. An error text containing "client_disconnected"
  // still ends in success, while any other error, say "no answer", comes back as "close_client
  // error: no answer".
  auto send = srv::send_command(state->server, mac, srv::Command{cs::command::CloseClient{}});
  auto reply = co_await std::move(send);
  // Any reply means the station heard it (a station that is not connected
  // is answered by the server itself), and a station that drops its link
  // before answering is closing.
  if (reply || reply.error().find("client_disconnected") != std::string::npos) {
    co_return ok(Json(CLOSE_CLIENT_SUCCESS));
  }
  co_return refused("close_client error: " + reply.error());
}

// Trimmed, ASCII letters lowered: how a typed MAC is matched to the directory.
std::string wake_key(std::string_view mac) { return vtext::ascii_lower(vtext::trim(mac)); }

// Tries every MAC in the list and does not stop at the first failure. The answer is all or
// nothing: with three MACs of which one is unknown, two packets may go out, yet the command
// answers wakeupPartialFailure and the details go to the log.
asio::awaitable<Result<Json>> wakeup_clients(Ctx&, std::shared_ptr<AppState> state, std::vector<std::string> macs) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Auth, AUTH_POWER);
  if (!access) co_return refused(access.error());
  if (macs.empty()) co_return refused(WAKEUP_NO_CLIENTS);
  std::set<std::string> known;
  {
    // The directory is read once into a set of normalized keys, and the connection is released
    // before any packet is sent.
    auto conn = state->db->get_conn();
    auto listed = clients::get_clients(*conn);
    if (!listed) co_return refused(listed.error());
    for (auto const& e : *listed) known.insert(wake_key(e.mac));
  }
  std::vector<std::string> failures;
  std::size_t sent = 0;
  for (auto const& mac : macs) {
    // Both sides go through wake_key, so " AA:BB:CC:00:11:22 " matches "aa:bb:cc:00:11:22".
    // Separators are not unified: a MAC typed with dashes does not match one stored with colons.
    // No packet is sent for a MAC that is not in the directory.
    if (!known.contains(wake_key(mac))) {
      failures.push_back(mac + ": " + CLIENT_NOT_FOUND_FOR_WAKE);
      continue;
    }
    if (auto r = srv::send_wol_packet_to(mac); r) {
      // Counts packets that went out without an error. Wake-on-LAN has no reply, so this does not
      // say that the PC woke up.
      ++sent;
    } else {
      std::fprintf(stderr, "wakeup_client failed for %s: %s\n", mac.c_str(), r.error().c_str());
      failures.push_back(mac + ": " + r.error());
    }
  }
  if (failures.empty()) co_return ok(Json(WAKEUP_CLIENTS_SUCCESS));
  std::string joined;
  // Puts the separator before each entry except the first, giving for example "mac1: reason, mac2:
  // reason".
  for (auto const& f : failures) joined += (joined.empty() ? "" : ", ") + f;
  vzlog::warn(LOG, "wakeup_clients partial failure", {{"sent", sent}, {"failures", joined}});
  co_return refused(WAKEUP_PARTIAL_FAILURE);
}

// ---- security views ----

asio::awaitable<Result<Json>> list_tamper_events(Ctx&, std::shared_ptr<AppState> state,
                                                 std::optional<std::int64_t> limit) {
  auto access = co_await require_log_tab(*state, LOG_TAB_SECURITY);
  if (!access) co_return refused(access.error());
  // The cashier's access decides how far back the list may reach, so the scope comes from the
  // access result and not from an argument of the command.
  auto const scope = history_scope(*access);
  if (!scope) co_return refused(scope.error());
  std::optional<std::int64_t> since, until;
  // Today fills both bounds with the local day. For other scopes they stay empty, and the query
  // gets no time limit.
  if (*scope == HistoryScope::Today) {
    auto const [from, to] = local_day_bounds();
    since = from;
    until = to;
  }
  auto conn = state->db->get_conn();
  co_return answer(veradazud_db::cheat_detection::queries::list_recent_tamper_events(
      *conn, limit.value_or(TAMPER_DEFAULT_LIMIT), since, until));
}

asio::awaitable<Result<Json>> get_blocked_app_attempts(Ctx&, std::shared_ptr<AppState> state,
                                                       std::optional<std::string> mac, std::optional<std::int64_t> from,
                                                       std::optional<std::int64_t> to,
                                                       std::optional<std::string> search, std::uint32_t limit,
                                                       std::uint32_t offset) {
  auto access = co_await require_log_tab(*state, LOG_TAB_SECURITY);
  if (!access) co_return refused(access.error());
  // The values are matched to the fields by position. from and to share a type, as do limit and
  // offset, so a swap would compile and go unnoticed.
  veradazud_db::client_restrictions::BlockedAttemptFilter f{std::move(mac), from, to, std::move(search), limit,
                                                            offset};
  auto conn = state->db->get_conn();
  co_return answer(veradazud_db::client_restrictions::queries::list_blocked_attempts(*conn, f));
}

asio::awaitable<Result<Json>> count_blocked_app_attempts(Ctx&, std::shared_ptr<AppState> state,
                                                         std::optional<std::int64_t> since) {
  auto access = co_await require_log_tab(*state, LOG_TAB_SECURITY);
  if (!access) co_return refused(access.error());
  auto conn = state->db->get_conn();
  // Without since the count starts from 0, which takes in the recorded history and not just the
  // current day.
  co_return answer(veradazud_db::client_restrictions::queries::count_blocked_attempts_since(*conn, since.value_or(0)));
}

}  // namespace

// The returned span points into ROWS, so the table has to be static. In each row the entries after
// STATE must follow the handler's parameters in order and type, with opt for the std::optional
// ones. The quoted names are the argument keys the caller sends.
std::span<CommandRow const> client_pc_commands() {
  static CommandRow const ROWS[] = {
      async_row<delete_client>("delete_client", STATE, arg<std::string>("mac"), opt<bool>("force")),
      async_row<delete_client_hardware>("delete_client_hardware", STATE, arg<std::string>("mac")),
      async_row<save_client_hardware>("save_client_hardware", STATE, arg<ClientHardware>("hardware")),
      async_row<update_client_display_name>("update_client_display_name", STATE, arg<std::string>("mac"),
                                            arg<std::string>("displayName")),
      async_row<close_client>("close_client", STATE, arg<std::string>("mac")),
      async_row<wakeup_clients>("wakeup_clients", STATE, arg<std::vector<std::string>>("macs")),
      async_row<list_tamper_events>("list_tamper_events", STATE, opt<std::int64_t>("limit")),
      async_row<get_blocked_app_attempts>("get_blocked_app_attempts", STATE, opt<std::string>("mac"),
                                          opt<std::int64_t>("from"), opt<std::int64_t>("to"),
                                          opt<std::string>("search"), arg<std::uint32_t>("limit"),
                                          arg<std::uint32_t>("offset")),
      async_row<count_blocked_app_attempts>("count_blocked_app_attempts", STATE, opt<std::int64_t>("since")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
