#include "veradazud_server/models/server/link/station_link.hpp"

#include "veradazud_types/network/wire.hpp"

namespace veradazud_server::models::server {

namespace wire = veradazud_types::network::wire;
using veradazud_types::in_error;

namespace {

// What comes before the message in an envelope.
struct EnvelopeHead {
  std::string id;
  std::uint64_t t = 0;
  ClientServerInfo client_info;
};
constexpr std::string_view record_name(EnvelopeHead const*) { return "EnvelopeHead"; }
constexpr auto fields(EnvelopeHead const*) {
  using namespace veradazud_types::record;
  using R = EnvelopeHead;
  return std::tuple{field("id", &R::id), field("t", &R::t), field("client_info", &R::client_info)};
}

}  // namespace

std::optional<std::uint32_t> peek_command_code(std::span<std::uint8_t const> in) {
  wire::Reader r(in, wire::MESSAGE_LIMIT);
  EnvelopeHead head;
  if (!wire::read(r, head)) return std::nullopt;
  std::uint64_t code = 0;
  if (!r.read_varint(code, 32, false)) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

Result<ClientServerData> decode_client_data(std::span<std::uint8_t const> in) {
  auto d = wire::decode_wire<ClientServerData>(in, wire::MESSAGE_LIMIT);
  if (!d) return {in_error, d.error().text()};
  return std::move(d->value);
}

Bytes encode_client_data(ClientServerData const& d) {
  Bytes out;
  wire::encode_into(out, d);
  return out;
}

Bytes encode_response(ServerResponse const& r) {
  Bytes out;
  wire::encode_into(out, r);
  return out;
}

Result<ServerResponse> decode_response(std::span<std::uint8_t const> in) {
  auto d = wire::decode_wire<ServerResponse>(in, wire::MESSAGE_LIMIT);
  if (!d) return {in_error, d.error().text()};
  return std::move(d->value);
}

bool response_ok(ServerResponse const& r) {
  return std::holds_alternative<client_server::ResponseStatus::Ok>(r.status.value);
}

std::uint32_t response_code(ServerResponse const& r) {
  auto const* e = std::get_if<client_server::ResponseStatus::Error>(&r.status.value);
  return e ? e->v0 : 0;
}

std::string_view response_message(ServerResponse const& r) {
  auto const* e = std::get_if<client_server::ResponseStatus::Error>(&r.status.value);
  return e ? std::string_view(e->v1) : std::string_view();
}

}  // namespace veradazud_server::models::server

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_server::models::server {

ServerSettings server_settings_of(veradazud_types::types::settings::Settings const& doc) {
  ServerSettings s;
  s.network = doc.network;
  s.cafe_name = doc.system.cafe_name;
  s.client_settings = doc.client_settings;
  s.health_check = doc.health_check;
  s.currency = doc.pricing.currency_symbol;
  s.fraction_digits = doc.pricing.fraction_digits;
  s.print_pricing_enabled = doc.pricing.print_pricing_enabled;
  s.usb_copy_pricing_enabled = doc.pricing.usb_copy_pricing_enabled;
  s.message_display_seconds = doc.communication.normalized().message_display_seconds;
  return s;
}

}  // namespace veradazud_server::models::server
