/*
 * Wraps envelopes in signed frames and checks the frames that come in. A signed frame is magic
 * (bytes 0 to 3), version (4), direction (5), nonce (6 to 21), sequence (22 to 29), payload, then
 * a 32-byte HMAC over everything before it. Each connection's FrameAuth holds the key, the nonce
 * and one counter for each way. Plain envelopes can pass until the first valid signed frame
 * switches the connection over; from then on they are refused.
 */
#include "veradazud_server/network/frame.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "veradazud_types/uuid.hpp"

namespace veradazud_server::network {

namespace {

std::array<std::uint8_t, 16> random_uuid_bytes() {
  // The 16 bytes of a fresh version 4 UUID, taken from its text form.
  auto const text = veradazud_types::new_uuid_v4();
  std::array<std::uint8_t, 16> out{};
  std::size_t j = 0;
  // Setting bit 0x20 lower-cases a letter, so 'A' and 'a' both give 10. Other characters are not
  // detected, which is fine for UUID text.
  auto hex = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
  };
  // Reads two digits per byte and steps over hyphens: "3f" becomes 0x3F. The j limit keeps writes
  // inside the 16 bytes.
  for (std::size_t i = 0; i + 1 < text.size() && j < 16;) {
    if (text[i] == '-') {
      ++i;
      continue;
    }
    out[j++] = static_cast<std::uint8_t>(hex(text[i]) << 4 | hex(text[i + 1]));
    i += 2;
  }
  return out;
}

EVP_MAC* hmac_algorithm() {
  // Fetched once; EVP_MAC objects are safe to share between threads.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) throw std::runtime_error("OpenSSL HMAC is unavailable");
  return mac;
}

// Most significant byte first on any host: 258 ends in the bytes 01 02. get_be64 reads it back.
void put_be64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

std::uint64_t get_be64(std::uint8_t const* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// The size test comes first because std::equal would otherwise read past the end of a short body.
bool starts_with_magic(std::span<std::uint8_t const> b) {
  return b.size() >= 4 && std::equal(FRAME_MAGIC.begin(), FRAME_MAGIC.end(), b.begin());
}

}  // namespace

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::span<std::uint8_t const> data) {
  // Every frame in and out is tagged: one context per thread, its digest
  // chosen once, keyed afresh for each tag (the key may differ per
  // connection).
  struct Ctx {
    EVP_MAC_CTX* p = nullptr;
    Ctx() {
      p = EVP_MAC_CTX_new(hmac_algorithm());
      char digest[] = "SHA256";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                             OSSL_PARAM_construct_end()};
      if (p && EVP_MAC_CTX_set_params(p, params) != 1) {
        EVP_MAC_CTX_free(p);
        p = nullptr;
      }
    }
    ~Ctx() { EVP_MAC_CTX_free(p); }
  };
  // Built at a thread's first tag. If that fails, p stays null and each later call on the thread
  // throws as well.
  thread_local Ctx ctx;
  if (!ctx.p) throw std::runtime_error("EVP_MAC_CTX_new failed");
  std::array<std::uint8_t, 32> out{};
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static unsigned char const empty = 0;
  auto const* k = key.empty() ? &empty : reinterpret_cast<unsigned char const*>(key.data());
  std::size_t len = 0;
  // Init with a key starts a new MAC, so nothing is left over from the previous tag or from one
  // that failed halfway.
  bool const ok = EVP_MAC_init(ctx.p, k, key.size(), nullptr) == 1 &&
                  EVP_MAC_update(ctx.p, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx.p, out.data(), &len, out.size()) == 1 && len == out.size();
  if (!ok) throw std::runtime_error("HMAC-SHA256 failed");
  return out;
}

FrameAuth::FrameAuth(std::string key, bool adopt_peer_nonce, bool allow_plain, std::uint8_t own_direction,
                     std::uint8_t peer_direction)
    : key_(std::move(key)),
      nonce_(random_uuid_bytes()),
      own_direction_(own_direction),
      peer_direction_(peer_direction),
      adopt_peer_nonce_(adopt_peer_nonce),
      allow_plain_(allow_plain) {}

// Copied under the mutex, because decode_frame may be replacing the 16 bytes at the same time and
// a reader could see half of each.
std::array<std::uint8_t, 16> FrameAuth::nonce() const {
  std::lock_guard lk(nonce_m_);
  return nonce_;
}

void FrameAuth::set_nonce(std::array<std::uint8_t, 16> n) {
  std::lock_guard lk(nonce_m_);
  nonce_ = n;
}

