#pragma once
// Android TV: pairing over TLS on port 6467 (the TV shows a code, the
// server proves it knows it) and the remote session on port 6466 (a short
// handshake, then key presses), both presenting the paired client identity.
// Include from .cpp files only (Asio SSL).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"
#include "veradazud_console_net/tv/androidtv/identity.hpp"
#include "veradazud_console_net/tv/androidtv/proto.hpp"
#include "veradazud_console_net/tv/tls.hpp"

namespace veradazud_console_net::tv::androidtv {

template <class T>
using Result = boost::system::result<T, error::ConsoleNetError>;

inline constexpr std::uint16_t PAIRING_PORT = 6467;
inline constexpr std::uint16_t REMOTE_PORT = 6466;
inline constexpr std::int64_t KEY_WAKEUP = 224;
inline constexpr std::int64_t KEY_SLEEP = 223;

proto::Bytes encoding();
proto::Bytes envelope(std::uint32_t field, proto::Writer payload);
std::optional<proto::Bytes> decode_hex(std::string_view text);
// SHA-256 of both keys' numbers and the code's last two bytes; its first
// byte must be the code's first. `PairingRejected` otherwise.
Result<std::array<std::uint8_t, 32>> pairing_secret(identity::PublicNumbers const& client,
                                                    identity::PublicNumbers const& server, std::string_view code);
proto::Bytes pairing_request();
proto::Bytes key_press(std::int64_t key_code);

class PairingSession {
 public:
  // `port` is the TV's; tests point it at a double.
  static boost::asio::awaitable<Result<PairingSession>> begin(std::string address, identity::ClientIdentity identity,
                                                              std::uint16_t port = PAIRING_PORT);
  boost::asio::awaitable<Result<void>> finish(std::string code);
  identity::ClientIdentity const& client_identity() const;

  PairingSession(PairingSession&&) noexcept;
  PairingSession& operator=(PairingSession&&) noexcept;
  ~PairingSession();
  struct Impl;

 private:
  explicit PairingSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class RemoteSession {
 public:
  static boost::asio::awaitable<Result<RemoteSession>> connect(std::string address,
                                                               identity::ClientIdentity const& identity,
                                                               std::uint16_t port = REMOTE_PORT);
  boost::asio::awaitable<Result<void>> send(proto::Writer message);
  boost::asio::awaitable<Result<void>> send_key(std::int64_t key_code);
  bool started() const;

  RemoteSession(RemoteSession&&) noexcept;
  RemoteSession& operator=(RemoteSession&&) noexcept;
  ~RemoteSession();
  struct Impl;

 private:
  explicit RemoteSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace veradazud_console_net::tv::androidtv
