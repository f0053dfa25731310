// The envelope of every client link message and the reply record, byte for
// byte (expected bytes written out by hand from the layout).
#include "veradazud_types/types/client_server/envelope.hpp"

#include <gtest/gtest.h>

#include "client_link_test_support.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_server/server_response.hpp"

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace wire = veradazud_types::network::wire;
namespace jc = veradazud_types::json_codec;
using client_link_test::cat;
using client_link_test::enc;
using client_link_test::hex;
using client_link_test::text;
using wire::DecodeError;

namespace {

cs::ClientServerData small_envelope() {
  cs::ClientServerData d;
  d.id = "a";
  d.t = 1700000000;
  d.cmd = cmd::AdminLogin{};
  return d;
}

TEST(Envelope, WorkedExampleIsFourteenBytes) {
  auto const bytes = hex("01 61  FC 00 F1 53 65  00 00 00 00 00 00  05");
  EXPECT_EQ(enc(small_envelope()), bytes);
  auto const back = wire::decode_wire<cs::ClientServerData>(bytes, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, small_envelope());
  EXPECT_EQ(back->consumed, 14u);
}

TEST(Envelope, TheServerIdentityBlockGoesOutInFieldOrder) {
  cs::ClientServerData d;
  d.id = "a";
  d.t = 0;
  d.client_info = cs::server_identity("abcdefghi", "m");
  d.cmd = cmd::Resume{};
  auto const expected = cat({hex("01 61"), hex("00"), hex("06"), text("server"), hex("05"), text("1.0.1"),
                             hex("09"), text("abcdefghi"), hex("06"), text("server"), hex("00"), hex("01 6D"),
                             hex("08")});
  EXPECT_EQ(enc(d), expected);
}

TEST(Envelope, TheTimeTakesOneFiveOrNineBytes) {
  struct Case {
    std::uint64_t t;
    std::size_t size;
  };
  for (auto const& c : std::vector<Case>{{0, 1}, {250, 1}, {1700000000, 5}, {4294967295u, 5}, {4294967296u, 9}}) {
    auto d = small_envelope();
    d.t = c.t;
    EXPECT_EQ(enc(d).size(), 2 + c.size + 6 + 1) << c.t;
  }
}

TEST(Envelope, ACutEnvelopeFailsWithEndOfInputAndExtraBytesAreIgnored) {
  auto const bytes = enc(small_envelope());
  for (std::size_t keep = 0; keep < bytes.size(); ++keep) {
    wire::Bytes const cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    auto const r = wire::decode_wire<cs::ClientServerData>(cut, wire::MESSAGE_LIMIT);
    ASSERT_FALSE(r) << keep;
    EXPECT_EQ(r.error().kind, wire::ErrorKind::EndOfInput) << keep;
  }
  auto longer = bytes;
  longer.insert(longer.end(), {1, 2, 3});
  auto const r = wire::decode_wire<cs::ClientServerData>(longer, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->consumed, bytes.size());
}

TEST(Envelope, TheFirstFailingFieldFailsTheEnvelope) {
  struct Case {
    std::string what;
    std::string bytes;
    DecodeError error;
  };
  std::vector<Case> const cases = {
      {"message code 205", "01 61 00 00 00 00 00 00 00 CD", DecodeError::unknown_variant("Command", 204, 205)},
      {"identity text not UTF-8", "01 61 00 00 00 02 C3 28 00 00 00 05", DecodeError::invalid_text(0, 1)},
      {"time with a 128-bit marker", "01 61 FE", DecodeError::integer_width(64, 128, false)},
      {"payload boolean 2", "01 61 00 00 00 00 00 00 00 CC 02", DecodeError::invalid_bool(2)},
  };
  for (auto const& c : cases) {
    auto const r = wire::decode_wire<cs::ClientServerData>(hex(c.bytes), wire::MESSAGE_LIMIT);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().text();
  }
}

TEST(Envelope, JsonFormKeepsTheKeyOrderAndNestsTheIdentity) {
  auto d = small_envelope();
  d.client_info.mac = "00:11";
  EXPECT_EQ(cs::envelope_json_text(d),
            R"({"id":"a","t":1700000000,"client_info":{"version":"","protocol":"","protocol_password":"",)"
            R"("hostname":"","ip":"","mac":"00:11"},"cmd":"AdminLogin"})");
  auto const v = jc::to_json(d);
  EXPECT_TRUE(v["t"].is_number_unsigned());
  EXPECT_TRUE(v["client_info"].is_object());
}

TEST(Envelope, APingEnvelopeCarriesTheWholeReport) {
  cs::PingInfo info;
  info.cpu_usage = 12.5f;
  cs::ClientServerData d;
  d.id = "";
  d.t = 0;
  d.cmd = cmd::Ping{info};
  // Envelope: empty id, t 0, six empty texts; then code 0 and the report:
  // t, system_idle, five OS texts, four RAM figures, three network texts,
  // width and height, the 22 session fields, no running applications
  // (all zero bytes), then the processor load 12.5 as 00 00 48 41.
  auto const expected = cat({wire::Bytes(8, 0), hex("00"), wire::Bytes(2 + 5 + 4 + 3 + 2 + 22 + 1, 0),
                             hex("00 00 48 41")});
  EXPECT_EQ(enc(d), expected);
  auto const back = wire::decode_wire<cs::ClientServerData>(expected, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, d);
  // A report cut anywhere, its last field included, fails.
  for (std::size_t keep = 9; keep < expected.size(); ++keep) {
    wire::Bytes const cut(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(keep));
    auto const r = wire::decode_wire<cs::ClientServerData>(cut, wire::MESSAGE_LIMIT);
    ASSERT_FALSE(r) << keep;
    EXPECT_EQ(r.error().kind, wire::ErrorKind::EndOfInput);
  }
}

TEST(ServerResponse, RepliesEncodeByteForByte) {
  struct Case {
    std::string what;
    cs::ServerResponse reply;
    wire::Bytes bytes;
  };
  cs::ServerResponse ok_with_data;
  ok_with_data.id = "a";
  ok_with_data.data = wire::Bytes{5};
  cs::ServerResponse ok_without_data;
  ok_without_data.id = "a";
  cs::ServerResponse ok_empty_data;
  ok_empty_data.id = "a";
  ok_empty_data.data = wire::Bytes{};
  std::vector<Case> const cases = {
      {"client not connected", cs::ServerResponse::client_not_connected("a"),
       cat({hex("01 61 01 FB 94 01 12"), text("clientNotConnected"), hex("00")})},
      {"client not connected, empty id", cs::ServerResponse::client_not_connected(""),
       cat({hex("00 01 FB 94 01 12"), text("clientNotConnected"), hex("00")})},
      {"success with one byte", ok_with_data, hex("01 61 00 01 01 05")},
      {"success without data", ok_without_data, hex("01 61 00 00")},
      {"success with empty data", ok_empty_data, hex("01 61 00 01 00")},
      {"code 250", cs::ServerResponse::fail("", 250, ""), hex("00 01 FA 00 00")},
      {"code 251", cs::ServerResponse::fail("", 251, "x"), hex("00 01 FB FB 00 01 78 00")},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(enc(c.reply), c.bytes) << c.what;
    auto const back = wire::decode_wire<cs::ServerResponse>(c.bytes, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->value, c.reply) << c.what;
  }
  EXPECT_EQ(enc(cs::ServerResponse::client_not_connected("a")).size(), 26u);
}

TEST(ServerResponse, BadStatusAndDataTagsAreUnknownVariants) {
  EXPECT_EQ(wire::decode_wire<cs::ServerResponse>(hex("01 61 02"), wire::MESSAGE_LIMIT).error(),
            DecodeError::unknown_variant("ResponseStatus", 1, 2));
  EXPECT_EQ(wire::decode_wire<cs::ServerResponse>(hex("01 61 00 02"), wire::MESSAGE_LIMIT).error(),
            DecodeError::unknown_variant("Option<Vec<u8>>", 1, 2));
}

TEST(ClientStatus, IndexNameAndJsonForms) {
  auto const none = wire::decode_wire<cs::ClientStatus>(hex("0A"), wire::MESSAGE_LIMIT);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->value, cs::ClientStatus::None);
  EXPECT_EQ(wire::decode_wire<cs::ClientStatus>(hex("0B"), wire::MESSAGE_LIMIT).error(),
            DecodeError::unknown_variant("ClientStatus", 10, 11));
  EXPECT_EQ(jc::to_json(cs::ClientStatus::ChangeFrom).dump(), R"("ChangeFrom")");
  for (auto const* text : {R"("ChangeFrom")", R"({"ChangeFrom":null})"}) {
    auto const r = jc::from_json<cs::ClientStatus>(jc::Json::parse(text));
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, cs::ClientStatus::ChangeFrom);
  }
  auto const bad = jc::from_json<cs::ClientStatus>(jc::Json::parse(R"("changefrom")"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("`Offline`, `Online`, `Paused`, `ChangeTo`, `ChangeFrom`"), std::string::npos)
      << bad.error();
}

}  // namespace
