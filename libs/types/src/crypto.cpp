#include "veradazud_types/crypto.hpp"
#include "veradazud_types/crypto_detached.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::crypto {

namespace {

// The labels and parameters below are shared with the client program: a
// station opens what is sealed here and checks the verifier with them.
constexpr std::string_view KEY_TEXT_LABEL = "veradazud-sealed-key-v1";
constexpr std::string_view PASSPHRASE_LABEL = "veradazud-admin-pass-v2";
constexpr std::string_view VERIFIER_SALT_LABEL = "veradazud-client-admin-verifier-v2";
constexpr std::string_view OFFLINE_MESSAGE_LABEL = "veradazud-offline-admin-verifier-v1";
static_assert(KEY_TEXT_LABEL.size() == 23 && PASSPHRASE_LABEL.size() == 23);
static_assert(VERIFIER_SALT_LABEL.size() == 34 && OFFLINE_MESSAGE_LABEL.size() == 35);

constexpr std::string_view PASSPHRASE_PREFIX = "v2:";
constexpr std::size_t SALT_LEN = 16;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;

// Argon2id of the passphrase scheme (KiB, passes, lanes) and of the verifier.
constexpr std::uint32_t KDF_MEMORY_KIB = 65536, KDF_PASSES = 3, KDF_LANES = 1;
constexpr std::uint32_t VERIFIER_MEMORY_KIB = 19456, VERIFIER_PASSES = 2, VERIFIER_LANES = 1;
constexpr std::size_t VERIFIER_HASH_LEN = 32;

using Key = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<std::string> ok_text(std::string s) { return Result<std::string>(boost::system::in_place_value, std::move(s)); }

bool blank(std::string_view s) { return text::trim(s).empty(); }

std::string base64_encode(Bytes const& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int const n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int base64_value(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '+') return 62;
  if (ch == '/') return 63;
  return -1;
}

// Every "=" at the end is dropped, missing padding is accepted and bits left
// over at the end are dropped unchecked; any other character outside the
// standard alphabet is refused.
Result<Bytes> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char const ch : text) {
    int const v = base64_value(ch);
    if (v < 0) return {in_error, INVALID_BASE64_CHAR};
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  return out;
}

// The byte offset of the first malformed sequence, or none.
std::optional<std::size_t> utf8_error_at(std::string_view s) {
  std::size_t i = 0;
  auto const* p = reinterpret_cast<unsigned char const*>(s.data());
  while (i < s.size()) {
    unsigned char const c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > s.size()) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::nullopt;
}

Key sha256_of(std::string_view label, std::string_view text) {
  Key k{};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // SHA-256 over memory fails only with a broken crypto library.
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), label.data(), label.size()) != 1 ||
      EVP_DigestUpdate(md.get(), text.data(), text.size()) != 1 ||
      EVP_DigestFinal_ex(md.get(), k.data(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
  return k;
}

Key derive_key(std::string_view key_text) { return sha256_of(KEY_TEXT_LABEL, key_text); }

Result<Key> derive_passphrase_key(std::string_view passphrase, std::uint8_t const* salt) {
  std::string input(PASSPHRASE_LABEL);
  input += '\0';
  input += passphrase;
  Key key{};
  int const rc = argon2id_hash_raw(KDF_PASSES, KDF_MEMORY_KIB, KDF_LANES, input.data(), input.size(), salt, SALT_LEN,
                                   key.data(), key.size());
  OPENSSL_cleanse(input.data(), input.size());
  if (rc != ARGON2_OK) return {in_error, std::string("kdf: ") + argon2_error_message(rc)};
  return key;
}

// nonce || ciphertext || tag
Result<Bytes> seal(std::string_view plain, Key const& key) {
  Bytes out(NONCE_LEN + plain.size() + TAG_LEN);
  if (RAND_bytes(out.data(), NONCE_LEN) != 1) return {in_error, "encrypt: random source failed"};
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  int fin = 0;
  bool const ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out.data() + NONCE_LEN, &len, reinterpret_cast<unsigned char const*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + NONCE_LEN + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, out.data() + NONCE_LEN + plain.size()) == 1;
  if (!ok) return {in_error, "encrypt: aead error"};
  return out;
}

