/*
 * Builds and reads the datagrams of a pairing exchange in which both sides know a short code. The
 * requester sends a nonce with a proof derived from the code; the answering side checks it with
 * verify_request and replies with encode_response, whose payload open_response decrypts and
 * decodes. derive turns the code into a separate key for each label, salted with the request
 * nonce, so the same nonce must be kept from request to response. The cloud bundle carries the
 * same payload under another label and a salt of its own.
 */
#include "veradazud_types/network/pairing.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "veradazud_types/network/datagram_crypto.hpp"

namespace veradazud_types::network::pairing {

namespace dc = datagram_crypto;

namespace {

// The labels are input to key derivation, so both sides need identical bytes; an edit that changes
// a length stops the build here.
static_assert(REQUEST_LABEL.size() == 13 && RESPONSE_LABEL.size() == 13);
static_assert(CLOUD_LABEL.size() == 19 && LOOKUP_LABEL.size() == 18);

// 131072 KiB is 128 MiB. These three costs shape the derived key, so changing one breaks pairing
// with peers that still use the old value.
constexpr std::uint32_t ARGON2_MEMORY_KIB = 131072;
constexpr std::uint32_t ARGON2_PASSES = 4;
constexpr std::uint32_t ARGON2_LANES = 1;
// The sealed part of a response stays below this.
constexpr std::size_t MAX_SEALED_LEN = 2020;

// The array has five elements because the literal ends in a zero byte; four are compared, and the
// fifth datagram byte must be VERSION.
bool has_magic(std::span<std::uint8_t const> d, char const (&magic)[5]) {
  return d.size() >= 5 && std::equal(magic, magic + 4, d.begin()) && d[4] == VERSION;
}

// Low byte first, as decode_payload expects: 8080 (0x1F90) becomes 90 1F.
void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The length has to fit in one byte, so 255 bytes is the longest text. A refused text leaves out
// unchanged.
bool put_text8(Bytes& out, std::string const& s) {
  if (s.size() > 255) return false;
  out.push_back(static_cast<std::uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return true;
}

bool put_list(Bytes& out, std::vector<std::string> const& list) {
  if (list.size() > 255) return false;
  out.push_back(static_cast<std::uint8_t>(list.size()));
  // Stops at the first text that is too long; out then holds a partial list, which encode_payload
  // drops by returning nothing.
  return std::all_of(list.begin(), list.end(), [&](auto const& s) { return put_text8(out, s); });
}

}  // namespace

// Runs Argon2id over the label, a zero byte and the code, with the nonce as salt. The zero byte
// marks where the label ends, so label and code cannot run into each other. Each call costs 128
// MiB and four passes, which is why callers do the cheap format checks first.
Key32 derive(std::span<std::uint8_t const> code, std::string_view label, Nonce const& salt) {
  Bytes password;
  password.reserve(label.size() + 1 + code.size());
  password.insert(password.end(), label.begin(), label.end());
  password.push_back(0);
  password.insert(password.end(), code.begin(), code.end());
  Key32 out{};
  int const rc = argon2id_hash_raw(ARGON2_PASSES, ARGON2_MEMORY_KIB, ARGON2_LANES, password.data(), password.size(),
                                   salt.data(), salt.size(), out.data(), out.size());
  OPENSSL_cleanse(password.data(), password.size());
  // Fixed, valid parameters: only an allocation failure of 128 MiB can fail.
  if (rc != ARGON2_OK) throw std::bad_alloc();
  return out;
}

std::optional<Nonce> parse_request_nonce(std::span<std::uint8_t const> d) {
  if (d.size() != REQUEST_LEN || !has_magic(d, "MCPQ")) return std::nullopt;
  Nonce n{};
  std::copy_n(d.begin() + 5, 12, n.begin());
  return n;
}

std::optional<Nonce> verify_request(std::span<std::uint8_t const> d, std::span<std::uint8_t const> code) {
  // Checking length and magic first means that a foreign datagram costs no Argon2 run.
  auto nonce = parse_request_nonce(d);
  if (!nonce) return std::nullopt;
  auto expected = derive(code, REQUEST_LABEL, *nonce);
  // The proof follows 5 header and 12 nonce bytes, so it fills bytes 17 to 48. A constant-time
  // comparison keeps the duration from showing how many leading bytes matched.
  bool const ok = dc::equal_constant_time(expected, d.subspan(17, 32));
  OPENSSL_cleanse(expected.data(), expected.size());
  if (!ok) return std::nullopt;
  return nonce;
}

Bytes encode_request(std::span<std::uint8_t const> code, Nonce const& nonce) {
  Bytes out{'M', 'C', 'P', 'Q', VERSION};
  out.insert(out.end(), nonce.begin(), nonce.end());
  auto const proof = derive(code, REQUEST_LABEL, nonce);
  out.insert(out.end(), proof.begin(), proof.end());
  return out;
}

Bytes encode_nack(Nonce const& nonce) {
  Bytes out{'M', 'C', 'P', 'N', VERSION};
  out.insert(out.end(), nonce.begin(), nonce.end());
  return out;
}

// The field order is the wire format and must stay in step with decode_payload. Nothing is
// returned if a text or a list exceeds 255.
std::optional<Bytes> encode_payload(PairingPayload const& p) {
  Bytes out;
  put_u16(out, p.tcp_port);
  if (!put_text8(out, p.connection_key) || !put_text8(out, p.cafe_name)) return std::nullopt;
  put_u16(out, p.file_port);
  put_u16(out, p.udp_port);
  if (!put_list(out, p.hosts) || !put_list(out, p.mac_addresses)) return std::nullopt;
  if (p.server_public_key) {
    out.push_back(1);
    out.insert(out.end(), p.server_public_key->begin(), p.server_public_key->end());
  } else {
    out.push_back(0);
  }
  return out;
}

std::optional<PairingPayload> decode_payload(std::span<std::uint8_t const> d) {
  std::size_t at = 0;
  auto left = [&] { return d.size() - at; };
  auto u16 = [&](std::uint16_t& v) {
    if (left() < 2) return false;
    v = static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
    at += 2;
    return true;
  };
  auto text = [&](std::string& s) {
    // The first test keeps left() - 1 from wrapping around at zero. With the bytes 05 61 62 left,
    // 2 is less than 5, so the text is refused before any read past the end.
    if (left() < 1 || left() - 1 < d[at]) return false;
    std::size_t const n = d[at++];
    s.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return true;
  };
  auto list = [&](std::vector<std::string>& l) {
    if (left() < 1) return false;
    std::size_t const n = d[at++];
    // The count is one byte, so a false count creates at most 255 empty strings before the first
    // missing text fails the decode.
    l.resize(n);
    return std::all_of(l.begin(), l.end(), [&](auto& s) { return text(s); });
  };
  PairingPayload p;
  if (!u16(p.tcp_port) || !text(p.connection_key) || !text(p.cafe_name) || !u16(p.file_port) || !u16(p.udp_port) ||
      !list(p.hosts) || !list(p.mac_addresses) || left() < 1)
    return std::nullopt;
  // The flag must be exactly 0 or 1, so a payload has one valid encoding for an absent key.
  auto const flag = d[at++];
  if (flag == 1) {
    if (left() < 32) return std::nullopt;
    Key32 k{};
    std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(at), 32, k.begin());
    at += 32;
    p.server_public_key = k;
  } else if (flag != 0) {
    return std::nullopt;
  }
  // Leftover bytes are refused, so a payload with extra data does not pass as a valid one.
  if (at != d.size()) return std::nullopt;
  return p;
}

std::optional<Bytes> encode_response(PairingPayload const& p, std::span<std::uint8_t const> code,
                                     Nonce const& request_nonce, Nonce const& gcm_nonce) {
  auto plain = encode_payload(p);
  if (!plain) return std::nullopt;
  // The 16 bytes are the GCM tag. The longest accepted payload is 2003 bytes, which seals to 2019
  // and makes a response of 29 + 2019 = 2048 bytes.
  if (plain->size() + 16 >= MAX_SEALED_LEN) {
    OPENSSL_cleanse(plain->data(), plain->size());
    return std::nullopt;
  }
  Bytes out{'M', 'C', 'P', 'A', VERSION};
  out.insert(out.end(), request_nonce.begin(), request_nonce.end());
  auto key = derive(code, RESPONSE_LABEL, request_nonce);
  // The first 17 bytes, header and echoed nonce, are authenticated but stay readable. The seal has
  // to run before the GCM nonce is appended, while out holds just these bytes.
  auto sealed = dc::aes256gcm_seal(key, gcm_nonce, std::span(out).first(17), *plain);
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!sealed) return std::nullopt;
  out.insert(out.end(), gcm_nonce.begin(), gcm_nonce.end());
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

std::optional<PairingPayload> open_response(std::span<std::uint8_t const> d, std::span<std::uint8_t const> code,
                                            Nonce const& request_nonce) {
  // 29 bytes are header, echoed nonce and GCM nonce; 16 more are the tag of an empty payload.
  // Anything shorter would make the fixed offsets below run past the end.
  if (d.size() < 29 + 16 || d.size() > MAX_RESPONSE_LEN || !has_magic(d, "MCPA")) return std::nullopt;
  // The echoed nonce is not compared here: it is associated data, so an
  // altered echo fails the tag check.
  Nonce gcm{};
  std::copy_n(d.begin() + 17, 12, gcm.begin());
  auto key = derive(code, RESPONSE_LABEL, request_nonce);
  auto plain = dc::aes256gcm_open(key, gcm, d.first(17), d.subspan(29));
  OPENSSL_cleanse(key.data(), key.size());
  if (!plain) return std::nullopt;
  return decode_payload(*plain);
}

// The salt is not written into the bundle, so whoever opens it has to get the salt by another
// route. The GCM nonce follows the header directly and is left out of the associated data; a
// changed nonce makes the tag check fail anyway.
std::optional<Bytes> encode_cloud_bundle(PairingPayload const& p, std::span<std::uint8_t const> code,
                                         Nonce const& salt, Nonce const& gcm_nonce) {
  auto plain = encode_payload(p);
  if (!plain) return std::nullopt;
  Bytes out{'M', 'C', 'P', 'C', VERSION};
  out.insert(out.end(), gcm_nonce.begin(), gcm_nonce.end());
  auto key = derive(code, CLOUD_LABEL, salt);
  auto sealed = dc::aes256gcm_seal(key, gcm_nonce, std::span(out).first(5), *plain);
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(plain->data(), plain->size());
  if (!sealed) return std::nullopt;
  out.insert(out.end(), sealed->begin(), sealed->end());
  return out;
}

// Hashes the label, a zero byte and the code into 64 lower-case hex digits. No salt goes in, so
// the same code gives the same id on each call.
std::string cloud_lookup_id(std::span<std::uint8_t const> code) {
  Bytes input(LOOKUP_LABEL.begin(), LOOKUP_LABEL.end());
  input.push_back(0);
  input.insert(input.end(), code.begin(), code.end());
  auto const digest = dc::sha256(input);
  std::string out;
  out.reserve(64);
  for (auto b : digest) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

}  // namespace veradazud_types::network::pairing