namespace {

// Magic, version and direction, room for nonce and sequence, then the payload.
Bytes build_frame(std::uint8_t own_direction, std::size_t payload_size, auto&& write_payload) {
  Bytes out;
  // Leaves room for the tag as well, so that appending it does not move the frame.
  out.reserve(payload_size + AUTH_FRAME_OVERHEAD);
  out.resize(30);
  std::memcpy(out.data(), FRAME_MAGIC.data(), FRAME_MAGIC.size());
  out[4] = FRAME_VERSION;
  out[5] = own_direction;
  write_payload(out);
  return out;
}

}  // namespace

// Each call uses up a sequence number, and decode_frame accepts only the number right after the
// last one. Frames must therefore be sent in the order they were encoded, and none may be left
// out.
Bytes FrameAuth::encode(std::span<std::uint8_t const> payload) {
  auto const seq = send_seq_.fetch_add(1) + 1;
  auto const n = nonce();
  Bytes out = build_frame(own_direction_, payload.size(),
                          [&](Bytes& b) { b.insert(b.end(), payload.begin(), payload.end()); });
  std::memcpy(out.data() + 6, n.data(), 16);
  put_be64(out.data() + 22, seq);
  // Computed after nonce and sequence are filled in, so the tag covers the header as well as the
  // payload.
  auto const tag = hmac_sha256(key_, out);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

Bytes FrameAuth::encode_envelope_frame(WireEnvelope const& e) {
  auto const seq = send_seq_.fetch_add(1) + 1;
  auto const n = nonce();
  // The envelope is encoded straight into the frame, which saves the extra copy that encode would
  // need.
  Bytes out = build_frame(own_direction_, envelope_encoded_size(e),
                          [&](Bytes& b) { encode_envelope_into(b, e); });
  std::memcpy(out.data() + 6, n.data(), 16);
  put_be64(out.data() + 22, seq);
  auto const tag = hmac_sha256(key_, out);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

Bytes encode_frame_body(WireEnvelope const& e, FrameAuth* auth) {
  if (auth && auth->enabled()) return auth->encode_envelope_frame(e);
  return encode_envelope(e);
}

// Without a FrameAuth only plain bodies are accepted. With one, the checks run from cheap to
// costly, and no field after the direction is used before the signature has been verified.
Result<WireEnvelope> decode_frame(std::span<std::uint8_t const> body, FrameAuth* a) {
  using veradazud_types::in_error;
  if (!starts_with_magic(body)) {
    if (!a) return decode_envelope(body);
    if (a->enabled()) return {in_error, std::string(ERR_DOWNGRADE)};
    // The old count decides: the first plain frame sees 0 and passes even when allow_plain_ is
    // false, the second sees 1 and is refused.
    auto const before = a->plain_count_.fetch_add(1);
    if (a->allow_plain_ || before == 0) return decode_envelope(body);
    return {in_error, std::string(ERR_PLAIN_ONLY_ONCE)};
  }
  if (!a) return {in_error, std::string(ERR_KEY_UNAVAILABLE)};
  auto const L = body.size();
  // Must come before the fixed offsets below: on a shorter body, L - 32 and L - 62 could wrap
  // around.
  if (L < AUTH_FRAME_OVERHEAD) return {in_error, std::string(ERR_TOO_SHORT)};
  if (body[4] != FRAME_VERSION) return {in_error, std::string(ERR_VERSION)};
  if (body[5] != a->peer_direction_) return {in_error, std::string(ERR_DIRECTION)};
  auto const tag = hmac_sha256(a->key_, body.first(L - 32));
  if (CRYPTO_memcmp(tag.data(), body.data() + (L - 32), 32) != 0) return {in_error, std::string(ERR_SIGNATURE)};
  {
    bool const was_enabled = a->enabled();
    std::lock_guard lk(a->nonce_m_);
    // The peer's nonce is adopted only while signed frames are not yet on; afterwards a different
    // nonce is an error.
    if (!was_enabled && a->adopt_peer_nonce_) {
      std::memcpy(a->nonce_.data(), body.data() + 6, 16);
    } else if (std::memcmp(a->nonce_.data(), body.data() + 6, 16) != 0) {
      return {in_error, std::string(ERR_NONCE)};
    }
  }
  auto const seq = get_be64(body.data() + 22);
  // Only the connection's reader advances recv_seq, so load-compare-store is
  // not racing with another writer.
  if (seq != a->recv_seq_.load() + 1) return {in_error, std::string(ERR_SEQUENCE)};
  a->recv_seq_.store(seq);
  // From here plain bodies are refused, and encode_frame_body signs what this side sends.
  a->enable();
  // Cuts off the 30-byte header and the 32-byte tag: a body of 100 bytes leaves 38 for the
  // envelope.
  return decode_envelope(body.subspan(30, L - 62));
}

}  // namespace veradazud_server::network
