// The dispatcher of admitted station messages: the work before the match,
// the routing by message code, the forwarding of messages the server does
// not take from a station, and the common end with its answer.

#include <array>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/server/link/internal.hpp"
#include "models/server/link/ping.hpp"
#include "models/server/link/station_view.hpp"
#include "models/server/requests/requests.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/login/guest_login_requests.hpp"
#include "veradazud_server/models/server/login/member_qr.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/models/server/login/station_logout.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server {

namespace cmd = client_server::command;
using veradazud_types::in_error;

namespace {

template <class M>
constexpr std::uint32_t code() {
  return client_server::code_of<M>();
}

// Answered with an empty success and nothing else.
constexpr std::array<std::uint32_t, 5> ACCEPTED_ONLY{126, 128, 129, 132, 133};

template <std::size_t N>
constexpr bool contains(std::array<std::uint32_t, N> const& a, std::uint32_t c) {
  for (auto v : a)
    if (v == c) return true;
  return false;
}

struct Context {
  std::string mac;
  std::string hostname;
  std::string display_name;
  std::optional<ClientHandle> record;
  bool station_added = false;
  std::optional<Bytes> payload;
};

// The common end: NewClientAdded when the Ping registered the station, then
// the success with the answer payload (empty bytes when there is none).
asio::awaitable<ServerResponse> common_end(ServerHandle h, ClientServerData const& data, Context& ctx) {
  if (ctx.station_added) {
    UIData added{ctx.display_name, UICommand::NewClientAdded, data, ctx.mac, std::nullopt};
    auto cb = server_callback(h, std::move(added));
    co_await std::move(cb);
  }
  co_return ok_payload(data.id, ctx.payload ? std::move(*ctx.payload) : Bytes{});
}

asio::awaitable<Result<ServerResponse>> tamper_arm(ServerHandle h, ClientServerData const& data, Context& ctx) {
  using R = Result<ServerResponse>;
  auto const& report = data.cmd.get_if<cmd::TamperReport>()->value;
  if (report.severity == client_server::TamperSeverity::Info) {
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
  auto admit = record_tamper_event_with_request_id(h, ctx.mac, report.category, report.detail, report.severity,
                                                   data.id);
  auto const admission = co_await std::move(admit);
  auto result = tamper_admission_result(data.id, admission);
  if (auto* refused = std::get_if<ServerResponse>(&result)) co_return R{std::move(*refused)};
  bool const admitted = std::get<bool>(result);
  if (admitted && (report.category == "usb_attach" || report.category == "usb_detach")) {
    std::optional<ui_handle::UiHandle> ui;
    std::shared_ptr<state::AppState> app;
    {
      auto g = co_await h->lock();
      ui = g->ui;
      app = g->app_state;
    }
    if (auto const* target = detail::ui_target(ui)) {
      nlohmann::json ev = nlohmann::json::object();
      ev["category"] = report.category;
      ev["detail"] = report.detail;
      ev["mac"] = ctx.mac;
      (void)target->emit_json(EVENT_USB, ev);
    }
    if (app && app->db) {
      std::optional<live_log::LiveLogEntry> entry;
      {
        auto conn = app->db->get_conn();
        entry = live_log::record(*conn, live_log::LogLevel::Warning, "security", report.category, ctx.mac,
                                 std::nullopt, report.detail, std::nullopt, std::nullopt);
      }
      if (entry) {
        auto push = live_log::push_live(std::move(*entry));
        co_await std::move(push);
      }
    }
  }
  {
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
}

}  // namespace

ServerResponse ok_payload(std::string request_id, Bytes payload) {
  ServerResponse r;
  r.id = std::move(request_id);
  r.data = std::move(payload);
  return r;
}

ServerResponse err_response(std::string request_id, std::string_view message) {
  return ServerResponse::fail(std::move(request_id), 401, message);
}

ServerResponse handler_error_response(std::string request_id, std::string_view message) {
  auto const code = message.substr(0, 18) == "serverStorageError" ? 503u : 401u;
  return ServerResponse::fail(std::move(request_id), code, message);
}

ClientServerData ui_ping_data(ClientServerData const& msg) {
  ClientServerData d;
  d.id = msg.id;
  d.t = msg.t;
  d.client_info = msg.client_info;
  d.client_info.protocol_password.clear();
  d.cmd = Command{cmd::RequestPing{}};
  return d;
}

asio::awaitable<Result<ServerResponse>> handle_client_data(ServerHandle h, ClientServerData const& data,
                                                           std::string peer_ip) {
  using R = Result<ServerResponse>;
  Context ctx;
  ctx.mac = data.client_info.mac;
  ctx.hostname = data.client_info.hostname;
  ctx.display_name = data.client_info.hostname;
  auto const c = data.cmd.code();
  ctx.record = co_await detail::find_station(h, ctx.mac);
  if (ctx.record) {
    auto r = co_await (*ctx.record)->lock();
    if (c != code<cmd::Ping>()) r->busy = false;
    ctx.display_name = r->display_name.empty() ? r->hostname : r->display_name;
    ctx.hostname = r->hostname;
  }

  if (c == code<cmd::Ping>()) {
    PingOutcome out;
    {
      auto run = handle_ping(h, data, peer_ip);
      auto r = co_await std::move(run);
      if (!r) co_return R{in_error, r.error()};
      out = std::move(*r);
    }
    ctx.payload = std::move(out.payload);
    ctx.station_added = out.station_added;
    ctx.display_name = std::move(out.display_name);
    {
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
  }
  if (c == code<cmd::UserLogin>()) {
    auto const& typed = data.cmd.get_if<cmd::UserLogin>()->value;
    auto run = login_user(h, typed, peer_ip, ctx.mac, data.client_info.hostname);
    auto login = co_await std::move(run);
    if (!login) co_return R{in_error, login.error()};
    {
      auto follow = after_client_login(h, ctx.mac, *login, true);
      co_await std::move(follow);
    }
    auto bytes = veradazud_types::network::wire::encode_wire(*login);
    if (!bytes) co_return R{in_error, bytes.error()};
    ctx.payload = std::move(*bytes);
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
  if (c == code<cmd::CardLogin>()) {
    auto const& card = data.cmd.get_if<cmd::CardLogin>()->value;
    auto run = login_user_with_card(h, card.uid, peer_ip, ctx.mac, data.client_info.hostname);
    auto login = co_await std::move(run);
    if (!login) co_return R{in_error, login.error()};
    {
      auto follow = after_client_login(h, ctx.mac, *login, true);
      co_await std::move(follow);
    }
    auto bytes = veradazud_types::network::wire::encode_wire(*login);
    if (!bytes) co_return R{in_error, bytes.error()};
    ctx.payload = std::move(*bytes);
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
  if (c == code<cmd::GetGuestLoginOptions>()) {
    auto run = guest_login_options(h, ctx.mac);
    auto options = co_await std::move(run);
    auto bytes = veradazud_types::network::wire::encode_wire(options);
    if (!bytes) co_return R{in_error, "encodeGuestLoginOptionsFailed:" + bytes.error()};
    ctx.payload = std::move(*bytes);
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
  if (c == code<cmd::GuestLoginRequest>()) {
    auto run = request_guest_login(h, ctx.mac, ctx.hostname, data.cmd.get_if<cmd::GuestLoginRequest>()->value);
    auto stored = co_await std::move(run);
    if (!stored) co_return R{ServerResponse::fail(data.id, stored.error().first, stored.error().second)};
    co_return R{ok_payload(data.id, Bytes{})};
  }
  if (c == code<cmd::GuestLoginRequestCancel>()) {
    auto run = drop_guest_login_request(h, ctx.mac, ctx.hostname);
    (void)co_await std::move(run);
    co_return R{ok_payload(data.id, Bytes{})};
  }
  if (c == code<cmd::MemberQrStart>()) {
    auto run = start_member_qr_login(h, ctx.mac, ctx.hostname);
    auto started = co_await std::move(run);
    if (!started) co_return R{ServerResponse::fail(data.id, started.error().first, started.error().second)};
    auto bytes = veradazud_types::network::wire::encode_wire(*started);
    co_return R{ok_payload(data.id, bytes ? std::move(*bytes) : Bytes{})};
  }
  if (c == code<cmd::MemberQrPoll>()) {
    auto run = poll_member_qr_login(h, ctx.mac, data.cmd.get_if<cmd::MemberQrPoll>()->value.poll_token);
    co_return R{ok_payload(data.id, co_await std::move(run))};
  }
  if (c == code<cmd::MemberClaimStart>()) {
    auto run = start_member_claim(h, ctx.mac);
    auto started = co_await std::move(run);
    if (!started) co_return R{ServerResponse::fail(data.id, started.error().first, started.error().second)};
    auto bytes = veradazud_types::network::wire::encode_wire(*started);
    co_return R{ok_payload(data.id, bytes ? std::move(*bytes) : Bytes{})};
  }
  if (c == code<cmd::Logout>()) {
    auto run = handle_station_logout(h, data, peer_ip, ctx.record, ctx.display_name);
    auto done = co_await std::move(run);
    if (!done) co_return R{in_error, done.error()};
    co_return R{ok_payload(data.id, Bytes{})};
  }
  if (c == code<cmd::ClientClosing>()) {
    auto run = handle_client_closing(h, ctx.mac, ctx.record);
    co_await std::move(run);
    co_return R{ok_payload(data.id, Bytes{})};
  }
  if (c == code<cmd::TamperReport>()) {
    auto run = tamper_arm(h, data, ctx);
    co_return co_await std::move(run);
  }
  if (c == code<cmd::AiChatMessage>()) {
    co_return R{ServerResponse::fail(data.id, 426, "aiChatClientUpgradeRequired")};
  }
  if (auto handler = requests::handler_for(c)) {
    requests::RequestContext rc{ctx.mac, ctx.hostname, ctx.display_name, ctx.record, peer_ip};
    auto run = handler(h, data, rc);
    co_return co_await std::move(run);
  }
  if (contains(ACCEPTED_ONLY, c)) {
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
  // Forwarding path: messages the server does not take from a station.
  UIData forwarded{ctx.display_name, UICommand::Unknown, data, ctx.mac, std::nullopt};
  auto cb = server_callback(h, std::move(forwarded));
  co_await std::move(cb);
  {
    auto end = common_end(h, data, ctx);
    auto answer = co_await std::move(end);
    co_return R{std::move(answer)};
  }
}

}  // namespace veradazud_server::models::server
