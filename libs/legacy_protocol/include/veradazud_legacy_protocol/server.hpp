#pragma once
// The TCP listener of older stations (default port 712). The stream carries
// records back to back, each exactly one frame of the configured variant.
// The first record must be a login request naming the station's MAC, and it
// must come within `login_timeout`; the handler then decides whether to accept
// the station, and from then on every record reaches the handler under the
// MAC the connection registered with. Records to a station are queued on its
// connection (at most 32 waiting) and written in order by a writer task.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_legacy_protocol/address.hpp"
#include "veradazud_legacy_protocol/error.hpp"
#include "veradazud_legacy_protocol/handler.hpp"
#include "veradazud_legacy_protocol/wire.hpp"

namespace veradazud_legacy_protocol::server {

namespace detail {
struct Connection;
struct Listener;
struct TableAccess;
}  // namespace detail

struct LegacyServerConfig {
  std::string encoding = "cp1254";
  std::string key;  // white space trimmed by the application; empty checks nothing
  SocketAddressV4 bind{boost::asio::ip::address_v4::any(), 712};
  std::size_t max_connections = 512;
  wire::Variant variant = wire::Variant::Standard;
  std::uint8_t protocol_version = 12;  // carried for the application; the listener does not act on it
  // The cafe's money scale (`pricing.fraction_digits`) for the amounts of
  // logout records.
  std::uint8_t fraction_digits = 2;
  // A connection that has not registered by then is closed.
  std::chrono::milliseconds login_timeout{30'000};

  wire::CodePage resolved_encoding() const { return wire::wire_encoding(encoding); }
};

// The open, registered connections by MAC, shared by the listener, its
// connection tasks and the application.
class ConnectionTable {
 public:
  enum class Queued : std::uint8_t { Yes, NotConnected, QueueFull, Closed };

  // Queues a record for the station; it is written unchanged (its own variant
  // decides its size). Never waits: a full queue refuses the record.
  Queued queue(std::string_view mac, wire::ClientData record);
  bool contains(std::string_view mac) const;
  std::size_t size() const;

 private:
  friend struct detail::TableAccess;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<detail::Connection>> entries_;
};

class LegacyServerHandle {
 public:
  LegacyServerHandle(LegacyServerHandle&&) noexcept;
  LegacyServerHandle& operator=(LegacyServerHandle&&) noexcept;
  LegacyServerHandle(LegacyServerHandle const&) = delete;
  LegacyServerHandle& operator=(LegacyServerHandle const&) = delete;
  // Dropping the handle stops the accept loop; open connections run on.
  ~LegacyServerHandle();

  std::shared_ptr<ConnectionTable> connections;
  std::shared_ptr<std::atomic<std::size_t>> active;  // open connections
  SocketAddressV4 local_address() const;

  // Stops the accept loop and waits until it has ended; open connections run
  // on until their streams end.
  boost::asio::awaitable<void> shutdown();

 private:
  friend struct LegacyServer;
  explicit LegacyServerHandle(std::shared_ptr<detail::Listener> l);
  std::shared_ptr<detail::Listener> listener_;
};

struct LegacyServer {
  // Binds the listener (a failure is Io) and starts the accept loop.
  [[nodiscard]] static LegacyResult<LegacyServerHandle> start(boost::asio::any_io_executor ex,
                                                              LegacyServerConfig config,
                                                              std::shared_ptr<LegacyEventHandler> handler);
};

}  // namespace veradazud_legacy_protocol::server
