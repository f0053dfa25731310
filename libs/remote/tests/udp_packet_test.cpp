#include "veradazud_remote/udp_packet.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "veradazud_types/network/datagram_crypto.hpp"

namespace up = veradazud_remote::udp_packet;
namespace dc = veradazud_types::network::datagram_crypto;

namespace {
up::Bytes header_bytes(std::uint8_t kind, std::uint32_t magic = up::MAGIC) {
  up::UdpPacketHeader h;
  h.magic = magic;
  h.kind = kind;
  h.session_id = 0x0102030405060708ULL;
  h.frame_seq = 9;
  h.timestamp_ms = 77;
  h.chunk_index = 1;
  h.chunk_count = 3;
  auto b = h.to_bytes();
  return {b.begin(), b.end()};
}
up::Key32 key_of(std::uint8_t v) {
  up::Key32 k;
  k.fill(v);
  return k;
}
}  // namespace

TEST(UdpPacketHeader, ParsesOnlyWholeHeadersOfKnownKinds) {
  struct Case {
    std::size_t len;
    std::uint8_t kind;
    std::uint32_t magic;
    bool parses;
  } cases[] = {{27, 3, up::MAGIC, false}, {28, 7, up::MAGIC, false}, {28, 0, up::MAGIC, false},
               {28, 3, 0x474D434D, true},  {28, 6, up::MAGIC, true},  {40, 1, up::MAGIC, true}};
  for (auto const& c : cases) {
    auto b = header_bytes(c.kind, c.magic);
    b.resize(c.len, 0);
    auto h = up::UdpPacketHeader::from_bytes(b);
    EXPECT_EQ(h.has_value(), c.parses) << c.len << " kind " << int(c.kind);
  }
}

TEST(UdpPacketHeader, WireLayoutIsLittleEndianAndRoundTrips) {
  auto b = header_bytes(2);
  EXPECT_EQ(b[0], 0x47);
  EXPECT_EQ(b[1], 0x4D);
  EXPECT_EQ(b[2], 0x43);
  EXPECT_EQ(b[3], 0x4D);
  EXPECT_EQ(b[8], 0x08);
  auto h = up::UdpPacketHeader::from_bytes(b);
  ASSERT_TRUE(h);
  auto again = h->to_bytes();
  EXPECT_EQ(up::Bytes(again.begin(), again.end()), b);
}

TEST(OpenDatagram, OpensOnlyIntactTaggedDatagrams) {
  auto key = key_of(7);
  up::UdpPacketHeader h;
  h.kind = up::KIND_ACK;
  auto empty = up::seal_datagram(key, h, {});
  ASSERT_EQ(empty.size(), 36u);
  EXPECT_TRUE(up::open_datagram(key, empty));
  up::Bytes short35(empty.begin(), empty.end() - 1);
  EXPECT_FALSE(up::open_datagram(key, short35));

  std::uint8_t payload[5] = {1, 2, 3, 4, 5};
  auto d = up::seal_datagram(key, h, payload);
  auto opened = up::open_datagram(key, d);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), d.size() - 8);
  for (std::size_t byte = 0; byte < d.size(); ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      auto flipped = d;
      flipped[byte] ^= static_cast<std::uint8_t>(1 << bit);
      EXPECT_FALSE(up::open_datagram(key, flipped)) << byte << ":" << bit;
    }
  EXPECT_FALSE(up::open_datagram(key_of(8), d));
}

TEST(SessionKey, LongSharedKeyIsHashedFirst) {
  std::string long_key(65, 'k');
  auto digest = dc::sha256(dc::bytes_of(long_key));
  up::Nonce16 nonce{};
  nonce[0] = 1;
  EXPECT_EQ(up::udp_session_key(dc::bytes_of(long_key), 42, nonce), up::udp_session_key(digest, 42, nonce));
  EXPECT_NE(up::udp_session_key(dc::bytes_of(long_key), 42, nonce),
            up::udp_session_key(dc::bytes_of(long_key), 43, nonce));
}

TEST(SessionKey, KeyAgreementMatchesOnBothEndsAndRefusesZeroKey) {
  auto a = up::rm_dh_keypair();
  auto b = up::rm_dh_keypair();
  ASSERT_TRUE(a && b);
  auto pub_a = up::parse_rm_dh_extension(a->second);
  auto pub_b = up::parse_rm_dh_extension(b->second);
  ASSERT_TRUE(pub_a && pub_b);
  up::Nonce16 nonce{};
  auto k1 = up::udp_session_key_dh(dc::bytes_of("key"), 5, nonce, a->first.bytes(), *pub_b);
  auto k2 = up::udp_session_key_dh(dc::bytes_of("key"), 5, nonce, b->first.bytes(), *pub_a);
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(*k1, *k2);
  EXPECT_NE(*k1, up::udp_session_key(dc::bytes_of("key"), 5, nonce));
  EXPECT_FALSE(up::udp_session_key_dh(dc::bytes_of("key"), 5, nonce, a->first.bytes(), up::Key32{}));
}

