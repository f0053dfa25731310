#pragma once
#include <optional>
#include "veradazud_types/types/client_server/file_transfer.hpp"
// A simulated client PC: connects to the station server's command port,
// speaks the client link (plain frames for its first message, then the
// authenticated frames the server switches it to), sends requests and
// notifications, and answers the server's own requests (such as the
// connection probe) unless told not to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/network/tcp_connection.hpp"

namespace fake_station {

using veradazud_server::models::server::Bytes;
using veradazud_server::models::server::ClientServerData;
using veradazud_server::models::server::Command;
using veradazud_server::models::server::ServerResponse;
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
  // How long the station takes to answer each request of the server.
  std::chrono::milliseconds reply_delay{0};
  // Keep every request of the server for received(); a long run of many
  // stations turns this off so that memory stays flat.
  bool keep_received = true;
  // Shared by several stations: the requests of the server they hold
  // unanswered at this moment, and the most they held at once.
  struct InFlight {
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
  };
  std::shared_ptr<InFlight> in_flight;
};

class FakeStation : public std::enable_shared_from_this<FakeStation> {
 public:
  static boost::asio::awaitable<Result<std::shared_ptr<FakeStation>>> connect(boost::asio::any_io_executor ex,
                                                                              boost::asio::ip::tcp::endpoint server,
                                                                              StationOptions options);
  ~FakeStation();

  // A request carrying `cmd` in this station's envelope; the server's
  // answer, or the connection's error text.
  boost::asio::awaitable<Result<ServerResponse>> request(Command cmd,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A status report (an empty one by default).
  boost::asio::awaitable<Result<ServerResponse>> ping(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  boost::asio::awaitable<Result<ServerResponse>> ping_with(
      veradazud_types::types::client_server::PingInfo info,
      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  boost::asio::awaitable<Result<void>> notify(Command cmd);
  // The message this station would send for `cmd` (its identity block filled).
  ClientServerData message(Command cmd) const;

  StationOptions& options() { return options_; }
  std::shared_ptr<veradazud_server::network::TcpConnection> const& connection() const { return conn_; }
  // True once the server ended the connection (or it failed).
  bool disconnected() const { return conn_->reader_done(); }
  std::uint64_t requests_answered() const { return answered_.load(); }
  // Answer the server's requests with an error (as a station that could not
  // carry a command out) until told otherwise.
  void refuse_requests(bool on) { refuse_.store(on); }
  // The commands the server sent this station, in arrival order.
  std::vector<Command> received() const;
  void close() { conn_->close(); }
  // From now on the commands of these labels (such as "Pause") are answered
  // with this error instead of success; an empty list accepts all again.
  void refuse(std::vector<std::string> labels, std::uint32_t code = 409, std::string text = "refused");
  // The next `times` commands of this label are refused with this error;
  // later ones are accepted again.
  void refuse_next(std::string label, int times, std::uint32_t code, std::string text);
  // When each command the server sent arrived, in arrival order.
  std::vector<std::chrono::steady_clock::time_point> received_at() const;

 private:
  FakeStation() = default;
  boost::asio::awaitable<void> serve();
  StationOptions options_;
  std::shared_ptr<veradazud_server::network::TcpConnection> conn_;
  std::shared_ptr<veradazud_server::network::EventQueue> events_;
  std::shared_ptr<veradazud_server::network::CloseQueue> closes_;
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<bool> refuse_{false};
  std::atomic<std::uint64_t> seq_{0};
  mutable std::mutex received_m_;
  std::vector<Command> received_;
  std::vector<std::string> refused_labels_;
  std::vector<std::chrono::steady_clock::time_point> received_at_;
  std::string refuse_next_label_;
  int refuse_next_times_ = 0;
  std::uint32_t refuse_next_code_ = 0;
  std::string refuse_next_text_;
  std::uint32_t refuse_code_ = 409;
  std::string refuse_text_;
};

// What a station gets from the file link for one request: the raw bytes the
// server sent before it closed the connection, and, when they start with a
// whole header frame, the header and the body after it.
struct FileFetch {
  std::vector<std::uint8_t> raw;
  std::optional<veradazud_types::types::client_server::FileDownloadHeader> header;
  std::vector<std::uint8_t> body;
  // The server closed without sending anything.
  bool silent() const { return raw.empty(); }
};
// Sends `request_frame` as it is (for malformed requests) and reads until
// the server closes, at most `limit`.
boost::asio::awaitable<Result<FileFetch>> file_link_exchange(boost::asio::any_io_executor ex,
                                                             boost::asio::ip::tcp::endpoint file_port,
                                                             std::vector<std::uint8_t> request_frame,
                                                             std::chrono::milliseconds limit = std::chrono::seconds(30));
// The frame of one well-formed request.
std::vector<std::uint8_t> file_request_frame(std::string asset_id, std::string asset_type, std::string key);
// One request, as a station fetches a menu picture, a pushed file or an update.
boost::asio::awaitable<Result<FileFetch>> fetch_file(boost::asio::any_io_executor ex,
                                                     boost::asio::ip::tcp::endpoint file_port, std::string asset_id,
                                                     std::string asset_type, std::string key);

}  // namespace fake_station
