#pragma once
// Test doubles of the client menu's outside world: a data folder of its own,
// and a web server on loopback that answers each request with what the test
// says for its path, one connection at a time, then closes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "veradazud_server/models/app_paths.hpp"

namespace menu_doubles {

// A fresh folder that is the data folder while the value lives.
struct TempData {
  std::filesystem::path root;
  TempData() {
    char tmpl[] = "/tmp/vz-menu-XXXXXX";
    root = ::mkdtemp(tmpl);
    veradazud_server::models::app_paths::init(root, {});
  }
  ~TempData() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path assets(std::string const& kind) const {
    return veradazud_server::models::app_paths::paths()->assets_dir / kind;
  }
};

inline void write_bytes(std::filesystem::path const& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
template <class Bytes>
void write_bytes(std::filesystem::path const& p, Bytes const& bytes) {
  write_bytes(p, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}
// A file of that size whose content is zeros, without writing them.
inline void sparse_file(std::filesystem::path const& p, std::uint64_t size) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).flush();
  std::filesystem::resize_file(p, size);
}

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The Content-Length sent: the body's own unless set; none at all when
  // `state_length` is false (the body then ends with the connection).
  std::optional<std::uint64_t> stated_length;
  bool state_length = true;
};

class HttpDouble {
 public:
  using Handler = std::function<Reply(std::string const& target)>;

  explicit HttpDouble(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpDouble() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  HttpDouble(HttpDouble const&) = delete;
  HttpDouble& operator=(HttpDouble const&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string const& target) const { return origin() + target; }

  // The request heads received so far (request line and headers).
  std::vector<std::string> requests() {
    std::lock_guard lk(m_);
    return requests_;
  }
  std::size_t count(std::string const& target) {
    std::size_t n = 0;
    for (auto const& r : requests())
      if (r.starts_with("GET " + target + " ")) ++n;
    return n;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int const c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      answer(c);
      ::close(c);
    }
  }

  void answer(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      auto const n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lk(m_);
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    auto const sp1 = head.find(' ');
    auto const sp2 = head.find(' ', sp1 + 1);
    auto const reply = handler_(head.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nConnection: close\r\n";
    for (auto const& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
    if (reply.state_length) out += "Content-Length: " + std::to_string(reply.stated_length.value_or(reply.body.size())) + "\r\n";
    out += "\r\n";
    out += reply.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      auto const n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client hung up (a refused body, say)
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
  }

  Handler handler_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> requests_;
};

}  // namespace menu_doubles
