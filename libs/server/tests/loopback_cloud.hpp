#pragma once
// A loopback double of the vendor's clouds (the cloud link and the ordering
// cloud of the cafeteria relay): one listener on 127.0.0.1 that answers plain
// HTTP requests from a table (each request's target, authorization and
// arrival time recorded) and upgrades WebSocket requests on any path. Every
// text frame received is recorded; what the test sends goes to the newest
// connection; pings are counted; an Authenticate can be confirmed with a
// ConfigPush. A target can be given a sequence of answers, one per request,
// and every plain answer can be held back a while. Used by the link's, the
// cafeteria's and the owner summaries' tests and by their benchmarks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace vz_loopback_cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using nlohmann::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  auto const until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

class LoopbackCloud {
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
  // One request as it arrived (plain HTTP and WebSocket upgrades alike).
  struct Request {
    std::string target;
    std::string authorization;
    std::chrono::steady_clock::time_point at;
    std::string method;
    std::string body;
  };

  LoopbackCloud() {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackCloud() {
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
  LoopbackCloud(LoopbackCloud const&) = delete;
  LoopbackCloud& operator=(LoopbackCloud const&) = delete;

  std::uint16_t port() const { return port_; }
  // The cloud link's WebSocket address.
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/cloud/ws"; }
  // The HTTP base address (the ordering cloud's API and relay).
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answer every Authenticate with a ConfigPush.
  std::atomic<bool> auto_confirm{false};
  // Plain HTTP: target to (status, body); anything else is 404 with no body.
  void serve_http(std::string target, int status, std::string body) {
    std::lock_guard lk(mu_);
    http_[std::move(target)] = {status, std::move(body)};
  }
  // The next requests to `target` get these answers in turn; then the table.
  void serve_http_sequence(std::string target, std::vector<std::pair<int, std::string>> answers) {
    std::lock_guard lk(mu_);
    auto& q = sequences_[std::move(target)];
    for (auto& a : answers) q.push_back(std::move(a));
  }
  // How long every plain HTTP answer is held back.
  std::atomic<int> answer_delay_ms{0};
  std::vector<Request> requests() {
    std::lock_guard lk(mu_);
    return requests_;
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
  std::optional<json> next_of(std::string_view type, std::chrono::milliseconds limit = 30000ms) {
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
  // Every text frame received and, as "HTTP <target>", every plain request,
  // in order of arrival.
  std::vector<std::string> every_frame() {
    std::lock_guard lk(mu_);
    return all_;
  }

  // To the newest connection.
  void send(std::string text) { push(Out{std::move(text)}); }
  void send(char const* text) { send(std::string(text)); }
  void send(json const& j) { send(j.dump()); }
  void close(std::uint16_t code, std::string reason) { push(Out{Close{code, std::move(reason)}}); }
  int connections() const { return connections_.load(); }
  int pings() const { return pings_.load(); }
  // Whether the newest connection was closed by the client's close frame.
  bool closed_by_peer() const { return closed_.load(); }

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
    {
      std::lock_guard lk(mu_);
      requests_.push_back({std::string(req.target()), std::string(req[http::field::authorization]),
                           std::chrono::steady_clock::now(), std::string(req.method_string()), req.body()});
    }
    if (!websocket::is_upgrade(req)) {
      std::pair<int, std::string> answer{404, ""};
      {
        std::lock_guard lk(mu_);
        auto it = http_.find(std::string(req.target()));
        if (it != http_.end()) answer = it->second;
        auto seq = sequences_.find(std::string(req.target()));
        if (seq != sequences_.end() && !seq->second.empty()) {
          answer = std::move(seq->second.front());
          seq->second.pop_front();
        }
        all_.push_back("HTTP " + std::string(req.target()));
      }
      if (auto const delay = answer_delay_ms.load(); delay > 0) {
        asio::steady_timer hold(stream.get_executor(), std::chrono::milliseconds(delay));
        co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.first), req.version()};
      res.set(http::field::content_type, "application/json");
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
    closed_ = false;
    ++connections_;
    for (;;) {
      beast::flat_buffer in;
      co_await conn->ws->async_read(in, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == websocket::error::closed) closed_ = true;
        co_return;
      }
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
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::map<std::string, std::pair<int, std::string>> http_;
  std::map<std::string, std::deque<std::pair<int, std::string>>> sequences_;
  std::atomic<int> connections_{0};
  std::atomic<int> pings_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace vz_loopback_cloud
