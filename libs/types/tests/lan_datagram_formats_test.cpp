// The LAN datagram formats: the administrator-reset request, presence and
// acknowledgements (opened here as a station would), the pairing exchange,
// and the keyed beacon.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_reset_station.hpp"
#include "veradazud_types/network/admin_reset.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/network/ed25519.hpp"
#include "veradazud_types/network/pairing.hpp"
#include "veradazud_types/network/udp_beacon.hpp"

namespace ar = veradazud_types::network::admin_reset;
namespace dc = veradazud_types::network::datagram_crypto;
namespace ed = veradazud_types::network::ed25519;
namespace pr = veradazud_types::network::pairing;
namespace bc = veradazud_types::network::udp_beacon;

namespace {

using Bytes = std::vector<std::uint8_t>;
using admin_reset_station::request_bytes;
using admin_reset_station::station_open;

Bytes presence_of(Bytes request, std::string const& version, std::uint8_t flag) {
  std::copy_n("MCAP", 4, request.begin());
  request.insert(request.end(), version.begin(), version.end());
  request.push_back(static_cast<std::uint8_t>(version.size()));
  request.push_back(flag);
  return request;
}

}  // namespace

TEST(AdminResetFormats, RequestBoundsAndRefusals) {
  auto const full = request_bytes(4, std::string(64, 'a'), std::string(128, 'h'));
  ASSERT_EQ(full.size(), 243u);
  ASSERT_TRUE(ar::decode_request(full));
  auto const empty = request_bytes(3, "", "");
  ASSERT_EQ(empty.size(), 51u);
  auto const r = ar::decode_request(empty);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->version, 3);
  EXPECT_EQ(r->nonce[0], 1);

  struct Case {
    char const* what;
    Bytes d;
  };
  auto trailing = request_bytes(4, "aa:bb", "pc");
  trailing.push_back(0);
  auto bad_magic = request_bytes(4, "m", "h");
  bad_magic[3] = 'X';
  auto zero_key = request_bytes(4, "m", "h", dc::Key32{});
  auto long_mac = request_bytes(4, std::string(65, 'a'), "");
  auto short_by_one = empty;
  short_by_one.pop_back();
  auto too_long = full;
  too_long.push_back('x');
  auto mac_len_beyond = request_bytes(4, "abc", "");
  mac_len_beyond[49] = 60;
  std::vector<Case> const bad{{"50 bytes", short_by_one},
                              {"244 bytes", too_long},
                              {"trailing bytes", trailing},
                              {"magic", bad_magic},
                              {"version 2", request_bytes(2, "m", "h")},
                              {"version 5", request_bytes(5, "m", "h")},
                              {"all-zero key", zero_key},
                              {"MAC of 65", long_mac},
                              {"length beyond the datagram", mac_len_beyond},
                              {"invalid UTF-8 host", request_bytes(4, "m", "\xC3\x28")},
                              {"invalid UTF-8 MAC", request_bytes(4, "\xFF", "h")}};
  for (auto const& c : bad) EXPECT_FALSE(ar::decode_request(c.d)) << c.what;
}

TEST(AdminResetFormats, PresenceReadsVersionAndFlagFromTheEnd) {
  auto const p = ar::decode_presence(presence_of(request_bytes(4, "aa:bb:cc:dd:ee:ff", "pc-1"), "2.1.0", 1));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->request.mac, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(p->request.hostname, "pc-1");
  EXPECT_EQ(p->app_version, "2.1.0");
  EXPECT_TRUE(p->has_config);
  auto const no_version = presence_of(request_bytes(3, "m", ""), "", 0);
  EXPECT_EQ(no_version[no_version.size() - 2], 0);
  ASSERT_TRUE(ar::decode_presence(no_version));
  EXPECT_FALSE(ar::decode_presence(presence_of(request_bytes(4, "m", "h"), "1", 2)));
  EXPECT_FALSE(ar::decode_presence(presence_of(request_bytes(4, "m", "h"), std::string(33, '1'), 0)));
  EXPECT_FALSE(ar::decode_presence(request_bytes(4, "m", "h")));  // an "MCAQ" is no presence
}

