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
  wire::Writer w(out);
  auto text = [&](std::string const& s) {
    w.varint(s.size());
    w.raw(s.data(), s.size());
  };
  text(m.id);
  w.varint(m.t);
  auto const& ci = m.client_info;
  text(ci.version);
  text(ci.protocol);
  text(ci.protocol_password);
  text(ci.hostname);
  text(ci.ip);
  text(ci.mac);
  w.varint(m.cmd_code);
  w.raw(m.cmd_fields.data(), m.cmd_fields.size());
  return out;
}

Bytes encode_reply(ServerReply const& r) {
  Bytes out;
  wire::Writer w(out);
  w.varint(r.id.size());
  w.raw(r.id.data(), r.id.size());
  if (r.status.ok) {
    w.varint(0);
  } else {
    w.varint(1);
    w.varint(r.status.code);
    w.varint(r.status.message.size());
    w.raw(r.status.message.data(), r.status.message.size());
  }
  if (r.data) {
    w.byte(1);
    w.varint(r.data->size());
    w.raw(r.data->data(), r.data->size());
  } else {
    w.byte(0);
  }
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
