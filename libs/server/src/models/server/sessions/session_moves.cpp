// Swapping two stations' sessions and moving one session to another
// station. Everything the database holds about the seats changes in one
// transaction, including the runtime rows the adopting stations will hold,
// so that a crash right after the commit leaves sessions that the reload
// restores on their new stations; the station models change after it.
#include "veradazud_server/models/server/sessions/session_moves.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <nlohmann/json.hpp>

#include "models/server/sessions/move_claims.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/moves.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/order_locks.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/login/relogin_login.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace spq = veradazud_db::session_pricing::queries;
namespace ssq = veradazud_db::sessions::queries;
namespace om = veradazud_db::orders::moves;
namespace spr = veradazud_server::models::session_pricing;
using veradazud_types::in_error;

namespace {

constexpr auto MOVE_CLAIM_WAIT = std::chrono::seconds(15);

// One station's part of a move, copied under its lock.
struct Seat {
  cs::SessionInfo session;
  std::string ip;
  std::string hostname;
  std::string session_id;
  std::vector<gen::ConsoleEquipmentState> equipment;
  std::int64_t equipment_total_minor = 0;
  // Only the source of a change of PC hands these over.
  std::vector<cs::RunningAppState> running_apps;
  cs::OsInfo os;
  std::optional<cs::RamInfo> ram;
};

bool member_session(client::Client const& r) {
  if (!r.session) return false;
  auto const& s = *r.session;
  return s.payment_type == cs::PaymentType::Member || s.user_type == cs::UserType::Member || s.member.has_value();
}

bool active_status(cs::ClientStatus s) {
  return s == cs::ClientStatus::Online || s == cs::ClientStatus::Paused || s == cs::ClientStatus::Idle;
}

Seat seat_of(client::Client const& r, std::string sid) {
  Seat s;
  s.session = *r.session;
  s.ip = r.ip;
  s.hostname = r.hostname;
  s.session_id = std::move(sid);
  s.equipment = r.equipment;
  s.equipment_total_minor = r.equipment_total_minor;
  s.running_apps = r.running_apps;
  s.os = r.os;
  s.ram = r.ram;
  return s;
}

// A swap's check of one station; marks it as moving.
Result<Seat> claim_for_swap(client::Client& r) {
  using R = Result<Seat>;
  if (r.move_in_flight) return R{in_error, std::string(SWAP_IN_FLIGHT)};
  if (r.waiting_for_login) return R{in_error, std::string(SWAP_NOT_ACTIVE)};
  if (r.connection && !active_status(r.status)) return R{in_error, std::string(SWAP_NOT_ACTIVE)};
  if (!r.session) return R{in_error, std::string(SWAP_NOT_ACTIVE)};
  if (member_session(r) || r.member) return R{in_error, std::string(SWAP_MEMBER_SESSION)};
  auto sid = seat_session_id(r.session);
  if (!sid) return R{in_error, std::string(SWAP_NOT_ACTIVE)};
  r.move_in_flight = true;
  return R{seat_of(r, std::move(*sid))};
}

// The running time a powered-off station would have counted, folded in:
// its clock stays frozen until it logs in.
void fold_running_time(cs::SessionInfo& s, std::uint64_t now) {
  if (s.status == cs::ClientStatus::Online && s.active_from) {
    auto const add = now > *s.active_from ? now - *s.active_from : 0;
    s.used_seconds = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(s.used_seconds) + add, 0xffffffffu));
  }
  if (s.total_seconds != 0) s.used_seconds = std::min(s.used_seconds, s.total_seconds);
  s.remaining_seconds = s.total_seconds != 0 && s.total_seconds > s.used_seconds ? s.total_seconds - s.used_seconds : 0;
  s.status = cs::ClientStatus::Busy;
  s.active_from.reset();
}

