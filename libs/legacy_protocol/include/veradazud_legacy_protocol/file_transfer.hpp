#pragma once
// The file listener of older stations (default port 717). A connection
// carries one or more files, each a 35-byte header (name as a text field of
// width 30, size as 32-bit little-endian) followed by exactly that many
// bytes. Every complete file becomes one `on_file` call with a name that is
// safe as a single path component. At most `max_connections` are open at
// once, and a connection that sends nothing for `idle_timeout` is closed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_legacy_protocol/address.hpp"
#include "veradazud_legacy_protocol/error.hpp"
#include "veradazud_legacy_protocol/wire.hpp"

namespace veradazud_legacy_protocol::file_transfer {

namespace detail {
struct Listener;
}  // namespace detail

inline constexpr std::size_t HEADER_SIZE = 35;

struct LegacyFileConfig {
  std::string encoding = "cp1254";
  SocketAddressV4 bind{boost::asio::ip::address_v4::any(), 717};
  std::uint32_t max_file_size = 8'388'608;
  std::size_t max_connections = 512;
  std::chrono::milliseconds idle_timeout{60'000};

  wire::CodePage resolved_encoding() const { return wire::wire_encoding(encoding); }
};

// Implemented by the application. Files of one connection arrive in order,
// one call at a time; different connections call concurrently.
class LegacyFileHandler {
 public:
  virtual ~LegacyFileHandler() = default;
  virtual boost::asio::awaitable<void> on_file(SocketAddressV4 from, std::string name,
                                               std::vector<std::uint8_t> bytes) = 0;
};

class LegacyFileHandle {
 public:
  LegacyFileHandle(LegacyFileHandle&&) noexcept;
  LegacyFileHandle& operator=(LegacyFileHandle&&) noexcept;
  LegacyFileHandle(LegacyFileHandle const&) = delete;
  LegacyFileHandle& operator=(LegacyFileHandle const&) = delete;
  // Dropping the handle stops the accept loop; open connections run on.
  ~LegacyFileHandle();

  SocketAddressV4 local_address() const;
  // Stops the accept loop and waits until it has ended.
  boost::asio::awaitable<void> shutdown();

 private:
  friend LegacyResult<LegacyFileHandle> start(boost::asio::any_io_executor, LegacyFileConfig,
                                              std::shared_ptr<LegacyFileHandler>);
  LegacyFileHandle() = default;
  std::shared_ptr<detail::Listener> listener_;
};

[[nodiscard]] LegacyResult<LegacyFileHandle> start(boost::asio::any_io_executor ex, LegacyFileConfig config,
                                                   std::shared_ptr<LegacyFileHandler> handler);

// ASCII letters, digits, "-", "_" and single inner dots; at most 64
// characters; "legacy-file" when nothing is left. "../../etc/passwd" gives
// "etcpasswd".
std::string sanitize_filename(std::string_view name);

}  // namespace veradazud_legacy_protocol::file_transfer
