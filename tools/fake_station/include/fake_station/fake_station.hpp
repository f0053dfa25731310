#pragma once
// A simulated client PC: connects to the station server's command port,
// speaks the client link (plain frames for its first message, then the
// authenticated frames the server switches it to), sends requests and
// notifications, and answers the server's own requests (such as the
// connection probe) unless told not to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/models/server/station_message.hpp"
#include "veradazud_server/network/tcp_connection.hpp"

namespace fake_station {

using veradazud_server::models::server::Bytes;
using veradazud_server::models::server::ServerReply;
using veradazud_types::Result;

struct StationOptions {
  std::string key;
  std::string mac = "02:00:00:00:00:01";
  std::string hostname = "fake-pc";
  std::string version = "fake-1.0";
  // "+auth1" at the end offers authenticated frames.
  std::string protocol = "1.0.1+auth1";
  // Answer the server's requests (the probe among them).
  bool answer_requests = true;
};

class FakeStation : public std::enable_shared_from_this<FakeStation> {
 public:
  static boost::asio::awaitable<Result<std::shared_ptr<FakeStation>>> connect(boost::asio::any_io_executor ex,
                                                                              boost::asio::ip::tcp::endpoint server,
                                                                              StationOptions options);
  ~FakeStation();

  // A request with message code `code` and the message's own fields; the
  // server's reply, or the connection's error text.
  boost::asio::awaitable<Result<ServerReply>> request(std::uint32_t code, Bytes fields = {},
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  boost::asio::awaitable<Result<ServerReply>> ping(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  boost::asio::awaitable<Result<void>> notify(std::uint32_t code, Bytes fields = {});

  StationOptions& options() { return options_; }
  std::shared_ptr<veradazud_server::network::TcpConnection> const& connection() const { return conn_; }
  // True once the server ended the connection (or it failed).
  bool disconnected() const { return conn_->reader_done(); }
  std::uint64_t requests_answered() const { return answered_.load(); }
  void close() { conn_->close(); }

 private:
  FakeStation() = default;
  boost::asio::awaitable<void> serve();
  StationOptions options_;
  std::shared_ptr<veradazud_server::network::TcpConnection> conn_;
  std::shared_ptr<veradazud_server::network::EventQueue> events_;
  std::shared_ptr<veradazud_server::network::CloseQueue> closes_;
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> seq_{0};
};

}  // namespace fake_station
