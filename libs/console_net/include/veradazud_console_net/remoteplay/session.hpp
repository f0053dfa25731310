#pragma once
// The building blocks of a Remote Play control exchange with a paired
// PlayStation: the control connection, the request and response heads, the
// control headers carrying the pairing, the framed control channel with the
// login and heartbeats, and the wait for the console's close after a
// standby order. Include from .cpp files only (Asio).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"
#include "veradazud_console_net/remoteplay/crypto.hpp"
#include "veradazud_types/types/general/console_power.hpp"

namespace veradazud_console_net::remoteplay::session {

using error::ConsoleNetError;
using crypto::RemotePlayCodec;
using crypto::RemotePlayVersion;
using Bytes = std::vector<std::uint8_t>;
template <class T>
using Result = boost::system::result<T, ConsoleNetError>;
using Stream = boost::asio::ip::tcp::socket;

inline constexpr std::uint16_t CONTROL_PORT = 9295;
inline constexpr auto CONNECT_LIMIT = std::chrono::seconds(10);
inline constexpr auto READ_LIMIT = std::chrono::seconds(15);
inline constexpr std::size_t MAX_HEAD = 16384;
inline constexpr std::size_t MAX_FRAME_PAYLOAD = 8192;

inline constexpr std::uint16_t LOGIN = 0x0005;
inline constexpr std::uint16_t PASSCODE_REQUEST = 0x0004;
inline constexpr std::uint16_t PASSCODE_ANSWER = 0x8004;
inline constexpr std::uint16_t HEARTBEAT_REQUEST = 0x00FE;
inline constexpr std::uint16_t HEARTBEAT_ANSWER = 0x01FE;
inline constexpr std::uint16_t STANDBY = 0x0050;

struct RegisteredConsole {
  std::string regist_key;  // hex text
  std::optional<std::string> login_passcode;
  crypto::Block16 rp_key{};
  boost::asio::ip::address_v4 address;
  veradazud_types::types::general::PsHostType host_type = veradazud_types::types::general::PsHostType::Ps5;
  RemotePlayVersion version = RemotePlayVersion::Ps5Rp1;

  // "init" or "ctrl".
  std::string path(std::string_view kind) const;
};

struct HttpResponse {
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::uint16_t status = 0;
  std::optional<std::string> get(std::string_view name) const;
};

struct StandbyTimings {
  std::optional<std::chrono::nanoseconds> nonce, control, login, close;
  std::string display() const;  // "nonce=84ms control=233ms", or "none"
};

// `port` is the console's control port; tests point it at a double.
boost::asio::awaitable<Result<Stream>> connect(boost::asio::ip::address_v4 address, std::string phase,
                                               std::uint16_t port = CONTROL_PORT);
boost::asio::awaitable<Result<void>> write_get(Stream& stream, std::string path, boost::asio::ip::address_v4 address,
                                               std::vector<std::pair<std::string, std::string>> extra);
boost::asio::awaitable<Result<HttpResponse>> read_response_headers(Stream& stream, std::string phase);
// Pure: parses one complete head.
Result<HttpResponse> parse_response_head(std::string_view head);

Result<std::vector<std::pair<std::string, std::string>>> control_headers(RegisteredConsole const& console,
                                                                         RemotePlayCodec& codec);
Result<void> consume_server_type(HttpResponse const& response, RemotePlayCodec& codec);
ConsoleNetError describe_refusal(HttpResponse const& response, std::string_view phase);

Bytes build_frame(std::uint16_t type, std::span<std::uint8_t const> payload = {});
boost::asio::awaitable<Result<void>> send_frame(Stream& stream, Bytes frame, std::string phase);
boost::asio::awaitable<Result<void>> write_frame(Stream& stream, std::uint16_t type, std::string phase);
boost::asio::awaitable<Result<void>> login(Stream& stream, RemotePlayCodec& codec,
                                           std::optional<std::string> passcode);
boost::asio::awaitable<Result<void>> wait_for_standby_close(Stream& stream);
ConsoleNetError classify_socket(boost::system::error_code ec, std::string_view phase);

// Standard Base64 with padding, and its reader (none for a bad text).
std::string base64(std::span<std::uint8_t const> bytes);
std::optional<Bytes> from_base64(std::string_view text);
// Even-length hex text to bytes; none otherwise.
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace veradazud_console_net::remoteplay::session
