/*
 * Agrees on a key for one job between a server and a station, then seals and opens the job's
 * chunks and its description with AES-256-GCM. server_accept draws a new X25519 secret, signs a
 * transcript of the job and both public keys, and derives a JobKey. station_finish rebuilds that
 * transcript from its own values, checks the signature and derives the same key. Both sides must
 * therefore pass the same job id, size and MAC. The JobKey remembers id and size and ties them
 * into each sealed message as associated data.
 */
#include "veradazud_types/network/print_channel.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "veradazud_types/network/datagram_crypto.hpp"

namespace veradazud_types::network::print_channel {

namespace dc = datagram_crypto;

namespace {

// High byte first, unlike the 16-bit fields of the pairing payload; read_text relies on this
// order.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void put(Bytes& out, Key32 const& k) { out.insert(out.end(), k.begin(), k.end()); }

// The offset fills bytes 4 to 11, high byte first, and bytes 0 to 3 stay zero. Offset 65536
// (0x10000) sets byte 9 to 1. Different offsets thus give different nonces under one job key.
dc::Nonce12 chunk_nonce(std::uint64_t offset) {
  dc::Nonce12 n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(offset >> (8 * (7 - i)));
  return n;
}

// The 0x80 in byte 0, which is zero in each chunk nonce, keeps the description from sharing a
// nonce with a chunk, even the one at offset 0.
dc::Nonce12 meta_nonce() {
  dc::Nonce12 n{};
  n[0] = 0x80;
  return n;
}

// Wipes a secret when it goes out of scope.
struct Wipe {
  // Held by reference, so a Wipe has to be declared after the key it clears; locals are destroyed
  // in reverse order, and the key still exists when the destructor runs.
  Key32& k;
  ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
};

// ORs all the bytes without an early exit, so the running time does not depend on where a nonzero
// byte sits.
bool all_zero(Key32 const& k) {
  std::uint8_t acc = 0;
  for (auto b : k) acc |= b;
  return acc == 0;
}

// One length-prefixed UTF-8 text of a description, or nothing.
std::optional<std::string> read_text(std::span<std::uint8_t const>& rest) {
  if (rest.size() < 4) return std::nullopt;
  std::uint32_t const n = (std::uint32_t{rest[0]} << 24) | (std::uint32_t{rest[1]} << 16) |
                          (std::uint32_t{rest[2]} << 8) | std::uint32_t{rest[3]};
  rest = rest.subspan(4);
  // Both limits are checked before the string is built, so a false length causes neither a large
  // allocation nor a read past the end. On success rest is moved behind the text, ready for the
  // next call.
  if (n > META_TEXT_MAX || n > rest.size()) return std::nullopt;
  std::string text(reinterpret_cast<char const*>(rest.data()), n);
  rest = rest.subspan(n);
  // Well-formed UTF-8: no stray continuation, no overlong or surrogate form.
  for (std::size_t i = 0; i < text.size();) {
    auto const c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      auto const cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs each length, indexed by len; a lower value is an overlong
    // form. C0 AF decodes to 0x2F, below the 0x80 required for two bytes, and is refused. E2 82 AC
    // gives 0x20AC, above 0x800, and passes.
    static constexpr std::uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
  }
  return text;
}

}  // namespace

// Each field carries its length in front, so bytes cannot move from one field to the next and
// still give the same transcript. Field order and widths are part of what is signed; a change on
// one side makes station_finish reject the signature.
Bytes Transcript::bytes() const {
  Bytes out;
  out.reserve(4 + TRANSCRIPT_LABEL.size() + 4 + mac.size() + 4 + job_id.size() + 12 + 36 + 36);
  put_u32(out, static_cast<std::uint32_t>(TRANSCRIPT_LABEL.size()));
  put(out, TRANSCRIPT_LABEL);
  put_u32(out, static_cast<std::uint32_t>(mac.size()));
  // Letters are lowered so that both sides get the same bytes when one writes the MAC in capitals.
  for (char c : mac) out.push_back(static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  put_u32(out, static_cast<std::uint32_t>(job_id.size()));
  put(out, job_id);
  put_u32(out, 8);
  put_u64(out, total_size);
  put_u32(out, 32);
  put(out, station_public);
  put_u32(out, 32);
  put(out, server_public);
  return out;
}

// The key is SHA-256 over a label, the shared secret and the hash of the transcript. Because the
// transcript goes in, a different job, size, MAC or public key leads to a different key.
JobKey JobKey::derive(Key32 const& shared_secret, std::span<std::uint8_t const> transcript, std::string_view job_id,
                      std::uint64_t total_size) {
  auto const h = dc::sha256(transcript);
  Bytes material;
  material.reserve(KEY_LABEL.size() + 64);
  put(material, KEY_LABEL);
  put(material, shared_secret);
  put(material, h);
  JobKey key;
  key.key_ = dc::sha256(material);
  OPENSSL_cleanse(material.data(), material.size());
  key.total_size_ = total_size;
  key.job_id_ = std::string(job_id);
  return key;
}

JobKey::~JobKey() { OPENSSL_cleanse(key_.data(), key_.size()); }

// Position, total size and the last flag are all covered by the tag. A chunk moved to another
// offset, taken from another job or shown with a changed last flag does not open.
Bytes JobKey::aad(std::uint64_t offset, std::uint8_t last) const {
  Bytes out;
  out.reserve(TRANSCRIPT_LABEL.size() + job_id_.size() + 17);
  put(out, TRANSCRIPT_LABEL);
  put(out, job_id_);
  put_u64(out, offset);
  put_u64(out, total_size_);
  out.push_back(last);
  return out;
}

Bytes JobKey::meta_aad() const {
  Bytes out;
  put(out, META_LABEL);
  put(out, job_id_);
  put_u64(out, total_size_);
  return out;
}

Result<Bytes> JobKey::open(std::uint64_t offset, std::uint8_t last, std::span<std::uint8_t const> sealed) const {
  // 16 bytes is the tag alone, a sealed empty chunk, and passes this test.
  if (sealed.size() <= 15) return {in_error, AUTH_FAILED};
  auto plain = dc::aes256gcm_open(key_, chunk_nonce(offset), aad(offset, last), sealed);
  if (!plain) return {in_error, AUTH_FAILED};
  return std::move(*plain);
}

Result<JobDescription> JobKey::open_meta(std::span<std::uint8_t const> sealed) const {
  if (sealed.size() < 16) return {in_error, AUTH_FAILED};
  auto plain = dc::aes256gcm_open(key_, meta_nonce(), meta_aad(), sealed);
  if (!plain) return {in_error, AUTH_FAILED};
  std::span<std::uint8_t const> rest(*plain);
  auto title = read_text(rest);
  if (!title) return {in_error, MALFORMED_DESCRIPTION};
  auto session = read_text(rest);
  // Nothing may follow the second text; title and session id have to use up the whole plaintext.
  if (!session || !rest.empty()) return {in_error, MALFORMED_DESCRIPTION};
  return JobDescription{std::move(*title), std::move(*session)};
}

// The nonce depends on the offset alone, so a caller must not seal two different contents at the
// same offset under one key; GCM loses its protection when a nonce repeats.
Result<Bytes> JobKey::seal(std::uint64_t offset, std::uint8_t last, std::span<std::uint8_t const> plain) const {
  auto sealed = dc::aes256gcm_seal(key_, chunk_nonce(offset), aad(offset, last), plain);
  if (!sealed) return {in_error, "seal failed"};
  return std::move(*sealed);
}

Result<Bytes> JobKey::seal_meta(JobDescription const& description) const {
  return seal_meta_bytes(encode_description(description));
}

// Uses one fixed nonce, so a job key may seal just one description. The bytes are sealed as given,
// without checking their format.
Result<Bytes> JobKey::seal_meta_bytes(std::span<std::uint8_t const> plain) const {
  auto sealed = dc::aes256gcm_seal(key_, meta_nonce(), meta_aad(), plain);
  if (!sealed) return {in_error, "seal failed"};
  return std::move(*sealed);
}

// read_text accepts well-formed UTF-8 of at most META_TEXT_MAX bytes, so both texts have to keep
// to that for open_meta to succeed.
Bytes encode_description(JobDescription const& d) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(d.title.size()));
  put(out, d.title);
  put_u32(out, static_cast<std::uint32_t>(d.session_id.size()));
  put(out, d.session_id);
  return out;
}

