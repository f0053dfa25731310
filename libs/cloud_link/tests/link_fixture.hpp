#pragma once
// What the link tests share: a loopback double of the vendor cloud that
// speaks the frames of Part 66.101 over a real WebSocket at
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

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  auto const until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

// The loopback cloud.
class CloudDouble {
 public:
  using Ws = websocket::stream<beast::tcp_stream>;
  struct Close {
    std::uint16_t code;
    std::string reason;
  };
  using Out = std::variant<std::string, Close>;
  struct Conn {
    std::shared_ptr<Ws> ws;
    std::deque<Out> queue;
    bool writing = false;
  };
  struct Frame {
    int connection = 0;
    std::string text;
  };

  CloudDouble() {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~CloudDouble() {
    asio::post(io_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& c : conns_)
        if (c && c->ws) beast::get_lowest_layer(*c->ws).socket().close(ec);
    });
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/cloud/ws"; }

  // Answer every Authenticate with a ConfigPush.
  std::atomic<bool> auto_confirm{false};
  // Plain HTTP: target to (status, body).
  void serve_http(std::string target, int status, std::string body) {
    std::lock_guard lk(mu_);
    http_[std::move(target)] = {status, std::move(body)};
  }

  // The next text frame of any connection.
  std::optional<Frame> next_frame(std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return !inbox_.empty(); })) return std::nullopt;
    auto f = std::move(inbox_.front());
    inbox_.pop_front();
    return f;
  }
  // The next frame whose JSON "type" is `type`; others are dropped.
  std::optional<json> next_of(std::string_view type, std::chrono::milliseconds limit = 5000ms) {
    auto const until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto f = next_frame(left);
      if (!f) return std::nullopt;
      auto j = json::parse(f->text, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) return j;
    }
  }
  // No frame arrives within `limit`.
  bool quiet_for(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    return !cv_.wait_for(lk, limit, [&] { return !inbox_.empty(); });
  }
  void drain() {
    std::lock_guard lk(mu_);
    inbox_.clear();
  }
  std::vector<std::string> every_frame() {
    std::lock_guard lk(mu_);
    return all_;
  }

  // To the newest connection.
  void send(std::string text) { push(Out{std::move(text)}); }
  void send(json const& j) { send(j.dump()); }
  void close(std::uint16_t code, std::string reason) { push(Out{Close{code, std::move(reason)}}); }
  int connections() const { return connections_.load(); }
  int pings() const { return pings_.load(); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      auto sock = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(sock)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    co_await http::async_read(stream, buf, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!websocket::is_upgrade(req)) {
      std::pair<int, std::string> answer{404, ""};
      {
        std::lock_guard lk(mu_);
        auto it = http_.find(std::string(req.target()));
        if (it != http_.end()) answer = it->second;
        all_.push_back("HTTP " + std::string(req.target()));
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.first), req.version()};
      res.body() = answer.second;
      res.keep_alive(false);
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      stream.socket().shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    auto conn = std::make_shared<Conn>();
    conn->ws = std::make_shared<Ws>(std::move(stream));
    conn->ws->control_callback([this](websocket::frame_type k, beast::string_view) {
      if (k == websocket::frame_type::ping) ++pings_;
    });
    co_await conn->ws->async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    int index = 0;
    {
      std::lock_guard lk(mu_);
      conns_.push_back(conn);
      index = static_cast<int>(conns_.size());
    }
    ++connections_;
    for (;;) {
      beast::flat_buffer in;
      co_await conn->ws->async_read(in, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      auto text = beast::buffers_to_string(in.data());
      bool confirm = false;
      if (auto_confirm) {
        auto j = json::parse(text, nullptr, false);
        confirm = j.is_object() && j.value("type", "") == "Authenticate";
      }
      {
        std::lock_guard lk(mu_);
        all_.push_back(text);
        inbox_.push_back(Frame{index, std::move(text)});
      }
      cv_.notify_all();
      if (confirm) enqueue(conn, Out{std::string(R"({"type":"ConfigPush","payload":{}})")});
    }
  }

  void push(Out out) {
    asio::post(io_, [this, out = std::move(out)]() mutable {
      std::shared_ptr<Conn> c;
      {
        std::lock_guard lk(mu_);
        if (!conns_.empty()) c = conns_.back();
      }
      if (c) enqueue(c, std::move(out));
    });
  }
  // On the double's thread.
  void enqueue(std::shared_ptr<Conn> c, Out out) {
    c->queue.push_back(std::move(out));
    if (c->writing) return;
    c->writing = true;
    asio::co_spawn(io_, writer(c), asio::detached);
  }
  asio::awaitable<void> writer(std::shared_ptr<Conn> c) {
    while (!c->queue.empty()) {
      auto out = std::move(c->queue.front());
      c->queue.pop_front();
      boost::system::error_code ec;
      if (auto* text = std::get_if<std::string>(&out)) {
        c->ws->text(true);
        co_await c->ws->async_write(asio::buffer(*text), asio::redirect_error(asio::use_awaitable, ec));
      } else {
        auto const& cl = std::get<Close>(out);
        co_await c->ws->async_close(websocket::close_reason(static_cast<websocket::close_code>(cl.code), cl.reason),
                                    asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    c->writing = false;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Frame> inbox_;
  std::vector<std::string> all_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::map<std::string, std::pair<int, std::string>> http_;
  std::atomic<int> connections_{0};
  std::atomic<int> pings_{0};
};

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

// The link task on a runtime of its own (two threads), against the double.
class LinkRun {
 public:
  LinkRun(LinkDb const& db, CloudDouble const& cloud, cl::LinkOptions options = {},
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
