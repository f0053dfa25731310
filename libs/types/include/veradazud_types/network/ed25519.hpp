#pragma once
// An Ed25519 key pair held as its 32-byte seed, and the signature check a
// station makes with the public half it pinned. The seed is wiped when the
// key goes away.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace veradazud_types::network::ed25519 {

using Seed = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

class SigningKey {
 public:
  // The key pair of a seed; nothing when the crypto library refuses it.
  static std::optional<SigningKey> from_seed(Seed const& seed);
  // A new key pair from the operating system's generator.
  static std::optional<SigningKey> generate();

  SigningKey(SigningKey const&) = default;
  SigningKey& operator=(SigningKey const&) = default;
  ~SigningKey();

  Seed const& seed() const { return seed_; }
  PublicKey const& public_key() const { return public_; }
  // One-shot signature over `message`; nothing only if the library fails.
  std::optional<Signature> sign(std::span<std::uint8_t const> message) const;

 private:
  SigningKey() = default;
  Seed seed_{};
  PublicKey public_{};
};

// Whether `signature` over `message` verifies with `public_key`.
bool verify(PublicKey const& public_key, std::span<std::uint8_t const> message, std::span<std::uint8_t const> signature);

}  // namespace veradazud_types::network::ed25519