// Installs `other`'s session on the station (its own seat is `own`).
// `moved_here` marks a change of PC (the target takes the source's member,
// applications and system records and forgets what it reported before); a
// swap instead remembers its own session as moved away.
void adopt(client::Client& r, Seat const& own_place, std::string const& own_mac, std::optional<std::string> own_sid,
           Seat const& other, bool connected, bool moved_here, std::uint64_t now) {
  r.reset_session_state();
  r.total_seconds = other.session.total_seconds;
  r.payment_type = other.session.payment_type;
  r.payment_method = other.session.payment_method;
  r.user_type = other.session.user_type;
  r.time_limited = other.session.total_seconds != 0;
  r.computed_amount = other.session.net_amount;
  if (moved_here) {
    r.member = other.session.member;
    r.running_apps = other.running_apps;
    r.os = other.os;
    r.ram = other.ram;
  }
  r.equipment = other.equipment;
  r.equipment_total_minor = std::max<std::int64_t>(0, other.equipment_total_minor);
  auto copy = other.session;
  copy.mac_address = own_mac;
  copy.hostname = own_place.hostname;
  copy.ip = own_place.ip;
  if (!connected) fold_running_time(copy, now);
  r.session = std::move(copy);
  if (own_sid) {
    r.closed_session_id = *own_sid;
    r.closed_session_transferred = true;
  } else {
    r.closed_session_id.reset();
    r.closed_session_transferred = false;
  }
  if (connected) {
    r.set_status(cs::ClientStatus::Online);
  } else {
    r.waiting_for_login = true;
    r.set_status(cs::ClientStatus::Busy);
  }
}

template <class T>
std::string json_text(T const& v) {
  nlohmann::json j;
  veradazud_types::json_codec::encode(j, v);
  return j.dump();
}

// The runtime row the station record saves for its session (as
// `Client::save_session` writes it), built without the database.
spq::RuntimeSessionSnapshot runtime_row_of(client::Client const& c) {
  auto copy = *c.session;
  copy.last_ping = static_cast<std::uint64_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(current_epoch_seconds())));
  if (c.payment_type == cs::PaymentType::Member) copy.active_from.reset();
  copy.used_seconds = c.get_used_seconds();
  copy.remaining_seconds =
      copy.total_seconds == 0 || copy.total_seconds <= copy.used_seconds ? 0 : copy.total_seconds - copy.used_seconds;
  copy.total_seconds = c.total_seconds;
  copy.payment_method = c.payment_method ? c.payment_method : c.session->payment_method;
  copy.payment_type = c.payment_type;
  copy.rx = std::to_string(c.rx_total_bytes);
  copy.tx = std::to_string(c.tx_total_bytes);
  copy.last_rx = std::to_string(c.last_rx_counter);
  copy.last_tx = std::to_string(c.last_tx_counter);
  copy.hostname = c.hostname;
  copy.ip = c.ip;
  copy.mac_address = c.mac_address;
  spq::RuntimeSessionSnapshot row;
  row.mac_address = c.mac_address;
  row.session_id = copy.session_id;
  auto const name = veradazud_types::record::enum_to_name(c.status);
  row.status = std::string(name ? *name : std::string_view("None"));
  row.session_info_json = json_text(copy);
  row.running_apps_json = json_text(c.running_apps);
  row.os_json = json_text(c.os);
  if (c.ram) row.ram_json = json_text(*c.ram);
  row.equipment_json = json_text(c.equipment);
  row.computed_amount = c.computed_amount;
  return row;
}

// The row the station will hold once it has adopted `other`: the same
// adoption run on a scratch copy of its record.
spq::RuntimeSessionSnapshot adopted_row(client::Client const& r, Seat const& own_place, std::string const& own_mac,
                                        std::optional<std::string> own_sid, Seat const& other, bool connected,
                                        bool moved_here, std::uint64_t now) {
  client::Client scratch;
  scratch.display_name = r.display_name;
  scratch.hostname = r.hostname;
  scratch.mac_address = r.mac_address;
  scratch.ip = r.ip;
  scratch.version = r.version;
  scratch.running_apps = r.running_apps;
  scratch.os = r.os;
  scratch.ram = r.ram;
  scratch.equipment = r.equipment;
  scratch.status = r.status;
  adopt(scratch, own_place, own_mac, std::move(own_sid), other, connected, moved_here, now);
  return runtime_row_of(scratch);
}

