/*
 * Creates Ed25519 keys, signs with them and checks signatures through OpenSSL's EVP interface. A
 * SigningKey holds the raw seed and the public key, not an OpenSSL handle, so sign rebuilds the
 * handle on each call, while verify needs just the public bytes. generate passes random bytes to
 * from_seed, which derives the public half. A failure in OpenSSL comes back as an empty optional
 * or false, not as an exception.
 */
#include "veradazud_types/network/ed25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace veradazud_types::network::ed25519 {

namespace {
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
}  // namespace

SigningKey::~SigningKey() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

std::optional<SigningKey> SigningKey::from_seed(Seed const& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return std::nullopt;
  SigningKey out;
  std::size_t len = out.public_.size();
  // len goes in as the buffer size and comes back as the number of bytes written.
  if (EVP_PKEY_get_raw_public_key(key.get(), out.public_.data(), &len) != 1 || len != out.public_.size())
    return std::nullopt;
  // The seed is copied last, so a failed derivation leaves no secret in out.
  out.seed_ = seed;
  return out;
}

std::optional<SigningKey> SigningKey::generate() {
  Seed seed{};
  if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) return std::nullopt;
  auto key = from_seed(seed);
  // Runs whether or not from_seed succeeded; the key holds its own copy.
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

std::optional<Signature> SigningKey::sign(std::span<std::uint8_t const> message) const {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed_.data(), seed_.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return std::nullopt;
  // No digest is named because Ed25519 does its own hashing, which also calls for the one-shot
  // EVP_DigestSign.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  Signature sig{};
  std::size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
    return std::nullopt;
  return sig;
}

bool verify(PublicKey const& public_key, std::span<std::uint8_t const> message,
            std::span<std::uint8_t const> signature) {
  if (signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace veradazud_types::network::ed25519
