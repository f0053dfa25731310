// The sealed channel of a virtual print job, with the tests playing the
// station: handshake refusals, the transcript, agreement of the job keys,
// and what opens and what does not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/network/ed25519.hpp"
#include "veradazud_types/network/print_channel.hpp"

namespace pc = veradazud_types::network::print_channel;
namespace dc = veradazud_types::network::datagram_crypto;
namespace ed = veradazud_types::network::ed25519;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Station {
  pc::Key32 secret{};
  pc::Key32 public_key{};
  Station() {
    EXPECT_TRUE(dc::random_bytes(secret));
    public_key = *dc::x25519_public(secret);
  }
};

ed::SigningKey identity() {
  ed::Seed seed{};
  seed.fill(7);
  return *ed::SigningKey::from_seed(seed);
}

// Both sides of one handshake: the server's accepted key and the station's.
struct Pair {
  pc::Accepted server;
  pc::JobKey station;
};

Pair handshake(std::string const& mac, std::string const& job, std::uint64_t total) {
  Station s;
  auto const id = identity();
  auto accepted = pc::server_accept(id, mac, job, total, s.public_key);
  EXPECT_TRUE(accepted && *accepted);
  auto key = pc::station_finish(s.secret, id.public_key(), mac, job, total, (*accepted)->server_public,
                                (*accepted)->signature);
  EXPECT_TRUE(key);
  return Pair{**accepted, *key};
}

}  // namespace

TEST(PrintChannel, StationKeysThatAreRefused) {
  auto const id = identity();
  std::vector<Bytes> const refused = {Bytes(31, 9), Bytes(33, 9), Bytes(32, 0)};
  for (auto const& key : refused) {
    auto r = pc::server_accept(id, "aa:bb", "job-1", 10, key);
    ASSERT_TRUE(r) << key.size();
    EXPECT_FALSE(*r) << key.size();
  }
}

TEST(PrintChannel, TranscriptLayout) {
  pc::Key32 st{}, sv{};
  st.fill(1);
  sv.fill(2);
  auto const b = pc::Transcript{"AA:Bb", "Job", 0x0102, st, sv}.bytes();
  Bytes want = {0, 0, 0, 26};
  want.insert(want.end(), pc::TRANSCRIPT_LABEL.begin(), pc::TRANSCRIPT_LABEL.end());
  for (std::uint8_t c : std::string("\0\0\0\x05" "aa:bb", 9)) want.push_back(c);
  for (std::uint8_t c : std::string("\0\0\0\x03" "Job", 7)) want.push_back(c);
  for (std::uint8_t c : {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 32}) want.push_back(c);
  want.insert(want.end(), st.begin(), st.end());
  for (std::uint8_t c : {0, 0, 0, 32}) want.push_back(c);
  want.insert(want.end(), sv.begin(), sv.end());
  EXPECT_EQ(b, want);
  // The MAC's case does not matter; the job id's does.
  EXPECT_EQ(b, (pc::Transcript{"aa:bb", "Job", 0x0102, st, sv}.bytes()));
  EXPECT_NE(b, (pc::Transcript{"aa:bb", "job", 0x0102, st, sv}.bytes()));
}

TEST(PrintChannel, BothSidesAgreeAndEachHandshakeIsFresh) {
  auto const a = handshake("AA:BB:CC:00:11:22", "job-1", 3);
  Bytes const plain = {'a', 'b', 'c'};
  auto sealed = a.station.seal(0, 1, plain);
  ASSERT_TRUE(sealed);
  auto opened = a.server.key.open(0, 1, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  // A station that writes its MAC in other case still agrees.
  Station s;
  auto const id = identity();
  auto accepted = pc::server_accept(id, "AA:BB:CC:00:11:22", "job-1", 3, s.public_key);
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_TRUE(pc::station_finish(s.secret, id.public_key(), "aa:bb:cc:00:11:22", "job-1", 3,
                                 (*accepted)->server_public, (*accepted)->signature));
  // A tampered server key fails the station's signature check.
  auto forged = (*accepted)->server_public;
  forged[0] ^= 1;
  EXPECT_FALSE(pc::station_finish(s.secret, id.public_key(), "aa:bb:cc:00:11:22", "job-1", 3, forged,
                                  (*accepted)->signature));
  // A second handshake of the same job has another key: its chunks do not open under the first.
  auto const b = handshake("AA:BB:CC:00:11:22", "job-1", 3);
  EXPECT_NE(a.server.server_public, b.server.server_public);
  EXPECT_FALSE(b.server.key.open(0, 1, *sealed));
}

TEST(PrintChannel, ChunksOpenOnlyWithTheirOwnPlaceAndFlag) {
  auto const p = handshake("aa:bb", "job-2", 1000);
  Bytes const plain(100, 5);
  auto sealed = *p.station.seal(200, 0, plain);
  EXPECT_TRUE(p.server.key.open(200, 0, sealed));
  struct Case {
    std::uint64_t offset;
    std::uint8_t last;
  };
  for (auto c : {Case{200, 1}, Case{201, 0}, Case{0, 0}}) EXPECT_FALSE(p.server.key.open(c.offset, c.last, sealed));
  auto flipped = sealed;
  flipped[10] ^= 0x40;
  EXPECT_FALSE(p.server.key.open(200, 0, flipped));
  // An empty chunk is its 16-byte tag; 15 bytes never open.
  auto empty = *p.station.seal(0, 0, {});
  ASSERT_EQ(empty.size(), 16u);
  auto opened = p.server.key.open(0, 0, empty);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  empty.pop_back();
  EXPECT_FALSE(p.server.key.open(0, 0, empty));
  // Chunk associated data: label, job id, offset, total, flag.
  auto const aad = p.server.key.aad(0x10, 1);
  ASSERT_EQ(aad.size(), 26u + 5 + 8 + 8 + 1);
  EXPECT_EQ(aad.back(), 1);
  EXPECT_EQ(aad[26 + 5 + 7], 0x10);
  EXPECT_EQ(aad[26 + 5 + 8 + 6], 0x03);  // 1000 = 0x03E8
  EXPECT_EQ(aad[26 + 5 + 8 + 7], 0xE8);
}

TEST(PrintChannel, JobDescription) {
  auto const p = handshake("aa:bb", "job-3", 10);
  auto sealed = *p.station.seal_meta({"Report.pdf", "s-9"});
  auto opened = p.server.key.open_meta(sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (pc::JobDescription{"Report.pdf", "s-9"}));
  // Meta and chunk nonces never meet: a description does not open as a chunk.
  EXPECT_FALSE(p.server.key.open(0, 0, sealed));

  struct Case {
    pc::JobDescription d;
    Bytes extra;
    bool ok;
  };
  std::vector<Case> const cases = {
      {{"", ""}, {}, true},
      {{std::string(4096, 't'), "s"}, {}, true},
      {{std::string(4097, 't'), "s"}, {}, false},
      {{"bad \xC3", "s"}, {}, false},
      {{"over\xC0\xAF", "s"}, {}, false},
      {{"a", "b"}, {0}, false},
  };
  for (auto const& c : cases) {
    // Sealed as a station would, with any bytes appended to the plaintext.
    auto plain = pc::encode_description(c.d);
    plain.insert(plain.end(), c.extra.begin(), c.extra.end());
    auto sealed_case = *p.station.seal_meta_bytes(plain);
    auto r = p.server.key.open_meta(sealed_case);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << c.d.title.size();
  }
  EXPECT_FALSE(p.server.key.open_meta(Bytes(15, 0)));
}
