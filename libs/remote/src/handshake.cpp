/*
 * Builds and reads the messages of a handshake in which a client shows that it knows a shared key.
 * offer_signature authenticates an offer, compute_proof binds the offer's nonce and the client's
 * nonce to a session, and verify_rm_proof recomputes that proof for comparison. The payload and
 * the reply are each sent as a four-byte big-endian length and a body, and the parsers expect the
 * body without that length. An optional key-agreement extension sits at the end of either body and
 * is decoded by udp_packet.
 */
#include "veradazud_remote/handshake.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "veradazud_types/network/datagram_crypto.hpp"

namespace veradazud_remote::handshake {

namespace dc = veradazud_types::network::datagram_crypto;
using veradazud_types::Result;

namespace {
void be64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void be32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}
}  // namespace

// The length counts the body alone, not these four bytes: 0, 0, 1, 2 gives 256 + 2 = 258. Zero and
// values above MAX_PAYLOAD_LEN are errors, so check this before sizing a buffer for the body.
Result<std::uint32_t> check_payload_len(std::array<std::uint8_t, 4> const& b) {
  std::uint32_t n = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  if (n == 0 || n > MAX_PAYLOAD_LEN) return {veradazud_types::in_error, "rm invalid handshake len: " + std::to_string(n)};
  return n;
}

Result<HandshakePayload> parse_payload(ByteView p) {
  // The fixed part takes 8 + 16 + 2 = 26 bytes and p[25] is read below, so MIN_PAYLOAD_LEN must
  // not drop under 26.
  if (p.size() < MIN_PAYLOAD_LEN) return {veradazud_types::in_error, "rm payload too small"};
  HandshakePayload out;
  for (int i = 0; i < 8; ++i) out.session_id = (out.session_id << 8) | p[i];
  std::memcpy(out.client_nonce.data(), &p[8], 16);
  std::size_t proof_len = (std::size_t{p[24]} << 8) | p[25];
  if (p.size() < MIN_PAYLOAD_LEN + proof_len) return {veradazud_types::in_error, "rm invalid proof len"};
  out.proof.assign(p.begin() + 26, p.begin() + 26 + static_cast<std::ptrdiff_t>(proof_len));
  auto rest = p.subspan(26 + proof_len);
  // After a 32-byte proof the rest starts at byte 58. A rest of any other length is ignored, not
  // refused, so a payload without the extension still parses.
  if (rest.size() == udp_packet::DH_EXTENSION_LEN) out.peer_public = udp_packet::parse_rm_dh_extension(rest);
  return out;
}

// Both sides must join the parts in this order. The mac goes last because its length varies;
// behind 8 + 16 + 16 = 40 fixed bytes it cannot be confused with its neighbours.
Key32 compute_proof(std::string_view key, std::uint64_t session_id, Nonce16 const& offer_nonce,
                    Nonce16 const& client_nonce, std::string_view mac) {
  Bytes msg;
  msg.reserve(40 + mac.size());
  be64(msg, session_id);
  msg.insert(msg.end(), offer_nonce.begin(), offer_nonce.end());
  msg.insert(msg.end(), client_nonce.begin(), client_nonce.end());
  append(msg, mac);
  return dc::hmac_sha256(dc::bytes_of(key), msg);
}

bool verify_rm_proof(std::string_view key, std::uint64_t session_id, Nonce16 const& offer_nonce,
                     std::string_view mac, Nonce16 const& client_nonce, ByteView proof) {
  // An empty key counts as blank too, because all_of holds for an empty range.
  if (blank(key)) return false;
  auto want = compute_proof(key, session_id, offer_nonce, client_nonce, mac);
  if (proof.size() != want.size()) return false;
  return dc::equal_constant_time(want, proof);
}

// The proof's length travels in 16 bits, so a proof must stay within 65535 bytes for parse_payload
// to find its end.
Bytes encode_payload(std::uint64_t session_id, Nonce16 const& client_nonce, ByteView proof, ByteView extension) {
  Bytes body;
  be64(body, session_id);
  body.insert(body.end(), client_nonce.begin(), client_nonce.end());
  be16(body, static_cast<std::uint16_t>(proof.size()));
  body.insert(body.end(), proof.begin(), proof.end());
  body.insert(body.end(), extension.begin(), extension.end());
  Bytes out;
  be32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes encode_reply(bool accepted, std::string_view text, ByteView extension) {
  Bytes out;
  // The 1 is the status byte: accepted with text "ok" and no extension gives length 3, then 1,
  // 'o', 'k'.
  be32(out, static_cast<std::uint32_t>(1 + text.size() + extension.size()));
  out.push_back(accepted ? 1 : 0);
  append(out, text);
  out.insert(out.end(), extension.begin(), extension.end());
  return out;
}

std::optional<Reply> parse_reply(ByteView body) {
  if (body.empty()) return std::nullopt;
  Reply r;
  r.accepted = body[0] == 1;
  auto rest = body.subspan(1);
  // The extension is looked for at the tail, behind the text. If its magic does not match, those
  // bytes stay part of the text.
  if (r.accepted && rest.size() >= udp_packet::DH_EXTENSION_LEN) {
    if (auto k = udp_packet::parse_rm_dh_extension(rest)) {
      r.server_public = k;
      rest = rest.first(rest.size() - udp_packet::DH_EXTENSION_LEN);
    }
  }
  r.text.assign(rest.begin(), rest.end());
  return r;
}

Key32 offer_signature(std::string_view key, std::uint16_t rm_port, std::uint16_t udp_port, std::uint64_t session_id,
                      std::uint64_t expires_at, Nonce16 const& nonce, std::string_view mac) {
  Bytes msg;
  be16(msg, rm_port);
  be16(msg, udp_port);
  be64(msg, session_id);
  be64(msg, expires_at);
  msg.insert(msg.end(), nonce.begin(), nonce.end());
  append(msg, mac);
  return dc::hmac_sha256(dc::bytes_of(key), msg);
}

std::uint32_t clamp_remote_bitrate_kbps(std::uint32_t kbps) { return std::clamp<std::uint32_t>(kbps, 350, 40000); }

}  // namespace veradazud_remote::handshake
