#pragma once
// What the link tests share: a loopback double of the vendor cloud that
// speaks the cloud's link frames over a real WebSocket at
// "ws://127.0.0.1:<port>/cloud/ws" (and answers plain HTTP requests of the
// cloud API from a table), a real database file with the schema of a start,
// a recorded UI handle, every log line, and the link task run in virtual
// time on a runtime of its own.

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "loopback_cloud.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/models/cloud_link/link.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/log_install.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace vz_link_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace cl = veradazud_server::models::cloud_link;
namespace cred = veradazud_server::models::cloud_credential;
using nlohmann::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using vz_loopback_cloud::eventually;
using vz_loopback_cloud::LoopbackCloud;

// Every line of the process at every level.
inline std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> const& log_lines() {
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(20000);
    s->set_pattern("%l %n: %v");
    veradazud_types::log::install({s}, 0, spdlog::level::trace);
    return s;
  }();
  return sink;
}

// The window's events, recorded.
struct RecordingSink : veradazud_server::models::ui_handle::UiEventSink {
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  void emit(std::string_view name, json const& payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, json>> take() {
    std::lock_guard lk(mu);
    return std::exchange(events, {});
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lk(mu);
    std::size_t n = 0;
    for (auto const& e : events) n += e.first == name;
    return n;
  }
};
inline RecordingSink& ui_events() {
  static RecordingSink& s = [] () -> RecordingSink& {
    auto sink = std::shared_ptr<RecordingSink>(new RecordingSink, [](RecordingSink*) {});
    veradazud_server::models::types::GLOBAL_APP_HANDLE.set(veradazud_server::models::ui_handle::UiHandle::sink(sink));
    return *sink;
  }();
  return s;
}

inline veradazud_types::crypto::InstallationKey test_key(std::uint8_t fill = 7) {
  veradazud_types::crypto::InstallationKey k{};
  k.fill(fill);
  return k;
}

// A database file of its own with the schema of a start, a money scale of
// two fraction digits, the test installation key.
class LinkDb {
 public:
  LinkDb() {
    (void)log_lines();
    (void)ui_events();
    cl::LinkClock::use_virtual_time();
    char tmpl[] = "/tmp/vz-cloud-link-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    dir_ = tmpl;
    auto opened = veradazud_db::DbConn::open(path());
    if (!opened) std::abort();
    db_ = *opened;
    auto c = db_->get_conn();
    if (!veradazud_db::schema::create_tables(*c)) std::abort();
    (void)veradazud_db::app_settings::set(*c, "pricing.fraction_digits", "2");
    veradazud_types::types::settings::global_settings()->lock()->pricing.fraction_digits = 2;
    cred::reset_for_tests();
    cred::set_installation_key(test_key());
  }
  ~LinkDb() {
    cred::reset_for_tests();
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "veradazud.db").string(); }
  std::filesystem::path const& dir() const { return dir_; }
  std::shared_ptr<veradazud_db::DbConn> const& db() const { return db_; }
  veradazud_db::ConnGuard conn() const { return db_->get_conn(); }
  void exec(std::string const& sql) const {
    auto c = conn();
    auto r = c->execute_batch(sql);
    if (!r) ADD_FAILURE() << sql << ": " << r.error().message;
  }
  std::int64_t int_of(std::string const& sql) const {
    auto c = conn();
    auto v = c->query_int64(sql);
    if (!v) {
      ADD_FAILURE() << sql << ": " << v.error().message;
      return -1;
    }
    return v->value_or(0);
  }
  void store_token(std::string const& token) const {
    auto c = conn();
    auto r = cred::store_cloud_access_token(*c, token);
    if (!r) ADD_FAILURE() << r.error();
  }
  void add_member(std::string const& id) const {
    auto c = conn();
    auto r = c->exec("INSERT INTO members (id, username, display_name) VALUES (?1, ?1, ?1)", id);
    if (!r) ADD_FAILURE() << r.error().message;
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<veradazud_db::DbConn> db_;
};

// The digest the first timed heartbeat carries is of the test program, some
// hundreds of megabytes under the sanitizers: a test that waits for that
// heartbeat takes it first, so that on a loaded machine the heartbeat does not
// wait for it beyond the double's patience.
inline bool take_program_digest() { return cl::exe_sha256().has_value(); }

// The link task on a runtime of its own (two threads), against the double.
class LinkRun {
 public:
  LinkRun(LinkDb const& db, LoopbackCloud const& cloud, cl::LinkOptions options = {},
          std::optional<veradazud_server::models::server::ServerHandle> server = std::nullopt)
      : state(cl::new_link_state()) {
    ::setenv(cl::CLOUD_URL_ENV, cloud.url().c_str(), 1);
    if (!options.delay)
      options.delay = [this] {
        auto d = cl::reconnect_delay();
        std::lock_guard lk(mu);
        delays.push_back(d);
        return d;
      };
    cl::LinkHandles h{db.db(), state, server, nullptr, liveness};
    asio::co_spawn(io, cl::link_loop(std::move(h), std::move(options)), asio::detached);
    for (auto& t : threads) t = std::thread([this] { io.run(); });
  }
  ~LinkRun() {
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  std::vector<cl::LinkClock::duration> waits() {
    std::lock_guard lk(mu);
    return delays;
  }
  cl::CloudLinkState snapshot() {
    auto g = state->lock_blocking();
    cl::CloudLinkState copy;
    copy.connected = g->connected;
    copy.connected_at = g->connected_at;
    copy.last_error = g->last_error;
    copy.next_reconnect_at = g->next_reconnect_at;
    return copy;
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  cl::SharedLinkState state;
  cl::CloudLiveness liveness;
  std::mutex mu;
  std::vector<cl::LinkClock::duration> delays;
  std::array<std::thread, 2> threads;
};

// Advances the link's virtual clock a step at a time, letting the link act
// after each step.
inline void advance(cl::LinkClock::duration d, cl::LinkClock::duration step = 1s) {
  while (d > cl::LinkClock::duration::zero()) {
    auto const s = std::min(d, step);
    cl::LinkClock::advance(s);
    d -= s;
    std::this_thread::sleep_for(5ms);
  }
}

inline json frame(std::string_view type, json payload) { return json{{"type", type}, {"payload", std::move(payload)}}; }

}  // namespace vz_link_test
