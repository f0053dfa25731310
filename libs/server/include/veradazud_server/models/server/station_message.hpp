#pragma once
// What the station server itself reads of a station's message and writes in
// its replies, in the client link's compact binary form:
//
//   message = id (text), t (u64), identity block (six texts: version,
//             protocol, protocol_password, hostname, ip, mac), message code
//             (u32) followed by that message's own fields
//   reply   = id (text), status (0 Ok | 1 Error code:u32 message:text),
//             data (optional bytes)
//
// The admission steps need only the prefix up to the message code; the
// message's own fields are kept as bytes for the dispatcher, which decodes
// them with the full message set.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::server {

using Bytes = std::vector<std::uint8_t>;
using veradazud_types::Result;

struct StationIdentity {
  std::string version;
  std::string protocol;
  std::string protocol_password;
  std::string hostname;
  std::string ip;
  std::string mac;
};

struct StationMessage {
  std::string id;
  std::uint64_t t = 0;
  StationIdentity client_info;
  std::uint32_t cmd_code = 0;
  // The message's own fields, as sent (everything after the code).
  Bytes cmd_fields;
};

// Message codes the station server itself acts on.
inline constexpr std::uint32_t CMD_PING = 0;
inline constexpr std::uint32_t CMD_ACK = 58;
// Number of message codes of the client link.
inline constexpr std::uint32_t COMMAND_COUNT = 205;

// The suffix of `protocol` by which a station offers authenticated frames.
inline constexpr std::string_view AUTH_PROTOCOL_SUFFIX = "+auth1";

[[nodiscard]] Result<StationMessage> decode_station_message(std::span<std::uint8_t const> in);
Bytes encode_station_message(StationMessage const& m);

struct ReplyStatus {
  bool ok = true;
  std::uint32_t code = 0;
  std::string message;
};

struct ServerReply {
  std::string id;
  ReplyStatus status;
  std::optional<Bytes> data;

  static ServerReply fail(std::string id, std::uint32_t code, std::string message) {
    return ServerReply{std::move(id), ReplyStatus{false, code, std::move(message)}, std::nullopt};
  }
  static ServerReply success(std::string id, std::optional<Bytes> data = std::nullopt) {
    return ServerReply{std::move(id), ReplyStatus{}, std::move(data)};
  }
};

Bytes encode_reply(ServerReply const& r);
[[nodiscard]] Result<ServerReply> decode_reply(std::span<std::uint8_t const> in);

// The server's identity block for its own requests to station `mac`.
StationIdentity server_identity(std::string protocol_password, std::string mac);

}  // namespace veradazud_server::models::server
