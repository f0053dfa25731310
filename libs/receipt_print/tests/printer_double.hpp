#pragma once
// Doubles of the receipt printers for tests: a network printer on loopback
// that records every connection's bytes until the sender closes, and a
// folder of stand-in print-service tools ("lpstat" naming the given printers,
// "lp" copying each submitted file and its arguments) that a test puts first
// on the PATH.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

namespace vz_printer_double {

// Accepts connections on 127.0.0.1 and keeps, per connection, every byte
// received until the peer closed its side.
class NetworkPrinter {
 public:
  NetworkPrinter() {
    thread_ = std::thread([this] {
      for (;;) {
        boost::asio::ip::tcp::socket sock(io_);
        boost::system::error_code ec;
        acceptor_.accept(sock, ec);
        if (ec || stop_) return;
        std::string got;
        char buf[8192];
        for (;;) {
          auto const n = sock.read_some(boost::asio::buffer(buf), ec);
          got.append(buf, n);
          if (ec) break;  // eof: the sender closed after its last byte
        }
        std::lock_guard lk(mu_);
        jobs_.push_back(std::move(got));
      }
    });
  }
  ~NetworkPrinter() {
    stop_ = true;
    boost::asio::io_context waker;
    boost::asio::ip::tcp::socket s(waker);
    boost::system::error_code ec;
    s.connect(acceptor_.local_endpoint(), ec);
    s.close(ec);
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Waits up to 5 s for `n` finished connections; their bytes.
  std::vector<std::string> jobs(std::size_t n = 1) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lk(mu_);
        if (jobs_.size() >= n) return jobs_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lk(mu_);
    return jobs_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> jobs_;
  std::thread thread_;
};

// Stand-in print-service tools in `dir`, put first on the PATH for the life
// of the object (the earlier PATH comes back after it). Without printers
// (`with_tools` false) the folder stays empty: no print service at all.
class PrintTools {
 public:
  PrintTools(std::filesystem::path dir, std::vector<std::string> printers, bool with_tools = true) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    if (char const* p = std::getenv("PATH")) saved_ = p;
    if (with_tools) {
      std::string names;
      for (auto const& n : printers) names += n + "\n";
      write_tool("lpstat", "#!/bin/sh\nprintf '%s' '" + names + "'\n");
      // Keeps the arguments (one a line) and a copy of the submitted file.
      write_tool("lp", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir_ / "lp.args").string() +
                           "'\nfor a in \"$@\"; do f=\"$a\"; done\n/bin/cp \"$f\" '" + (dir_ / "lp.job").string() +
                           "'\n[ -f '" + (dir_ / "lp.refuse").string() + "' ] && { echo 'lp: printer is stopped' >&2; exit 1; }\nexit 0\n");
    }
    // Only the stand-ins: the machine's own print tools are out of reach.
    ::setenv("PATH", dir_.c_str(), 1);
  }
  ~PrintTools() {
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  std::optional<std::string> job() const { return read(dir_ / "lp.job"); }
  std::optional<std::string> args() const { return read(dir_ / "lp.args"); }
  void refuse_jobs() const { std::ofstream(dir_ / "lp.refuse") << "1"; }

 private:
  void write_tool(std::string const& name, std::string const& text) {
    auto const p = dir_ / name;
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0755);
  }
  static std::optional<std::string> read(std::filesystem::path const& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
  std::optional<std::string> saved_;
};

}  // namespace vz_printer_double