// Separates two kinds of failure: an error means that this side could not do its part, while a
// successful result holding an empty optional means that the station's key was unusable.
Result<std::optional<Accepted>> server_accept(ed25519::SigningKey const& identity, std::string_view mac,
                                              std::string_view job_id, std::uint64_t total_size,
                                              std::span<std::uint8_t const> station_public) {
  if (station_public.size() != 32) return std::optional<Accepted>{};
  Key32 station{};
  std::copy(station_public.begin(), station_public.end(), station.begin());
  Key32 secret{};
  Wipe wipe_secret{secret};
  if (!dc::random_bytes(secret)) return {in_error, "random source failed"};
  auto server_public = dc::x25519_public(secret);
  if (!server_public) return {in_error, "x25519 key failed"};
  auto shared = dc::x25519_shared(secret, station);
  if (!shared) return std::optional<Accepted>{};
  Wipe wipe_shared{*shared};
  // A low-order station key gives a secret that does not depend on ours.
  if (all_zero(*shared)) return std::optional<Accepted>{};
  // Signing both public keys ties the signature to this exchange; it does not verify for another
  // station key or job.
  auto const transcript = Transcript{mac, job_id, total_size, station, *server_public}.bytes();
  auto signature = identity.sign(transcript);
  if (!signature) return {in_error, SIGNATURE_FAILED};
  return std::optional<Accepted>{Accepted{*signature, *server_public, JobKey::derive(*shared, transcript, job_id, total_size)}};
}

// Any failure gives an empty optional, without telling a bad signature from a bad key. The station
// secret stays with the caller and is not wiped here.
std::optional<JobKey> station_finish(Key32 const& station_secret, ed25519::PublicKey const& identity,
                                     std::string_view mac, std::string_view job_id, std::uint64_t total_size,
                                     std::span<std::uint8_t const> server_public,
                                     std::span<std::uint8_t const> signature) {
  if (server_public.size() != 32) return std::nullopt;
  auto station_public = dc::x25519_public(station_secret);
  if (!station_public) return std::nullopt;
  Key32 server{};
  std::copy(server_public.begin(), server_public.end(), server.begin());
  auto const transcript = Transcript{mac, job_id, total_size, *station_public, server}.bytes();
  // Checked before the key agreement, so no job key is derived from a server key that the identity
  // did not sign.
  if (!ed25519::verify(identity, transcript, signature)) return std::nullopt;
  auto shared = dc::x25519_shared(station_secret, server);
  if (!shared || all_zero(*shared)) return std::nullopt;
  Wipe wipe_shared{*shared};
  return JobKey::derive(*shared, transcript, job_id, total_size);
}

}  // namespace veradazud_types::network::print_channel
