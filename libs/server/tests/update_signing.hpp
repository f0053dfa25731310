#pragma once
// A signing key for tests of update checks: makes signature files of the
// form the release endpoint publishes (pre-hashed Ed25519) and the matching
// verifying key text.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vz_update_signing {

inline std::string b64(std::vector<std::uint8_t> const& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  auto const n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class TestSigner {
 public:
  explicit TestSigner(std::array<std::uint8_t, 8> key_id = {1, 2, 3, 4, 5, 6, 7, 8}) : key_id_(key_id) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* k = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &k) != 1)
      throw std::runtime_error("ed25519 keygen");
    key_.reset(k);
  }
  // The verifying key as the server stores it.
  std::string public_key() const {
    std::array<std::uint8_t, 32> pk{};
    std::size_t len = pk.size();
    EVP_PKEY_get_raw_public_key(key_.get(), pk.data(), &len);
    std::vector<std::uint8_t> v{'E', 'd'};
    v.insert(v.end(), key_id_.begin(), key_id_.end());
    v.insert(v.end(), pk.begin(), pk.end());
    return b64(v);
  }
  // A signature file over `data`; `legacy` signs the bytes themselves.
  std::string sign(std::string_view data, bool legacy = false) const {
    std::vector<std::uint8_t> sig{'E', legacy ? std::uint8_t('d') : std::uint8_t('D')};
    sig.insert(sig.end(), key_id_.begin(), key_id_.end());
    std::string signed_text(data);
    if (!legacy) {
      std::array<std::uint8_t, 64> h{};
      unsigned int hl = 0;
      EVP_Digest(data.data(), data.size(), h.data(), &hl, EVP_blake2b512(), nullptr);
      signed_text.assign(reinterpret_cast<char const*>(h.data()), h.size());
    }
    auto const s = raw_sign(signed_text);
    sig.insert(sig.end(), s.begin(), s.end());
    std::string const trusted = "timestamp:1766100000\tfile:update";
    std::string global_input(reinterpret_cast<char const*>(s.data()), s.size());
    global_input += trusted;
    auto const g = raw_sign(global_input);
    return "untrusted comment: signature from test key\n" + b64(sig) + "\ntrusted comment: " + trusted + "\n" + b64(g) +
           "\n";
  }

 private:
  std::vector<std::uint8_t> raw_sign(std::string_view msg) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::vector<std::uint8_t> out(64);
    std::size_t len = out.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), out.data(), &len, reinterpret_cast<unsigned char const*>(msg.data()), msg.size()) != 1)
      throw std::runtime_error("ed25519 sign");
    return out;
  }
  std::array<std::uint8_t, 8> key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace vz_update_signing
