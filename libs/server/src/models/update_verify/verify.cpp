/*
 * Checks a signature file against a Base64 Ed25519 public key, using the BLAKE2b-512 digest of the
 * signed bytes. verify hashes bytes held in memory and passes the digest to verify_digest; a
 * caller reading in pieces can feed PrehashState itself and do the same. verify_digest first
 * parses the key and the signature text, then checks the file signature and last a second
 * signature that covers the trusted comment. Success means that both signatures hold.
 */
#include "veradazud_update_verify/verify.hpp"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_update_verify {

using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// The prefixes tell the causes apart: an unusable key, signature text that cannot be parsed, and a
// parsed signature that is refused.
constexpr std::string_view KEY_ERR = "update-verify: bad embedded public key: ";
constexpr std::string_view DECODE_ERR = "update-verify: cannot decode signature: ";
constexpr std::string_view INVALID_ERR = "update-verify: signature invalid: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// Gives -1 for characters outside the alphabet, among them '=', which b64_decode therefore handles
// before calling this.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding; anything else is no value.
std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // Counts padding in the last two characters only: "QQ==" gives 2, "QUI=" gives 1.
  if (s.back() == '=') ++pad;
  if (s.size() >= 2 && s[s.size() - 2] == '=') ++pad;
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 4 * 3);
  for (std::size_t i = 0; i < s.size(); i += 4) {
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char const c = s[i + j];
      int v = 0;
      if (c == '=') {
        // Padding may stand only at the very end. In "AB=C" pad is 1, so the '=' at j = 2 lies
        // before position 3 and the text is rejected.
        if (i + 4 != s.size() || j < 4 - pad) return std::nullopt;
      } else {
        v = b64_value(c);
        if (v < 0) return std::nullopt;
      }
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(acc >> 16));
    out.push_back(static_cast<std::uint8_t>(acc >> 8));
    out.push_back(static_cast<std::uint8_t>(acc));
  }
  // Padding was decoded as zero bits, which leaves surplus bytes. "QQ==" yields 0x41, 0, 0 and is
  // cut by 2 to the single byte 0x41.
  out.resize(out.size() - pad);
  return out;
}

// Reads 32 bytes at pk and 64 at sig without knowing their real size, so the caller must have
// checked the lengths. A failure inside OpenSSL counts as a signature that does not match.
bool ed25519_verify(std::uint8_t const* pk, std::uint8_t const* sig, std::uint8_t const* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk, 32), &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing and takes the message in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

// The views point into text. CRLF endings are accepted, empty lines are kept so that line
// positions hold, and a final newline adds no line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto const nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

// Starts the hash at once, so update can follow directly.
PrehashState::PrehashState() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_blake2b512(), nullptr);
}
PrehashState::~PrehashState() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void PrehashState::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
// Ends the hash: the context takes no further update after this, so an object serves for one
// digest.
Blake2b512 PrehashState::finish() {
  Blake2b512 out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

Result<void> verify_digest(Blake2b512 const& digest, std::string_view signature_text, std::string_view public_key_b64) {
  auto const key = b64_decode(veradazud_types::text::trim(public_key_b64));
  if (!key) return {in_error, std::string(KEY_ERR) + "not Base64"};
  // The 42 bytes are 2 algorithm letters, 8 bytes compared with the signature below, and the
  // 32-byte key from offset 10.
  if (key->size() != 42) return {in_error, std::string(KEY_ERR) + "wrong length"};
  if ((*key)[0] != 'E' || (*key)[1] != 'd') return {in_error, std::string(KEY_ERR) + "unsupported algorithm"};

  auto const lines = lines_of(signature_text);
  if (lines.size() < 4) return {in_error, std::string(DECODE_ERR) + "incomplete signature file"};
  auto const sig = b64_decode(veradazud_types::text::trim(lines[1]));
  // The 74 bytes are 2 algorithm letters, 8 key bytes to compare and the 64-byte signature from
  // offset 10. The fixed offsets below rely on this check.
  if (!sig || sig->size() != 74) return {in_error, std::string(DECODE_ERR) + "malformed signature line"};
  if (!lines[2].starts_with(TRUSTED_PREFIX)) return {in_error, std::string(DECODE_ERR) + "missing trusted comment"};
  // Not trimmed, unlike the Base64 lines, because the second signature covers these exact bytes,
  // trailing spaces included.
  auto const trusted = lines[2].substr(TRUSTED_PREFIX.size());
  auto const global = b64_decode(veradazud_types::text::trim(lines[3]));
  if (!global || global->size() != 64) return {in_error, std::string(DECODE_ERR) + "malformed global signature"};

  // The signature carries a capital 'D' where the key has 'd'. Only the digest is at hand here, so
  // a signature made over the raw bytes could not be checked.
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D')
    return {in_error, std::string(INVALID_ERR) + "only pre-hashed signatures are accepted"};
  // Tells a wrong key apart from a changed file before any signature is computed.
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2))
    return {in_error, std::string(INVALID_ERR) + "signed with another key"};
  if (!ed25519_verify(key->data() + 10, sig->data() + 10, digest.data(), digest.size()))
    return {in_error, std::string(INVALID_ERR) + "signature does not match the file"};
  // The second signature covers the 64 signature bytes followed by the comment without its prefix.
  // That ties the comment to this signature, so one taken from another file fails.
  std::vector<std::uint8_t> signed_comment(sig->begin() + 10, sig->end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(key->data() + 10, global->data(), signed_comment.data(), signed_comment.size()))
    return {in_error, std::string(INVALID_ERR) + "trusted comment does not match"};
  return {};
}

Result<void> verify(std::string_view bytes, std::string_view signature_text, std::string_view public_key_b64) {
  PrehashState h;
  h.update(bytes);
  return verify_digest(h.finish(), signature_text, public_key_b64);
}

}  // namespace veradazud_update_verify
