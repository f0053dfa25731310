// The Remote Play version detection, the control session codec and the
// registration transforms, over protocol values the test makes up (the
// real ones come from the deployment).

#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include <random>

#include <nlohmann/json.hpp>

#include "protocol_values_double.hpp"
#include "veradazud_console_net/remoteplay/crypto.hpp"
#include "veradazud_console_net/remoteplay/protocol_values.hpp"

namespace {

namespace rp = veradazud_console_net::remoteplay;
namespace crypto = veradazud_console_net::remoteplay::crypto;
using crypto::RemotePlayVersion;

rp::ProtocolValues made_up_values() { return vz_console_doubles::made_up_values(67); }

TEST(RemotePlayVersionDetect, ByFamilyAndSystemVersion) {
  struct Case {
    bool ps5;
    std::optional<std::string_view> version;
    int code;
  };
  std::vector<Case> const cases = {
      {true, "06500000", 3},  {false, std::nullopt, 0}, {false, "06999999", 0},
      {false, " 07000000 ", 1}, {false, "07999999", 1}, {false, "08000000", 2},
      {false, "+8000000", 2},  {false, "7.50", 0},      {false, "-1", 0},
      {false, "123456789012345678901", 0}, {false, "", 0}, {false, "+", 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.version.value_or("(none)")));
    EXPECT_EQ(static_cast<int>(crypto::detect(c.ps5, c.version)), c.code);
  }
  EXPECT_EQ(crypto::rp_version_text(RemotePlayVersion::Ps4Rp10), "10.0");
  EXPECT_EQ(crypto::rp_version_text(RemotePlayVersion::Ps5Rp1), "1.0");
}

TEST(RemotePlayCodec, IvIsTheHmacOfSeedAndBigEndianCounter) {
  auto const v = made_up_values();
  crypto::Block16 seed{};
  for (std::size_t i = 0; i < 16; ++i) seed[i] = static_cast<std::uint8_t>(i * 3);
  std::array<std::uint8_t, 24> message{};
  std::copy(seed.begin(), seed.end(), message.begin());
  message[23] = 0x01;
  std::array<std::uint8_t, 32> mac{};
  unsigned len = 0;
  HMAC(EVP_sha256(), v.iv_keys[2].data(), 16, message.data(), message.size(), mac.data(), &len);
  auto const iv1 = crypto::generate_iv(v, 2, seed, 1);
  EXPECT_TRUE(std::equal(iv1.begin(), iv1.end(), mac.begin()));
  EXPECT_NE(crypto::generate_iv(v, 2, seed, 0), iv1);
  EXPECT_NE(crypto::generate_iv(v, 3, seed, 1), iv1);
}

TEST(RemotePlayCodec, RoundTripsInOrderAndKeepsLengths) {
  auto const v = made_up_values();
  crypto::RemotePlayCodec sender{{1, 2, 3}, {9, 8, 7}, 0, 0, 3, &v};
  crypto::RemotePlayCodec receiver = sender;
  crypto::RemotePlayCodec out_of_order = sender;
  std::vector<std::vector<std::uint8_t>> plain;
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u}) plain.emplace_back(n, static_cast<std::uint8_t>(n + 1));
  std::vector<std::vector<std::uint8_t>> sealed;
  for (auto const& p : plain) {
    sealed.push_back(sender.encrypt(p));
    EXPECT_EQ(sealed.back().size(), p.size());
  }
  EXPECT_EQ(sender.encrypt_counter, plain.size());
  EXPECT_NE(sealed[5], plain[5]);
  for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(receiver.decrypt(sealed[i]), plain[i]) << i;
  EXPECT_EQ(receiver.decrypt_counter, plain.size());
  EXPECT_EQ(receiver.encrypt_counter, 0u);
  // Message 5 read with counter 0 is not the plaintext.
  EXPECT_NE(out_of_order.decrypt(sealed[5]), plain[5]);
}

