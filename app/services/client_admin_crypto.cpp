#include "services/client_admin_crypto.hpp"

#include "base64.hpp"

#include <argon2.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::client_crypto {

namespace {

using veradazud_types::in_error;
using veradazud_types::Result;

// Both labels are what the client program uses for the same material.
constexpr std::string_view SEAL_LABEL = "veradazud-admin-pass-v2";
constexpr std::string_view VERIFIER_LABEL = "veradazud-client-admin-verifier-v2";
static_assert(SEAL_LABEL.size() == 23);
static_assert(VERIFIER_LABEL.size() == 34);
constexpr std::string_view PREFIX = "v2:";
constexpr std::size_t SALT_LEN = 16;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;

Result<std::array<std::uint8_t, 32>> seal_key(std::string_view passphrase, std::uint8_t const* salt) {
  std::string input(SEAL_LABEL);
  input += '\0';
  input += passphrase;
  std::array<std::uint8_t, 32> key{};
  int const rc = argon2id_hash_raw(3, 65536, 1, input.data(), input.size(), salt, SALT_LEN, key.data(), key.size());
  std::fill(input.begin(), input.end(), '\0');
  if (rc != ARGON2_OK) return {in_error, argon2_error_message(rc)};
  return key;
}

}  // namespace

Result<std::string> encrypt_with_passphrase(std::string_view plain, std::string_view passphrase) {
  if (veradazud_types::text::trim(passphrase).empty()) return {in_error, std::string(ERR_CONNECTION_KEY_REQUIRED)};
  std::vector<std::uint8_t> out(SALT_LEN + NONCE_LEN + plain.size() + TAG_LEN);
  if (RAND_bytes(out.data(), static_cast<int>(SALT_LEN + NONCE_LEN)) != 1) return {in_error, "random source failed"};
  auto key = seal_key(passphrase, out.data());
  if (!key) return {in_error, key.error()};
  auto* const nonce = out.data() + SALT_LEN;
  auto* const body = nonce + NONCE_LEN;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  bool const ok =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx, body, &len, reinterpret_cast<unsigned char const*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, body + len, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, TAG_LEN, body + plain.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  key->fill(0);
  if (!ok) return {in_error, "encryption failed"};
  return Result<std::string>(boost::system::in_place_value, std::string(PREFIX) + base64::encode(out));
}

Result<std::string> decrypt_with_passphrase(std::string_view sealed, std::string_view passphrase) {
  if (veradazud_types::text::trim(passphrase).empty()) return {in_error, std::string(ERR_CONNECTION_KEY_REQUIRED)};
  if (!sealed.starts_with(PREFIX)) return {in_error, "unsupported sealed format"};
  auto bytes = base64::decode(sealed.substr(PREFIX.size()));
  if (!bytes || bytes->size() < SALT_LEN + NONCE_LEN + TAG_LEN) return {in_error, "sealed text is damaged"};
  auto key = seal_key(passphrase, bytes->data());
  if (!key) return {in_error, key.error()};
  std::size_t const n = bytes->size() - SALT_LEN - NONCE_LEN - TAG_LEN;
  auto const* nonce = bytes->data() + SALT_LEN;
  auto const* body = nonce + NONCE_LEN;
  std::string plain(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  bool const ok =
      ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, body, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, TAG_LEN, const_cast<std::uint8_t*>(body + n)) == 1 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  key->fill(0);
  if (!ok) return {in_error, "decryption failed: wrong connection key or damaged text"};
  return Result<std::string>(boost::system::in_place_value, std::move(plain));
}

Result<std::string> hash_admin_password(std::string_view password, std::string_view key_text) {
  if (password.empty()) return {in_error, std::string(ERR_ADMIN_PASSWORD_REQUIRED)};
  std::array<std::uint8_t, 32> digest{};
  unsigned int dlen = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool const ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(md, VERIFIER_LABEL.data(), VERIFIER_LABEL.size()) == 1 &&
                  EVP_DigestUpdate(md, key_text.data(), key_text.size()) == 1 &&
                  EVP_DigestFinal_ex(md, digest.data(), &dlen) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) return {in_error, "hashing failed"};
  constexpr std::uint32_t T = 2, M = 19456, P = 1;
  constexpr std::size_t HASH_LEN = 32;
  std::string encoded(argon2_encodedlen(T, M, P, SALT_LEN, HASH_LEN, Argon2_id), '\0');
  int const rc = argon2id_hash_encoded(T, M, P, password.data(), password.size(), digest.data(), SALT_LEN, HASH_LEN,
                                       encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return {in_error, argon2_error_message(rc)};
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return Result<std::string>(boost::system::in_place_value, std::move(encoded));
}

settings::ClientAdminCrypto const& settings_crypto() {
  static settings::ClientAdminCrypto const c{decrypt_with_passphrase, encrypt_with_passphrase, hash_admin_password};
  return c;
}

}  // namespace VeradAzud::client_crypto
