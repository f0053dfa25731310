/*
 * Converts between raw bytes and the UDP packets of a remote session, and derives the keys that
 * authenticate them. seal_datagram writes header, payload and a shortened HMAC tag; open_datagram
 * checks the tag and returns the bytes from which UdpPacketHeader::from_bytes and the payload
 * decoders read. The session key comes either from a shared key alone or from that key mixed with
 * an X25519 exchange, whose public halves travel in the extension made by rm_dh_keypair. Decoders
 * return nullopt for input that is too short.
 */
#include "veradazud_remote/udp_packet.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "veradazud_types/network/datagram_crypto.hpp"

namespace veradazud_remote::udp_packet {

namespace dc = veradazud_types::network::datagram_crypto;

namespace {

// Assembles the value byte by byte, so neither alignment nor the machine's byte order matters: 34
// 12 gives 0x1234. The caller must make sure sizeof(T) bytes are there.
template <class T>
T get_le(std::uint8_t const* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return v;
}
template <class T>
void put_le(std::uint8_t* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
}
// Key derivation uses big-endian session ids although the packet header stores them little-endian.
// Both ends must keep this difference or their keys will not match.
void append_be64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Field offsets are fixed and mirror to_bytes, so change both together; the last field ends at
// byte 28. Kinds outside 1 to 6 are refused, while magic and version are passed on for the caller
// to compare.
std::optional<UdpPacketHeader> UdpPacketHeader::from_bytes(ByteView b) {
  if (b.size() < HEADER_LEN) return std::nullopt;
  UdpPacketHeader h;
  h.magic = get_le<std::uint32_t>(&b[0]);
  h.version = b[4];
  h.kind = b[5];
  if (h.kind == 0 || h.kind > 6) return std::nullopt;
  h.flags = get_le<std::uint16_t>(&b[6]);
  h.session_id = get_le<std::uint64_t>(&b[8]);
  h.frame_seq = get_le<std::uint32_t>(&b[16]);
  h.timestamp_ms = get_le<std::uint32_t>(&b[20]);
  h.chunk_index = get_le<std::uint16_t>(&b[24]);
  h.chunk_count = get_le<std::uint16_t>(&b[26]);
  return h;
}

std::array<std::uint8_t, HEADER_LEN> UdpPacketHeader::to_bytes() const {
  std::array<std::uint8_t, HEADER_LEN> out{};
  put_le(&out[0], magic);
  out[4] = version;
  out[5] = kind;
  put_le(&out[6], flags);
  put_le(&out[8], session_id);
  put_le(&out[16], frame_seq);
  put_le(&out[20], timestamp_ms);
  put_le(&out[24], chunk_index);
  put_le(&out[26], chunk_count);
  return out;
}

// The result is a view into d, header included and tag removed, so it is valid only as long as d's
// bytes are.
std::optional<ByteView> open_datagram(Key32 const& key, ByteView d) {
  if (d.size() < HEADER_LEN + TAG_LEN) return std::nullopt;
  auto body = d.first(d.size() - TAG_LEN);
  auto mac = dc::hmac_sha256(key, body);
  std::uint8_t diff = 0;
  // The tag is the first TAG_LEN bytes of the HMAC. Differences are collected over the whole tag,
  // so the time taken does not show how much of it matched.
  for (std::size_t i = 0; i < TAG_LEN; ++i) diff |= static_cast<std::uint8_t>(mac[i] ^ d[body.size() + i]);
  if (diff != 0) return std::nullopt;
  return body;
}

Bytes plain_datagram(UdpPacketHeader const& header, ByteView payload) {
  auto h = header.to_bytes();
  Bytes out(h.begin(), h.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes seal_datagram(Key32 const& key, UdpPacketHeader header, ByteView payload) {
  // The flag is set before the HMAC is computed, so the tag covers it. The header is a copy, so
  // the caller's own stays unchanged.
  header.flags |= FLAG_AUTHENTICATED;
  Bytes out = plain_datagram(header, payload);
  auto mac = dc::hmac_sha256(key, out);
  out.insert(out.end(), mac.begin(), mac.begin() + TAG_LEN);
  return out;
}

// Echoes the sequence number and timestamp handed in and counts as a single chunk, 0 of 1. Magic
// and version are left as UdpPacketHeader initialises them. The result carries no tag.
std::array<std::uint8_t, HEADER_LEN> frame_ack(std::uint64_t session_id, std::uint32_t frame_seq,
                                               std::uint32_t timestamp_ms, bool key_present) {
  UdpPacketHeader h;
  h.kind = KIND_ACK;
  h.flags = key_present ? FLAG_KEY_PRESENT : 0;
  h.session_id = session_id;
  h.frame_seq = frame_seq;
  h.timestamp_ms = timestamp_ms;
  h.chunk_index = 0;
  h.chunk_count = 1;
  return h.to_bytes();
}

Key32 hmac_sig(ByteView key, ByteView message) { return dc::hmac_sha256(key, message); }

// The label keeps this key apart from the one udp_session_key_dh derives out of the same shared
// key, session id and nonce.
Key32 udp_session_key(ByteView shared_key, std::uint64_t session_id, Nonce16 const& nonce) {
  Bytes msg(PLAIN_SESSION_LABEL.begin(), PLAIN_SESSION_LABEL.end());
  append_be64(msg, session_id);
  msg.insert(msg.end(), nonce.begin(), nonce.end());
  return dc::hmac_sha256(shared_key, msg);
}

std::optional<Key32> udp_session_key_dh(ByteView shared_key, std::uint64_t session_id, Nonce16 const& nonce,
                                        Key32 const& own_secret, Key32 const& peer_public) {
  auto shared = dc::x25519_shared(own_secret, peer_public);
  if (!shared) return std::nullopt;
  std::uint8_t any = 0;
  for (auto b : *shared) any |= b;
  // X25519 yields all zeroes for certain peer keys whatever our own secret is, so such a result
  // would add nothing secret to the session key.
  if (any == 0) {
    OPENSSL_cleanse(shared->data(), shared->size());
    return std::nullopt;
  }
  Bytes msg(KEY_AGREEMENT_LABEL.begin(), KEY_AGREEMENT_LABEL.end());
  append_be64(msg, session_id);
  msg.insert(msg.end(), nonce.begin(), nonce.end());
  msg.insert(msg.end(), shared->begin(), shared->end());
  auto key = dc::hmac_sha256(shared_key, msg);
  OPENSSL_cleanse(shared->data(), shared->size());
  OPENSSL_cleanse(msg.data(), msg.size());
  return key;
}

void DhSecret::wipe() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::optional<std::pair<DhSecret, std::array<std::uint8_t, DH_EXTENSION_LEN>>> rm_dh_keypair() {
  Key32 raw{};
  if (!dc::random_bytes(raw)) return std::nullopt;
  DhSecret secret(raw);
  // The secret now lives in DhSecret, so the local copy is wiped at once. OPENSSL_cleanse is used
  // because a plain memset before the end of a variable's life may be optimised away.
  OPENSSL_cleanse(raw.data(), raw.size());
  auto pub = dc::x25519_public(secret.bytes());
  if (!pub) return std::nullopt;
  std::array<std::uint8_t, DH_EXTENSION_LEN> ext{};
  std::memcpy(ext.data(), DH_EXTENSION_MAGIC.data(), DH_EXTENSION_MAGIC.size());
  std::memcpy(ext.data() + DH_EXTENSION_MAGIC.size(), pub->data(), pub->size());
  return std::pair{std::move(secret), ext};
}

// Reads from the end of b, so it works on a bare extension as well as on a body with other bytes
// in front.
std::optional<Key32> parse_rm_dh_extension(ByteView b) {
  if (b.size() < DH_EXTENSION_LEN) return std::nullopt;
  auto tail = b.last(DH_EXTENSION_LEN);
  if (std::memcmp(tail.data(), DH_EXTENSION_MAGIC.data(), DH_EXTENSION_MAGIC.size()) != 0) return std::nullopt;
  Key32 k{};
  std::memcpy(k.data(), tail.data() + DH_EXTENSION_MAGIC.size(), k.size());
  return k;
}

std::optional<std::vector<DisplayEntry>> decode_displays_payload(ByteView p) {
  if (p.empty()) return std::nullopt;
  std::size_t count = p[0];
  // Each entry takes 17 bytes: four 32-bit numbers and a flag byte. Two displays therefore need 1
  // + 34 = 35 bytes; extra bytes are ignored, and a count of 0 gives an empty list, not nullopt.
  if (count > MAX_DISPLAYS || p.size() - 1 < 17 * count) return std::nullopt;
  std::vector<DisplayEntry> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto const* e = &p[1 + 17 * i];
    DisplayEntry d;
    // Positions are signed, since a display may lie left of or above the origin: 0xFFFFF880
    // becomes -1920.
    d.x = static_cast<std::int32_t>(get_le<std::uint32_t>(e));
    d.y = static_cast<std::int32_t>(get_le<std::uint32_t>(e + 4));
    d.width = get_le<std::uint32_t>(e + 8);
    d.height = get_le<std::uint32_t>(e + 12);
    d.primary = (e[16] & 0x01) != 0;
    d.current = (e[16] & 0x02) != 0;
    out.push_back(d);
  }
  return out;
}

std::optional<CursorShape> decode_cursor_shape_payload(ByteView p) {
  if (p.size() < CURSOR_SHAPE_MIN || p.size() > CURSOR_SHAPE_MAX) return std::nullopt;
  CursorShape s;
  s.shape_id = get_le<std::uint64_t>(&p[0]);
  if (s.shape_id == 0) return std::nullopt;
  s.hot_x = get_le<std::uint16_t>(&p[8]);
  s.hot_y = get_le<std::uint16_t>(&p[10]);
  s.display_width = get_le<std::uint16_t>(&p[12]);
  // The image is a view into p and must not outlive it. CURSOR_SHAPE_MIN has to be at least 14 for
  // this split and the reads above.
  s.png = p.subspan(14);
  return s;
}

std::optional<CursorPosition> decode_cursor_payload(ByteView p) {
  if (p.size() < 5) return std::nullopt;
  CursorPosition c;
  // Maps 0 to 65535 onto 0.0 to 1.0, both ends included, so the position does not depend on the
  // resolution.
  c.x = static_cast<float>(get_le<std::uint16_t>(&p[0])) / 65535.0f;
  c.y = static_cast<float>(get_le<std::uint16_t>(&p[2])) / 65535.0f;
  c.visible = p[4] != 0;
  // The shape id is optional: 5 bytes carry a position alone, 13 carry the id too. With a length
  // in between, the extra bytes are ignored.
  if (p.size() >= 13) c.shape_id = get_le<std::uint64_t>(&p[5]);
  return c;
}

}  // namespace veradazud_remote::udp_packet
