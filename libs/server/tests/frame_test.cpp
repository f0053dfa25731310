// Envelope encoding, secret comparison and the plain/authenticated frame rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "veradazud_server/network/envelope.hpp"
#include "veradazud_server/network/frame.hpp"

using namespace veradazud_server::network;

namespace {

// Checks the bytes of an envelope, the frame around it and the rules by which a connection accepts
// frames. An envelope is encoded first and then sent either plain or wrapped with marker, version,
// direction, nonce, sequence number and HMAC tag. FrameAuth holds the state of one end: key,
// nonce, whether authentication is on, and the sequence numbers. Tests pair a server end with a
// station end, which must share key and nonce before the server takes a frame. The last test
// compares a command encoded once with the same command encoded inside its envelope.
WireEnvelope env(std::string id, std::uint64_t t = 7, Bytes payload = {1, 2, 3}) {
  return WireEnvelope{std::move(id), t, WireKind::Request, std::move(payload)};
}

}  // namespace

TEST(Envelope, EncodesFieldsInOrderWithVarints) {
  // One zero byte for each of the id length, time, kind and payload length.
  EXPECT_EQ(encode_envelope(WireEnvelope{"", 0, WireKind::Request, {}}), (Bytes{0, 0, 0, 0}));
  // The time 251 no longer fits in one byte: the first 251 marks a two-byte number, and 251, 0 is
  // its value with the low byte first.
  EXPECT_EQ(encode_envelope(WireEnvelope{"", 251, WireKind::Request, {}}), (Bytes{0, 251, 251, 0, 0, 0}));
  auto const id = std::string(36, 'a');
  auto const b = encode_envelope(WireEnvelope{id, 1, WireKind::Notification, {9}});
  // Id length, 36 id bytes, time, kind, payload length and one payload byte make 41.
  ASSERT_EQ(b.size(), 1 + 36 + 1 + 1 + 1 + 1u);
  EXPECT_EQ(b[0], 36);
  // Byte 0 is the id length, 1 to 36 the id and 37 the time, so the kind is at 38.
  EXPECT_EQ(b[38], 2);  // kind
  EXPECT_EQ(envelope_encoded_size(WireEnvelope{id, 1, WireKind::Notification, {9}}), b.size());
}

TEST(Envelope, DecodeRoundTripIgnoresTrailingBytesAndRefusesUnknownKind) {
  // The large time and the 300-byte payload make the round trip use numbers longer than one byte.
  auto e = env("abc", 1700000000, Bytes(300, 0x5A));
  auto b = encode_envelope(e);
  b.push_back(0xEE);
  auto d = decode_envelope(b);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, e);
  auto bad = encode_envelope(WireEnvelope{"", 0, WireKind::Request, {}});
  // With an empty id and time 0 the kind is the third byte; 3 is one past Notification.
  bad[2] = 3;
  auto r = decode_envelope(bad);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("WireKind"), std::string::npos) << r.error();
  // The length promises five id bytes but one follows.
  EXPECT_FALSE(decode_envelope(Bytes{5, 'a'}));  // cut short inside the id
}

TEST(Envelope, SecretEqComparesDigests) {
  EXPECT_TRUE(secret_eq(std::string_view(""), std::string_view("")));
  EXPECT_TRUE(secret_eq(std::string_view("key"), std::string_view("key")));
  EXPECT_FALSE(secret_eq(std::string_view("a"), std::string_view("a ")));
  EXPECT_FALSE(secret_eq(std::string_view("key"), std::string_view("Key")));
}

TEST(Frame, HmacMatchesKnownVectors) {
  // RFC 4231 test cases 1 and 2, one after the other and again in turn: a
  // tag under one key leaves nothing behind for the next.
  struct Case {
    std::string key, data, hex;
  };
  std::vector<Case> const cases = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
  };
  for (int round = 0; round < 2; ++round) {
    for (auto const& c : cases) {
      auto const tag =
          hmac_sha256(c.key, std::span(reinterpret_cast<std::uint8_t const*>(c.data.data()), c.data.size()));
      std::string hex;
      for (auto b : tag) {
        // Two hex digits and the terminating zero.
        char x[3];
        std::snprintf(x, sizeof x, "%02x", b);
        hex += x;
      }
      EXPECT_EQ(hex, c.hex) << c.data << " round " << round;
    }
  }
}

