#pragma once
// Loopback doubles of the LAN devices the clients speak to: a UDP peer
// that answers each datagram as its handler says, a TCP server that serves
// each connection in turn, and a runner for one client operation on a fresh
// io_context.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

namespace vz_console_doubles {

namespace asio = boost::asio;
using asio::ip::udp;

// A TCP server on its own thread that serves each connection in turn with
// `serve` (on loopback at a free port unless told where); stopped by a last
// connection of its own.
struct TcpDouble {
  using tcp = asio::ip::tcp;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::atomic<bool> stop{false};
  std::thread thread;
  TcpDouble(asio::ip::address_v4 address, std::uint16_t port, std::function<void(tcp::socket&)> serve)
      : acceptor(io, {address, port}) {
    thread = std::thread([this, serve = std::move(serve)] {
      while (true) {
        tcp::socket s(io);
        boost::system::error_code ec;
        acceptor.accept(s, ec);
        if (ec || stop) return;
        if (serve) serve(s);
      }
    });
  }
  explicit TcpDouble(std::function<void(tcp::socket&)> serve)
      : TcpDouble(asio::ip::make_address_v4("127.0.0.1"), 0, std::move(serve)) {}
  ~TcpDouble() {
    stop = true;
    boost::system::error_code ec;
    tcp::socket poke(io);
    poke.connect(acceptor.local_endpoint(), ec);
    thread.join();
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// Answers every datagram with what `answer` returns for it (in order),
// until destroyed. Records what it received.
struct UdpDouble {
  using Answer = std::function<std::vector<std::string>(std::string const& request)>;
  asio::io_context io;
  udp::socket socket{io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::string> requests;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::thread thread;

  explicit UdpDouble(Answer answer) {
    socket.non_blocking(true);
    thread = std::thread([this, answer = std::move(answer)] {
      char buf[4096];
      while (!stop) {
        udp::endpoint from;
        boost::system::error_code ec;
        auto const n = socket.receive_from(asio::buffer(buf), from, 0, ec);
        if (ec) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        std::string request(buf, n);
        {
          std::lock_guard g(lock);
          requests.push_back(request);
          arrivals.push_back(std::chrono::steady_clock::now());
        }
        for (auto const& a : answer(request)) socket.send_to(asio::buffer(a), from, 0, ec);
      }
    });
  }
  // Always answers with `answers`, each sent twice.
  static Answer twice(std::vector<std::string> answers) {
    return [answers](std::string const&) {
      std::vector<std::string> out;
      for (int i = 0; i < 2; ++i) out.insert(out.end(), answers.begin(), answers.end());
      return out;
    };
  }
  ~UdpDouble() {
    stop = true;
    thread.join();
  }
  std::uint16_t port() const { return socket.local_endpoint().port(); }
  std::vector<std::string> received() {
    std::lock_guard g(lock);
    return requests;
  }
};

// A device on an address of its own inside a test's network namespace:
// hears datagrams sent to `listen_at`:`port` (the wildcard address hears
// every one, a broadcast address only what is broadcast) and answers each
// from `self` with what `answer` returns for it. Records what it heard.
struct LanDouble {
  using Answer = UdpDouble::Answer;
  asio::io_context io;
  udp::socket listen{io};
  udp::socket speak{io};
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::string> requests;
  std::thread thread;

  LanDouble(std::string const& listen_at, std::string const& self, std::uint16_t port, Answer answer) {
    listen.open(udp::v4());
    listen.set_option(asio::socket_base::reuse_address(true));
    listen.bind({asio::ip::make_address_v4(listen_at), port});
    listen.non_blocking(true);
    speak.open(udp::v4());
    speak.bind({asio::ip::make_address_v4(self), 0});
    thread = std::thread([this, answer = std::move(answer)] {
      char buf[2048];
      while (!stop) {
        udp::endpoint from;
        boost::system::error_code ec;
        auto const n = listen.receive_from(asio::buffer(buf), from, 0, ec);
        if (ec) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
        std::string const request(buf, n);
        {
          std::lock_guard g(lock);
          requests.push_back(request);
        }
        for (auto const& a : answer(request)) speak.send_to(asio::buffer(a), from, 0, ec);
      }
    });
  }
  // Answers every datagram with `answers`, in order.
  static Answer always(std::vector<std::string> answers) {
    return [answers](std::string const&) { return answers; };
  }
  ~LanDouble() {
    stop = true;
    thread.join();
  }
  std::vector<std::string> heard() {
    std::lock_guard g(lock);
    return requests;
  }
};

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace vz_console_doubles
