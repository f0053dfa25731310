#include "veradazud_remote/handshake.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/network/datagram_crypto.hpp"

namespace hs = veradazud_remote::handshake;
namespace up = veradazud_remote::udp_packet;

namespace {
up::Bytes body_of(up::Bytes framed) { return {framed.begin() + 4, framed.end()}; }
}  // namespace

TEST(HandshakeLength, ZeroAndAboveTheCapAreRefused) {
  struct Case {
    std::uint32_t n;
    bool ok;
  } cases[] = {{0, false}, {1, true}, {1'048'576, true}, {1'048'577, false}};
  for (auto c : cases) {
    std::array<std::uint8_t, 4> b = {static_cast<std::uint8_t>(c.n >> 24), static_cast<std::uint8_t>(c.n >> 16),
                                     static_cast<std::uint8_t>(c.n >> 8), static_cast<std::uint8_t>(c.n)};
    auto r = hs::check_payload_len(b);
    EXPECT_EQ(r.has_value(), c.ok) << c.n;
    if (!r) EXPECT_EQ(r.error(), "rm invalid handshake len: " + std::to_string(c.n));
  }
}

TEST(HandshakePayload, ProofAndExtensionAreReadByLength) {
  up::Nonce16 nonce{};
  nonce[3] = 3;
  up::Bytes proof(32, 0xAB);
  up::Bytes ext = {'R', 'M', 'D', 'H', '1'};
  ext.resize(37, 0x11);
  struct Case {
    std::size_t tail;
    bool has_key;
  } cases[] = {{0, false}, {36, false}, {37, true}, {38, false}};
  for (auto c : cases) {
    up::Bytes tail(ext.begin(), ext.end());
    tail.resize(c.tail, 0x11);
    auto p = hs::parse_payload(body_of(hs::encode_payload(99, nonce, proof, tail)));
    ASSERT_TRUE(p) << c.tail;
    EXPECT_EQ(p->session_id, 99u);
    EXPECT_EQ(p->client_nonce, nonce);
    EXPECT_EQ(p->proof, proof);
    EXPECT_EQ(p->peer_public.has_value(), c.has_key) << c.tail;
  }
  auto empty_proof = hs::parse_payload(body_of(hs::encode_payload(1, nonce, {}, {})));
  ASSERT_TRUE(empty_proof);
  EXPECT_TRUE(empty_proof->proof.empty());
}

TEST(HandshakePayload, ShortPayloadsHaveTheirTexts) {
  up::Bytes small(25, 0);
  EXPECT_EQ(hs::parse_payload(small).error(), "rm payload too small");
  up::Bytes claims(26, 0);
  claims[25] = 1;  // proof_len 1, nothing follows
  EXPECT_EQ(hs::parse_payload(claims).error(), "rm invalid proof len");
}

TEST(Proof, VerifiesOnlyTheRightProofUnderANonBlankKey) {
  up::Nonce16 offer{}, client{};
  offer[0] = 1;
  client[0] = 2;
  auto good = hs::compute_proof("secret", 7, offer, client, "AA:BB");
  EXPECT_TRUE(hs::verify_rm_proof("secret", 7, offer, "AA:BB", client, good));
  auto bad = good;
  bad[0] ^= 1;
  EXPECT_FALSE(hs::verify_rm_proof("secret", 7, offer, "AA:BB", client, bad));
  EXPECT_FALSE(hs::verify_rm_proof("secret", 7, offer, "AA:BC", client, good));
  EXPECT_FALSE(hs::verify_rm_proof("secret", 7, offer, "AA:BB", client, std::span(good).first(31)));
  EXPECT_FALSE(hs::verify_rm_proof("secret", 7, offer, "AA:BB", client, {}));
  auto blank = hs::compute_proof(" \t", 7, offer, client, "AA:BB");
  EXPECT_FALSE(hs::verify_rm_proof(" \t", 7, offer, "AA:BB", client, blank));
  // The key is used untrimmed.
  EXPECT_FALSE(hs::verify_rm_proof("secret ", 7, offer, "AA:BB", client, good));
}

TEST(Reply, FrameCarriesStatusTextAndExtension) {
  auto ok = hs::encode_reply(true, "OK", {});
  EXPECT_EQ(ok, (up::Bytes{0, 0, 0, 3, 1, 'O', 'K'}));
  up::Bytes ext = {'R', 'M', 'D', 'H', '1'};
  ext.resize(37, 5);
  auto with = hs::encode_reply(true, "OK", ext);
  EXPECT_EQ(with[3], 40);
  auto r = hs::parse_reply(body_of(with));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->accepted);
  EXPECT_EQ(r->text, "OK");
  ASSERT_TRUE(r->server_public);
  auto refused = hs::parse_reply(body_of(hs::encode_reply(false, "BADPROOF", {})));
  EXPECT_FALSE(refused->accepted);
  EXPECT_EQ(refused->text, "BADPROOF");
}

TEST(Bitrate, ClampedToTheStreamRange) {
  std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 350}, {350, 350}, {351, 351}, {40000, 40000}, {40001, 40000}};
  for (auto [in, out] : cases) EXPECT_EQ(hs::clamp_remote_bitrate_kbps(in), out) << in;
}
