#pragma once
// `LegacyEventHandler`: what the application (the older-client bridge)
// implements to learn what older stations say, over TCP and UDP alike. Every
// call is awaited before the listener goes on; calls of one TCP connection,
// and all calls from UDP, are sequential, but different connections call
// concurrently, so an implementation must be shareable across tasks.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_legacy_protocol/address.hpp"

namespace veradazud_types::types::client_server {
class Command;
}  // namespace veradazud_types::types::client_server

namespace veradazud_legacy_protocol::server {

// What the handler learns of a TCP station at its login request.
struct LegacyClientInfo {
  std::string mac;
  std::string host;
  std::string user;
  std::string version;
  SocketAddressV4 addr;
  bool operator==(LegacyClientInfo const&) const = default;
};

// A station's report: the record's fields of the same names. Over TCP `mac`
// is the MAC the connection registered with at its login request; over UDP it
// is the record's own. `ip` is the sender's address in dotted decimal.
struct LegacyPing {
  std::string mac;
  std::string host;
  std::string ip;
  double start_time = 0;
  std::int32_t used_time = 0;
  std::int32_t remain_time = 0;
  std::int32_t status = 0;
  std::string ext_text_a;
  std::string ext_text_b;
  std::int32_t ext_number_b = 0;
  std::string user;
  std::string version;
  std::uint8_t account_type = 0;
  bool operator==(LegacyPing const&) const = default;
};

class LegacyEventHandler {
 public:
  using Command = veradazud_types::types::client_server::Command;

  virtual ~LegacyEventHandler() = default;
  // TCP, once, at the login request: true accepts the station.
  virtual boost::asio::awaitable<bool> on_connect(LegacyClientInfo info) = 0;
  // A record that maps to a client-link message.
  virtual boost::asio::awaitable<void> on_command(std::string mac, Command command) = 0;
  // TCP: a status record; UDP: every accepted record.
  virtual boost::asio::awaitable<void> on_ping(LegacyPing ping) = 0;
  // A valid command byte without a meaning.
  virtual boost::asio::awaitable<void> on_unsupported(std::string mac, std::uint8_t byte) = 0;
  // TCP: a registered connection ended and no newer one took its place.
  virtual boost::asio::awaitable<void> on_disconnect(std::string mac) = 0;
};

}  // namespace veradazud_legacy_protocol::server
