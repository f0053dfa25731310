/*
 * Runs a small server on one background thread, where an accept loop starts a coroutine for each
 * connection. That coroutine records the request, then either writes a stored answer and ends, or
 * upgrades and keeps reading frames until an error. The answers, the records and the socket list
 * are shared with the test's thread under one mutex, while the outgoing queue and its flag are
 * touched only on the server's thread, which push reaches by posting. Answers should be registered
 * before the request that needs them arrives.
 */
#pragma once
// A loopback double of the ordering cloud: plain HTTP answers from a table
// (each request's target and arrival time recorded) and the relay's
// WebSocket at "/v1/cafeteria/relay/ws", which records the request headers
// and every text frame it receives and pushes what the test gives it to the
// newest connection. Used by the relay's tests and by bench/cafeteria_relay.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vz_cafe_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Checks every 2 ms and once more after the deadline, so a condition met during the last sleep
// still counts, and a limit of zero still checks once.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5000ms) {
  auto const until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

class OrderingCloud {
 public:
  using Ws = websocket::stream<beast::tcp_stream>;
  // The time is taken after the whole request has been read, not when the connection is accepted.
  struct Request {
    std::string target;
    std::string authorization;
    std::chrono::steady_clock::time_point at;
  };

  // Binding to port 0 lets the system choose a free port, read back before the thread starts. The
  // accept loop is spawned first, since run() returns at once when it has no work.
  OrderingCloud() {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~OrderingCloud() {
    asio::post(io_, [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
      for (auto& w : sockets_)
        if (auto ws = w.lock()) beast::get_lowest_layer(*ws).socket().close(ec);
    });
    io_.stop();
    // A std::thread that is still joinable ends the program when destroyed, and the coroutines use
    // members that must outlive them.
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }

  // The target is matched exactly, query included; a second call for the same target replaces the
  // answer.
  void serve_http(std::string target, int status, std::string body) {
    std::lock_guard lk(mu_);
    http_[std::move(target)] = {status, std::move(body)};
  }
  std::vector<Request> requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  std::vector<std::string> frames_received() {
    std::lock_guard lk(mu_);
    return frames_;
  }
  int connections() const { return connections_.load(); }
  // Whether the newest connection has been closed by the relay.
  bool closed_by_peer() const { return closed_.load(); }

  // A text frame to the newest connection.
  void push(std::string text) {
    asio::post(io_, [this, text = std::move(text)]() mutable {
      std::shared_ptr<Ws> ws;
      {
        std::lock_guard lk(mu_);
        if (!sockets_.empty()) ws = sockets_.back().lock();
      }
      // Without a live connection the text is dropped, not kept for a later one.
      if (!ws) return;
      out_.push_back(std::move(text));
      // Beast permits one write at a time on a stream. A push during a write therefore only adds
      // to the queue, which the running writer empties.
      if (!writing_) asio::co_spawn(io_, write_out(ws), asio::detached);
    });
  }

 private:
  asio::awaitable<void> write_out(std::shared_ptr<Ws> ws) {
    writing_ = true;
    while (!out_.empty()) {
      // The buffer does not own its bytes, so the text must live in the coroutine until the write
      // completes.
      auto text = std::move(out_.front());
      out_.pop_front();
      ws->text(true);
      auto [ec, n] = co_await ws->async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      (void)n;
      if (ec) break;
    }
    writing_ = false;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(sock)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    constexpr auto T = asio::as_tuple(asio::use_awaitable);
    beast::tcp_stream stream(std::move(sock));
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(stream, buf, req, T);
    (void)n;
    if (ec) co_return;
    {
      std::lock_guard lk(mu_);
      // Recorded before the branch, so WebSocket handshakes appear among the requests too.
      requests_.push_back({std::string(req.target()), std::string(req[http::field::authorization]),
                           std::chrono::steady_clock::now()});
    }
    if (!websocket::is_upgrade(req)) {
      // The answer for a target nobody registered.
      std::pair<int, std::string> answer{404, "{}"};
      {
        std::lock_guard lk(mu_);
        if (auto it = http_.find(std::string(req.target())); it != http_.end()) answer = it->second;
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.first), req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = answer.second;
      // One request per connection: the coroutine ends after the answer.
      res.keep_alive(false);
      res.prepare_payload();
      auto [wec, wn] = co_await http::async_write(stream, res, T);
      (void)wec;
      (void)wn;
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    // This coroutine is the lasting owner; the list holds weak pointers, so an ended connection is
    // not kept open by it.
    auto ws = std::make_shared<Ws>(std::move(stream));
    // The upgrade request has already been read, so it is passed in instead of being read again.
    auto [aec] = co_await ws->async_accept(req, T);
    if (aec) co_return;
    {
      std::lock_guard lk(mu_);
      sockets_.push_back(ws);
    }
    closed_ = false;
    // Raised last, so a test that sees the new count can push to this connection at once and finds
    // closed_ already reset.
    ++connections_;
    for (;;) {
      // A new buffer for each frame, as a read appends to what the buffer holds.
      beast::flat_buffer in;
      auto [rec, rn] = co_await ws->async_read(in, T);
      (void)rn;
      if (rec) {
        // Only a completed closing handshake sets the flag; a dropped connection does not.
        if (rec == websocket::error::closed) closed_ = true;
        co_return;
      }
      std::lock_guard lk(mu_);
      frames_.push_back(beast::buffers_to_string(in.data()));
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> http_;
  std::vector<Request> requests_;
  std::vector<std::string> frames_;
  std::vector<std::weak_ptr<Ws>> sockets_;
  std::deque<std::string> out_;
  bool writing_ = false;
  std::atomic<int> connections_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace vz_cafe_test