TEST(AdminResetFormats, ShortAckEchoesNonceAndVersion) {
  std::array<std::uint8_t, 12> nonce{};
  nonce[11] = 0x77;
  auto const a = ar::encode_ack(nonce, ar::AckStatus::Refused, 4);
  EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "MCAA");
  EXPECT_EQ(a[4], 4);
  EXPECT_EQ(a[16], 0x77);
  EXPECT_EQ(a[17], 'F');
  EXPECT_EQ(ar::encode_ack(nonce, ar::AckStatus::Queued, 3)[17], 'Q');
}

TEST(AdminResetFormats, ApprovedAnswerOpensForTheStationAndVerifiesWithThePinnedKey) {
  dc::Key32 secret{};
  ASSERT_TRUE(dc::random_bytes(secret));
  auto const pub = dc::x25519_public(secret);
  ASSERT_TRUE(pub);
  auto identity = ed::SigningKey::generate();
  ASSERT_TRUE(identity);
  ar::AdminRecoveryPayload const payload{5001, 5002, "cafe-key", "admin", "$argon2id$hash"};

  for (std::uint8_t version : {3, 4}) {
    auto req = ar::decode_request(request_bytes(version, "aa:bb:cc:dd:ee:ff", "pc", *pub));
    ASSERT_TRUE(req);
    auto const a = ar::encrypt_approved_ack(*req, payload, &*identity);
    ASSERT_TRUE(a);
    bool const signed_answer = version == 4;
    EXPECT_EQ((*a)[4], version);
    EXPECT_EQ((*a)[17], 'A');
    EXPECT_EQ(a->size(), 62 + 10 + 8 + 5 + 14 + 16 + (signed_answer ? 64u : 0u));
    auto const opened = station_open(*a, secret, *req, signed_answer);
    ASSERT_TRUE(opened) << int(version);
    EXPECT_EQ(opened->connection_key, "cafe-key");
    EXPECT_EQ(opened->admin_username, "admin");
    EXPECT_EQ(opened->tcp_port, 5001);
    if (signed_answer) {
      auto const body = std::span(*a).first(a->size() - 64);
      EXPECT_TRUE(ed::verify(identity->public_key(), body, std::span(*a).last(64)));
      auto other = ed::SigningKey::generate();
      EXPECT_FALSE(ed::verify(other->public_key(), body, std::span(*a).last(64)));
    }
    // The header is bound: any changed header byte makes the station refuse it.
    auto tampered = *a;
    tampered[10] ^= 1;
    EXPECT_FALSE(station_open(tampered, secret, *req, signed_answer));
    // A second approval of the same request differs on the wire, not in content.
    auto const b = ar::encrypt_approved_ack(*req, payload, &*identity);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(station_open(*b, secret, *req, signed_answer));
  }
}

TEST(AdminResetFormats, ApprovalRefusesOversizedTextsAndLowOrderKeys) {
  auto req = ar::decode_request(request_bytes(4, "m", "h"));
  ASSERT_TRUE(req);
  ar::AdminRecoveryPayload p{1, 2, std::string(1025, 'k'), "a", "h"};
  EXPECT_FALSE(ar::encrypt_approved_ack(*req, p, nullptr));
  // The point of order one (u = 1) gives an all-zero shared secret.
  req->client_public_key = dc::Key32{1};
  EXPECT_FALSE(ar::encrypt_approved_ack(*req, {1, 2, "k", "a", "h"}, nullptr));
}

