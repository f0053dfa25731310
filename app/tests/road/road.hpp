#pragma once
// The main road of a billed session, set up the way the program sets itself
// up, on a real database file in a folder of the caller's: the console
// start-up task (settings, money-write recovery), the live log's store, the
// access log's writer, the station server wired to the live settings and
// listening on loopback, and the window's command dispatcher with a signed-in
// cashier. Used by the end-to-end and kill tests and by the main-road bench;
// no test framework inside, so the kill test's child program and the bench
// can use it as well.

#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "startup/console_startup.hpp"
#include "dispatch/dispatcher.hpp"
#include "fake_station/fake_station.hpp"
#include "services/station_server.hpp"
#include "../dispatch_call.hpp"
#include "../test_support.hpp"
#include "veradazud_db/cashier_roles/queries.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"

namespace road {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace srv = veradazud_server::models::server;
using Json = nlohmann::json;  // replies read back sorted, compared by content

inline constexpr char KEY[] = "road-key-1";
inline constexpr char CASHIER[] = "ana";

struct Options {
  fs::path dir;                 // holds "veradazud.db", "settings.json" and "access-logs"
  bool listen = true;           // open the station server on loopback
  std::chrono::milliseconds second_tick{1000};
  // The console registry and its per-second loop, with the session
  // snapshots in "consoles" of the folder, as the program starts them.
  bool consoles = false;
};

// The answer of one UI command: success and its JSON.
struct Answer {
  bool ok = false;
  Json value;
};

class Road {
 public:
  explicit Road(Options o) : opts_(std::move(o)) {}

  Road(Road const&) = delete;
  Road& operator=(Road const&) = delete;

  ~Road() {
    // The access log's queue and writer live on this road's runtimes, which
    // end with it: everything queued is written and the log let go first.
    if (access_log_up_) vz_test::run_on(runtimes_.b, veradazud_server::models::access_log::shutdown());
    if (state_ && state_->server) srv::stop(state_->server);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    if (state_ && state_->server) state_->server->lock_blocking()->app_state.reset();
    // The registry and the state refer to each other.
    if (state_ && state_->console_container) state_->console_container->lock_blocking()->app_state.reset();
  }

  // Brings the road up as the program's start-up does; the error names the
  // step that failed.
  veradazud_types::Result<void> start() {
    using veradazud_types::in_error;
    fs::create_directories(opts_.dir);
    auto db = veradazud_db::DbConn::open((opts_.dir / "veradazud.db").string());
    if (!db) return {in_error, "open database"};
    if (!veradazud_db::schema::create_tables(*(*db)->get_conn())) return {in_error, "schema"};

    state_ = std::make_shared<veradazud_server::state::AppState>();
    state_->server = srv::Server::new_shared();
    state_->db = *db;
    if (opts_.consoles) {
      state_->console_container = veradazud_server::models::console_container::ConsoleContainer::new_shared();
      state_->console_container->lock_blocking()->snapshot_dir = opts_.dir / "consoles";
    }
    VeradAzud::wire_station_server(state_);
    {
      auto g = state_->server->lock_blocking();
      g->listen_host = "127.0.0.1";
      g->timings.second_tick = opts_.second_tick;
    }
    app_.managed().manage(state_);

    // Every live-log and action-log line goes to the `logs` table.
    veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());

    // The console start-up task: settings, then the money writes an earlier
    // run left unfinished; money writes wait behind its gate.
    veradazud_server::money::close_money_recovery_gate();
    VeradAzud::settings::ServiceContext ctx;
    ctx.db = state_->db;
    ctx.settings_file = opts_.dir / "settings.json";
    ctx.consoles_dir = opts_.dir / "consoles";
    ctx.live = veradazud_types::types::settings::global_settings();
    ctx.blocking = runtimes_.b.blocking().get_executor();
    if (opts_.consoles) ctx.app = *state_;
    if (!vz_test::run_on(runtimes_.b, VeradAzud::console_startup_task(ctx))) return {in_error, "console start-up"};

    // The cafe's settings for the road: the station key, one minor unit a
    // second, the access log on.
    {
      auto live = veradazud_types::types::settings::global_settings()->lock();
      live->network.tcp_port = 0;
      live->network.connection_key = KEY;
      live->network.require_authenticated_frames = true;
      live->pricing.base_price_per_hour = 3600;
      live->access_log.enabled = true;
    }
    auto const doc = veradazud_types::types::settings::global_settings()->snapshot();

    // The access log's writer and its configuration, as start-up's upkeep
    // task installs them.
    veradazud_server::models::access_log::set_log_dir_source([dir = access_log_dir()] { return dir; });
    veradazud_server::models::access_log::init(runtimes_.b.executor(), runtimes_.b.blocking().get_executor());
    access_log_up_ = true;
    veradazud_server::models::access_log::apply_settings(doc.access_log);

    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    if (opts_.listen) {
      auto r = run(srv::start_server_socket(state_->server, io_.get_executor()));
      if (!r) return {in_error, "station server: " + r.error()};
      auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (port_ == 0 && std::chrono::steady_clock::now() < end) {
        port_ = state_->server->lock_blocking()->bound_port;
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (port_ == 0) return {in_error, "station server not bound"};
    }
    return sign_in();
  }

