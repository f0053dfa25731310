// Sealing secrets under a key text, a passphrase and the installation key;
// the client administrator's verifier and its signed offline form.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>

#include "veradazud_types/crypto.hpp"
#include "veradazud_types/network/ed25519.hpp"

namespace {

namespace crypto = veradazud_types::crypto;
namespace ed25519 = veradazud_types::network::ed25519;

// Checks the sealing functions by round trips, by exact lengths and by texts damaged in known
// ways, then the administrator's password hash and its signed message. b64 builds sealed-looking
// texts of a chosen byte length, and error_of turns a result into one string that can be compared
// with an error code. The damage tables follow the order of checks in the openers: the Base64
// alphabet, then the length, then decryption. The last tests fix the byte layout of the offline
// message and show which address spellings lead to the same signed bytes.
std::string b64(std::vector<std::uint8_t> const& bytes) {
  // Every started group of 3 bytes takes 4 characters, and one more is for the terminating zero
  // that EVP_EncodeBlock writes. For 27 bytes that is 36 + 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // The returned length leaves out the terminating zero, so the resize cuts it off again.
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                                      static_cast<int>(bytes.size()))));
  return out;
}

// An unexpected success comes back as a marked text, so the failing comparison shows what was
// opened.
std::string error_of(veradazud_types::Result<std::string> const& r) { return r ? "<opened: " + *r + ">" : r.error(); }

TEST(Crypto, SealedLengthsOfAnEmptyPlaintext) {
  auto const key = crypto::encrypt_with_key("", "link-key");
  ASSERT_TRUE(key) << key.error();
  // An empty plaintext leaves 12 bytes of nonce and 16 of tag. These 28 bytes make 40 characters,
  // and the single byte in the last group gives the two padding signs.
  EXPECT_EQ(key->size(), 40u);
  EXPECT_TRUE(key->ends_with("=="));
  EXPECT_EQ(crypto::decrypt_with_key(*key, "link-key").value(), "");

  auto const pass = crypto::encrypt_with_passphrase("", "link-key");
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(pass->substr(0, 3), "v2:");
  // After the 3 characters of the prefix come 60 of Base64. They hold 44 bytes, the 28 of the key
  // form and 16 more for the salt, which leaves one padding sign.
  EXPECT_EQ(pass->size(), 63u);
  EXPECT_TRUE(pass->ends_with("="));
  EXPECT_EQ(crypto::decrypt_with_passphrase(*pass, "link-key").value(), "");
}

TEST(Crypto, KeyTextSealsAndOpens) {
  auto const a = crypto::encrypt_with_key("K7M2P9QX", "material-1");
  auto const b = crypto::encrypt_with_key("K7M2P9QX", "material-1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "a fresh nonce every time";
  EXPECT_EQ(a->size(), 48u) << "Base64 of 12 + 8 + 16 bytes";
  EXPECT_EQ(crypto::decrypt_with_key(*a, "material-1").value(), "K7M2P9QX");
  EXPECT_EQ(crypto::decrypt_with_key(*b, "material-1").value(), "K7M2P9QX");
  // A wrong key gives the same error as a tampered text, so a caller cannot tell the two apart.
  EXPECT_EQ(error_of(crypto::decrypt_with_key(*a, "material-2")), "decrypt_failed");
  // The key text goes in untrimmed: a leading space is another key.
  auto const spaced = crypto::encrypt_with_key("x", " material-1");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(crypto::decrypt_with_key(*spaced, " material-1").value(), "x");
  EXPECT_EQ(error_of(crypto::decrypt_with_key(*spaced, "material-1")), "decrypt_failed");
  // The key is not the bare SHA-256 of the key text any more.
  EXPECT_EQ(error_of(crypto::decrypt_with_unlabelled_key(*a, "material-1")), "decrypt_failed");
}

TEST(Crypto, PassphraseSealsOpensAndAlsoOpensKeySealedText) {
  auto const a = crypto::encrypt_with_passphrase("s3cret", "link-key");
  auto const b = crypto::encrypt_with_passphrase("s3cret", "link-key");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b) << "a fresh salt and nonce every time";
  EXPECT_EQ(crypto::decrypt_with_passphrase(*a, "link-key").value(), "s3cret");
  EXPECT_EQ(crypto::decrypt_with_passphrase(*b, "link-key").value(), "s3cret");
  EXPECT_EQ(error_of(crypto::decrypt_with_passphrase(*a, "other-key")), "decrypt_failed");
  // ":" is outside the alphabet.
  EXPECT_EQ(error_of(crypto::decrypt_with_key(*a, "link-key")), "invalid base64 char");
  // This text has no "v2:" prefix, and the passphrase opener then treats it as key-sealed. Texts
  // in both forms can therefore be opened through the one function.
  auto const key_sealed = crypto::encrypt_with_key("lent", "link-key");
  ASSERT_TRUE(key_sealed);
  EXPECT_EQ(crypto::decrypt_with_passphrase(*key_sealed, "link-key").value(), "lent");
}

