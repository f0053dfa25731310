// Sealing secrets under a key text and under the installation key.

#include <gtest/gtest.h>

#include "veradazud_types/crypto.hpp"

namespace {

namespace crypto = veradazud_types::crypto;

TEST(Crypto, KeyTextSealsAndOpens) {
  auto const a = crypto::encrypt_with_key("K7M2P9QX", "material-1");
  auto const b = crypto::encrypt_with_key("K7M2P9QX", "material-1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "a fresh nonce every time";
  EXPECT_EQ(a->size(), 48u) << "Base64 of 12 + 8 + 16 bytes";
  EXPECT_EQ(crypto::decrypt_with_key(*a, "material-1").value(), "K7M2P9QX");
  EXPECT_FALSE(crypto::decrypt_with_key(*a, "material-2"));

  std::string tampered = *a;
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(crypto::decrypt_with_key(tampered, "material-1"));
  for (char const* bad : {"not base64!", "QUJD", ""}) EXPECT_FALSE(crypto::decrypt_with_key(bad, "material-1")) << bad;
}

TEST(Crypto, BlankKeyTextIsRefused) {
  for (char const* blank : {"", "   ", "\t\n"}) {
    auto const e = crypto::encrypt_with_key("x", blank);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "connection_key_required");
    auto const d = crypto::decrypt_with_key("QUJD", blank);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "connection_key_required");
  }
}

TEST(Crypto, InstallationKeySealsWithItsPrefix) {
  crypto::InstallationKey k{};
  k.fill(7);
  auto const sealed = crypto::seal_with_installation_key(k, "secret");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(crypto::is_sealed_with_installation_key(*sealed));
  EXPECT_EQ(crypto::open_with_installation_key(k, *sealed).value(), "secret");
  crypto::InstallationKey other{};
  EXPECT_FALSE(crypto::open_with_installation_key(other, *sealed));
  EXPECT_FALSE(crypto::open_with_installation_key(k, "secret")) << "a clear text is not opened";
}

}  // namespace