  // The road's cashier, created on first use, signed in.
  veradazud_types::Result<void> sign_in() {
    using veradazud_types::in_error;
    auto conn = state_->db->get_conn();
    auto found = veradazud_db::cashiers::queries::get_cashier_by_username(*conn, CASHIER);
    if (!found) return {in_error, "cashier lookup"};
    if (!*found) {
      gen::Cashier c;
      c.username = CASHIER;
      c.password = "secret";
      // A counter role: controls sessions, creates and takes payment for orders.
      gen::CashierRole r;
      r.name = "Counter";
      r.bill_mask = 0x1000 | 0x1 | 0x2 | 0x8;
      if (!veradazud_db::cashier_roles::queries::add_new_role(*conn, r)) return {in_error, "add role"};
      auto role = veradazud_db::cashier_roles::queries::get_role_by_name(*conn, r.name);
      if (!role || !*role) return {in_error, "role missing"};
      c.role = gen::cashier_role_type::Role{(**role).id};
      if (!veradazud_db::cashiers::queries::add_cashier(*conn, c)) return {in_error, "add cashier"};
      found = veradazud_db::cashiers::queries::get_cashier_by_username(*conn, CASHIER);
      if (!found || !*found) return {in_error, "cashier missing"};
    }
    auto active = veradazud_db::cashiers::queries::get_active_cashier_by_id(*conn, (**found).id);
    if (!active) return {in_error, "cashier not active"};
    cashier_id_ = (**found).id;
    state_->server->lock_blocking()->replace_cashier(*active);
    return {};
  }

  // One UI command through the dispatcher, waited for.
  Answer call(std::string const& name, Json args) {
    auto answer = vz_test::dispatch_and_wait(dispatcher_, name, std::move(args));
    if (!answer) return {false, Json("no such command")};
    return {answer->ok, std::move(answer->value)};
  }

  // A simulated station connected on loopback that has reported itself idle.
  // An empty `version` keeps the simulated client's own.
  veradazud_types::Result<std::shared_ptr<fake_station::FakeStation>> station(std::string const& mac,
                                                                            std::string const& hostname,
                                                                            std::string const& version = {}) {
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = mac;
    o.hostname = hostname;
    if (!version.empty()) o.version = version;
    asio::ip::tcp::endpoint const at{asio::ip::make_address("127.0.0.1"), port_};
    auto st = run(fake_station::FakeStation::connect(io_.get_executor(), at, std::move(o)));
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    auto r = run((*st)->ping_with(info));
    if (!r) return {veradazud_types::in_error, "first report: " + r.error()};
    return st;
  }

  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io_, std::move(a), asio::use_future).get();
  }

  std::shared_ptr<veradazud_server::state::AppState> const& state() const { return state_; }
  std::shared_ptr<veradazud_db::DbConn> const& db() const { return state_->db; }
  srv::ServerHandle const& server() const { return state_->server; }
  std::uint16_t port() const { return port_; }
  std::string const& cashier_id() const { return cashier_id_; }
  fs::path access_log_dir() const { return opts_.dir / "access-logs"; }
  asio::io_context& io() { return io_; }
  vz_test::TestRuntimes& runtimes() { return runtimes_; }

 private:
  Options opts_;
  vz_test::TestRuntimes runtimes_;
  vz_test::FakeApp app_;
  VeradAzud::dispatch::Dispatcher dispatcher_{app_, runtimes_.a.executor(), VeradAzud::dispatch::all_commands()};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::shared_ptr<veradazud_server::state::AppState> state_;
  std::uint16_t port_ = 0;
  std::string cashier_id_;
  bool access_log_up_ = false;
};

// ---- the window's arguments -------------------------------------------------

// A walk-in paying `amount` minor units in advance for `seconds`; the session
// id is the window's own when given.
inline Json prepaid_walk_in(std::uint32_t seconds, std::int64_t amount,
                            std::optional<std::string> session_id = std::nullopt) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = cs::PaymentType::PrePaid;
  l.total_seconds = seconds;
  l.hour_price = 3600;
  l.net_amount = amount;
  l.payment_method = "cash";
  l.session_id = std::move(session_id);
  return veradazud_types::json_codec::to_json(l);
}

// The ledger draft the window sends with a session start or stop.
inline Json session_draft(std::int64_t charged, std::optional<std::string> note = std::nullopt) {
  gen::TransactionDraft d;
  d.transaction_type = "sessions";
  d.payment_method = "cash";
  d.charged_amount = charged;
  d.note = std::move(note);
  return veradazud_types::json_codec::to_json(d);
}

