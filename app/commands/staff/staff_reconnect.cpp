// UI commands of station administrator reconnect requests: the owner lists
// the stations that asked for their connection key and administrator
// account, approves one (sealing the credentials for that one request) or
// rejects it, optionally blocking the station for a while.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "commands/action_log.hpp"
#include "commands/cashier_access.hpp"
#include "commands/staff/admin_recovery.hpp"
#include "commands/staff/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/admin_reset/responder.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/admin_reset.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace ar = veradazud_server::models::admin_reset;
namespace wire = veradazud_types::network::admin_reset;
namespace clients = veradazud_db::clients::queries;
namespace srv = veradazud_server::models::server;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;

constexpr char REQUEST_NOT_FOUND[] = "adminRecoveryRequestNotFound";
constexpr char REQUEST_CHANGED[] = "adminRecoveryRequestChanged";
constexpr char CREDENTIALS_UNAVAILABLE[] = "adminRecoveryCredentialsUnavailable";
constexpr char LOG_TOPIC[] = "veradazud_server::commands";

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

std::string ascii_lower(std::string_view s) { return veradazud_types::text::ascii_lower(s); }

// The directory's address trimmed, or none when empty.
std::optional<std::string> registered_ip(clients::ClientDirectoryEntry const& e) {
  auto const ip = veradazud_types::text::trim(e.ip);
  if (ip.empty()) return std::nullopt;
  return std::string(ip);
}

