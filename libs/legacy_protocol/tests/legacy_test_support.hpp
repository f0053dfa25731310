#pragma once
// What the older-protocol tests share: an io_context on its own thread, a
// recording handler that stands in for the older-client bridge, record
// builders and blocking loopback sockets for the station's side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "veradazud_legacy_protocol/bridge.hpp"
#include "veradazud_legacy_protocol/file_transfer.hpp"
#include "veradazud_legacy_protocol/handler.hpp"
#include "veradazud_legacy_protocol/wire.hpp"

namespace legacy_test {

namespace lp = veradazud_legacy_protocol;
namespace asio = boost::asio;
using namespace std::chrono_literals;

// Two threads run the context, as the server's pool does, so the listeners'
// strands are what keeps their state consistent.
struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread runners[2] = {std::thread([this] { io.run(); }), std::thread([this] { io.run(); })};
  ~IoThread() {
    work.reset();
    io.stop();
    for (auto& r : runners) r.join();
  }
  asio::any_io_executor ex() { return io.get_executor(); }
};

// One handler call as the listener made it.
struct Event {
  std::string kind;  // "connect", "command", "ping", "unsupported", "disconnect"
  std::string mac;
  std::optional<lp::bridge::Command> command;
  lp::server::LegacyPing ping;
  lp::server::LegacyClientInfo info;
  std::uint8_t byte = 0;
};

class RecordingHandler : public lp::server::LegacyEventHandler {
 public:
  bool accept = true;

  asio::awaitable<bool> on_connect(lp::server::LegacyClientInfo info) override {
    Event e{"connect", info.mac, {}, {}, info, 0};
    push(std::move(e));
    co_return accept;
  }
  asio::awaitable<void> on_command(std::string mac, Command command) override {
    push(Event{"command", std::move(mac), std::move(command), {}, {}, 0});
    co_return;
  }
  asio::awaitable<void> on_ping(lp::server::LegacyPing ping) override {
    Event e{"ping", ping.mac, {}, ping, {}, 0};
    push(std::move(e));
    co_return;
  }
  asio::awaitable<void> on_unsupported(std::string mac, std::uint8_t byte) override {
    push(Event{"unsupported", std::move(mac), {}, {}, {}, byte});
    co_return;
  }
  asio::awaitable<void> on_disconnect(std::string mac) override {
    push(Event{"disconnect", std::move(mac), {}, {}, {}, 0});
    co_return;
  }

  // Waits until at least n calls were made; returns a copy of all of them.
  std::vector<Event> wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (auto const& e : events()) out.push_back(e.kind);
    return out;
  }

 private:
  void push(Event e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

struct ReceivedFile {
  std::string from;
  std::string name;
  std::vector<std::uint8_t> bytes;
};

class RecordingFileHandler : public lp::file_transfer::LegacyFileHandler {
 public:
  asio::awaitable<void> on_file(lp::SocketAddressV4 from, std::string name, std::vector<std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    files_.push_back({from.to_string(), std::move(name), std::move(bytes)});
    cv_.notify_all();
    co_return;
  }
  std::vector<ReceivedFile> wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return files_.size() >= n; });
    return files_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ReceivedFile> files_;
};

inline lp::wire::ClientData record(std::uint8_t byte, std::string mac, std::string key = "K3Y",
                                   lp::wire::Variant v = lp::wire::Variant::Standard) {
  auto r = lp::wire::ClientData::new_with_variant(key, lp::CafeCommand{byte}, v);
  r.info.mac = std::move(mac);
  return r;
}

inline std::vector<std::uint8_t> encoded(lp::wire::ClientData const& r,
                                         lp::wire::CodePage cp = lp::wire::CodePage::Windows1254) {
  return *r.encode(cp);
}

// ---- the station's side: blocking loopback sockets ---------------------------------

inline int tcp_connect(std::uint16_t port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, std::vector<std::uint8_t> const& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto const n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// True when the server closes the connection within `limit` (end of stream
// or reset); bytes it sends meanwhile are read and dropped.
inline bool closed_by_server(int fd, std::chrono::milliseconds limit = 5s) {
  auto const until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    std::uint8_t buf[4096];
    auto const n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

// Reads exactly n bytes within `limit`; fewer when the stream ends first.
inline std::vector<std::uint8_t> read_n(int fd, std::size_t n, std::chrono::milliseconds limit = 5s) {
  std::vector<std::uint8_t> out;
  auto const until = std::chrono::steady_clock::now() + limit;
  while (out.size() < n) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    std::vector<std::uint8_t> buf(n - out.size());
    auto const got = ::recv(fd, buf.data(), buf.size(), 0);
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

}  // namespace legacy_test
