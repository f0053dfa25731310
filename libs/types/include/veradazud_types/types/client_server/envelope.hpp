#pragma once
// The unit of the client link: every message, in either direction, travels
// as one envelope holding a request id, the time it was built, the sender's
// identity block and one `Command`.
//
// Binary form: `id`, `t`, the six identity texts, then the message code and
// its payload; nothing before or after (no version byte, length or checksum).
// Decoding goes through network::wire::decode_wire with MESSAGE_LIMIT and
// stops at the first field that fails. JSON form (toward the management UI
// only): {"id", "t", "client_info": {...}, "cmd": <the message's JSON>}.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/client_server/command.hpp"

namespace veradazud_types::types::client_server {

// The sender's identity block.
struct ClientServerInfo {
  std::string version;
  std::string protocol;           // a station that offers authenticated frames ends it with "+auth1"
  std::string protocol_password;  // the sender's connection key
  std::string hostname;
  std::string ip;
  std::string mac;  // the station's MAC address; the server identifies stations by it

  bool operator==(ClientServerInfo const&) const = default;
};
constexpr std::string_view record_name(ClientServerInfo const*) { return "ClientServerInfo"; }
constexpr auto fields(ClientServerInfo const*) {
  using namespace veradazud_types::record;
  using R = ClientServerInfo;
  return std::tuple{field("version", &R::version),
                    field("protocol", &R::protocol),
                    field("protocol_password", &R::protocol_password, DEBUG_SECRET),
                    field("hostname", &R::hostname),
                    field("ip", &R::ip),
                    field("mac", &R::mac)};
}

struct ClientServerData {
  std::string id;       // a random version-4 UUID in the server's envelopes
  std::uint64_t t = 0;  // when the sender built it, seconds since the Unix epoch (UTC)
  ClientServerInfo client_info;
  Command cmd;

  bool operator==(ClientServerData const&) const = default;
};
constexpr std::string_view record_name(ClientServerData const*) { return "ClientServerData"; }
constexpr auto fields(ClientServerData const*) {
  using namespace veradazud_types::record;
  using R = ClientServerData;
  return std::tuple{field("id", &R::id), field("t", &R::t), field("client_info", &R::client_info),
                    field("cmd", &R::cmd)};
}

// What the server's own envelopes carry as identity: version "server",
// protocol "1.0.1", the connection key of the settings (passed in: it is
// configuration, not a constant of the program), host name "server", no IP,
// and the MAC address of the station addressed.
inline constexpr std::string_view SERVER_VERSION_TEXT = "server";
inline constexpr std::string_view SERVER_PROTOCOL = "1.0.1";
inline constexpr std::string_view SERVER_HOSTNAME = "server";
ClientServerInfo server_identity(std::string connection_key, std::string station_mac);

// The JSON form as compact text, keys in declaration order.
std::string envelope_json_text(ClientServerData const& d);

}  // namespace veradazud_types::types::client_server