std::optional<boost::asio::ip::address> parse_ip(std::string const& text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

// The pending request under exactly this MAC text, unexpired. Lapsed
// requests go first (the window hears of each).
asio::awaitable<Result<ar::PendingAdminResetRequest>> live_request(AppState const& state, std::string const& mac) {
  auto& responder = ar::responder();
  co_await responder.prune_pending_requests(state.server);
  auto found = responder.pending_request(mac);
  if (!found || ar::is_pending_request_expired(*found, responder.now()))
    co_return Result<ar::PendingAdminResetRequest>{in_error, REQUEST_NOT_FOUND};
  co_return std::move(*found);
}

asio::awaitable<Result<Json>> list_admin_reset_requests(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  co_await ar::responder().prune_pending_requests(state->server);
  auto const pending = ar::responder().list_pending();
  std::map<std::string, clients::ClientDirectoryEntry> by_mac;
  {
    auto conn = state->db->get_conn();
    auto all = clients::get_clients(*conn);
    if (!all) co_return fail(all.error());
    for (auto& e : *all) by_mac.emplace(ascii_lower(e.mac), std::move(e));
  }
  std::vector<std::pair<std::int64_t, Json>> rows;
  for (auto const& [mac, p] : pending) {
    nlohmann::ordered_json j;
    j["mac"] = mac;
    j["display_name"] = p.hostname.empty() ? mac : p.hostname;
    j["requested_at"] = p.requested_at;
    auto const found = by_mac.find(ascii_lower(mac));
    std::optional<std::string> reg_ip;
    if (found != by_mac.end()) reg_ip = registered_ip(found->second);
    j["registered_display_name"] = found != by_mac.end() ? Json(found->second.display_name) : Json();
    auto const reg_addr = reg_ip ? parse_ip(*reg_ip) : std::nullopt;
    j["ip_mismatch"] = reg_addr && *reg_addr != p.source_ip;
    j["source_ip"] = p.source_ip.to_string();
    j["registered_ip"] = reg_ip ? Json(*reg_ip) : Json();
    rows.emplace_back(p.requested_at, Json::parse(j.dump()));
  }
  std::stable_sort(rows.begin(), rows.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [at, row] : rows) out.push_back(std::move(row));
  co_return ok(std::move(out));
}

// The address warnings of an approval: they never stop it.
void warn_about_address(std::string const& mac, ar::PendingAdminResetRequest const& p,
                        std::optional<clients::ClientDirectoryEntry> const& entry) {
  auto const source = p.source_ip.to_string();
  if (!entry) {
    vzlog::warn(LOG_TOPIC, "admin-reconnect: station is not in the client directory; operator approval accepted",
                {{"mac", mac}, {"source_ip", source}});
    return;
  }
  auto const reg = registered_ip(*entry);
  if (!reg) return;
  auto const addr = parse_ip(*reg);
  if (!addr) {
    vzlog::warn(LOG_TOPIC, "admin-reconnect: registered client IP is invalid; operator approval accepted",
                {{"mac", mac}, {"registered_ip", *reg}, {"source_ip", source}});
  } else if (*addr != p.source_ip) {
    vzlog::warn(LOG_TOPIC, "admin-reconnect: registered client IP changed; operator approval accepted",
                {{"mac", mac}, {"registered_ip", *reg}, {"source_ip", source}});
  }
}

asio::awaitable<Result<Json>> approve_admin_reset_request(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto request = co_await live_request(*state, mac);
  if (!request) co_return fail(request.error());
  std::optional<clients::ClientDirectoryEntry> entry;
  {
    auto conn = state->db->get_conn();
    auto found = clients::get_client_by_mac(*conn, mac);
    if (!found) co_return fail(found.error());
    entry = std::move(*found);
  }
  warn_about_address(mac, *request, entry);
  auto const payload = build_admin_recovery_payload();
  if (!payload) co_return fail(CREDENTIALS_UNAVAILABLE);
  // Sealed for this one request, signed with the server identity the
  // station pinned when it paired.
  auto sealed = wire::encrypt_approved_ack(request->request, *payload, &ar::signing_key());
  if (!sealed) co_return fail(CREDENTIALS_UNAVAILABLE);
  // The station may connect at once: its wrong-key lock-out is lifted first.
  {
    auto server = co_await state->server->lock();
    auto& lockout = server->lockout ? *server->lockout : srv::AUTH_BLOCKED();
    lockout.clear_auth_block(mac);
  }
  auto& responder = ar::responder();
  if (!responder.record_approval(mac, request->request, request->source_ip, std::move(*sealed)))
    co_return fail(REQUEST_NOT_FOUND);
  if (!responder.remove_pending_request(mac, *request)) co_return fail(REQUEST_CHANGED);
  auto line = log_action(*state, "cashier", "adminReconnectApproved", mac, std::nullopt, std::nullopt, std::nullopt,
                         ctx->cashier.id);
  co_await std::move(line);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> reject_admin_reset_request(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                         bool block) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto request = co_await live_request(*state, mac);
  if (!request) co_return fail(request.error());
  auto& responder = ar::responder();
  if (!responder.record_rejection(mac, request->request, request->source_ip, block)) co_return fail(REQUEST_NOT_FOUND);
  if (block) {
    // A blocked station's newer request goes too.
    if (auto now_pending = responder.pending_request(mac)) responder.remove_pending_request(mac, *now_pending);
  } else if (!responder.remove_pending_request(mac, *request)) {
    co_return fail(REQUEST_CHANGED);
  }
  auto line = log_action(*state, "cashier", block ? "adminReconnectRejectedAndBlocked" : "adminReconnectRejected", mac,
                         std::nullopt, std::nullopt, std::nullopt, ctx->cashier.id);
  co_await std::move(line);
  co_return ok(Json());
}

}  // namespace

// The credentials a station needs to reconnect, from the live settings in
// one copy; none when the key, the administrator name or its hash is blank.
std::optional<veradazud_types::network::admin_reset::AdminRecoveryPayload> build_admin_recovery_payload() {
  auto const s = veradazud_types::types::settings::global_settings()->snapshot();
  namespace text = veradazud_types::text;
  if (text::trim(s.network.connection_key).empty() || text::trim(s.client_settings.admin_username).empty() ||
      text::trim(s.client_settings.admin_password_hash).empty())
    return std::nullopt;
  veradazud_types::network::admin_reset::AdminRecoveryPayload p;
  p.tcp_port = s.network.tcp_port;
  p.file_port = s.network.file_port;
  p.connection_key = s.network.connection_key;
  p.admin_username = std::string(text::trim(s.client_settings.admin_username));
  p.admin_password_hash = s.client_settings.admin_password_hash;
  return p;
}

std::span<CommandRow const> staff_reconnect_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_admin_reset_requests>("list_admin_reset_requests", STATE),
      async_row<approve_admin_reset_request>("approve_admin_reset_request", STATE, arg<std::string>("mac")),
      async_row<reject_admin_reset_request>("reject_admin_reset_request", STATE, arg<std::string>("mac"),
                                            arg<bool>("block")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
