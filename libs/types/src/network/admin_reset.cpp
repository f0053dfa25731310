#include "veradazud_types/network/admin_reset.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "veradazud_types/network/datagram_crypto.hpp"
#include "../settings/unicode_text.hpp"

namespace veradazud_types::network::admin_reset {

namespace dc = datagram_crypto;

namespace {
bool valid_utf8(std::span<std::uint8_t const> b) {
  return types::settings::section_text::is_valid_utf8({reinterpret_cast<char const*>(b.data()), b.size()});
}
}  // namespace

namespace {

constexpr std::array<std::uint8_t, 4> MAGIC_REQUEST{'M', 'C', 'A', 'Q'};
constexpr std::array<std::uint8_t, 4> MAGIC_PRESENCE{'M', 'C', 'A', 'P'};
constexpr std::array<std::uint8_t, 4> MAGIC_ACK{'M', 'C', 'A', 'A'};
// 46 printable characters and a zero byte; the stations use the same label.
constexpr std::string_view AEAD_KEY_LABEL{"veradazud admin reset approval key derivation1\0", 47};
static_assert(AEAD_KEY_LABEL.size() == 47);
// Bytes 4 onward of the header plus the ciphertext may not pass this.
constexpr std::size_t MAX_SEALED_WITH_HEADER = 5452;

bool starts_with(std::span<std::uint8_t const> d, std::array<std::uint8_t, 4> const& magic) {
  return d.size() >= 4 && std::equal(magic.begin(), magic.end(), d.begin());
}

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_text16(std::vector<std::uint8_t>& out, std::string const& s) {
  put_u16(out, static_cast<std::uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

struct Wiped {
  dc::Key32 bytes{};
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

std::uint8_t ack_status_byte(AckStatus s) {
  switch (s) {
    case AckStatus::Queued: return 'Q';
    case AckStatus::Pending: return 'P';
    case AckStatus::Refused: return 'F';
    case AckStatus::Rejected: return 'R';
  }
  return 'F';
}

std::optional<AdminResetRequest> decode_request(std::span<std::uint8_t const> d) {
  auto const n = d.size();
  if (n <= 50 || n > MAX_REQUEST_LEN || !starts_with(d, MAGIC_REQUEST)) return std::nullopt;
  auto const version = d[4];
  if (version != 3 && version != 4) return std::nullopt;
  AdminResetRequest r;
  r.version = version;
  std::copy_n(d.begin() + 5, 12, r.nonce.begin());
  std::copy_n(d.begin() + 17, 32, r.client_public_key.begin());
  if (std::all_of(r.client_public_key.begin(), r.client_public_key.end(), [](auto b) { return b == 0; }))
    return std::nullopt;
  std::size_t const m = d[49];
  if (m > MAX_MAC_LEN || n < 50 + m) return std::nullopt;
  auto const mac = d.subspan(50, m);
  if (!valid_utf8(mac)) return std::nullopt;
  if (n <= 50 + m) return std::nullopt;
  std::size_t const h = d[50 + m];
  if (h > MAX_HOSTNAME_LEN || n != 51 + m + h) return std::nullopt;
  auto const host = d.subspan(51 + m, h);
  if (!valid_utf8(host)) return std::nullopt;
  r.mac.assign(mac.begin(), mac.end());
  r.hostname.assign(host.begin(), host.end());
  return r;
}

std::optional<PresenceAnnounce> decode_presence(std::span<std::uint8_t const> d) {
  auto const n = d.size();
  if (n <= 3 || n > MAX_PRESENCE_LEN || !starts_with(d, MAGIC_PRESENCE)) return std::nullopt;
  auto const flag = d[n - 1];
  if (flag > 1) return std::nullopt;
  std::size_t const v = d[n - 2];
  if (v > MAX_APP_VERSION_LEN || n - 2 < v) return std::nullopt;
  auto const version_text = d.subspan(n - 2 - v, v);
  if (!valid_utf8(version_text)) return std::nullopt;
  auto const body_len = n - 2 - v;
  if (body_len < 4) return std::nullopt;
  std::vector<std::uint8_t> body(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(body_len));
  std::copy(MAGIC_REQUEST.begin(), MAGIC_REQUEST.end(), body.begin());
  auto req = decode_request(body);
  if (!req) return std::nullopt;
  PresenceAnnounce p;
  p.request = std::move(*req);
  p.app_version.assign(version_text.begin(), version_text.end());
  p.has_config = flag == 1;
  return p;
}

std::array<std::uint8_t, ACK_LEN> encode_ack(std::array<std::uint8_t, 12> const& nonce, AckStatus status,
                                             std::uint8_t version) {
  std::array<std::uint8_t, ACK_LEN> out{};
  std::copy(MAGIC_ACK.begin(), MAGIC_ACK.end(), out.begin());
  out[4] = version;
  std::copy(nonce.begin(), nonce.end(), out.begin() + 5);
  out[17] = ack_status_byte(status);
  return out;
}

std::array<std::uint8_t, 32> derive_aead_key(std::array<std::uint8_t, 32> const& shared_secret,
                                             std::array<std::uint8_t, 12> const& nonce,
                                             std::array<std::uint8_t, 32> const& client_public_key,
                                             std::array<std::uint8_t, 32> const& server_public_key) {
  std::array<std::uint8_t, 155> input{};
  auto* p = input.data();
  std::memcpy(p, AEAD_KEY_LABEL.data(), AEAD_KEY_LABEL.size());
  p += AEAD_KEY_LABEL.size();
  std::memcpy(p, shared_secret.data(), 32);
  p += 32;
  std::memcpy(p, nonce.data(), 12);
  p += 12;
  std::memcpy(p, client_public_key.data(), 32);
  p += 32;
  std::memcpy(p, server_public_key.data(), 32);
  auto key = dc::sha256(input);
  OPENSSL_cleanse(input.data(), input.size());
  return key;
}

std::optional<std::vector<std::uint8_t>> encode_recovery_payload(AdminRecoveryPayload const& p) {
  if (p.connection_key.size() > MAX_CONNECTION_KEY_LEN || p.admin_username.size() > MAX_ADMIN_USERNAME_LEN ||
      p.admin_password_hash.size() > MAX_ADMIN_PASSWORD_HASH_LEN)
    return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(10 + p.connection_key.size() + p.admin_username.size() + p.admin_password_hash.size());
  put_u16(out, p.tcp_port);
  put_u16(out, p.file_port);
  put_text16(out, p.connection_key);
  put_text16(out, p.admin_username);
  put_text16(out, p.admin_password_hash);
  return out;
}

std::optional<AdminRecoveryPayload> decode_recovery_payload(std::span<std::uint8_t const> d) {
  std::size_t at = 0;
  auto u16 = [&](std::uint16_t& v) {
    if (d.size() - at < 2) return false;
    v = static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
    at += 2;
    return true;
  };
  auto text = [&](std::string& s) {
    std::uint16_t len = 0;
    if (!u16(len) || d.size() - at < len) return false;
    s.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
    return true;
  };
  AdminRecoveryPayload p;
  if (!u16(p.tcp_port) || !u16(p.file_port) || !text(p.connection_key) || !text(p.admin_username) ||
      !text(p.admin_password_hash) || at != d.size())
    return std::nullopt;
  return p;
}

std::optional<std::vector<std::uint8_t>> encrypt_approved_ack(AdminResetRequest const& request,
                                                              AdminRecoveryPayload const& payload,
                                                              ed25519::SigningKey const* signing_key) {
  auto plaintext = encode_recovery_payload(payload);
  if (!plaintext) return std::nullopt;
  struct WipePlain {
    std::vector<std::uint8_t>& v;
    ~WipePlain() { OPENSSL_cleanse(v.data(), v.size()); }
  } wipe_plain{*plaintext};

  Wiped secret;
  if (!dc::random_bytes(secret.bytes)) return std::nullopt;
  auto const server_public = dc::x25519_public(secret.bytes);
  if (!server_public) return std::nullopt;
  Wiped shared;
  auto s = dc::x25519_shared(secret.bytes, request.client_public_key);
  if (!s) return std::nullopt;
  shared.bytes = *s;
  OPENSSL_cleanse(s->data(), s->size());
  if (std::all_of(shared.bytes.begin(), shared.bytes.end(), [](auto b) { return b == 0; })) return std::nullopt;

  bool const sign = signing_key != nullptr && request.version >= 4;
  dc::Nonce12 gcm_nonce{};
  if (!dc::random_bytes(gcm_nonce)) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(APPROVED_HEADER_LEN + plaintext->size() + 16 + 64);
  out.insert(out.end(), MAGIC_ACK.begin(), MAGIC_ACK.end());
  out.push_back(sign ? 4 : 3);
  out.insert(out.end(), request.nonce.begin(), request.nonce.end());
  out.push_back(STATUS_APPROVED);
  out.insert(out.end(), server_public->begin(), server_public->end());
  out.insert(out.end(), gcm_nonce.begin(), gcm_nonce.end());

  Wiped key;
  key.bytes = derive_aead_key(shared.bytes, request.nonce, request.client_public_key, *server_public);
  auto sealed = dc::aes256gcm_seal(key.bytes, gcm_nonce, out, *plaintext);
  if (!sealed) return std::nullopt;
  if (50 + sealed->size() > MAX_SEALED_WITH_HEADER) return std::nullopt;
  out.insert(out.end(), sealed->begin(), sealed->end());
  if (sign) {
    auto sig = signing_key->sign(out);
    if (!sig) return std::nullopt;
    out.insert(out.end(), sig->begin(), sig->end());
  }
  return out;
}

}  // namespace veradazud_types::network::admin_reset