TEST(DhExtension, ReadsOnlyTheLastThirtySevenBytes) {
  up::Bytes ext = {'R', 'M', 'D', 'H', '1'};
  for (int i = 0; i < 32; ++i) ext.push_back(static_cast<std::uint8_t>(i));
  auto k = up::parse_rm_dh_extension(ext);
  ASSERT_TRUE(k);
  EXPECT_EQ((*k)[31], 31);
  up::Bytes prefixed(10, 0xEE);
  prefixed.insert(prefixed.end(), ext.begin(), ext.end());
  EXPECT_TRUE(up::parse_rm_dh_extension(prefixed));
  EXPECT_FALSE(up::parse_rm_dh_extension(up::Bytes(ext.begin() + 1, ext.end())));
  auto wrong = ext;
  wrong[4] = '2';
  EXPECT_FALSE(up::parse_rm_dh_extension(wrong));
}

TEST(Displays, CountAndLengthDecideTheDecode) {
  auto entry = [](std::int32_t x, std::uint8_t flags) {
    up::Bytes e(17, 0);
    std::memcpy(&e[0], &x, 4);
    e[8] = 0x80;  // width 1920 = 0x780
    e[9] = 0x07;
    e[12] = 0x38;  // height 1080
    e[13] = 0x04;
    e[16] = flags;
    return e;
  };
  EXPECT_FALSE(up::decode_displays_payload({}));
  auto none = up::decode_displays_payload(up::Bytes{0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  up::Bytes two = {2};
  for (auto const& e : {entry(-1920, 0x03), entry(0, 0x01)}) two.insert(two.end(), e.begin(), e.end());
  two.insert(two.end(), 5, 0xFF);
  auto d = up::decode_displays_payload(two);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 2u);
  EXPECT_EQ((*d)[0], (up::DisplayEntry{-1920, 0, 1920, 1080, true, true}));
  EXPECT_EQ((*d)[1], (up::DisplayEntry{0, 0, 1920, 1080, true, false}));
  up::Bytes seventeen(1 + 17 * 17, 0);
  seventeen[0] = 17;
  EXPECT_FALSE(up::decode_displays_payload(seventeen));
  up::Bytes short_two(two.begin(), two.begin() + 34);
  EXPECT_FALSE(up::decode_displays_payload(short_two));
}

TEST(CursorShape, BoundsAndShapeId) {
  struct Case {
    std::size_t len;
    std::uint64_t id;
    bool decodes;
  } cases[] = {{15, 1, true}, {14, 1, false}, {49'166, 1, true}, {49'167, 1, false}, {15, 0, false}};
  for (auto const& c : cases) {
    up::Bytes p(c.len, 0);
    if (c.len >= 8) std::memcpy(p.data(), &c.id, 8);
    auto s = up::decode_cursor_shape_payload(p);
    EXPECT_EQ(s.has_value(), c.decodes) << c.len;
    if (s) EXPECT_EQ(s->png.size(), c.len - 14);
  }
}

TEST(CursorPosition, ShapeIdIsOptional) {
  up::Bytes five = {0xFF, 0xFF, 0x00, 0x00, 1};
  auto c = up::decode_cursor_payload(five);
  ASSERT_TRUE(c);
  EXPECT_FLOAT_EQ(c->x, 1.0f);
  EXPECT_FLOAT_EQ(c->y, 0.0f);
  EXPECT_TRUE(c->visible);
  EXPECT_EQ(c->shape_id, 0u);
  up::Bytes thirteen = five;
  thirteen.insert(thirteen.end(), {9, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(up::decode_cursor_payload(thirteen)->shape_id, 9u);
  EXPECT_FALSE(up::decode_cursor_payload(up::Bytes{1, 2, 3, 4}));
}

TEST(FrameAck, BareHeaderWithKeyFlag) {
  auto a = up::frame_ack(42, 7, 1000, true);
  auto h = up::UdpPacketHeader::from_bytes(a);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, up::KIND_ACK);
  EXPECT_EQ(h->flags, up::FLAG_KEY_PRESENT);
  EXPECT_EQ(h->frame_seq, 7u);
  EXPECT_EQ(h->timestamp_ms, 1000u);
  EXPECT_EQ(h->chunk_index, 0);
  EXPECT_EQ(h->chunk_count, 1);
  EXPECT_EQ(up::UdpPacketHeader::from_bytes(up::frame_ack(42, 7, 1000, false))->flags, 0);
}
