#pragma once
// The property that the envelope fuzz target checks on every input, shared
// with the default tests that replay the fuzz corpus: decoding hostile bytes
// returns a value or a failure (never crashes, never allocates beyond the
// claim limit), and whatever decodes re-encodes to bytes that decode to the
// same encoding again; its JSON form and debug text can be produced.

#include <cstddef>
#include <cstdint>
#include <span>

#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/envelope.hpp"
#include "veradazud_types/types/client_server/server_response.hpp"

namespace vz_fuzz {

// Returns false when the property does not hold.
inline bool check_envelope_bytes(std::span<std::uint8_t const> in) {
  namespace wire = veradazud_types::network::wire;
  namespace cs = veradazud_types::types::client_server;
  // A small limit as well, so that the limit path is exercised.
  for (std::uint64_t limit : {wire::MESSAGE_LIMIT, std::uint64_t{512}}) {
    auto const r = wire::decode_wire<cs::ClientServerData>(in, limit);
    if (!r) {
      if (r.error().text().empty()) return false;
      continue;
    }
    if (r->consumed > in.size()) return false;
    auto const once = wire::encode_wire(r->value).value();
    if (once.size() != wire::encoded_size(r->value)) return false;
    auto const again = wire::decode_wire<cs::ClientServerData>(once, wire::MESSAGE_LIMIT);
    if (!again || again->consumed != once.size()) return false;
    if (wire::encode_wire(again->value).value() != once) return false;
    (void)cs::envelope_json_text(r->value);
    (void)cs::debug_text(r->value.cmd);
  }
  // The same bytes read as a reply.
  auto const reply = wire::decode_wire<cs::ServerResponse>(in, wire::MESSAGE_LIMIT);
  if (reply) {
    auto const bytes = wire::encode_wire(reply->value).value();
    auto const back = wire::decode_wire<cs::ServerResponse>(bytes, wire::MESSAGE_LIMIT);
    if (!back || !(back->value == reply->value)) return false;
  }
  return true;
}

}  // namespace vz_fuzz
