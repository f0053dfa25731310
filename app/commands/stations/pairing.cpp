// UI commands of pairing new client PCs: the pairing wizard's state, the
// six-digit pairing session (LAN responder and cloud copy), the stations
// that announce themselves on the LAN and their approval, the LAN scan with
// its summary and device names, and the server's self-check of its ports.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <ctime>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "build_info.hpp"
#include "commands/reports/scope.hpp"
#include "commands/action_log.hpp"
#include "commands/staff/admin_recovery.hpp"
#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_console_net/inventory.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/consoles/device_name_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/admin_reset/responder.hpp"
#include "veradazud_server/models/device_finder.hpp"
#include "veradazud_server/models/network_check.hpp"
#include "veradazud_server/models/pairing/pairing.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace pairing = veradazud_server::models::pairing;
namespace cloud = veradazud_server::models::pairing_cloud;
namespace ar = veradazud_server::models::admin_reset;
namespace finder = veradazud_server::models::device_finder;
namespace inv = veradazud_console_net::inventory;
namespace check = veradazud_server::models::network_check;
namespace app_settings = veradazud_db::app_settings;
namespace clients = veradazud_db::clients::queries;
namespace names = veradazud_db::consoles::device_name_queries;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;

constexpr char WIZARD_DISMISSED[] = "pairing.wizard_dismissed";
constexpr char WIZARD_SEEN_VERSION[] = "pairing.wizard_seen_version";
constexpr char WIZARD_LAST_SHOWN_DAY[] = "pairing.wizard_last_shown_day";
constexpr char STATION_GONE[] = "wizardStationGone";
constexpr char ALREADY_DECIDED[] = "wizardAlreadyDecided";
constexpr char CREDENTIALS_UNAVAILABLE[] = "adminRecoveryCredentialsUnavailable";
constexpr char LOG_TOPIC[] = "veradazud_server::commands::pairing";
constexpr std::uint64_t AUTH_PAIR_VIEW = 0x1;
constexpr std::uint64_t AUTH_PAIR_CLIENTS = 0x10000;
constexpr std::uint64_t CONSOLE_VIEW = 0x1;
constexpr std::uint64_t CONSOLE_CHANGE = 0x8;
constexpr std::int64_t APPROVAL_STALL_SECS = 30;

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

asio::any_io_executor blocking_pool() { return runtime_a().blocking().get_executor(); }

// The open setup window, a signed-in administrator, or a cashier whose role
// grants both auth bits 0x1 and 0x10000.
asio::awaitable<Result<void>> require_pairing_authority(AppState const& state) {
  if (pairing::setup_window_open()) co_return Result<void>{};
  auto admin = require_admin(state);
  auto is_admin = co_await std::move(admin);
  if (is_admin) co_return Result<void>{};
  auto view = require_cashier_access(state, PermissionArea::Auth, AUTH_PAIR_VIEW);
  auto v = co_await std::move(view);
  if (!v) co_return Result<void>{in_error, v.error()};
  auto pair = require_cashier_access(state, PermissionArea::Auth, AUTH_PAIR_CLIENTS);
  auto p = co_await std::move(pair);
  if (!p) co_return Result<void>{in_error, p.error()};
  co_return Result<void>{};
}

// ---- wizard state --------------------------------------------------------

asio::awaitable<Result<Json>> pairing_wizard_should_show(Ctx&, std::shared_ptr<AppState> state) {
  auto authority = require_pairing_authority(*state);
  bool const granted = static_cast<bool>(co_await std::move(authority));
  auto conn = state->db->get_conn();
  auto const count = clients::count_clients(*conn);
  bool const has_clients = count && *count > 0;
  auto const decision = [&](bool show, bool first) {
    nlohmann::ordered_json j;
    j["show"] = show;
    j["firstRunOfVersion"] = first;
    j["hasClients"] = has_clients;
    return ok(j);
  };
  if (!granted) co_return decision(false, false);
  auto const dismissed = app_settings::get_bool(*conn, WIZARD_DISMISSED);
  if (dismissed && *dismissed) co_return decision(false, false);
  auto const seen = app_settings::get(*conn, WIZARD_SEEN_VERSION);
  if (!seen || !*seen || **seen != build_info::VERSION) co_return decision(true, true);
  if (has_clients) co_return decision(false, false);
  auto const day = app_settings::get(*conn, WIZARD_LAST_SHOWN_DAY);
  std::string const last = day && *day ? **day : std::string();
  co_return decision(last != today_local(), false);
}