// "start_session" for a prepaid walk-in paying cash. A start with products
// adds its "orderLines" (and "expectedProductsTotal") to these arguments.
inline Json start_args(std::string const& mac, std::uint32_t seconds, std::int64_t amount,
                       std::optional<std::string> session_id = std::nullopt,
                       std::optional<std::string> note = std::nullopt) {
  return {{"mac", mac},
          {"data", prepaid_walk_in(seconds, amount, std::move(session_id))},
          {"tx", session_draft(amount, std::move(note))},
          {"cashTendered", amount}};
}

// "stop_session" of a session paid at its start: nothing more is collected,
// so the window sends no ledger draft.
inline Json stop_args(std::string const& mac) {
  cs::LogoutData logout;
  logout.payment_method = "cash";
  return {{"mac", mac}, {"logoutData", veradazud_types::json_codec::to_json(logout)}};
}

// "stop_session" as a window sends it when it also collects the station's
// open orders: a session draft of nothing and an orders draft, both noted.
inline Json stop_with_drafts_args(std::string const& mac, std::int64_t orders, std::string const& note) {
  auto args = stop_args(mac);
  args["tx"] = session_draft(0, note);
  gen::TransactionDraft o;
  o.transaction_type = "orders";
  o.payment_method = "cash";
  o.charged_amount = orders;
  o.note = note;
  args["ordersTx"] = veradazud_types::json_codec::to_json(o);
  return args;
}

// What the kill test's child does with a session, chosen by its id so that
// the test can tell afterwards: a start and a plain stop; a stop that also
// collects an open order of ORDER_MINOR with drafts; a start repeated under
// the same id and once under another (refused); a start on a registered
// station that is switched off, and its stop.
enum class Mix { Plain, StopWithDrafts, RepeatedStarts, OfflineStation };
// What the main-road kill test's child sells a seat: an hour for 36.00, so
// that no session left running by a kill expires (and is stopped by the
// server's expiry pass) while a run of several hundred trials lasts.
inline constexpr std::uint32_t KILL_SEAT_SECONDS = 3600;
inline constexpr std::int64_t KILL_SEAT_MINOR = 3600;
inline constexpr std::int64_t ORDER_MINOR = 250;
inline Mix mix_of(std::string const& session_id) {
  if (session_id.empty()) return Mix::Plain;
  auto const c = session_id[0];
  int const v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
  return static_cast<Mix>(v % 4);
}
// The note of a stop's drafts for the session.
inline std::string stop_note(std::string const& session_id) { return "road-stop:" + session_id; }
// What the time-and-money kill test's child does with a session: a prepaid
// start with time added and taken back with a refund, then a stop; or a
// post-paid start with a part payment, then a cancel.
enum class MoneyMix { Prepaid, PostPaidCancelled };
inline MoneyMix money_mix_of(std::string const& session_id) {
  return static_cast<int>(mix_of(session_id)) % 2 == 0 ? MoneyMix::Prepaid : MoneyMix::PostPaidCancelled;
}
// The note of the time added to the session.
inline std::string add_note(std::string const& session_id) { return "road-add:" + session_id; }
inline Json postpaid_walk_in(std::string session_id) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = cs::PaymentType::PostPaid;
  l.hour_price = 3600;
  l.payment_method = "cash";
  l.session_id = std::move(session_id);
  return veradazud_types::json_codec::to_json(l);
}

// The registered station, never connected, that stands beside `mac`.
inline std::string offline_twin(std::string mac) {
  mac[4] = 'c';
  return mac;
}

// A member who may log in with `password` and has `wallet_minor` paid into
// the wallet, made once on the road's file; a later start finds it.
inline veradazud_types::Result<void> ensure_wallet_member(Road& r, std::string const& username,
                                                         std::string const& password, std::int64_t wallet_minor) {
  using veradazud_types::in_error;
  auto c = r.db()->get_conn();
  auto n = c->query_int64("SELECT COUNT(*) FROM members WHERE username = ?1", username);
  if (!n || !*n) return {in_error, "member lookup: " + (n ? std::string("no row") : n.error().message)};
  if (**n > 0) return {};
  gen::Member m;
  m.username = username;
  m.plain_password = password;
  m.can_login = true;
  m.active = true;
  auto id = veradazud_db::members::queries::add_member(*c, m);
  if (!id) return {in_error, "add member: " + id.error()};
  veradazud_db::members::membership_service::MoneyActionRequest top_up;
  top_up.member_id = *id;
  top_up.amount_minor = wallet_minor;
  top_up.payment_method = "cash";
  auto paid = veradazud_db::members::membership_service::wallet_top_up_paid(*c, top_up);
  if (!paid) return {in_error, "top up: " + paid.error()};
  return {};
}

// One number from the road's file as another program would read it (a
// child's kill point reads it on its own connection, outside the server's).
inline std::int64_t count_in_file(std::string const& file, char const* sql) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace road
