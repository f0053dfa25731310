#pragma once
// A loopback double of the vendor cloud for tests: an HTTP/1.1 listener on
// 127.0.0.1 that answers each request with the next of its statuses (the
// last one repeated) and keeps every request's text.

#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace vz_cloud_double {

namespace asio = boost::asio;

// A cloud double: answers each request with the next status of `statuses`
// (the last one repeated), with the body of the same place in `bodies` (the
// last one repeated; none: empty), and keeps the request texts.
struct CloudDouble {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  std::vector<std::string> requests;
  // Paths served with 200 and their body, ahead of `statuses`.
  std::map<std::string, std::string> files;
  std::mutex mu;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit CloudDouble(std::vector<int> s, std::vector<std::string> b = {})
      : statuses(std::move(s)), bodies(std::move(b)) {
    thread = std::thread([this] {
      for (std::size_t n = 0;; ++n) {
        asio::ip::tcp::socket sock(io);
        boost::system::error_code ec;
        acceptor.accept(sock, ec);
        if (ec || stop) return;
        std::string text;
        char buf[4096];
        for (;;) {
          auto const got = sock.read_some(asio::buffer(buf), ec);
          if (ec) break;
          text.append(buf, got);
          auto const head_end = text.find("\r\n\r\n");
          if (head_end == std::string::npos) continue;
          std::smatch m;
          std::size_t length = 0;
          if (std::regex_search(text, m, std::regex("Content-Length: ([0-9]+)", std::regex::icase)))
            length = std::stoul(m[1]);
          if (text.size() >= head_end + 4 + length) break;
        }
        int status = 0;
        std::string body;
        {
          std::lock_guard lk(mu);
          requests.push_back(text);
          status = statuses[std::min(n, statuses.size() - 1)];
          if (!bodies.empty()) body = bodies[std::min(n, bodies.size() - 1)];
          auto const sp = text.find(' ');
          auto const path = sp == std::string::npos ? std::string() : text.substr(sp + 1, text.find(' ', sp + 1) - sp - 1);
          if (auto f = files.find(path); f != files.end()) {
            status = 200;
            body = f->second;
          }
        }
        auto const answer = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
        asio::write(sock, asio::buffer(answer), ec);
      }
    });
  }
  ~CloudDouble() {
    // A blocking accept is woken by one last connection.
    stop = true;
    asio::io_context waker;
    asio::ip::tcp::socket s(waker);
    boost::system::error_code ec;
    s.connect(acceptor.local_endpoint(), ec);
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()); }
  // Serves `body` at `path` from now on.
  void serve(std::string const& path, std::string body) {
    std::lock_guard lk(mu);
    files[path] = std::move(body);
  }
  // How many requests asked for `path`.
  std::size_t gets_of(std::string const& path) {
    std::lock_guard lk(mu);
    std::size_t n = 0;
    for (auto const& r : requests)
      if (r.starts_with("GET " + path + " ")) ++n;
    return n;
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return requests;
  }
};

}  // namespace vz_cloud_double