asio::awaitable<Result<Json>> pairing_wizard_mark_shown(Ctx&, std::shared_ptr<AppState> state) {
  auto authority = require_pairing_authority(*state);
  auto granted = co_await std::move(authority);
  if (!granted) co_return fail(granted.error());
  auto conn = state->db->get_conn();
  if (auto w = app_settings::set(*conn, WIZARD_SEEN_VERSION, build_info::VERSION); !w) co_return fail(w.error().message);
  if (auto w = app_settings::set(*conn, WIZARD_LAST_SHOWN_DAY, today_local()); !w) co_return fail(w.error().message);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> set_dismissed(AppState const& state, bool dismissed) {
  auto authority = require_pairing_authority(state);
  auto granted = co_await std::move(authority);
  if (!granted) co_return fail(granted.error());
  auto conn = state.db->get_conn();
  if (auto w = app_settings::set_bool(*conn, WIZARD_DISMISSED, dismissed); !w) co_return fail(w.error().message);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> pairing_wizard_dismiss_forever(Ctx&, std::shared_ptr<AppState> state) {
  auto run = set_dismissed(*state, true);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> set_pairing_wizard_reminder(Ctx&, std::shared_ptr<AppState> state, bool enabled) {
  auto run = set_dismissed(*state, !enabled);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> pairing_wizard_reminder_enabled(Ctx&, std::shared_ptr<AppState> state) {
  auto authority = require_pairing_authority(*state);
  auto granted = co_await std::move(authority);
  if (!granted) co_return fail(granted.error());
  auto conn = state->db->get_conn();
  auto const dismissed = app_settings::get_bool(*conn, WIZARD_DISMISSED);
  if (!dismissed) co_return fail(dismissed.error().message);
  co_return ok(!*dismissed);
}

// ---- pairing session -------------------------------------------------------

// Starts and stops run one after the other, across their cloud calls.
veradazud_server::sync::AsyncMutex<bool>& pairing_lifecycle() {
  static auto& m = *new veradazud_server::sync::AsyncMutex<bool>(false);
  return m;
}

asio::awaitable<Result<Json>> pairing_start(Ctx&, std::shared_ptr<AppState> state) {
  auto authority = require_pairing_authority(*state);
  auto granted = co_await std::move(authority);
  if (!granted) co_return fail(granted.error());
  auto& svc = pairing::service();
  auto held = pairing_lifecycle().lock();
  auto guard = co_await std::move(held);
  auto before = svc.active_code();
  auto const previous = co_await std::move(before);
  auto first = svc.start();
  co_await std::move(first);
  auto outcome = cloud::PublishOutcome::NotPublished;
  for (int attempt = 0; attempt < cloud::MAX_PUBLISH_ATTEMPTS; ++attempt) {
    auto live = svc.active_code();
    auto const code = co_await std::move(live);
    auto payload_job = [&svc] { return svc.cloud_payload(); };
    auto payload = co_await veradazud_server::sync::run_blocking(blocking_pool(), std::move(payload_job));
    if (!code || !payload) {
      outcome = cloud::PublishOutcome::NotPublished;
      break;
    }
    auto publish = cloud::publish(*state->db, blocking_pool(), *code, std::move(*payload), cloud::TTL_SECONDS);
    outcome = co_await std::move(publish);
    if (outcome != cloud::PublishOutcome::Collision) break;
    if (attempt + 1 >= cloud::MAX_PUBLISH_ATTEMPTS) break;
    vzlog::info(LOG_TOPIC, "pairing: cloud publish collided, minting a new local code", {{"attempt", attempt + 1}});
    auto again = svc.start();
    co_await std::move(again);
  }
  svc.cloud_published = outcome == cloud::PublishOutcome::Published;
  if (previous) {
    auto old = cloud::withdraw(*state->db, blocking_pool(), *previous);
    co_await std::move(old);
  }
  auto info = svc.setup_info();
  auto const out = co_await std::move(info);
  co_return ok(out);
}

asio::awaitable<Result<Json>> pairing_status(Ctx&, std::shared_ptr<AppState> state) {
  auto authority = require_pairing_authority(*state);
  auto granted = co_await std::move(authority);
  if (!granted) co_return fail(granted.error());
  auto info = pairing::service().setup_info();
  auto const out = co_await std::move(info);
  co_return ok(out);
}

asio::awaitable<Result<Json>> pairing_stop(Ctx&, std::shared_ptr<AppState> state) {
  auto authority = require_pairing_authority(*state);
  auto granted = co_await std::move(authority);
  if (!granted) co_return fail(granted.error());
  auto& svc = pairing::service();
  auto held = pairing_lifecycle().lock();
  auto guard = co_await std::move(held);
  auto live = svc.active_code();
  auto const code = co_await std::move(live);
  if (code) {
    auto old = cloud::withdraw(*state->db, blocking_pool(), *code);
    co_await std::move(old);
  }
  svc.cloud_published = false;
  auto stop = svc.stop();
  co_await std::move(stop);
  co_return ok(Json());
}

// ---- discovered clients ------------------------------------------------------

asio::awaitable<Result<Json>> list_discovered_clients(Ctx&, std::shared_ptr<AppState> state) {
  auto check_access = require_admin_write_access(*state);
  auto ctx = co_await std::move(check_access);
  if (!ctx) co_return fail(ctx.error());
  auto& responder = ar::responder();
  auto const stations = responder.list_discovered();
  if (stations.empty()) co_return ok(Json::array());
  std::map<std::string, std::string> names_by_mac;
  {
    auto conn = state->db->get_conn();
    auto rows = clients::get_clients(*conn);
    if (!rows) co_return fail(rows.error());
    for (auto const& r : *rows) names_by_mac.emplace(veradazud_types::text::ascii_lower(r.mac), r.display_name);
  }
  std::vector<std::pair<std::string, veradazud_server::models::server::ClientHandle>> registry;
  {
    auto server = co_await state->server->lock();
    registry = server->client_list();
  }
  std::set<std::string> connected;
  for (auto const& [mac, record] : registry) {
    auto held = record->lock();
    auto client = co_await std::move(held);
    if (client->connection) connected.insert(veradazud_types::text::ascii_lower(mac));
  }
  std::int64_t const now = std::time(nullptr);
  auto const sent = responder.approval_sent_at();
  auto const lan = ar::server_lan_ipv4();
  std::string lan_text;
  for (auto const& a : lan) lan_text += (lan_text.empty() ? "" : ", ") + a.to_string();
  Json out = Json::array();
  for (auto const& [mac, st] : stations) {
    auto const lower = veradazud_types::text::ascii_lower(mac);
    bool const is_connected = connected.contains(lower);
    auto const at = sent.find(lower);
    std::optional<std::int64_t> approval = at == sent.end() ? std::nullopt : std::optional<std::int64_t>(at->second);
    nlohmann::ordered_json j;
    j["mac"] = mac;
    j["hostname"] = veradazud_types::text::trim(st.hostname).empty() ? mac : st.hostname;
    j["app_version"] = st.app_version;
    j["ip"] = st.address.address().to_string();
    j["has_config"] = st.has_config;
    j["first_seen_at"] = st.first_seen_at;
    auto const name = names_by_mac.find(lower);
    j["registered_display_name"] = name == names_by_mac.end() ? nlohmann::ordered_json() : nlohmann::ordered_json(name->second);
    j["connected"] = is_connected;
    j["approval_sent_at"] = approval ? nlohmann::ordered_json(*approval) : nlohmann::ordered_json();
    j["approval_stalled"] = approval && !is_connected && now > *approval && now - *approval >= APPROVAL_STALL_SECS;
    j["other_subnet_server_ip"] = ar::on_server_subnet(st.address.address()) ? nlohmann::ordered_json()
                                                                              : nlohmann::ordered_json(lan_text);
    out.push_back(j);
  }
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> connect_discovered_client(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check_access = require_admin_write_access(*state);
  auto ctx = co_await std::move(check_access);
  if (!ctx) co_return fail(ctx.error());
  auto& responder = ar::responder();
  std::optional<ar::DiscoveredStation> station;
  for (auto& [key, st] : responder.list_discovered())
    if (key == mac) station = std::move(st);
  if (!station) co_return fail(STATION_GONE);
  auto const payload = build_admin_recovery_payload();
  if (!payload) co_return fail(CREDENTIALS_UNAVAILABLE);
  auto sealed = veradazud_types::network::admin_reset::encrypt_approved_ack(station->request, *payload,
                                                                           &ar::signing_key());
  if (!sealed) co_return fail(CREDENTIALS_UNAVAILABLE);
  auto const source = station->address.address();
  if (!responder.record_approval(mac, station->request, source, *sealed)) {
    if (!responder.clear_stale_approval(mac) || !responder.record_approval(mac, station->request, source, *sealed))
      co_return fail(ALREADY_DECIDED);
  }
  responder.forget_discovered(mac);
  auto const host = veradazud_types::text::trim(station->hostname);
  std::string const message = "transport=lan;source=" + source.to_string() +
                              ";hasConfig=" + (station->has_config ? "true" : "false");
  auto line = log_action(*state, "cashier", "connectionWizardConnected", host.empty() ? mac : std::string(host),
                         std::nullopt, message, std::nullopt, std::nullopt);
  co_await std::move(line);
  co_return ok(Json());
}

// ---- LAN scan ----------------------------------------------------------------

asio::awaitable<Result<Json>> scan_network_devices(Ctx&, std::shared_ptr<AppState> state) {
  auto check_access = require_cashier_access(*state, PermissionArea::Console, CONSOLE_VIEW);
  auto ctx = co_await std::move(check_access);
  if (!ctx) co_return fail(ctx.error());
  auto known_job = [db = state->db] { return finder::load_known(*db); };
  auto known = co_await veradazud_server::sync::run_blocking(blocking_pool(), std::move(known_job));
  if (!known) co_return fail(known.error());
  finder::emit_progress(state->ui, finder::ScanPhase::Consoles, 0, std::nullopt);
  std::int64_t const started = std::time(nullptr);
  auto discover = inv::discover(blocking_pool(), started);
  auto inventory = co_await std::move(discover);
  finder::emit_progress(state->ui, finder::ScanPhase::Displays, static_cast<std::uint32_t>(inventory.size()),
                        std::nullopt);
  auto survey = inv::fingerprint_all(inventory);
  co_await std::move(survey);
  finder::emit_progress(state->ui, finder::ScanPhase::Computers, static_cast<std::uint32_t>(inventory.size()),
                        std::nullopt);
  std::vector<finder::DiscoveredNetworkDevice> devices;
  devices.reserve(inventory.size());
  for (auto const& d : inventory) devices.push_back(finder::describe(*known, d));
  finder::sort_for_window(devices);
  finder::emit_progress(state->ui, finder::ScanPhase::Done, static_cast<std::uint32_t>(devices.size()),
                        static_cast<std::int64_t>(std::time(nullptr)));
  Json out = Json::array();
  for (auto const& d : devices) out.push_back(finder::device_json(d));
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> get_network_scan_summary(Ctx&, std::shared_ptr<AppState> state,
                                                       std::vector<finder::DiscoveredNetworkDevice> list) {
  auto check_access = require_cashier_access(*state, PermissionArea::Console, CONSOLE_VIEW);
  auto ctx = co_await std::move(check_access);
  if (!ctx) co_return fail(ctx.error());
  auto counts_job = [db = state->db] { return finder::record_counts(*db); };
  auto const [consoles, computers] = co_await veradazud_server::sync::run_blocking(blocking_pool(), std::move(counts_job));
  using K = finder::NetworkDeviceKind;
  using R = finder::DeviceRecognition;
  std::uint32_t awaiting = 0, consoles_paired = 0, displays_paired = 0, computers_recognized = 0, guests = 0,
                unidentified = 0;
  for (auto const& d : list) {
    if (d.recognition == R::Connectable) ++awaiting;
    if ((d.kind == K::PlayStation || d.kind == K::Xbox) && d.recognition == R::Recognized) ++consoles_paired;
    if (d.kind == K::Television && d.recognition == R::Recognized) ++displays_paired;
    if (d.kind == K::Computer) ++computers_recognized;
    if (d.kind == K::GuestDevice) ++guests;
    if (d.kind == K::Unidentified) ++unidentified;
  }
  nlohmann::ordered_json j;
  j["awaiting_setup"] = awaiting;
  j["consoles_paired"] = consoles_paired;
  j["consoles_total"] = consoles;
  j["displays_paired"] = displays_paired;
  j["displays_expected"] = consoles;
  j["computers_recognized"] = computers_recognized;
  j["computers_total"] = computers;
  j["guest_devices"] = guests;
  j["unidentified"] = unidentified;
  co_return ok(j);
}

asio::awaitable<Result<Json>> get_network_device_names(Ctx&, std::shared_ptr<AppState> state) {
  auto check_access = require_cashier_access(*state, PermissionArea::Console, CONSOLE_VIEW);
  auto ctx = co_await std::move(check_access);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  auto rows = names::get_network_device_names(*conn);
  if (!rows) co_return fail(rows.error());
  Json out = Json::array();
  for (auto const& [key, name] : *rows) out.push_back(Json::array({key, name}));
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> set_network_device_name(Ctx&, std::shared_ptr<AppState> state, std::string device_key,
                                                      std::string name) {
  auto check_access = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_CHANGE);
  auto ctx = co_await std::move(check_access);
  if (!ctx) co_return fail(ctx.error());
  auto conn = state->db->get_conn();
  if (auto w = names::set_network_device_name(*conn, device_key, name); !w) co_return fail(w.error());
  co_return ok(Json());
}

// ---- self-check ----------------------------------------------------------------

asio::awaitable<Result<Json>> network_check_run(Ctx&) {
  auto run = check::run_check();
  auto const report = co_await std::move(run);
  co_return ok(check::report_json(report));
}

Result<Json> network_check_fix_firewall(Ctx&) { return ok(check::firewall_fix_result()); }

}  // namespace

std::span<CommandRow const> pairing_commands() {
  static CommandRow const ROWS[] = {
      async_row<pairing_wizard_should_show>("pairing_wizard_should_show", STATE),
      async_row<pairing_wizard_mark_shown>("pairing_wizard_mark_shown", STATE),
      async_row<pairing_wizard_dismiss_forever>("pairing_wizard_dismiss_forever", STATE),
      async_row<pairing_wizard_reminder_enabled>("pairing_wizard_reminder_enabled", STATE),
      async_row<set_pairing_wizard_reminder>("set_pairing_wizard_reminder", STATE, arg<bool>("enabled")),
      async_row<pairing_start>("pairing_start", STATE),
      async_row<pairing_status>("pairing_status", STATE),
      async_row<pairing_stop>("pairing_stop", STATE),
      async_row<list_discovered_clients>("list_discovered_clients", STATE),
      async_row<connect_discovered_client>("connect_discovered_client", STATE, arg<std::string>("mac")),
      async_row<scan_network_devices>("scan_network_devices", STATE),
      async_row<get_network_scan_summary>("get_network_scan_summary", STATE, arg<std::vector<finder::DiscoveredNetworkDevice>>("devices")),
      async_row<get_network_device_names>("get_network_device_names", STATE),
      async_row<set_network_device_name>("set_network_device_name", STATE, arg<std::string>("deviceKey"),
                                         arg<std::string>("name")),
      async_row<network_check_run>("network_check_run"),
      sync_row<network_check_fix_firewall>("network_check_fix_firewall"),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