TEST(Crypto, BlankKeysAreRefusedBeforeAnythingElse) {
  // The last entry is an em space in UTF-8, so a key counts as blank by Unicode rules and not only
  // by ASCII ones.
  for (char const* blank : {"", "   ", "\t\n", "\xE2\x80\x83"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(error_of(crypto::encrypt_with_key("x", blank)), "connection_key_required");
    // The input would fail as Base64 too, so getting the key error proves that the key is checked
    // first.
    EXPECT_EQ(error_of(crypto::decrypt_with_key("not base64!", blank)), "connection_key_required");
    EXPECT_EQ(error_of(crypto::encrypt_with_passphrase("x", blank)), "connection_key_required");
    EXPECT_EQ(error_of(crypto::decrypt_with_passphrase("v2:!!", blank)), "connection_key_required");
  }
}

TEST(Crypto, DamagedKeySealedTexts) {
  auto const good = crypto::encrypt_with_key("payload", "k");
  ASSERT_TRUE(good);
  // This depends on the sealed text having padding. 7 bytes of plaintext make 35 in all, which is
  // 48 characters ending in one "=". With a plaintext whose total divides by 3, find would return
  // npos, body would be the whole text and the row without padding would test nothing.
  std::string const body = good->substr(0, good->find('='));
  std::string tampered = *good;
  // Swapping between A and B always changes the character and keeps it inside the alphabet. The
  // text still decodes to the same length, so only the authentication can refuse it.
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  struct Case {
    char const* what;
    std::string text;
    std::string expected;  // the error, or "=" + the plaintext
  };
  // Padding at the end may be missing or excessive, but "=" in the middle is refused. The rows
  // with substr(8) twice insert a character, those with substr(9) replace one. 27 bytes are one
  // fewer than the 28 that nonce and tag need.
  Case const cases[] = {
      {"as sealed", *good, "=payload"},
      {"padding left off", body, "=payload"},
      {"extra padding", *good + "==", "=payload"},
      {"a line break inside", good->substr(0, 8) + "\n" + good->substr(8), "invalid base64 char"},
      {"a blank inside", good->substr(0, 8) + " " + good->substr(8), "invalid base64 char"},
      {"a URL-safe -", good->substr(0, 8) + "-" + good->substr(9), "invalid base64 char"},
      {"a URL-safe _", good->substr(0, 8) + "_" + good->substr(9), "invalid base64 char"},
      {"padding inside", good->substr(0, 8) + "=" + good->substr(9), "invalid base64 char"},
      {"non-ASCII", "\xC3\xA9" + *good, "invalid base64 char"},
      {"27 bytes", b64(std::vector<std::uint8_t>(27, 7)), "data too short"},
      {"empty", "", "data too short"},
      {"tampered", tampered, "decrypt_failed"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const r = crypto::decrypt_with_key(c.text, "k");
    // The "=" in front keeps an opened plaintext from being mistaken for an error code.
    EXPECT_EQ(r ? "=" + *r : r.error(), c.expected);
  }
  // A plaintext that is not UTF-8 seals, but does not open as text.
  auto const binary = crypto::encrypt_with_key("\xFF\xFE", "k");
  ASSERT_TRUE(binary);
  // Decryption itself succeeds here and the check of the text comes after it, hence an error other
  // than decrypt_failed.
  EXPECT_TRUE(error_of(crypto::decrypt_with_key(*binary, "k")).starts_with("utf8: "));
}

TEST(Crypto, DamagedPassphraseSealedTexts) {
  struct Case {
    char const* what;
    std::string text;
    std::string expected;
  };
  // 43 bytes are one short of salt, nonce and tag, while 44 bytes of noise pass the length check
  // and fail in decryption. The prefix must match exactly at the start: with a leading blank or a
  // capital V the text is read as the key form, where the blank or the colon is outside the
  // alphabet.
  Case const cases[] = {
      {"43 bytes after v2:", "v2:" + b64(std::vector<std::uint8_t>(43, 1)), "data too short"},
      {"nothing after v2:", "v2:", "data too short"},
      {"a blank after v2:", "v2: " + b64(std::vector<std::uint8_t>(60, 1)), "invalid base64 char"},
      {"v2: not at the start", " v2:" + b64(std::vector<std::uint8_t>(60, 1)), "invalid base64 char"},
      {"capital V2:", "V2:" + b64(std::vector<std::uint8_t>(60, 1)), "invalid base64 char"},
      {"44 bytes of noise", "v2:" + b64(std::vector<std::uint8_t>(44, 1)), "decrypt_failed"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(crypto::decrypt_with_passphrase(c.text, "link-key")), c.expected);
  }
}

TEST(Crypto, InstallationKeySealsWithItsPrefix) {
  crypto::InstallationKey k{};
  k.fill(7);
  // The sealed text carries a mark that is_sealed_with_installation_key recognises. The opener
  // also needs it, so a stored clear text gives an error and is not passed through.
  auto const sealed = crypto::seal_with_installation_key(k, "secret");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(crypto::is_sealed_with_installation_key(*sealed));
  EXPECT_EQ(crypto::open_with_installation_key(k, *sealed).value(), "secret");
  crypto::InstallationKey other{};
  EXPECT_FALSE(crypto::open_with_installation_key(other, *sealed));
  EXPECT_FALSE(crypto::open_with_installation_key(k, "secret")) << "a clear text is not opened";
}

TEST(AdminVerifier, HashesWithASaltBoundToTheSealedText) {
  auto const a = crypto::hash_password("s3cret", "v2:sealed-one");
  ASSERT_TRUE(a) << a.error();
  // The parameter part takes 31 characters, the salt 22, a dollar sign 1 and the hash 43, which
  // makes 97.
  EXPECT_EQ(a->size(), 97u);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  EXPECT_EQ(crypto::hash_password("s3cret", "v2:sealed-one").value(), *a) << "same password, same salt source";
  auto const other = crypto::hash_password("s3cret", "v2:sealed-two");
  ASSERT_TRUE(other);
  // The salt starts right after the 31 characters of parameters. It comes from the second
  // argument, so the same password gives a different salt for another sealed text.
  EXPECT_NE(other->substr(31, 22), a->substr(31, 22)) << "another salt";
  EXPECT_EQ(error_of(crypto::hash_password("", "v2:sealed-one")), "adminPasswordRequired");
  EXPECT_TRUE(crypto::hash_password(" ", "v2:sealed-one")) << "nothing is trimmed";
}

TEST(AdminVerifier, OfflineMessageLayout) {
  auto const m = crypto::offline_signing_message("admin", "$v", "aa:bb");
  // A fixed part of 35 bytes is followed by three fields, each a 4-byte length and its bytes: 35 +
  // 9 + 6 + 9 = 59. The assertion stops the test before the fixed offsets below could reach past
  // the end.
  ASSERT_EQ(m.size(), 35u + 4 + 5 + 4 + 2 + 4 + 5);
  // Reads a length with the lowest byte first. The top byte is widened to unsigned before the
  // shift, since shifting it as an int could reach the sign bit.
  auto const u32_at = [&](std::size_t i) {
    return m[i] | (m[i + 1] << 8) | (m[i + 2] << 16) | (static_cast<std::uint32_t>(m[i + 3]) << 24);
  };
  EXPECT_EQ(u32_at(35), 5u);
  EXPECT_EQ(std::string(m.begin() + 39, m.begin() + 44), "admin");
  // The second length follows the name at 39 + 5 = 44. Its two bytes stand at 48, so the third
  // length is at 50 and the address begins at 54.
  EXPECT_EQ(u32_at(44), 2u);
  EXPECT_EQ(u32_at(50), 5u);
  EXPECT_EQ(std::string(m.begin() + 54, m.end()), "aa:bb");
  // Empty fields are a zero length and no bytes.
  EXPECT_EQ(crypto::offline_signing_message("", "", "").size(), 35u + 12);
}

TEST(AdminVerifier, OfflineSignatureOverTheNormalisedMac) {
  auto const key = ed25519::SigningKey::generate();
  ASSERT_TRUE(key);
  std::string const user = "admin";
  std::string const verifier = "$argon2id$v=19$m=19456,t=2,p=1$salt$hash";
  // Built from an address that is already in normal form, so each row can be compared with the
  // same bytes.
  auto const reference = crypto::offline_signing_message(user, verifier, "aa:bb:cc:dd:ee:0f");
  struct Case {
    char const* mac;
    bool same_message;
  };
  // Trimming, lower-casing and turning "-" into ":" lead to the same message, even with mixed
  // separators. Dots are not converted and missing separators are not added.
  Case const cases[] = {
      {"aa:bb:cc:dd:ee:0f", true},       {"AA-BB-CC-DD-EE-0F", true}, {"  aa:bb:cc:dd:ee:0f\t", true},
      {"Aa:bB-cc:DD-ee:0F", true},       {"aa.bb.cc.dd.ee.0f", false}, {"aabbccddee0f", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(crypto::offline_signing_message(user, verifier, c.mac) == reference, c.same_message);
    auto const sig = crypto::sign_offline_verifier(*key, user, verifier, c.mac);
    // 64 signature bytes as hex digits. The loop below takes them in pairs and relies on this
    // length.
    ASSERT_EQ(sig.size(), 128u);
    EXPECT_TRUE(std::all_of(sig.begin(), sig.end(), [](char ch) { return std::isxdigit(ch) && !std::isupper(ch); }));
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < sig.size(); i += 2) bytes.push_back(std::stoi(sig.substr(i, 2), nullptr, 16));
    // The signature is checked against the reference and not against the row's own address. It
    // verifies exactly when signing normalised the address to the same bytes.
    EXPECT_EQ(ed25519::verify(key->public_key(), reference, bytes), c.same_message);
  }
  // The user name and the verifier are not trimmed.
  EXPECT_NE(crypto::offline_signing_message(" admin", verifier, "aa"), crypto::offline_signing_message("admin", verifier, "aa"));
  // One added blank changes both the length field and the bytes, so the verifier has to be passed
  // on exactly as it was stored.
  EXPECT_NE(crypto::offline_signing_message(user, verifier + " ", "aa"), crypto::offline_signing_message(user, verifier, "aa"));
}

}  // namespace
