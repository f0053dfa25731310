#pragma once
// Checks the vendor's signature of a downloaded update before anything of it
// is offered to a station or installed.
//
// The signature is the text of a minisign signature file: a comment line, the
// Base64 of the algorithm ("ED": Ed25519 over the BLAKE2b-512 digest of the
// file), the 8-byte key id and the 64-byte signature, a trusted-comment line
// and the Base64 of the signature over the first signature and that comment.
// The verifying key is the Base64 text (56 characters) of "Ed", the key id and
// the 32-byte Ed25519 public key. Signatures of the older kind that sign the
// bytes directly are refused.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace veradazud_update_verify {

// The app setting that holds the verifying key. It has no built-in value:
// until the key of the release endpoint is stored, no update passes.
inline constexpr std::string_view PUBLIC_KEY_SETTING = "update.signing_public_key";
inline constexpr std::string_view DEFAULT_PUBLIC_KEY = "";

using Blake2b512 = std::array<std::uint8_t, 64>;

// BLAKE2b-512 fed piece by piece, for files too large to hold whole.
class PrehashState {
 public:
  PrehashState();
  ~PrehashState();
  PrehashState(PrehashState const&) = delete;
  PrehashState& operator=(PrehashState const&) = delete;
  void update(std::string_view bytes);
  Blake2b512 finish();

 private:
  void* ctx_;
};

// Success when `signature_text` is a valid signature of the bytes whose
// BLAKE2b-512 digest is `digest`, made with `public_key_b64`. Errors:
// "update-verify: bad embedded public key: {}", "update-verify: cannot decode
// signature: {}", "update-verify: signature invalid: {}".
veradazud_types::Result<void> verify_digest(Blake2b512 const& digest, std::string_view signature_text,
                                            std::string_view public_key_b64);
// The same over bytes held whole.
veradazud_types::Result<void> verify(std::string_view bytes, std::string_view signature_text,
                                     std::string_view public_key_b64);

}  // namespace veradazud_update_verify