// The settle locks of the station's open orders, in ascending id.
asio::awaitable<Result<std::vector<OrderLockGuard>>> lock_open_orders_for_mac(std::shared_ptr<state::AppState> app,
                                                                               std::string mac) {
  using R = Result<std::vector<OrderLockGuard>>;
  Result<std::vector<std::int64_t>> ids = [&] {
    auto conn = app->db->get_conn();
    return om::open_order_ids_for_mac(*conn, mac);
  }();
  if (!ids) co_return R{in_error, ids.error()};
  std::vector<OrderLockGuard> held;
  for (auto id : *ids) {
    auto lock = acquire_order_settle_lock(id);
    held.push_back(co_await std::move(lock));
  }
  co_return R{std::move(held)};
}

cs::LogoutData just_logout() {
  cs::LogoutData l;
  l.just_logout = true;
  return l;
}

asio::awaitable<void> wake(ServerHandle server, std::string mac, char const* who) {
  std::string dest_text;
  {
    auto g = co_await server->lock();
    dest_text = g->wol_destination;
  }
  boost::system::error_code ec;
  auto dest = boost::asio::ip::make_address_v4(dest_text, ec);
  Result<void> sent = ec ? Result<void>{in_error, "bad wake destination " + dest_text} : send_wol_packet_to(mac, dest);
  if (!sent) std::fprintf(stderr, "%s: WoL send failed mac=%s: %s\n", who, mac.c_str(), sent.error().c_str());
  auto watch = watch_wake(server, mac);
  co_await std::move(watch);
}

// A connected station that adopted a session: logged out of what it showed
// and logged into its new session.
asio::awaitable<void> relogin_adopter(ServerHandle server, std::string mac) {
  {
    auto sync = sync_session_pricing(server, mac, spr::PricingSyncReason::ChangePcTarget);
    (void)co_await std::move(sync);
  }
  {
    auto send = send_command(server, mac, Command{cs::command::Logout{just_logout()}});
    (void)co_await std::move(send);
  }
  auto build = build_relogin_login_data(server, mac);
  auto login = co_await std::move(build);
  if (!login) {
    std::fprintf(stderr, "swap_pc: build_relogin_login_data failed mac=%s: %s\n", mac.c_str(), login.error().c_str());
    co_return;
  }
  cs::command::Login l;
  *l.value = std::move(*login);
  auto send = send_command(server, mac, Command{std::move(l)});
  (void)co_await std::move(send);
}

}  // namespace

asio::awaitable<void> clear_in_flight(std::optional<ClientHandle> const& rec) {
  if (!rec) co_return;
  auto r = co_await (*rec)->lock();
  r->move_in_flight = false;
}

asio::awaitable<void> clear_both(std::optional<ClientHandle> a, std::optional<ClientHandle> b) {
  auto ca = clear_in_flight(a);
  co_await std::move(ca);
  auto cb = clear_in_flight(b);
  co_await std::move(cb);
}

