#include "veradazud_types/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <optional>
#include <vector>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::crypto {

namespace {

constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;

using Key = std::array<std::uint8_t, 32>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<std::string> ok_text(std::string s) { return Result<std::string>(boost::system::in_place_value, std::move(s)); }

std::string base64_encode(std::vector<std::uint8_t> const& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int const n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// None for a text that is not padded standard Base64.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (char const ch : text) {
    bool const ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
                    ch == '/' || ch == '=';
    if (!ok) return std::nullopt;
  }
  std::vector<std::uint8_t> out(3 * text.size() / 4 + 1);
  int const n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // The block decoder counts the padding as zero bytes.
  if (!text.empty() && text.back() == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// nonce || ciphertext || tag
Result<std::vector<std::uint8_t>> gcm_seal(Key const& key, std::string_view plain) {
  std::vector<std::uint8_t> out(NONCE_LEN + plain.size() + TAG_LEN);
  if (RAND_bytes(out.data(), NONCE_LEN) != 1) return {in_error, "random source failed"};
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  bool const ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out.data() + NONCE_LEN, &len, reinterpret_cast<unsigned char const*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + NONCE_LEN + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, out.data() + NONCE_LEN + plain.size()) == 1;
  if (!ok) return {in_error, "encryption failed"};
  return out;
}

Result<std::string> gcm_open(Key const& key, std::vector<std::uint8_t> const& bytes) {
  if (bytes.size() < NONCE_LEN + TAG_LEN) return {in_error, "sealed value is too short"};
  std::size_t const n = bytes.size() - NONCE_LEN - TAG_LEN;
  std::string plain(n, '\0');
  // GCM needs a writable tag buffer for the control call.
  std::array<std::uint8_t, TAG_LEN> tag{};
  std::copy(bytes.end() - static_cast<std::ptrdiff_t>(TAG_LEN), bytes.end(), tag.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  bool const ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes.data() + NONCE_LEN,
                        static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  if (!ok) return {in_error, "decryption failed: authentication failed"};
  return ok_text(std::move(plain));
}

std::optional<Key> key_from_text(std::string_view key_text) {
  if (text::trim(key_text).empty()) return std::nullopt;
  Key k{};
  SHA256(reinterpret_cast<unsigned char const*>(key_text.data()), key_text.size(), k.data());
  return k;
}

}  // namespace

Result<std::string> encrypt_with_key(std::string_view plaintext, std::string_view key_text) {
  auto const key = key_from_text(key_text);
  if (!key) return {in_error, CONNECTION_KEY_REQUIRED};
  auto sealed = gcm_seal(*key, plaintext);
  if (!sealed) return {in_error, sealed.error()};
  return ok_text(base64_encode(*sealed));
}

Result<std::string> decrypt_with_key(std::string_view sealed_base64, std::string_view key_text) {
  auto const key = key_from_text(key_text);
  if (!key) return {in_error, CONNECTION_KEY_REQUIRED};
  auto bytes = base64_decode(sealed_base64);
  if (!bytes) return {in_error, "decryption failed: invalid base64"};
  return gcm_open(*key, *bytes);
}

bool is_sealed_with_installation_key(std::string_view text) { return text.starts_with(SEALED_PREFIX); }

Result<std::string> seal_with_installation_key(InstallationKey const& key, std::string_view plain) {
  auto sealed = gcm_seal(key, plain);
  if (!sealed) return {in_error, sealed.error()};
  return ok_text(std::string(SEALED_PREFIX) + base64_encode(*sealed));
}

Result<std::string> open_with_installation_key(InstallationKey const& key, std::string_view sealed) {
  if (!is_sealed_with_installation_key(sealed)) return {in_error, "not a sealed text"};
  auto bytes = base64_decode(sealed.substr(SEALED_PREFIX.size()));
  if (!bytes) return {in_error, "sealed text is damaged"};
  return gcm_open(key, *bytes);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest.data());
  return hex_lower(digest);
}

std::string hex_lower(std::span<std::uint8_t const> bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (auto const b : bytes) {
    out.push_back(HEX[b >> 4]);
    out.push_back(HEX[b & 0xF]);
  }
  return out;
}

}  // namespace veradazud_types::crypto
