#pragma once
// A station server on loopback for end-to-end tests: its own runtime, live
// network settings the test can change, the window's events and the log
// lines captured, short time constants.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <unistd.h>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "fake_station/fake_station.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_types/types/client_server/ping.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace e2e {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
using namespace std::chrono_literals;

// Every log line and console line, for assertions.
class Capture {
 public:
  void add(std::string line) {
    std::lock_guard lk(m_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock, so a test can walk it while server threads go on logging.
  std::vector<std::string> lines() {
    std::lock_guard lk(m_);
    return lines_;
  }
  // Counts lines, not occurrences: a line that contains the text twice adds one.
  std::size_t count(std::string_view needle) {
    std::lock_guard lk(m_);
    std::size_t n = 0;
    for (auto const& l : lines_)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  bool has(std::string_view needle) { return count(needle) > 0; }
  // Waits up to `limit` for a line containing `needle`.
  bool wait_for(std::string_view needle, std::chrono::milliseconds limit = 5000ms) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (has(needle)) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last look catches a line that arrived during the final sleep, and makes a zero limit
    // still check once.
    return has(needle);
  }
  void clear() {
    std::lock_guard lk(m_);
    lines_.clear();
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// The static local gives the whole process one store, shared by the log sink, the console tap and
// the tests.
inline Capture& captured() {
  static Capture c;
  return c;
}

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(spdlog::details::log_msg const& msg) override {
    // Copies the raw payload, because the message's buffer need not outlive this call. No pattern
    // is applied, so lines carry neither time nor level.
    captured().add(std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// The initialiser of the static runs once per process, so later harnesses reuse the same logger
// and tap.
inline void install_capture() {
  static bool done = [] {
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<CaptureSink>());
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
    srv::set_console_tap([](bool, std::string const& l) { captured().add(l); });
    return true;
  }();
  (void)done;
}

class EventSink : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(m_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lk(m_);
    return events_;
  }
  // An empty cmd counts every event of that name. Otherwise the payload must be an object whose
  // "cmd" matches; the object test comes first because value() throws on other JSON types.
  std::size_t count(std::string const& name, std::string const& cmd = {}) {
    std::size_t n = 0;
    for (auto const& [e, p] : events())
      if (e == name && (cmd.empty() || (p.is_object() && p.value("cmd", "") == cmd))) ++n;
    return n;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// The window's events, with a configuration folder of its own (where the
// captures go).
class FolderSink : public EventSink {
 public:
  explicit FolderSink(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Only hands out the path; nothing here creates the folder.
  veradazud_types::Result<std::string> app_config_dir() override {
    return veradazud_types::Result<std::string>(boost::system::in_place_value, dir_.string());
  }

 private:
  std::filesystem::path dir_;
};

inline constexpr char const* KEY = "cafe-key-1";

struct Harness {
  asio::io_context io;
  // Keeps io.run() from returning while no handler is pending. It is built from io, so it must
  // stay declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;
  srv::ServerHandle server = srv::Server::new_shared();
  // Guards net and client_settings, which the settings callback may read from a server thread.
  std::mutex settings_m;
  veradazud_types::types::settings::NetworkSettings net;
  veradazud_types::types::settings::ClientSettings client_settings;
  std::shared_ptr<EventSink> events = std::make_shared<EventSink>();
  std::shared_ptr<srv::AuthLockout> lockout;
  // Zero until wait_bound copies the server's bound port, so stations can connect only after
  // start().
  std::uint16_t port = 0;
  std::filesystem::path dir;
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();

  // Pass start_now as false to change settings, the window or listeners before the first bind,
  // then call start().
  explicit Harness(srv::ServerTimings timings = fast_timings(), std::chrono::milliseconds lockout_window = 15s,
                   std::uint16_t tcp_port = 0, bool start_now = true) {
    install_capture();
    // The store outlives a single harness, so lines of earlier tests are dropped here.
    captured().clear();
    net.tcp_port = tcp_port;
    net.connection_key = KEY;
    net.require_authenticated_frames = true;
    lockout = std::make_shared<srv::AuthLockout>(lockout_window);
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/vz-e2e-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
    if (!db) std::abort();
    if (!veradazud_db::schema::create_tables(*(*db)->get_conn())) std::abort();
    app->db = *db;
    app->server = server;
    {
      auto g = server->lock_blocking();
      g->timings = timings;
      g->listen_host = "127.0.0.1";
      // Builds a fresh copy on each call. It may run while the server lock is held, so settings_m
      // is taken after that lock, never before it.
      g->settings = [this] {
        std::lock_guard lk(settings_m);
        srv::ServerSettings s;
        s.network = net;
        s.cafe_name = "cafe";
        s.client_settings = client_settings;
        return s;
      };
      g->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
      g->lockout = lockout;
      g->app_state = app;
    }
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    if (start_now) start();
  }

  static srv::ServerTimings fast_timings() {
    srv::ServerTimings t;
    t.second_tick = 100ms;
    t.bind_retry_short = 20ms;
    t.bind_retry_long = 50ms;
    return t;
  }

  // A fatal gtest assertion leaves only the function it is in, so the caller goes on after a
  // failure here.
  void start() {
    auto r = run(srv::start_server_socket(server, io.get_executor()));
    ASSERT_TRUE(r) << r.error();
    wait_bound();
  }

  // Pass the old port to wait for a move: with previous 5000, a bound 5000 is skipped and 5001
  // accepted. For a rebind on the same port, set bound_port to zero first, or the old value ends
  // the wait at once.
  void wait_bound(std::uint16_t previous = 0) {
    auto const end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      {
        auto g = server->lock_blocking();
        if (g->bound_port != 0 && g->bound_port != previous) {
          port = g->bound_port;
          return;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    FAIL() << "the command port was not bound";
  }

  // f runs under settings_m, so it must not lock the server. The change is seen when the settings
  // are next read; it does not trigger a rebind by itself.
  void set_network(std::function<void(veradazud_types::types::settings::NetworkSettings&)> f) {
    std::lock_guard lk(settings_m);
    f(net);
  }

  asio::ip::tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), port}; }

  template <class T>
  T run(asio::awaitable<T> a) {
    // get() blocks the caller and rethrows what the coroutine threw. Call it from the test's
    // thread, since on an io thread it would hold up one of the two that do the work.
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }

  // A failed connection marks the test as failed and returns null, which callers must check.
  std::shared_ptr<fake_station::FakeStation> station(fake_station::StationOptions o) {
    auto r = run(fake_station::FakeStation::connect(io.get_executor(), endpoint(), std::move(o)));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : nullptr;
  }
  std::shared_ptr<fake_station::FakeStation> station(std::string mac = "02:00:00:00:00:01") {
    fake_station::StationOptions o;
    o.key = KEY;
    o.mac = std::move(mac);
    return station(std::move(o));
  }

  // A member who may log in with the password "pw-" + username; its id, or
  // empty (the test has failed) when it could not be stored.
  std::string login_member(std::string const& username) {
    auto c = app->db->get_conn();
    veradazud_types::types::general::Member m;
    m.username = username;
    m.plain_password = "pw-" + username;
    m.can_login = true;
    m.active = true;
    auto id = veradazud_db::members::queries::add_member(*c, m);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id ? *id : std::string();
  }

  // A station connected over loopback that has sent its first status
  // report: idle. The answer is awaited for 30 s: on a loaded machine the
  // first one can take longer than a station's usual 5 s.
  std::shared_ptr<fake_station::FakeStation> reporting_station(std::string const& mac) {
    auto st = station(mac);
    if (!st) return st;
    veradazud_types::types::client_server::PingInfo info;
    info.session_info.status = veradazud_types::types::client_server::ClientStatus::Idle;
    auto r = run(st->ping_with(info, std::chrono::seconds(30)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return st;
  }

  // The server lock ends with this call; the record behind the handle has a lock of its own.
  std::optional<srv::ClientHandle> record(std::string const& mac) {
    auto g = server->lock_blocking();
    return g->get_client(mac);
  }

  // Reads and writes of the server's database file, failing the test on an error.
  void exec(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  std::int64_t scalar(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_int64(sql);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    // The first dereference opens the result, the second the optional value. A query without a
    // value passes the check above and gives -1.
    return r && *r ? **r : -1;
  }
  std::string text_of(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_text(sql);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : std::string("<none>");
  }

  // The order matters: the pause lets the threads run what stop() set off, and the join ends all
  // use of this object by handlers before its members go.
  ~Harness() {
    srv::stop(server);
    std::this_thread::sleep_for(100ms);
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    {
      // The server object and the state refer to each other.
      auto g = server->lock_blocking();
      g->app_state.reset();
    }
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// How many commands of that label the station has received.
inline std::size_t received_count(fake_station::FakeStation const& st, std::string const& label) {
  std::size_t n = 0;
  for (auto const& c : st.received())
    if (srv::command_label(c) == label) ++n;
  return n;
}

// Waits until `pred` holds, at most `limit`.
inline bool eventually(std::function<bool()> pred, std::chrono::milliseconds limit = 5000ms) {
  // The predicate runs on the calling thread and the limit is checked only between calls, so it
  // should return quickly.
  auto const end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

}  // namespace e2e