TEST(Frame, AuthenticatedBodyLayoutAndRoundTrip) {
  FrameAuth server = FrameAuth::server("k", true);
  FrameAuth station = FrameAuth::station("k");
  // Only the server is switched on by hand; the station has to switch itself on when it decodes
  // the first frame.
  server.enable();
  auto const e = env("x");
  auto body = encode_frame_body(e, &server);
  // The overhead is 62 bytes: marker 4, version 1, direction 1, nonce 16, sequence 8 and tag 32.
  ASSERT_EQ(body.size(), envelope_encoded_size(e) + AUTH_FRAME_OVERHEAD);
  EXPECT_EQ(std::memcmp(body.data(), "MCF2", 4), 0);
  EXPECT_EQ(body[4], 1);
  EXPECT_EQ(body[5], 2);
  // Direction 2 marks a frame from the server.
  EXPECT_EQ(body[29], 1);  // sequence 1, big-endian
  // The nonce fills bytes 6 to 21 and the sequence number 22 to 29, so byte 29 is its lowest byte.
  auto const n = server.nonce();
  EXPECT_EQ(std::memcmp(body.data() + 6, n.data(), 16), 0);
  // The station adopts the server's nonce from its first frame.
  auto d = decode_frame(body, &station);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, e);
  EXPECT_TRUE(station.enabled());
  EXPECT_EQ(station.nonce(), n);
  // And answers on it; the server accepts sequence 1 then 2.
  for (int i = 0; i < 2; ++i) {
    // Each end numbers what it sends by itself, so the station's replies start at 1 even though it
    // has already received a frame.
    auto reply = encode_frame_body(env("r" + std::to_string(i)), &station);
    auto got = decode_frame(reply, &server);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->id, "r" + std::to_string(i));
  }
  EXPECT_EQ(server.recv_seq(), 2u);
}

TEST(Frame, RefusalsOfReceivedBodies) {
  auto const plain = encode_envelope(env("p"));
  struct Case {
    char const* name;
    std::function<std::string()> run;
    std::string_view want;
  };
  // Puts both ends on the server's nonce and returns the station's next signed frame. Every call
  // uses up one sequence number, which the gap case relies on.
  auto station_frame = [](FrameAuth& station, FrameAuth& server) {
    station.set_nonce(server.nonce());
    station.enable();
    return encode_frame_body(env("s"), &station);
  };
  std::vector<Case> cases{
      {"second plain frame without allow_plain",
       [&] {
         FrameAuth a = FrameAuth::server("k", false);
         EXPECT_TRUE(decode_frame(plain, &a));
         // The second argument of server() was false, so one plain frame is accepted and the next
         // is refused.
         return decode_frame(plain, &a).error();
       },
       ERR_PLAIN_ONLY_ONCE},
      {"plain after authentication",
       [&] {
         FrameAuth a = FrameAuth::server("k", true);
         EXPECT_TRUE(decode_frame(plain, &a));
         EXPECT_TRUE(decode_frame(plain, &a));
         // Once authentication is on, plain frames are refused even where they were allowed
         // before.
         a.enable();
         return decode_frame(plain, &a).error();
       },
       ERR_DOWNGRADE},
      {"authenticated frame without key",
       [&] {
         FrameAuth srv = FrameAuth::server("k", true), st = FrameAuth::station("k");
         return decode_frame(station_frame(st, srv), nullptr).error();
       },
       ERR_KEY_UNAVAILABLE},
      {"61 bytes",
       [&] {
         // One byte less than the smallest authenticated frame. The marker is needed so that the
         // bytes are not taken for a plain envelope.
         FrameAuth a = FrameAuth::server("k", true);
         Bytes b(61, 0);
         std::memcpy(b.data(), "MCF2", 4);
         return decode_frame(b, &a).error();
       },
       ERR_TOO_SHORT},
      {"version 2",
       [&] {
         FrameAuth srv = FrameAuth::server("k", true), st = FrameAuth::station("k");
         auto b = station_frame(st, srv);
         // The byte is changed after signing, yet the answer is the version error and not the
         // signature error.
         b[4] = 2;
         return decode_frame(b, &srv).error();
       },
       ERR_VERSION},
      {"server direction arriving at the server",
       [&] {
         FrameAuth srv = FrameAuth::server("k", true), other = FrameAuth::server("k", true);
         // Key and nonce both agree, so the direction is the one thing wrong with this frame.
         other.set_nonce(srv.nonce());
         other.enable();
         return decode_frame(encode_frame_body(env("s"), &other), &srv).error();
       },
       ERR_DIRECTION},
      {"tag under another key",
       [&] {
         // The nonce is shared through station_frame, so the differing key alone causes the
         // refusal.
         FrameAuth srv = FrameAuth::server("k", true), st = FrameAuth::station("other");
         return decode_frame(station_frame(st, srv), &srv).error();
       },
       ERR_SIGNATURE},
      {"other nonce",
       [&] {
         FrameAuth srv = FrameAuth::server("k", true), st = FrameAuth::station("k");
         // No set_nonce() here: the station signs with a nonce of its own, and the right key does
         // not make up for it.
         st.enable();
         return decode_frame(encode_frame_body(env("s"), &st), &srv).error();
       },
       ERR_NONCE},
      {"replay",
       [&] {
         FrameAuth srv = FrameAuth::server("k", true), st = FrameAuth::station("k");
         auto b = station_frame(st, srv);
         EXPECT_TRUE(decode_frame(b, &srv));
         // The first pass moved the server to sequence 1, so the same bytes no longer carry the
         // next number.
         return decode_frame(b, &srv).error();
       },
       ERR_SEQUENCE},
      {"sequence gap",
       [&] {
         FrameAuth srv = FrameAuth::server("k", true), st = FrameAuth::station("k");
         (void)station_frame(st, srv);  // sequence 1 never sent
         // This frame carries sequence 2 while the server still expects 1. Numbers have to follow
         // without gaps, not merely rise.
         return decode_frame(encode_frame_body(env("s2"), &st), &srv).error();
       },
       ERR_SEQUENCE},
  };
  for (auto const& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
}

TEST(Frame, FirstValidAuthenticatedFrameSwitchesTheConnection) {
  FrameAuth srv = FrameAuth::server("k", false), st = FrameAuth::station("k");
  st.set_nonce(srv.nonce());
  st.enable();
  ASSERT_TRUE(decode_frame(encode_frame_body(env("a"), &st), &srv));
  // Nobody called enable() on the server; accepting the frame did it, and from here its own frames
  // are signed too.
  EXPECT_TRUE(srv.enabled());
  auto const out = encode_frame_body(env("b"), &srv);
  EXPECT_EQ(std::memcmp(out.data(), "MCF2", 4), 0);
  EXPECT_EQ(out[29], 1);
  // A 62-byte valid frame passes the frame checks and fails in the envelope decoder.
  FrameAuth srv2 = FrameAuth::server("k", true), st2 = FrameAuth::station("k");
  st2.set_nonce(srv2.nonce());
  st2.enable();
  // Nothing but overhead: the frame is valid, but its empty content is no envelope.
  auto empty = st2.encode({});
  ASSERT_EQ(empty.size(), 62u);
  auto r = decode_frame(empty, &srv2);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("input"), std::string::npos) << r.error();
  // The sequence number was taken although decoding the envelope failed, so a sender must go on
  // with 2.
  EXPECT_EQ(srv2.recv_seq(), 1u);
}