TEST(RemotePlayRegistrationTransforms, TouchOnlyTheirBytes) {
  auto const v = made_up_values();
  crypto::Block16 nonce{};
  for (std::size_t i = 0; i < 16; ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
  struct Case {
    std::uint8_t version;
    bool ps5;
    std::vector<std::pair<std::size_t, std::size_t>> written;  // [from, to]
  };
  std::vector<Case> const cases = {
      {0, false, {{284, 299}}}, {1, false, {{284, 299}}}, {2, false, {{199, 206}, {401, 408}}},
      {3, true, {{199, 206}, {401, 408}}}};
  for (auto const& c : cases) {
    SCOPED_TRACE(int(c.version));
    crypto::Padding block;
    block.fill(0x41);
    crypto::sign_padding(v, c.version, c.ps5, nonce, block);
    for (std::size_t i = 0; i < block.size(); ++i) {
      bool const inside = std::any_of(c.written.begin(), c.written.end(),
                                      [i](auto const& r) { return i >= r.first && i <= r.second; });
      if (!inside) {
        EXPECT_EQ(block[i], 0x41) << i;
      }
    }
    // The table branch reads column 8 of the family's table.
    if (c.version >= 2) {
      auto const& t = v.padding_tables[c.ps5 ? 1 : 0];
      auto const& add = v.padding_addends[c.ps5 ? 1 : 0];
      EXPECT_EQ(block[401], static_cast<std::uint8_t>((nonce[0] ^ t[8]) + add[0]));
      EXPECT_EQ(block[199], static_cast<std::uint8_t>((nonce[8] ^ t[32 * 8 + 8]) + add[8]));
    }

    crypto::Padding fresh;
    fresh.fill(0x41);
    auto const a = crypto::registration_seed(v, c.version, c.ps5, 12345678, fresh);
    auto const b = crypto::registration_seed(v, c.version, c.ps5, 87654321, fresh);
    std::size_t const first = c.version >= 2 ? 12 : 0;
    for (std::size_t i = 0; i < 16; ++i) {
      if (i >= first && i < first + 4) continue;
      EXPECT_EQ(a[i], b[i]) << i;
    }
    EXPECT_NE(a, b);
  }
}

TEST(RemotePlaySessionKeys, FamiliesCombineTableAndAddendInTheirOwnOrder) {
  auto const v = made_up_values();
  crypto::Block16 k{}, n{};
  for (std::size_t i = 0; i < 16; ++i) {
    k[i] = static_cast<std::uint8_t>(0x10 + i);
    n[i] = static_cast<std::uint8_t>(0xF0 - i);
  }
  auto const ps5 = crypto::generate_auth_seed(v, 3, true, k, n);
  auto const ps4 = crypto::generate_auth_seed(v, 2, false, k, n);
  std::size_t const row = n[7] >> 3;
  auto const* e5 = v.session_tables[1].data() + 112 * row;
  auto const* e4 = v.session_tables[0].data() + 112 * row;
  EXPECT_EQ(ps5[0], static_cast<std::uint8_t>((static_cast<std::uint8_t>(k[0] + v.session_addends[1][0]) ^ e5[0]) ^ n[0]));
  EXPECT_EQ(ps4[0], static_cast<std::uint8_t>(static_cast<std::uint8_t>((k[0] ^ e4[0]) + v.session_addends[0][0]) ^ n[0]));
  auto const fixed = crypto::generate_auth_seed(v, 0, false, k, n);
  EXPECT_EQ(fixed[3], static_cast<std::uint8_t>((static_cast<std::uint8_t>(k[3] + v.session_addend[3]) ^ n[3]) ^ v.session_mask[3]));
  auto const iv5 = crypto::transform_server_nonce(v, 3, true, n);
  auto const* f5 = v.nonce_tables[1].data() + 112 * (n[0] >> 3);
  EXPECT_EQ(iv5[5], static_cast<std::uint8_t>(static_cast<std::uint8_t>(n[5] + v.nonce_addends[1][5]) ^ f5[5]));
}

TEST(RemotePlayProtocolValues, ReadFromJsonAndRefusedWhenIncomplete) {
  auto hex = [](std::size_t bytes, char digit) { return std::string(2 * bytes, digit); };
  nlohmann::json j = {{"iv_keys", {hex(16, '1'), hex(16, '2'), hex(16, '3'), hex(16, '4')}}};
  for (auto const* name : {"padding_input_mask", "padding_addend", "padding_output_mask", "padding_addend_ps4",
                           "padding_addend_ps5", "session_addend", "session_mask", "session_addend_ps4",
                           "session_addend_ps5", "nonce_addend", "nonce_mask", "nonce_addend_ps4", "nonce_addend_ps5"})
    j[name] = hex(16, 'a');
  for (auto const* name : {"padding_table_ps4", "padding_table_ps5", "registration_table_ps4", "registration_table_ps5"})
    j[name] = hex(512, 'b');
  for (auto const* name : {"session_table_ps4", "session_table_ps5", "nonce_table_ps4", "nonce_table_ps5"})
    j[name] = hex(3584, 'c');
  j["registration_pin_mask"] = hex(4, 'd');
  j["registration_fixed"] = hex(12, 'e');
  j["client_device_id"] = "abcd";
  j["client_type"] = "t";
  auto const ok = rp::protocol_values_from_json(j.dump());
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->iv_keys[1][0], 0x22);
  EXPECT_EQ(ok->nonce_tables[1][3583], 0xCC);
  EXPECT_EQ(ok->client_type, "t");

  struct Case {
    char const* member;
    nlohmann::json value;
  };
  for (auto const& c : std::vector<Case>{{"padding_table_ps5", hex(511, 'b')},
                                         {"session_mask", "zz" + hex(15, 'a')},
                                         {"client_type", ""},
                                         {"iv_keys", nlohmann::json::array({hex(16, '1')})}}) {
    SCOPED_TRACE(c.member);
    auto bad = j;
    bad[c.member] = c.value;
    auto const r = rp::protocol_values_from_json(bad.dump());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), std::string("malformed reply: protocol values: missing or ill-formed \"") +
                                       c.member + "\"");
  }
}

}  // namespace
