// The station's QR login and member claim, and the two steps the vendor's
// cloud link calls when the member acts in the mobile app: the approval of a
// QR login and the completion of a claim.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/server/link/side_table.hpp"
#include "veradazud_server/models/server/login/member_qr.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/members/social_profile.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/models/qr_link_sync.hpp"
#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/reservation_guard.hpp"
#include "veradazud_server/models/server/login/member_login_checks.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace oauth = veradazud_types::types::oauth;
namespace gen = veradazud_types::types::general;
namespace wire = veradazud_types::network::wire;
namespace text = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

constexpr std::string_view LOG = "member_qr";


MonoTime mono_now() { return std::chrono::steady_clock::now(); }

std::int64_t unix_now() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::int64_t>(t) : 0;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<std::string> trimmed(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  auto const t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

constexpr auto REGISTER_TIMEOUT = std::chrono::seconds(10);

// Process-wide and never destroyed: it outlives the runtimes at exit.
boost::asio::thread_pool& cloud_calls() {
  static boost::asio::thread_pool& pool = *new boost::asio::thread_pool(1);
  return pool;
}

// Tells the cloud about a code the station shows, so that the member's app
// can find it. The outcome is only logged: a code the cloud never learnt of
// simply expires. `what` names the log lines ("member_qr_register").
asio::awaitable<void> register_with_cloud(std::shared_ptr<veradazud_db::DbConn> db, std::string what,
                                          std::string path, nlohmann::json body, std::string token_prefix) {
  if (!db) co_return;
  std::string base;
  std::optional<std::string> bearer;
  {
    auto conn = db->get_conn();
    base = pairing_cloud::api_base(*conn);
    bearer = cloud_credential::cloud_access_token(*conn);
  }
  if (base.empty()) {
    vzlog::warn(LOG, what + ": no cloud URL configured, skipping registration");
    co_return;
  }
  if (!bearer) {
    vzlog::warn(LOG, what + ": no cloud access token is stored, skipping registration");
    co_return;
  }
  auto const url = base + path;
  auto call = [url, bearer = *bearer, text = body.dump()] {
    return pairing_cloud::http_call("POST", url, bearer, text, REGISTER_TIMEOUT);
  };
  auto const answer = co_await sync::run_blocking(cloud_calls().get_executor(), std::move(call));
  if (!answer.status) {
    vzlog::warn(LOG, what + ": POST " + url + " failed: " + answer.error);
  } else if (*answer.status >= 200 && *answer.status <= 299) {
    vzlog::debug(LOG, what + ": token registered with cloud");
  } else {
    vzlog::warn(LOG, what + ": cloud returned HTTP " + std::to_string(*answer.status) + " for token=" + token_prefix);
  }
}

template <class T>
std::vector<std::uint8_t> encoded_or_empty(T const& v) {
  auto bytes = wire::encode_wire(v);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace

std::shared_ptr<MemberQrSessions> member_qr_sessions_of(ServerHandle const& server) {
  return side_table_of<MemberQrSessions>(server);
}
std::shared_ptr<MemberClaimSessions> member_claim_sessions_of(ServerHandle const& server) {
  return side_table_of<MemberClaimSessions>(server);
}

MemberQrSession* member_qr_session_for(MemberQrSessions& sessions, std::string_view token, std::string_view mac) {
  auto it = sessions.map.find(std::string(token));
  if (it == sessions.map.end() || !ascii_iequal(it->second.mac, mac)) return nullptr;
  return &it->second;
}

std::string persistent_qr_url(veradazud_db::Connection& c) {
  return std::string(PERSISTENT_QR_BASE) + qr_link_sync::ensure_code(c);
}

std::string new_claim_code() {
  // The 16 bytes of a fresh random UUID, read back from its text form.
  auto const uuid = veradazud_types::new_uuid_v4();
  std::array<std::uint8_t, 16> b{};
  std::size_t n = 0;
  auto const hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : uuid) {
    int const v = hex(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else if (n < b.size()) {
      b[n++] = static_cast<std::uint8_t>(high * 16 + v);
      high = -1;
    }
  }
  std::string code(12, '0');
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = CLAIM_CODE_ALPHABET[b[i] & 31];
  return code;
}

asio::awaitable<Result<oauth::MemberQrStartResult, StationRefusal>> start_member_qr_login(ServerHandle server,
                                                                                       std::string mac,
                                                                                       std::string hostname) {
  using R = Result<oauth::MemberQrStartResult, StationRefusal>;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app) co_return R{in_error, StationRefusal{1, std::string(SERVER_STATE_NOT_READY)}};

  oauth::MemberQrStartResult out;
  out.token = veradazud_types::new_uuid_v4();
  out.qr_payload = std::string(MEMBER_QR_PREFIX) + out.token;
  out.expires_in = MEMBER_QR_LIFETIME_SECS;
  {
    auto sessions = member_qr_sessions_of(server);
    std::lock_guard lk(sessions->m);
    auto const now = mono_now();
    std::erase_if(sessions->map, [now](auto const& e) { return now > e.second.expires_at; });
    sessions->map[out.token] =
        MemberQrSession{mac, hostname, std::nullopt, now + std::chrono::seconds(MEMBER_QR_LIFETIME_SECS)};
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex,
                 register_with_cloud(app->db, "member_qr_register", "/v1/members/qr/register",
                                     nlohmann::json{{"hostname", hostname}, {"token", out.token}},
                                     out.token.substr(0, 8)),
                 asio::detached);
  vzlog::debug(LOG, "member_qr session started", {{"mac", mac}});
  co_return R{std::move(out)};
}

asio::awaitable<std::vector<std::uint8_t>> poll_member_qr_login(ServerHandle server, std::string mac,
                                                               std::string token) {
  oauth::MemberQrPollStatus status{oauth::MemberQrPollStatus::Expired{}};
  std::optional<cs::LoginData> login;
  {
    auto sessions = member_qr_sessions_of(server);
    std::lock_guard lk(sessions->m);
    if (auto* s = member_qr_session_for(*sessions, token, mac)) {
      if (mono_now() > s->expires_at) {
        sessions->map.erase(token);
      } else if (!s->approved) {
        status.value = oauth::MemberQrPollStatus::Pending{};
      } else {
        status.value = oauth::MemberQrPollStatus::Approved{};
        login = std::move(*s->approved);
        sessions->map.erase(token);  // one delivery only
      }
    }
  }
  auto out = encoded_or_empty(status);
  if (!login) co_return out;
  if (auto sid = trimmed(login->session_id)) {
    std::optional<ClientHandle> rec;
    {
      auto g = co_await server->lock();
      rec = g->get_client(mac);
    }
    if (rec) {
      auto r = co_await (*rec)->lock();
      (void)r->mark_server_issued_session(*sid);
    }
  }
  auto const data = encoded_or_empty(*login);
  out.insert(out.end(), data.begin(), data.end());
  co_return out;
}

asio::awaitable<Result<oauth::MemberClaimStartResult, StationRefusal>> start_member_claim(ServerHandle server,
                                                                                       std::string mac) {
  using R = Result<oauth::MemberClaimStartResult, StationRefusal>;
  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  std::optional<std::string> member_id;
  if (rec) {
    auto r = co_await (*rec)->lock();
    if (r->member) member_id = trimmed(r->member->id);
  }
  if (!member_id) co_return R{in_error, StationRefusal{400, std::string(NO_MEMBER_SESSION)}};
  if (!app || !app->db) co_return R{in_error, StationRefusal{1, std::string(SERVER_STATE_NOT_READY)}};
  bool blocked = false;
  {
    auto conn = app->db->get_conn();
    blocked = veradazud_db::members::social_profile::member_mobile_login_blocked(*conn, *member_id);
  }
  if (blocked) co_return R{in_error, StationRefusal{403, std::string(MOBILE_LOGIN_BLOCKED)}};

  oauth::MemberClaimStartResult out;
  out.code = new_claim_code();
  out.link = std::string(MEMBER_CLAIM_PREFIX) + out.code;
  out.expires_in = MEMBER_CLAIM_LIFETIME_SECS;
  {
    auto sessions = member_claim_sessions_of(server);
    std::lock_guard lk(sessions->m);
    auto const now = mono_now();
    // A station shows one code at a time: its earlier code dies with this one.
    std::erase_if(sessions->map, [&](auto const& e) {
      return now >= e.second.expires_at || e.second.claimed || e.second.mac == mac;
    });
    MemberClaimSession s;
    s.kind = ClaimKind::Member;
    s.member_id = *member_id;
    s.mac = mac;
    s.expires_at = now + std::chrono::seconds(MEMBER_CLAIM_LIFETIME_SECS);
    sessions->map[out.code] = std::move(s);
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex,
                 register_with_cloud(app->db, "member_claim_register", "/v1/members/claim/register",
                                     nlohmann::json{{"token", out.code}}, out.code.substr(0, 8)),
                 asio::detached);
  vzlog::info(LOG, "member_claim session started", {{"mac", mac}});
  co_return R{std::move(out)};
}

// ---- entry points of the cloud link -----------------------------------------

asio::awaitable<Result<MemberQrApproved>> approve_member_qr_login(ServerHandle server, MemberQrApproval a) {
  using R = Result<MemberQrApproved>;
  if (!server) co_return R{in_error, std::string(QR_SERVER_UNAVAILABLE)};
  // 1. The waiting session.
  std::string mac, hostname;
  {
    auto sessions = member_qr_sessions_of(server);
    std::lock_guard lk(sessions->m);
    auto it = sessions->map.find(a.token);
    if (it == sessions->map.end() || it->second.expires_at < mono_now() || it->second.approved) {
      co_return R{in_error, std::string(QR_INVALID)};
    }
    mac = it->second.mac;
    hostname = it->second.hostname;
  }
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return R{in_error, std::string(QR_SERVER_UNAVAILABLE)};

  // 2. The station and the member, read under one hold of the connection.
  std::optional<gen::Member> member;
  {
    auto conn = app->db->get_conn();
    auto running = veradazud_db::session_pricing::queries::mac_has_runtime_session(*conn, mac);
    // The station's previous session is not settled yet (or cannot be told).
    if (!running || *running) co_return R{in_error, std::string(QR_SESSION_NOT_SETTLED)};
    if (auto id = trimmed(a.local_member_id)) {
      auto found = veradazud_db::members::queries::get_member_by_id(*conn, *id);
      if (found) member = std::move(*found);
    }
    if (!member) co_return R{in_error, std::string(QR_MISSING_MEMBER_IDENTITY)};
    if (!member->id) co_return R{in_error, std::string(QR_MISSING_MEMBER_IDENTITY)};
    if (veradazud_db::members::social_profile::member_mobile_login_blocked(*conn, *member->id)) {
      co_return R{in_error, std::string(QR_MOBILE_LOGIN_BLOCKED)};
    }
    // The app is one more way in to the same account: a passive account or
    // one whose login is off stays out, as at the station's own login.
    if (!member->active) co_return R{in_error, std::string(ACCOUNT_PASSIVE)};
    if (!member->can_login) co_return R{in_error, std::string(MEMBER_LOGIN_DISABLED)};
    if (member_has_no_entitlement(*conn, *member, gen::MembershipDeviceScope::Client) &&
        !member_empty_postpaid_login_allowed(*conn, *member)) {
      co_return R{in_error, std::string(QR_NO_ENTITLEMENT)};
    }
  }
  std::string const member_id = *member->id;

  // 3. The login record, with the hour price of the member at this station.
  cs::LoginData login;
  {
    auto build = build_member_login_data_for_client(server, *member, mac);
    login = co_await std::move(build);
  }
  if (!trimmed(login.session_id)) login.session_id = veradazud_types::new_uuid_v4();

  // 4. One seat per member, and the seat's reservation.
  {
    auto seat = member_seat_taken_elsewhere(server, mac, member_id);
    if (co_await std::move(seat)) co_return R{in_error, std::string(MEMBER_ALREADY_ONLINE_ELSEWHERE)};
  }
  {
    std::optional<ClientHandle> rec;
    {
      auto g = co_await server->lock();
      rec = g->get_client(mac);
    }
    std::string shown = hostname, host = hostname;
    if (rec) {
      auto r = co_await (*rec)->lock();
      shown = r->display_name;
      if (!r->hostname.empty()) host = r->hostname;
    }
    auto const list = reservation_cloud::snapshot(300);
    if (!list.empty()) {
      namespace rg = reservation_guard;
      if (auto hold = rg::seat_hold_against(reservation_cloud::now_epoch(), rg::LOOK_AHEAD_SECS, list,
                                            rg::seat_label_of(shown, host, mac), std::string_view(member_id))) {
        if (hold->starts_in_secs > 0) {
          co_return R{in_error, std::string(SEAT_RESERVED) + ":" + std::to_string((hold->starts_in_secs + 59) / 60)};
        }
        co_return R{in_error, std::string(SEAT_RESERVED_NOW)};
      }
    }
  }

  // 5. The approval: the station's next poll takes the record.
  {
    auto sessions = member_qr_sessions_of(server);
    std::lock_guard lk(sessions->m);
    if (auto it = sessions->map.find(a.token); it != sessions->map.end()) it->second.approved = login;
  }
  // The session id is the server's own, and the member's session is linked.
  {
    auto follow = after_client_login(server, mac, login);
    co_await std::move(follow);
  }
  MemberQrApproved out;
  out.started_at = unix_now();
  out.hostname = hostname.empty() ? a.hostname : hostname;
  vzlog::info(LOG, "member_qr session approved", {{"mac", mac}});
  co_return R{std::move(out)};
}

asio::awaitable<Result<std::string>> complete_member_claim(ServerHandle server, MemberClaimRequest req) {
  using R = Result<std::string>;
  if (!server) co_return R{in_error, std::string(QR_SERVER_UNAVAILABLE)};
  auto const link_token = trimmed(req.link_token);
  auto const mobile = trimmed(req.mobile);
  auto sessions = member_claim_sessions_of(server);
  MemberClaimSession claim;
  {
    std::lock_guard lk(sessions->m);
    auto it = sessions->map.find(req.token);
    if (it == sessions->map.end() || it->second.expires_at < mono_now()) {
      co_return R{in_error, std::string(CLAIM_INVALID_TOKEN)};
    }
    if (it->second.claimed) {
      // A repeated delivery of a completed claim gets the same answer.
      if (link_token && it->second.local_member_id && it->second.link_token == link_token) {
        co_return R{boost::system::in_place_value, *it->second.local_member_id};
      }
      co_return R{in_error, std::string(CLAIM_INVALID_TOKEN)};
    }
    it->second.claimed = true;
    claim = it->second;
  }
  // From here a failure opens the code again.
  auto const reopen = [&](std::string why) {
    std::lock_guard lk(sessions->m);
    if (auto it = sessions->map.find(req.token); it != sessions->map.end()) it->second.claimed = false;
    return R{in_error, std::move(why)};
  };
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return reopen(std::string(QR_SERVER_UNAVAILABLE));
  auto conn = app->db->get_conn();
  if (veradazud_db::members::social_profile::member_mobile_login_blocked(*conn, claim.member_id)) {
    co_return reopen(std::string(QR_MOBILE_LOGIN_BLOCKED));
  }
  if (link_token) {
    if (auto linked = veradazud_db::members::queries::set_member_cloud_link_token(*conn, claim.member_id, *link_token);
        !linked) {
      co_return reopen(linked.error());
    }
  }
  if (mobile) {
    if (auto set = veradazud_db::members::queries::set_member_mobile(*conn, claim.member_id, *mobile); !set) {
      co_return reopen(set.error());
    }
  }
  // The code is used up: it stays claimed without a stored member id.
  co_return R{boost::system::in_place_value, claim.member_id};
}

}  // namespace veradazud_server::models::server
