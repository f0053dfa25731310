#include "veradazud_console_net/remoteplay/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <memory>

#include "text.hpp"

namespace veradazud_console_net::remoteplay::crypto {

namespace {

bool table_branch(std::uint8_t version) { return version >= 2; }
std::size_t family(bool ps5) { return ps5 ? 1 : 0; }

}  // namespace

RemotePlayVersion detect(bool ps5, std::optional<std::string_view> system_version) {
  if (ps5) return RemotePlayVersion::Ps5Rp1;
  if (!system_version) return RemotePlayVersion::Ps4Rp8;
  auto t = text::trim(*system_version);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return RemotePlayVersion::Ps4Rp8;
  std::uint64_t value = 0;
  auto const [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc{} || end != t.data() + t.size() || t.front() == '-') return RemotePlayVersion::Ps4Rp8;
  if (value < 7000000) return RemotePlayVersion::Ps4Rp8;
  if (value < 8000000) return RemotePlayVersion::Ps4Rp9;
  return RemotePlayVersion::Ps4Rp10;
}

std::string_view rp_version_text(RemotePlayVersion v) {
  switch (v) {
    case RemotePlayVersion::Ps4Rp8: return "8.0";
    case RemotePlayVersion::Ps4Rp9: return "9.0";
    case RemotePlayVersion::Ps4Rp10: return "10.0";
    case RemotePlayVersion::Ps5Rp1: return "1.0";
  }
  return "8.0";
}

Block16 generate_iv(ProtocolValues const& values, std::uint8_t version, Block16 const& seed, std::uint64_t counter) {
  std::array<std::uint8_t, 24> message{};
  std::copy(seed.begin(), seed.end(), message.begin());
  for (int i = 0; i < 8; ++i) message[16 + i] = static_cast<std::uint8_t>(counter >> (8 * (7 - i)));
  auto const& key = values.iv_keys[version & 3];
  std::array<std::uint8_t, 32> mac{};
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), mac.data(), &len);
  Block16 out{};
  std::copy_n(mac.begin(), 16, out.begin());
  return out;
}

std::vector<std::uint8_t> aes_cfb(Block16 const& key, Block16 const& iv, std::span<std::uint8_t const> in,
                                  bool encrypt) {
  std::vector<std::uint8_t> out(in.begin(), in.end());
  if (out.empty()) return out;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb128(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  int n = 0;
  EVP_CipherUpdate(ctx.get(), out.data(), &n, out.data(), static_cast<int>(out.size()));
  return out;
}

std::vector<std::uint8_t> RemotePlayCodec::encrypt(std::span<std::uint8_t const> in) {
  auto const iv = generate_iv(*values, rp_version, iv_seed, encrypt_counter++);
  return aes_cfb(aes_key, iv, in, true);
}

std::vector<std::uint8_t> RemotePlayCodec::decrypt(std::span<std::uint8_t const> in) {
  auto const iv = generate_iv(*values, rp_version, iv_seed, decrypt_counter++);
  return aes_cfb(aes_key, iv, in, false);
}

void sign_padding(ProtocolValues const& v, std::uint8_t version, bool ps5, Block16 const& nonce, Padding& block) {
  if (!table_branch(version)) {
    for (std::size_t i = 0; i < 16; ++i)
      block[284 + i] = static_cast<std::uint8_t>(
          static_cast<std::uint8_t>((nonce[i] ^ v.padding_input_mask[i]) + v.padding_addend[i]) ^
          v.padding_output_mask[i]);
    return;
  }
  std::size_t const c = block[0] >> 3;
  auto const& table = v.padding_tables[family(ps5)];
  auto const& addend = v.padding_addends[family(ps5)];
  for (std::size_t i = 0; i < 16; ++i) {
    auto const value = static_cast<std::uint8_t>((nonce[i] ^ table[32 * i + c]) + addend[i]);
    if (i < 8)
      block[401 + i] = value;
    else
      block[199 + (i - 8)] = value;
  }
}

Block16 registration_seed(ProtocolValues const& v, std::uint8_t version, bool ps5, std::uint32_t pin,
                          Padding const& block) {
  std::array<std::uint8_t, 4> const p{static_cast<std::uint8_t>(pin >> 24), static_cast<std::uint8_t>(pin >> 16),
                                      static_cast<std::uint8_t>(pin >> 8), static_cast<std::uint8_t>(pin)};
  Block16 key{};
  if (!table_branch(version)) {
    for (std::size_t i = 0; i < 4; ++i) key[i] = p[i] ^ v.registration_pin_mask[i];
    std::copy(v.registration_fixed.begin(), v.registration_fixed.end(), key.begin() + 4);
    return key;
  }
  std::size_t const c = block[397] & 0x1F;
  auto const& table = v.registration_tables[family(ps5)];
  for (std::size_t i = 0; i < 16; ++i) key[i] = table[32 * i + c];
  for (std::size_t i = 0; i < 4; ++i) key[12 + i] ^= p[i];
  return key;
}

Block16 generate_auth_seed(ProtocolValues const& v, std::uint8_t version, bool ps5, Block16 const& k,
                           Block16 const& n) {
  Block16 out{};
  if (!table_branch(version)) {
    for (std::size_t i = 0; i < 16; ++i)
      out[i] = static_cast<std::uint8_t>((static_cast<std::uint8_t>(k[i] + v.session_addend[i]) ^ n[i]) ^
                                         v.session_mask[i]);
    return out;
  }
  std::size_t const row = n[7] >> 3;
  auto const* e = v.session_tables[family(ps5)].data() + 112 * row;
  auto const& addend = v.session_addends[family(ps5)];
  for (std::size_t i = 0; i < 16; ++i) {
    if (ps5)
      out[i] = static_cast<std::uint8_t>((static_cast<std::uint8_t>(k[i] + addend[i]) ^ e[i]) ^ n[i]);
    else
      out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>((k[i] ^ e[i]) + addend[i]) ^ n[i]);
  }
  return out;
}

Block16 transform_server_nonce(ProtocolValues const& v, std::uint8_t version, bool ps5, Block16 const& n) {
  Block16 out{};
  if (!table_branch(version)) {
    for (std::size_t i = 0; i < 16; ++i)
      out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(n[i] + v.nonce_addend[i]) ^ v.nonce_mask[i]);
    return out;
  }
  std::size_t const row = n[0] >> 3;
  auto const* e = v.nonce_tables[family(ps5)].data() + 112 * row;
  auto const& addend = v.nonce_addends[family(ps5)];
  for (std::size_t i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(n[i] + addend[i]) ^ e[i]);
  return out;
}

}  // namespace veradazud_console_net::remoteplay::crypto
