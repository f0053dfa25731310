#include "veradazud_server/models/server/station_message.hpp"

#include "veradazud_types/network/wire.hpp"

namespace veradazud_server::models::server {

namespace wire = veradazud_types::network::wire;
using veradazud_types::in_error;

namespace {
constexpr std::uint64_t LIMIT = 134217728;
}

Result<StationMessage> decode_station_message(std::span<std::uint8_t const> in) {
  wire::Reader r(in, LIMIT);
  StationMessage m;
  auto& ci = m.client_info;
  if (!wire::read(r, m.id) || !wire::read(r, m.t) || !wire::read(r, ci.version) || !wire::read(r, ci.protocol) ||
      !wire::read(r, ci.protocol_password) || !wire::read(r, ci.hostname) || !wire::read(r, ci.ip) ||
      !wire::read(r, ci.mac) || !wire::read(r, m.cmd_code)) {
    return {in_error, r.error().text()};
  }
  if (m.cmd_code >= COMMAND_COUNT) {
    return {in_error, wire::DecodeError::unknown_variant("Command", COMMAND_COUNT - 1, m.cmd_code).text()};
  }
  auto const used = r.consumed();
  m.cmd_fields.assign(in.begin() + static_cast<std::ptrdiff_t>(used), in.end());
  return m;
}

Bytes encode_station_message(StationMessage const& m) {
  Bytes out;
  auto const& ci = m.client_info;
  wire::encode_into(out, m.id);
  wire::encode_into(out, m.t);
  for (auto const* s : {&ci.version, &ci.protocol, &ci.protocol_password, &ci.hostname, &ci.ip, &ci.mac}) {
    wire::encode_into(out, *s);
  }
  wire::encode_into(out, m.cmd_code);
  out.insert(out.end(), m.cmd_fields.begin(), m.cmd_fields.end());
  return out;
}

Bytes encode_reply(ServerReply const& r) {
  Bytes out;
  wire::encode_into(out, r.id);
  if (r.status.ok) {
    wire::encode_into(out, std::uint32_t{0});
  } else {
    wire::encode_into(out, std::uint32_t{1});
    wire::encode_into(out, r.status.code);
    wire::encode_into(out, r.status.message);
  }
  wire::encode_into(out, r.data);
  return out;
}

Result<ServerReply> decode_reply(std::span<std::uint8_t const> in) {
  wire::Reader r(in, LIMIT);
  ServerReply out;
  std::uint32_t status = 0;
  if (!wire::read(r, out.id) || !wire::read(r, status)) return {in_error, r.error().text()};
  if (status > 1) return {in_error, wire::DecodeError::unknown_variant("ResponseStatus", 1, status).text()};
  out.status.ok = status == 0;
  if (!out.status.ok && (!wire::read(r, out.status.code) || !wire::read(r, out.status.message))) {
    return {in_error, r.error().text()};
  }
  if (!wire::read(r, out.data)) return {in_error, r.error().text()};
  return out;
}

StationIdentity server_identity(std::string protocol_password, std::string mac) {
  return StationIdentity{"server", "1.0.1", std::move(protocol_password), "server", "", std::move(mac)};
}

}  // namespace veradazud_server::models::server