bool same_station_mac(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

asio::awaitable<Result<std::string>> swap_pc(ServerHandle server, std::string mac_a, std::string mac_b) {
  using R = Result<std::string>;
  namespace text = veradazud_types::text;
  if (text::trim(mac_a).empty() || text::trim(mac_b).empty()) co_return R{in_error, std::string(SWAP_NOT_FOUND)};
  if (same_station_mac(mac_a, mac_b)) co_return R{in_error, std::string(SWAP_SAME_PC)};
  auto wait_a = reduce_time_acquire_within(mac_a, MOVE_CLAIM_WAIT);
  auto claim_a = co_await std::move(wait_a);
  if (!claim_a) co_return R{in_error, std::string(REDUCE_TIME_IN_PROGRESS)};
  auto wait_b = reduce_time_acquire_within(mac_b, MOVE_CLAIM_WAIT);
  auto claim_b = co_await std::move(wait_b);
  if (!claim_b) co_return R{in_error, std::string(REDUCE_TIME_IN_PROGRESS)};

  std::optional<std::string> cashier_id;
  std::optional<ClientHandle> rec_a, rec_b;
  {
    auto g = co_await server->lock();
    if (auto c = g->get_cashier()) cashier_id = c->id;
    rec_a = g->get_client(mac_a);
    rec_b = g->get_client(mac_b);
  }
  if (!rec_a || !rec_b) co_return R{in_error, std::string(SWAP_NOT_FOUND)};
  Seat seat_a, seat_b;
  {
    auto r = co_await (*rec_a)->lock();
    auto s = claim_for_swap(*r);
    if (!s) co_return R{in_error, s.error()};
    seat_a = std::move(*s);
  }
  std::optional<std::string> refused_b;
  {
    auto r = co_await (*rec_b)->lock();
    auto s = claim_for_swap(*r);
    if (s)
      seat_b = std::move(*s);
    else
      refused_b = s.error();
  }
  if (refused_b) {
    auto clear = clear_in_flight(rec_a);
    co_await std::move(clear);
    co_return R{in_error, *refused_b};
  }
  std::array<std::string const*, 2> const both{&mac_a, &mac_b};
  for (auto const* mac : both) {
    auto sync = sync_session_pricing(server, *mac, spr::PricingSyncReason::ChangePcSource);
    (void)co_await std::move(sync);
  }
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) {
    auto f = clear_both(rec_a, rec_b);
    co_await std::move(f);
    co_return R{in_error, std::string(APP_STATE_NOT_INITIALIZED)};
  }
  // What each station will hold once it has the other's session.
  auto const now = current_epoch_seconds();
  spq::RuntimeSessionSnapshot row_a, row_b;
  bool connected_a = false, connected_b = false;
  {
    auto r = co_await (*rec_a)->lock();
    connected_a = r->connection != nullptr;
    row_a = adopted_row(*r, seat_a, mac_a, seat_a.session_id, seat_b, connected_a, false, now);
  }
  {
    auto r = co_await (*rec_b)->lock();
    connected_b = r->connection != nullptr;
    row_b = adopted_row(*r, seat_b, mac_b, seat_b.session_id, seat_a, connected_b, false, now);
  }
  {
    auto lock_a = lock_open_orders_for_mac(app, mac_a);
    auto locks_a = co_await std::move(lock_a);
    if (!locks_a) {
      auto f = clear_both(rec_a, rec_b);
      co_await std::move(f);
      co_return R{in_error, locks_a.error()};
    }
    auto lock_b = lock_open_orders_for_mac(app, mac_b);
    auto locks_b = co_await std::move(lock_b);
    if (!locks_b) {
      auto f = clear_both(rec_a, rec_b);
      co_await std::move(f);
      co_return R{in_error, locks_b.error()};
    }
    Result<void> committed = [&]() -> Result<void> {
      auto conn = app->db->get_conn();
      auto tx = veradazud_db::Transaction::begin(*conn);
      if (!tx) return {in_error, tx.error().message};
      VZ_TRY(ssq::transfer_open_pc_session(*conn, seat_a.session_id, mac_b, seat_b.ip, seat_b.hostname, std::nullopt));
      VZ_TRY(ssq::transfer_open_pc_session(*conn, seat_b.session_id, mac_a, seat_a.ip, seat_a.hostname, std::nullopt));
      if (auto moved = om::swap_open_orders_mac(*conn, mac_a, mac_b); !moved) return {in_error, moved.error()};
      auto const at = static_cast<std::int64_t>(now);
      VZ_TRY(ssq::record_seat_session_departure(*conn, mac_a, seat_a.session_id, at, SWAP_REASON));
      VZ_TRY(ssq::record_seat_session_departure(*conn, mac_b, seat_b.session_id, at, SWAP_REASON));
      (void)spq::delete_runtime_session(*conn, mac_a);
      (void)spq::delete_runtime_session(*conn, mac_b);
      VZ_TRY(spq::upsert_runtime_session(*conn, row_a));
      VZ_TRY(spq::upsert_runtime_session(*conn, row_b));
      if (auto done = tx->commit(); !done) return {in_error, done.error().message};
      return {};
    }();
    if (!committed) {
      auto f = clear_both(rec_a, rec_b);
      co_await std::move(f);
      co_return R{in_error, committed.error()};
    }
  }
  {
    auto r = co_await (*rec_a)->lock();
    connected_a = r->connection != nullptr;
    adopt(*r, seat_a, mac_a, seat_a.session_id, seat_b, connected_a, false, now);
    (void)r->save_session();
  }
  {
    auto r = co_await (*rec_b)->lock();
    connected_b = r->connection != nullptr;
    adopt(*r, seat_b, mac_b, seat_b.session_id, seat_a, connected_b, false, now);
    (void)r->save_session();
  }
  std::array<bool, 2> const connected_now{connected_a, connected_b};
  for (std::size_t i = 0; i < 2; ++i) {
    auto const* mac = both[i];
    if (connected_now[i]) {
      auto relogin = relogin_adopter(server, *mac);
      co_await std::move(relogin);
    } else {
      auto woken = wake(server, *mac, "swap_pc");
      co_await std::move(woken);
    }
  }
  {
    auto logged = log_action(server, "session", "swapPc", seat_a.hostname + " → " + seat_b.hostname,
                             seat_a.ip + " → " + seat_b.ip, std::nullopt, std::nullopt, cashier_id);
    co_await std::move(logged);
  }
  for (auto const* mac : both) {
    auto tile = client_callback(server, *mac);
    co_await std::move(tile);
  }
  auto cleared = clear_both(rec_a, rec_b);
  co_await std::move(cleared);
  co_return R{boost::system::in_place_value, veradazud_types::new_uuid_v4()};
}


