/*
 * Turns message envelopes into bytes and back, and builds the request and response envelopes the
 * server sends. Encoding sizes the envelope first and then writes exactly that many bytes, so the
 * two steps must agree on fields and order. Requests carry their id and time twice, in the
 * envelope and again inside the payload. The comparison of secrets at the end stands apart from
 * the encoding.
 */
#include "veradazud_server/network/envelope.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/client_server/envelope.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::network {

namespace wire = veradazud_types::network::wire;

// The lone 1 is the kind, whose values 0 to 2 fit one varint byte. A 36-byte id, t = 100 and a
// 10-byte payload give 1 + 36 + 1 + 1 + 1 + 10 = 50. A field added to encode_envelope_into must be
// counted here too, because the writer's buffer ends at this size.
std::size_t envelope_encoded_size(WireEnvelope const& e) {
  using wire::varint_size;
  return varint_size(e.id.size()) + e.id.size() + varint_size(e.t) + 1 + varint_size(e.payload.size()) +
         e.payload.size();
}

// Appends after whatever out already holds, which lets a frame header stand in front of the
// envelope without a second buffer.
void encode_envelope_into(Bytes& out, WireEnvelope const& e) {
  auto const old = out.size();
  auto const n = envelope_encoded_size(e);
  out.resize(old + n);
  // Made after the resize, since growing the buffer may move it and leave earlier pointers
  // dangling.
  wire::Writer w(out.data() + old, out.data() + old + n);
  w.varint(e.id.size());
  w.raw(e.id.data(), e.id.size());
  w.varint(e.t);
  w.varint(static_cast<std::uint64_t>(e.kind));
  w.varint(e.payload.size());
  w.raw(e.payload.data(), e.payload.size());
}

Bytes encode_envelope(WireEnvelope const& e) {
  Bytes out;
  encode_envelope_into(out, e);
  return out;
}

Result<WireEnvelope> decode_envelope(std::span<std::uint8_t const> in) {
  wire::Reader r(in, ENVELOPE_LIMIT);
  WireEnvelope e;
  std::uint32_t kind = 0;
  if (!wire::read(r, e.id) || !wire::read(r, e.t) || !wire::read(r, kind)) {
    return {veradazud_types::in_error, r.error().text()};
  }
  // Checked before the cast, so no WireKind outside 0 to 2 ever reaches the code that branches on
  // it.
  if (kind > 2) {
    return {veradazud_types::in_error, wire::DecodeError::unknown_variant("WireKind", 2, kind).text()};
  }
  e.kind = static_cast<WireKind>(kind);
  if (!wire::read(r, e.payload)) return {veradazud_types::in_error, r.error().text()};
  return e;
}

WireEnvelope response_envelope(std::string id, Bytes payload) {
  WireEnvelope e;
  e.id = std::move(id);
  auto const now = veradazud_types::time::now_secs();
  // A clock before 1970 gives 0; casting a negative time to unsigned would make it a huge one.
  e.t = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  e.kind = WireKind::Response;
  e.payload = std::move(payload);
  return e;
}

Result<WireEnvelope> build_envelope(veradazud_types::types::client_server::Command const& cmd, std::string mac,
                                    std::string protocol_password) {
  namespace cs = veradazud_types::types::client_server;
  WireEnvelope e;
  e.id = veradazud_types::new_uuid_v4();
  auto const now = veradazud_types::time::now_secs();
  e.t = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  e.kind = WireKind::Request;
  cs::ClientServerData d;
  // The payload repeats the envelope's own id and time, so both must be set before this point.
  d.id = e.id;
  d.t = e.t;
  d.client_info = cs::server_identity(std::move(protocol_password), std::move(mac));
  d.cmd = cmd;
  wire::encode_into(e.payload, d);
  return e;
}

// Gives the bytes build_envelope_encoded expects, so a command meant for several stations needs
// encoding only once.
Bytes encode_command(veradazud_types::types::client_server::Command const& cmd) {
  Bytes out;
  wire::encode_into(out, cmd);
  return out;
}

// The message's fields are written one after another with nothing between
// them and the command last, so its encoding is the fields before it
// followed by the command's own bytes.
Result<WireEnvelope> build_envelope_encoded(std::span<std::uint8_t const> encoded_cmd, std::string mac,
                                            std::string protocol_password) {
  namespace cs = veradazud_types::types::client_server;
  WireEnvelope e;
  e.id = veradazud_types::new_uuid_v4();
  auto const now = veradazud_types::time::now_secs();
  e.t = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  e.kind = WireKind::Request;
  auto const info = cs::server_identity(std::move(protocol_password), std::move(mac));
  // Sized up front so that the four appends below fill one allocation. Their order, id, time,
  // identity, command, must match what encoding a ClientServerData gives.
  auto const head = wire::encoded_size(e.id) + wire::encoded_size(e.t) + wire::encoded_size(info);
  e.payload.reserve(static_cast<std::size_t>(head) + encoded_cmd.size());
  wire::encode_into(e.payload, e.id);
  wire::encode_into(e.payload, e.t);
  wire::encode_into(e.payload, info);
  e.payload.insert(e.payload.end(), encoded_cmd.begin(), encoded_cmd.end());
  return e;
}

// Hashing both sides first gives two 32-byte values whatever the input lengths, so CRYPTO_memcmp
// can compare them in a time that does not depend on where they differ.
bool secret_eq(std::span<std::uint8_t const> a, std::span<std::uint8_t const> b) {
  std::array<unsigned char, 32> da{}, db{};
  unsigned int la = 0, lb = 0;
  bool const ok_a = EVP_Digest(a.data(), a.size(), da.data(), &la, EVP_sha256(), nullptr) == 1;
  bool const ok_b = EVP_Digest(b.data(), b.size(), db.data(), &lb, EVP_sha256(), nullptr) == 1;
  // A digest that could not be made never compares equal.
  return ok_a && ok_b && CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}

bool secret_eq(std::string_view a, std::string_view b) {
  return secret_eq(std::span(reinterpret_cast<std::uint8_t const*>(a.data()), a.size()),
                   std::span(reinterpret_cast<std::uint8_t const*>(b.data()), b.size()));
}

}  // namespace veradazud_server::network
