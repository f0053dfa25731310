#pragma once
// The unit one client link frame carries: an id that pairs a request with its
// reply, a time stamp, the kind of message and an opaque payload (for the
// client link an encoded station message, for replies an encoded response).
//
// Encoding (the client link's compact binary form): id as a length-prefixed
// UTF-8 text, t as a variable-length integer, kind as its number, payload as
// a length-prefixed byte string. Nothing between the fields, no trailer;
// bytes after the payload are ignored when reading.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"

namespace veradazud_types::types::client_server {
class Command;
}

namespace veradazud_server::network {

using Bytes = std::vector<std::uint8_t>;
using veradazud_types::Result;

enum class WireKind : std::uint8_t {
  Request = 0,       // expects a reply with the same id
  Response = 1,      // the reply to a request; never handed to the server as an event
  Notification = 2,  // expects no reply
};

struct WireEnvelope {
  std::string id;
  std::uint64_t t = 0;
  WireKind kind = WireKind::Request;
  Bytes payload;

  bool operator==(WireEnvelope const&) const = default;
};

// Claim limit of one envelope: the most its lengths may claim in total.
inline constexpr std::uint64_t ENVELOPE_LIMIT = 134217728;

// The encoded size, computed from the lengths alone.
std::size_t envelope_encoded_size(WireEnvelope const& e);
// Appends the encoding to `out` (which is grown by exactly the encoded size).
void encode_envelope_into(Bytes& out, WireEnvelope const& e);
Bytes encode_envelope(WireEnvelope const& e);
// Decodes one envelope from the front of `in`; the text of a failure is the
// wire decoder's (an unknown kind names the type "WireKind").
[[nodiscard]] Result<WireEnvelope> decode_envelope(std::span<std::uint8_t const> in);

// A reply envelope to the request `id`, stamped now.
WireEnvelope response_envelope(std::string id, Bytes payload);

// A request of the server to the station `mac`: a fresh version-4 UUID as
// the id, the current UTC second, and as payload the encoded message with the
// server's identity block (version "server", protocol "1.0.1", the server's
// protocol password, host name "server", no IP, the addressed MAC).
[[nodiscard]] Result<WireEnvelope> build_envelope(veradazud_types::types::client_server::Command const& cmd,
                                                  std::string mac, std::string protocol_password);

// The command's own encoding, made once when one command goes to many
// stations; build_envelope_encoded wraps it as build_envelope wraps the
// command, byte for byte.
[[nodiscard]] Bytes encode_command(veradazud_types::types::client_server::Command const& cmd);
[[nodiscard]] Result<WireEnvelope> build_envelope_encoded(std::span<std::uint8_t const> encoded_cmd, std::string mac,
                                                          std::string protocol_password);

// Compares two secrets through their SHA-256 digests, all 32 bytes without
// stopping at the first difference, so equal and unequal lengths cost alike.
bool secret_eq(std::span<std::uint8_t const> a, std::span<std::uint8_t const> b);
bool secret_eq(std::string_view a, std::string_view b);

}  // namespace veradazud_server::network