asio::awaitable<Result<ServerResponse>> change_pc(ServerHandle server, std::string from_mac, std::string to_mac) {
  using R = Result<ServerResponse>;
  namespace text = veradazud_types::text;
  if (text::trim(from_mac).empty() || text::trim(to_mac).empty())
    co_return R{in_error, std::string(CHANGE_PC_INVALID_ARGS)};
  if (same_station_mac(from_mac, to_mac)) co_return R{in_error, std::string(CHANGE_PC_SAME_PC)};
  auto wait = reduce_time_acquire_within(from_mac, MOVE_CLAIM_WAIT);
  auto claim = co_await std::move(wait);
  if (!claim) co_return R{in_error, std::string(REDUCE_TIME_IN_PROGRESS)};
  std::optional<std::string> cashier_id;
  std::optional<ClientHandle> src, dst;
  {
    auto g = co_await server->lock();
    if (auto c = g->get_cashier()) cashier_id = c->id;
    src = g->get_client(from_mac);
    dst = g->get_client(to_mac);
  }
  if (!src) co_return R{in_error, std::string(CHANGE_PC_SOURCE_NOT_FOUND)};
  if (!dst) co_return R{in_error, std::string(CHANGE_PC_TARGET_NOT_FOUND)};

  Seat source;
  {
    auto r = co_await (*src)->lock();
    if (r->move_in_flight) co_return R{in_error, std::string(CHANGE_PC_IN_FLIGHT)};
    bool const never_ran = r->waiting_for_login && r->session && !r->session->active_from && r->session->used_seconds == 0;
    if (!(never_ran || !r->connection || active_status(r->status)) || !r->session)
      co_return R{in_error, std::string(CHANGE_PC_SOURCE_NOT_ACTIVE)};
    if (member_session(*r)) co_return R{in_error, std::string(CHANGE_PC_MEMBER_SESSION)};
    auto sid = seat_session_id(r->session);
    if (!sid) co_return R{in_error, std::string(CHANGE_PC_SOURCE_NOT_ACTIVE)};
    r->move_in_flight = true;
    source = seat_of(*r, std::move(*sid));
  }
  Seat target;
  std::optional<std::string> target_refused;
  {
    auto r = co_await (*dst)->lock();
    if (r->move_in_flight) {
      target_refused = std::string(CHANGE_PC_IN_FLIGHT);
    } else if ((r->connection && r->status != cs::ClientStatus::Idle) || r->session || r->total_seconds != 0 ||
               r->computed_amount > 0 || r->member || r->user_type == cs::UserType::Member) {
      target_refused = std::string(CHANGE_PC_TARGET_BUSY);
    } else {
      r->move_in_flight = true;
      target.ip = r->ip;
      target.hostname = r->hostname;
    }
  }
  if (target_refused) {
    auto clear = clear_in_flight(src);
    co_await std::move(clear);
    co_return R{in_error, *target_refused};
  }
  auto const& sid = source.session_id;
  {
    auto sync = sync_session_pricing(server, from_mac, spr::PricingSyncReason::ChangePcSource);
    (void)co_await std::move(sync);
  }
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) {
    auto f = clear_both(src, dst);
    co_await std::move(f);
    co_return R{in_error, std::string(APP_STATE_NOT_INITIALIZED)};
  }
  // The source's latest figures (the pricing sync may have changed them).
  {
    auto r = co_await (*src)->lock();
    if (r->session) source.session = *r->session;
  }
  auto const now = current_epoch_seconds();
  spq::RuntimeSessionSnapshot target_row;
  bool target_connected = false;
  {
    auto r = co_await (*dst)->lock();
    target_connected = r->connection != nullptr;
    target_row = adopted_row(*r, target, to_mac, std::nullopt, source, target_connected, true, now);
  }
  {
    auto lock = lock_open_orders_for_mac(app, from_mac);
    auto locks = co_await std::move(lock);
    if (!locks) {
      auto f = clear_both(src, dst);
      co_await std::move(f);
      co_return R{in_error, locks.error()};
    }
    Result<void> committed = [&]() -> Result<void> {
      auto conn = app->db->get_conn();
      auto tx = veradazud_db::Transaction::begin(*conn);
      if (!tx) return {in_error, tx.error().message};
      VZ_TRY(ssq::transfer_open_pc_session(*conn, sid, to_mac, target.ip, target.hostname, std::nullopt));
      if (auto moved = om::retarget_open_orders_mac(*conn, from_mac, to_mac); !moved) return {in_error, moved.error()};
      VZ_TRY(ssq::record_seat_session_departure(*conn, from_mac, sid, static_cast<std::int64_t>(now), CHANGE_PC_REASON));
      (void)spq::delete_runtime_session(*conn, from_mac);
      (void)spq::delete_runtime_session(*conn, to_mac);
      // The target's row is part of the move: a crash after the commit
      // leaves the session where the reload finds it.
      VZ_TRY(spq::upsert_runtime_session(*conn, target_row));
      if (auto done = tx->commit(); !done) return {in_error, done.error().message};
      return {};
    }();
    if (!committed) {
      auto f = clear_both(src, dst);
      co_await std::move(f);
      co_return R{in_error, committed.error()};
    }
  }
  {
    auto r = co_await (*src)->lock();
    bool const connected = r->connection != nullptr;
    r->reset_session_state();
    r->delete_session_file();
    r->equipment_total_minor = 0;
    r->set_status(connected ? cs::ClientStatus::Idle : cs::ClientStatus::Offline);
    r->closed_session_id = sid;
    r->closed_session_transferred = true;
  }
  {
    auto r = co_await (*dst)->lock();
    target_connected = r->connection != nullptr;
    adopt(*r, target, to_mac, std::nullopt, source, target_connected, true, now);
    (void)r->save_session();
  }
  if (!target_connected) {
    auto woken = wake(server, to_mac, "change_pc");
    co_await std::move(woken);
  }
  {
    cs::SwitchClientData sw{from_mac, target.hostname};
    auto send = send_command(server, from_mac, Command{cs::command::ChangeClient{std::move(sw)}});
    (void)co_await std::move(send);
  }
  R result{ServerResponse{}};
  if (!target_connected) {
    ServerResponse woken;
    woken.id = veradazud_types::new_uuid_v4();
    woken.status.value = cs::ResponseStatus::Ok{};
    result = R{std::move(woken)};
  } else {
    {
      auto sync = sync_session_pricing(server, to_mac, spr::PricingSyncReason::ChangePcTarget);
      (void)co_await std::move(sync);
    }
    auto build = build_relogin_login_data(server, to_mac);
    auto login = co_await std::move(build);
    if (!login) {
      std::fprintf(stderr, "change_pc: build_relogin_login_data failed: %s\n", login.error().c_str());
      result = R{in_error, std::string(CHANGE_PC_TARGET_LOGIN_FAILED)};
    } else {
      cs::command::Login l;
      *l.value = std::move(*login);
      auto send = send_command(server, to_mac, Command{std::move(l)});
      auto reply = co_await std::move(send);
      result = reply ? R{std::move(*reply)} : R{in_error, reply.error()};
    }
  }
  {
    auto logged = log_action(server, "session", "changePc", source.hostname + " → " + target.hostname,
                             source.ip + " → " + target.ip, std::nullopt, std::nullopt, cashier_id);
    co_await std::move(logged);
  }
  {
    auto tile = client_callback(server, from_mac);
    co_await std::move(tile);
  }
  {
    auto tile = client_callback(server, to_mac);
    co_await std::move(tile);
  }
  auto cleared = clear_both(src, dst);
  co_await std::move(cleared);
  co_return result;
}

}  // namespace veradazud_server::models::server