TEST(PairingFormats, RequestShapesAndTheExchange) {
  pr::Nonce nonce{};
  nonce[0] = 42;
  auto const code = pr::code_bytes("000042");
  auto const req = pr::encode_request(code, nonce);
  ASSERT_EQ(req.size(), 49u);
  EXPECT_EQ(pr::verify_request(req, code), nonce);
  EXPECT_FALSE(pr::verify_request(req, pr::code_bytes("000043")));

  auto short_req = req;
  short_req.pop_back();
  auto long_req = req;
  long_req.push_back(0);
  auto v1 = req;
  v1[4] = 1;
  auto magic = req;
  magic[0] = 'X';
  for (auto const* d : {&short_req, &long_req, &v1, &magic}) EXPECT_FALSE(pr::parse_request_nonce(*d));

  auto const nack = pr::encode_nack(nonce);
  EXPECT_EQ(nack.size(), 17u);
  EXPECT_EQ(std::string(nack.begin(), nack.begin() + 4), "MCPN");
  EXPECT_EQ(nack[5], 42);

  pr::PairingPayload p{5001, "key", "Cafe", 5002, 5004, {"192.168.1.2"}, {"aa:bb:cc:dd:ee:ff"}, pr::Key32{7}};
  pr::Nonce g1{}, g2{};
  g2[0] = 1;
  auto const a = pr::encode_response(p, code, nonce, g1);
  auto const b = pr::encode_response(p, code, nonce, g2);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::equal(a->begin(), a->begin() + 17, b->begin()));
  EXPECT_NE(std::vector(a->begin() + 17, a->end()), std::vector(b->begin() + 17, b->end()));
  EXPECT_EQ(pr::open_response(*a, code, nonce), p);
  auto changed = *a;
  changed[5] ^= 1;
  EXPECT_FALSE(pr::open_response(changed, code, nonce));
  EXPECT_FALSE(pr::open_response(*a, pr::code_bytes("000043"), nonce));
}

TEST(PairingFormats, PayloadBounds) {
  pr::PairingPayload p;
  p.connection_key = std::string(255, 'k');
  EXPECT_TRUE(pr::encode_payload(p));
  p.connection_key = std::string(256, 'k');
  EXPECT_FALSE(pr::encode_payload(p));
  p.connection_key = "k";
  p.hosts.assign(256, "1.2.3.4");
  EXPECT_FALSE(pr::encode_payload(p));
  // 2003 bytes of payload seal to exactly 2048 bytes; one more byte fails.
  pr::PairingPayload big;  // 2 + 1 + 1 + 2 + 2 + 1 + 1 + 1 = 11 bytes of frame
  big.hosts.assign(7, std::string(255, 'h'));  // 7 * 256 + 11 = 1803
  big.mac_addresses.push_back(std::string(199, 'm'));  // + 200 = 2003
  ASSERT_EQ(pr::encode_payload(big)->size(), 2003u);
  pr::Nonce n{};
  auto const r = pr::encode_response(big, pr::code_bytes("123456"), n, n);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 2048u);
  big.mac_addresses.back().push_back('m');
  EXPECT_FALSE(pr::encode_response(big, pr::code_bytes("123456"), n, n));
}

TEST(PairingFormats, CloudLookupIdIsStableAndCodeBound) {
  auto const a = pr::cloud_lookup_id(pr::code_bytes("123456"));
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a, pr::cloud_lookup_id(pr::code_bytes("123456")));
  EXPECT_NE(a, pr::cloud_lookup_id(pr::code_bytes("123457")));
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(BeaconFormat, LayoutTagAndBounds) {
  std::string const key = "cafe-key";
  auto const empty = bc::encode_beacon({}, 5001, dc::bytes_of(key));
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 40u);
  EXPECT_EQ(std::string(empty->begin(), empty->begin() + 4), "MCBN");
  EXPECT_EQ((*empty)[4], 1);
  EXPECT_EQ((*empty)[5], 0);
  EXPECT_EQ((*empty)[6], 0x89);
  EXPECT_EQ((*empty)[7], 0x13);
  auto const tag = dc::hmac_sha256(dc::bytes_of(key), std::span(*empty).first(8));
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), empty->begin() + 8));
  EXPECT_EQ(bc::encode_beacon(Bytes(255, 'c'), 1, {})->size(), 295u);
  EXPECT_FALSE(bc::encode_beacon(Bytes(256, 'c'), 1, {}));
  // Another key gives another tag; a long key acts as its digest.
  EXPECT_NE(*bc::encode_beacon({}, 5001, dc::bytes_of("other")), *empty);
  std::string const long_key(70, 'L');
  auto const digest = dc::sha256(dc::bytes_of(long_key));
  EXPECT_EQ(*bc::encode_beacon({}, 5001, dc::bytes_of(long_key)), *bc::encode_beacon({}, 5001, digest));
}