Result<std::string> open(std::span<std::uint8_t const> bytes, Key const& key) {
  if (bytes.size() < NONCE_LEN + TAG_LEN) return {in_error, DATA_TOO_SHORT};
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
  if (!ok) return {in_error, DECRYPT_FAILED};
  if (auto at = utf8_error_at(plain)) return {in_error, "utf8: invalid utf-8 sequence from index " + std::to_string(*at)};
  return ok_text(std::move(plain));
}

Result<std::string> open_key_sealed(std::string_view sealed, std::string_view key_text, Key (*derive)(std::string_view)) {
  if (blank(key_text)) return {in_error, CONNECTION_KEY_REQUIRED};
  auto bytes = base64_decode(sealed);
  if (!bytes) return {in_error, bytes.error()};
  return open(*bytes, derive(key_text));
}

Key unlabelled_key(std::string_view key_text) {
  Key k{};
  SHA256(reinterpret_cast<unsigned char const*>(key_text.data()), key_text.size(), k.data());
  return k;
}

void put_u32_le(std::vector<std::uint8_t>& out, std::size_t n) {
  auto const v = static_cast<std::uint32_t>(n);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_field(std::vector<std::uint8_t>& out, std::string_view s) {
  put_u32_le(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

std::string normalized_mac(std::string_view mac) {
  std::string out(text::trim(mac));
  for (auto& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    else if (ch == '-') ch = ':';
  }
  return out;
}

}  // namespace

// ---- key-sealed text ----

Result<std::string> encrypt_with_key(std::string_view plaintext, std::string_view key_text) {
  if (blank(key_text)) return {in_error, CONNECTION_KEY_REQUIRED};
  auto sealed = seal(plaintext, derive_key(key_text));
  if (!sealed) return {in_error, sealed.error()};
  return ok_text(base64_encode(*sealed));
}

Result<std::string> decrypt_with_key(std::string_view sealed_base64, std::string_view key_text) {
  return open_key_sealed(sealed_base64, key_text, &derive_key);
}

Result<std::string> decrypt_with_unlabelled_key(std::string_view sealed_base64, std::string_view key_text) {
  return open_key_sealed(sealed_base64, key_text, &unlabelled_key);
}

// ---- passphrase-sealed text ----

Result<std::string> encrypt_with_passphrase(std::string_view plaintext, std::string_view passphrase) {
  if (blank(passphrase)) return {in_error, CONNECTION_KEY_REQUIRED};
  Bytes out(SALT_LEN);
  if (RAND_bytes(out.data(), static_cast<int>(SALT_LEN)) != 1) return {in_error, "kdf: random source failed"};
  auto key = derive_passphrase_key(passphrase, out.data());
  if (!key) return {in_error, key.error()};
  auto sealed = seal(plaintext, *key);
  OPENSSL_cleanse(key->data(), key->size());
  if (!sealed) return {in_error, sealed.error()};
  out.insert(out.end(), sealed->begin(), sealed->end());
  return ok_text(std::string(PASSPHRASE_PREFIX) + base64_encode(out));
}

Result<std::string> decrypt_with_passphrase(std::string_view sealed, std::string_view passphrase) {
  if (blank(passphrase)) return {in_error, CONNECTION_KEY_REQUIRED};
  if (!sealed.starts_with(PASSPHRASE_PREFIX)) return decrypt_with_key(sealed, passphrase);
  auto bytes = base64_decode(sealed.substr(PASSPHRASE_PREFIX.size()));
  if (!bytes) return {in_error, bytes.error()};
  if (bytes->size() < SALT_LEN + NONCE_LEN + TAG_LEN) return {in_error, DATA_TOO_SHORT};
  auto key = derive_passphrase_key(passphrase, bytes->data());
  if (!key) return {in_error, key.error()};
  auto plain = open(std::span<std::uint8_t const>(*bytes).subspan(SALT_LEN), *key);
  OPENSSL_cleanse(key->data(), key->size());
  return plain;
}

// ---- the offline verifier ----

Result<std::string> hash_password(std::string_view password, std::string_view salt_source) {
  if (password.empty()) return {in_error, ADMIN_PASSWORD_REQUIRED};
  auto const digest = sha256_of(VERIFIER_SALT_LABEL, salt_source);
  std::string encoded(argon2_encodedlen(VERIFIER_PASSES, VERIFIER_MEMORY_KIB, VERIFIER_LANES, SALT_LEN,
                                        VERIFIER_HASH_LEN, Argon2_id),
                      '\0');
  int const rc = argon2id_hash_encoded(VERIFIER_PASSES, VERIFIER_MEMORY_KIB, VERIFIER_LANES, password.data(),
                                       password.size(), digest.data(), SALT_LEN, VERIFIER_HASH_LEN, encoded.data(),
                                       encoded.size());
  if (rc != ARGON2_OK) return {in_error, argon2_error_message(rc)};
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return ok_text(std::move(encoded));
}

std::vector<std::uint8_t> offline_signing_message(std::string_view user_name, std::string_view verifier,
                                                  std::string_view mac) {
  auto const m = normalized_mac(mac);
  std::vector<std::uint8_t> out(OFFLINE_MESSAGE_LABEL.begin(), OFFLINE_MESSAGE_LABEL.end());
  out.reserve(out.size() + 12 + user_name.size() + verifier.size() + m.size());
  put_field(out, user_name);
  put_field(out, verifier);
  put_field(out, m);
  return out;
}

std::string sign_offline_verifier(network::ed25519::SigningKey const& key, std::string_view user_name,
                                  std::string_view verifier, std::string_view mac) {
  auto const message = offline_signing_message(user_name, verifier, mac);
  // Signing with a key held in memory does not fail; should the library
  // refuse anyway, the station gets no signature rather than a wrong one.
  auto const signature = key.sign(message);
  return signature ? hex_lower(*signature) : std::string{};
}

// ---- the installation key ----

bool is_sealed_with_installation_key(std::string_view text) { return text.starts_with(SEALED_PREFIX); }

Result<std::string> seal_with_installation_key(InstallationKey const& key, std::string_view plain) {
  auto sealed = seal(plain, key);
  if (!sealed) return {in_error, sealed.error()};
  return ok_text(std::string(SEALED_PREFIX) + base64_encode(*sealed));
}

Result<std::string> open_with_installation_key(InstallationKey const& key, std::string_view sealed) {
  if (!is_sealed_with_installation_key(sealed)) return {in_error, "not a sealed text"};
  auto bytes = base64_decode(sealed.substr(SEALED_PREFIX.size()));
  if (!bytes) return {in_error, "sealed text is damaged"};
  return open(*bytes, key);
}

Result<DetachedSealed> seal_detached(InstallationKey const& key, std::string_view plain) {
  auto sealed = seal(plain, key);
  if (!sealed) return {in_error, sealed.error()};
  DetachedSealed out;
  out.nonce.assign(sealed->begin(), sealed->begin() + NONCE_LEN);
  out.ciphertext.assign(sealed->begin() + NONCE_LEN, sealed->end());
  return out;
}

Result<std::string> open_detached(InstallationKey const& key, std::span<std::uint8_t const> ciphertext,
                                  std::span<std::uint8_t const> nonce) {
  if (nonce.size() != NONCE_LEN) return {in_error, INVALID_NONCE};
  if (ciphertext.size() < TAG_LEN) return {in_error, DECRYPT_FAILED};
  Bytes joined(nonce.begin(), nonce.end());
  joined.insert(joined.end(), ciphertext.begin(), ciphertext.end());
  return open(joined, key);
}

// ---- helpers ----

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
