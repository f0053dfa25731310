// UI commands over the guests waiting at stations: the list of pending guest
// login requests (a guest asking to be let in for some minutes at the price
// the station quoted) and the cashier's rejection, which tells the station
// why. Granting one is an ordinary session start on that station, which
// discards the request.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cstdio>

#include "commands/action_log.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/login/guest_login_requests.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

// One waiting guest login request as the window lists it.
struct LoginRequestEntry {
  std::string mac;
  std::string display_name;
  std::uint32_t minutes = 0;
  std::int64_t amount = 0;
  std::int64_t requested_at = 0;

  friend constexpr std::string_view record_name(LoginRequestEntry const*) { return "LoginRequestEntry"; }
  friend constexpr auto fields(LoginRequestEntry const*) {
    using namespace veradazud_types::record;
    using R = LoginRequestEntry;
    return field_list(field("mac", &R::mac), field("display_name", &R::display_name), field("minutes", &R::minutes),
                      field("amount", &R::amount), field("requested_at", &R::requested_at));
  }
};

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace srv = veradazud_server::models::server;
using namespace dispatch;
using veradazud_types::in_error;

// The auth-area bit that lets a cashier answer guests at stations.
constexpr std::uint64_t AUTH_ANSWER_GUESTS = 0x1;

// The name the cashier knows the station by: its given name, else the name
// it reported; the MAC when it is no longer in the registry.
asio::awaitable<std::string> station_name(srv::ServerHandle server, std::string const& mac) {
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return mac;
  auto r = co_await (*rec)->lock();
  co_return r->display_name.empty() ? r->hostname : r->display_name;
}

asio::awaitable<Result<Json>> list_login_requests(Ctx&, std::shared_ptr<AppState> state) {
  std::vector<std::pair<std::string, srv::PendingGuestLoginRequest>> pending;
  {
    auto store = srv::pending_guest_login_requests_of(state->server);
    std::lock_guard lk(store->m);
    pending.assign(store->map.begin(), store->map.end());
  }
  // Stations are looked up one by one after the copy, never under the
  // server lock, so the list is a snapshot.
  std::vector<LoginRequestEntry> out;
  out.reserve(pending.size());
  for (auto const& [mac, req] : pending) {
    auto lookup = station_name(state->server, mac);
    auto name = co_await std::move(lookup);
    out.push_back({mac, std::move(name), req.minutes, req.amount, req.requested_at});
  }
  std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.requested_at < b.requested_at; });
  co_return ok(dispatch::to_json(out));
}

std::string configured_reject_reason() {
  auto const& live = veradazud_types::types::settings::global_settings();
  return std::string(veradazud_types::text::trim(live->lock()->client_settings.login_request_reject_reason));
}

asio::awaitable<Result<Json>> reject_login_request(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                   std::optional<std::string> reason) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, AUTH_ANSWER_GUESTS);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  {
    // A MAC without a request is no error: the station is told all the same.
    auto store = srv::pending_guest_login_requests_of(state->server);
    std::lock_guard lk(store->m);
    store->map.erase(mac);
  }
  std::string text(veradazud_types::text::trim(reason.value_or("")));
  if (text.empty()) text = configured_reject_reason();
  auto send = srv::send_command(state->server, mac, srv::Command{cs::command::GuestLoginRequestRejected{text}});
  auto sent = co_await std::move(send);
  if (!sent) {
    std::fprintf(stderr, "reject_login_request: notify client failed mac=%s err=%s\n", mac.c_str(),
                 sent.error().c_str());
  }
  auto line = log_action(*state, "cashier", "loginRequestRejected", mac, std::nullopt,
                         text.empty() ? std::nullopt : std::optional<std::string>(text), std::nullopt, std::nullopt);
  co_await std::move(line);
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> station_guest_request_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_login_requests>("list_login_requests", STATE),
      async_row<reject_login_request>("reject_login_request", STATE, arg<std::string>("mac"),
                                      opt<std::string>("reason")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