#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/envelope.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"

// A command encoded once for many stations gives each station exactly the
// bytes of its own envelope: its id, time, identity block and the command.
TEST(Envelope, ACommandEncodedOnceWrapsLikeTheCommandItself) {
  namespace cs = veradazud_types::types::client_server;
  namespace cm = veradazud_types::types::client_menu;
  cm::ClientMenuData menu;
  menu.announcement = "Happy hour";
  cm::MenuCategoryWithApps cat;
  cat.id = "cat-1";
  cat.name = "Games";
  cm::MenuApp app;
  app.id = "app-1";
  // Long enough that its length needs more than one byte in the encoding.
  app.name = std::string(300, 'g');
  cat.apps.push_back(app);
  menu.categories.push_back(cat);
  // One command with nested data and one without any, so both a long and a minimal encoding are
  // wrapped.
  for (cs::Command const& cmd : {cs::Command{cs::command::ClientMenu{menu}}, cs::Command{cs::command::Ack{}}}) {
    auto const bytes = encode_command(cmd);
    auto shared = build_envelope_encoded(bytes, "02:00:00:00:00:09", "pw");
    auto own = build_envelope(cmd, "02:00:00:00:00:09", "pw");
    ASSERT_TRUE(shared && own);
    // Every build makes a fresh id, so the two payloads cannot be compared with each other. The
    // expected bytes are therefore built below from the shared envelope's own id and time.
    EXPECT_NE(shared->id, own->id);
    cs::ClientServerData d;
    d.id = shared->id;
    d.t = shared->t;
    // The password comes first here, whereas the build functions take the MAC first.
    d.client_info = cs::server_identity("pw", "02:00:00:00:00:09");
    d.cmd = cmd;
    auto const expected = veradazud_types::network::wire::encode_wire(d);
    ASSERT_TRUE(expected);
    EXPECT_EQ(shared->payload, *expected);
    EXPECT_EQ(shared->kind, WireKind::Request);
  }
}
