// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "services/legacy.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "settings/load.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/client_server/command.hpp"

namespace VeradAzud::legacy {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace lp = veradazud_legacy_protocol;
namespace cl = veradazud_server::models::client_legacy;
using nlohmann::json;
using veradazud_server::state::AppState;
using veradazud_types::in_error;

namespace {

constexpr char LOG[] = "VeradAzud::legacy";

void emit(AppState const& state, std::string_view name, json const& payload) {
  if (auto r = state.ui.emit_json(name, payload); !r)
    vzlog::debug(LOG, "legacy emit failed", {{"err", r.error().reason}, {"event", name}});
}

bool blank(std::string const& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

void upsert_client(veradazud_db::DbConn& db, std::string const& mac, std::string const& host, std::string const& ip) {
  auto const display = blank(host) ? mac : host;
  auto c = db.get_conn();
  // A database error is not the station's business: the callback goes on.
  (void)c->exec(
      "INSERT INTO clients (mac, display_name, ip, hostname, last_seen, add_time) VALUES (?1, ?2, ?3, ?4, "
      "strftime('%s','now'), strftime('%s','now')) ON CONFLICT(mac) DO UPDATE SET "
      "ip = CASE WHEN excluded.ip = '' THEN clients.ip ELSE excluded.ip END, "
      "hostname = CASE WHEN excluded.hostname = '' THEN clients.hostname ELSE excluded.hostname END, "
      "last_seen = strftime('%s','now')",
      mac, display, ip, host);
}

std::string command_kind(lp::server::LegacyEventHandler::Command const& command) {
  switch (command.code()) {
    case 1: return "LoginRequest";
    case 4: return "Logout";
    case 9: return "AddTime";
    case 13: return "SendMessage";
    case 17: return "SystemShutdown";
    case 18: return "GetScreenShot";
    default: return "Discriminant(" + std::to_string(command.code()) + ")";
  }
}

class BridgeHandler : public lp::server::LegacyEventHandler {
 public:
  BridgeHandler(std::shared_ptr<AppState> state, std::shared_ptr<LegacyRuntime> runtime, std::chrono::seconds timeout,
                asio::any_io_executor ex)
      : state_(std::move(state)), runtime_(std::move(runtime)), timeout_(timeout), ex_(std::move(ex)) {}

  asio::awaitable<bool> on_connect(lp::server::LegacyClientInfo info) override {
    {
      auto server = co_await state_->server->lock();
      server->legacy_client_connected(info.mac);
    }
    emit(*state_, EVENT_CONNECTED,
         {{"mac", info.mac}, {"host", info.host}, {"version", info.version}, {"addr", info.addr.to_string()}});
    auto const ip = info.addr.ip.to_string();
    upsert_client(*state_->db, info.mac, info.host, ip);
    cl::LegacyAnnouncement a;
    a.hostname = info.host;
    a.ip = ip;
    a.user = info.user;
    a.version = info.version;
    auto const first = co_await touch_store(info.mac, a);
    kick_watchdog(info.mac);
    emit(*state_, EVENT_CLIENT_ONLINE,
         {{"mac", info.mac}, {"hostname", info.host}, {"ip", ip}, {"user", info.user}, {"version", info.version},
          {"first_sight", first}});
    co_return true;
  }

  asio::awaitable<void> on_ping(lp::server::LegacyPing p) override {
    emit(*state_, EVENT_PING,
         {{"mac", p.mac}, {"host", p.host}, {"ip", p.ip}, {"used_time", p.used_time}, {"remain_time", p.remain_time},
          {"status", p.status}, {"user", p.user}, {"version", p.version}, {"start_time", p.start_time},
          {"account_type", p.account_type}});
    upsert_client(*state_->db, p.mac, p.host, p.ip);
    cl::LegacyAnnouncement a{p.host, p.ip, p.user, p.version, p.status, p.remain_time, p.used_time, p.start_time,
                             p.account_type};
    auto const first = co_await touch_store(p.mac, a);
    kick_watchdog(p.mac);
    emit(*state_, EVENT_CLIENT_ONLINE,
         {{"mac", p.mac}, {"hostname", p.host}, {"ip", p.ip}, {"user", p.user}, {"version", p.version},
          {"status", p.status}, {"first_sight", first}, {"remain_time", p.remain_time}, {"used_time", p.used_time},
          {"start_time", p.start_time}, {"account_type", p.account_type}});
  }

  asio::awaitable<void> on_command(std::string mac, Command command) override {
    emit(*state_, EVENT_COMMAND, {{"mac", mac}, {"kind", command_kind(command)}});
    co_return;
  }

  asio::awaitable<void> on_unsupported(std::string mac, std::uint8_t byte) override {
    emit(*state_, EVENT_UNSUPPORTED, {{"mac", mac}, {"cmd", byte}});
    co_return;
  }

  asio::awaitable<void> on_disconnect(std::string mac) override {
    emit(*state_, EVENT_DISCONNECTED, {{"mac", mac}});
    {
      auto c = state_->db->get_conn();
      (void)c->exec("UPDATE clients SET last_seen = strftime('%s','now') WHERE mac = ?1", mac);
    }
    runtime_->watchdog->remove(mac);
    auto gone = mark_gone(state_, runtime_->store, mac);
    if (co_await std::move(gone)) emit(*state_, EVENT_CLIENT_OFFLINE, {{"mac", mac}, {"reason", "tcp_closed"}});
  }

 private:
  asio::awaitable<bool> touch_store(std::string const& mac, cl::LegacyAnnouncement const& a) {
    auto store = co_await runtime_->store->lock();
    co_return store->upsert_full(mac, a);
  }

  static asio::awaitable<bool> mark_gone(std::shared_ptr<AppState> state, std::shared_ptr<Store> store,
                                         std::string mac) {
    bool was = false;
    {
      auto server = co_await state->server->lock();
      was = server->legacy_client_disconnected(mac);
    }
    if (was) {
      auto s = co_await store->lock();
      s->mark_offline(mac);
    }
    co_return was;
  }

  static asio::awaitable<void> timed_out(std::shared_ptr<AppState> state, std::shared_ptr<Store> store,
                                         std::string mac) {
    auto gone = mark_gone(state, store, mac);
    // The timer's own event: a failed emit is dropped without a line.
    if (co_await std::move(gone)) (void)state->ui.emit_json(EVENT_CLIENT_OFFLINE, {{"mac", mac}, {"reason", "timeout"}});
  }

  void kick_watchdog(std::string const& mac) {
    runtime_->watchdog->reset(mac, timeout_, ex_, [state = state_, store = runtime_->store, mac, ex = ex_] {
      asio::co_spawn(ex, timed_out(state, store, mac), asio::detached);
    });
  }

  std::shared_ptr<AppState> state_;
  std::shared_ptr<LegacyRuntime> runtime_;
  std::chrono::seconds timeout_;
  asio::any_io_executor ex_;
};

class FileHandlerImpl : public lp::file_transfer::LegacyFileHandler {
 public:
  explicit FileHandlerImpl(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  asio::awaitable<void> on_file(lp::SocketAddressV4 from, std::string name, std::vector<std::uint8_t> bytes) override {
    auto const sender = from.to_string();
    (void)state_->ui.emit_json(EVENT_FILE_RECEIVED, {{"from", sender}, {"name", name}, {"size", bytes.size()}});
    vzlog::info(LOG, "legacy file received", {{"from", sender}, {"name", name}, {"size", bytes.size()}});
    co_return;  // the bytes are dropped: nothing is written to disk
  }

 private:
  std::shared_ptr<AppState> state_;
};

}  // namespace

std::shared_ptr<lp::server::LegacyEventHandler> make_bridge_handler(std::shared_ptr<AppState> state,
                                                                   std::shared_ptr<LegacyRuntime> runtime,
                                                                   std::chrono::seconds inactivity_timeout,
                                                                   asio::any_io_executor ex) {
  return std::make_shared<BridgeHandler>(std::move(state), std::move(runtime), inactivity_timeout, std::move(ex));
}

void InactivityWatchdog::reset(std::string const& mac, std::chrono::seconds after, asio::any_io_executor ex,
                               std::function<void()> on_timeout) {
  auto timer = std::make_shared<asio::steady_timer>(ex, after);
  timer->async_wait([timer, on_timeout = std::move(on_timeout)](boost::system::error_code ec) {
    if (!ec) on_timeout();
  });
  std::lock_guard lk(mu_);
  auto& slot = timers_[mac];
  if (slot) slot->cancel();
  slot = std::move(timer);
}

void InactivityWatchdog::remove(std::string const& mac) {
  std::lock_guard lk(mu_);
  if (auto it = timers_.find(mac); it != timers_.end()) {
    it->second->cancel();
    timers_.erase(it);
  }
}

asio::awaitable<void> LegacyRuntime::stop_all() {
  std::optional<lp::listeners::LegacyListeners> running;
  {
    std::lock_guard lk(mu);
    running.swap(listeners);
  }
  if (running) {
    auto stop = running->shutdown();
    co_await std::move(stop);
  }
}

asio::awaitable<Result<void>> apply_legacy_settings(std::shared_ptr<AppState> state,
                                                    std::shared_ptr<LegacyRuntime> runtime,
                                                    veradazud_types::types::settings::LegacySupportSettings section,
                                                    std::uint8_t fraction_digits) {
  auto stop = runtime->stop_all();
  co_await std::move(stop);
  if (!section.enabled) co_return Result<void>{};
  auto configs = lp::listeners::configs_from_settings(section, fraction_digits);
  if (!configs) co_return Result<void>{in_error, configs.error()};
  runtime->file_port.store(configs->files.bind.port);
  auto ex = co_await asio::this_coro::executor;
  auto const timeout = std::chrono::seconds(std::max<std::uint32_t>(section.inactivity_timeout_secs, 1));
  auto handler = make_bridge_handler(state, runtime, timeout, ex);
  auto started = lp::listeners::start_listeners(ex, std::move(*configs), handler,
                                                std::make_shared<FileHandlerImpl>(state));
  if (!started) co_return Result<void>{in_error, started.error()};
  std::optional<lp::listeners::LegacyListeners> replaced;
  {
    std::lock_guard lk(runtime->mu);
    replaced.swap(runtime->listeners);
    runtime->listeners.emplace(std::move(*started));
  }
  if (replaced) {
    auto stop_old = replaced->shutdown();
    co_await std::move(stop_old);
  }
  (void)state->ui.emit(EVENT_LISTENERS_STARTED);
  co_return Result<void>{};
}

asio::awaitable<void> follow_saved_section(std::shared_ptr<LegacyRuntime> runtime, bool enabled) {
  if (enabled || !runtime) co_return;
  bool running = false;
  {
    std::lock_guard lk(runtime->mu);
    running = runtime->listeners.has_value();
  }
  if (!running) co_return;
  auto stop = runtime->stop_all();
  co_await std::move(stop);
  vzlog::info(LOG, "legacy listeners closed: the section was switched off");
}

asio::awaitable<Result<void>> autostart_if_enabled(settings::ServiceContext ctx, std::shared_ptr<AppState> state,
                                                   std::shared_ptr<LegacyRuntime> runtime) {
  auto load = settings::load_settings(ctx);
  auto loaded = co_await std::move(load);
  if (!loaded) {
    vzlog::debug(LOG, "legacy autostart: settings load failed", {{"err", loaded.error()}});
    co_return Result<void>{};
  }
  if (!loaded->legacy.enabled) co_return Result<void>{};
  auto apply = apply_legacy_settings(std::move(state), std::move(runtime), loaded->legacy, loaded->pricing.fraction_digits);
  auto applied = co_await std::move(apply);
  if (applied) vzlog::info(LOG, "legacy listeners autostarted");
  else vzlog::warn(LOG, "legacy autostart failed", {{"err", applied.error()}});
  co_return Result<void>{};
}

}  // namespace VeradAzud::legacy
