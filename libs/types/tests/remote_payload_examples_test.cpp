// The remote operation payloads against their worked examples: the JSON texts
// the window receives, the lenient end of a folder listing, and the refusal of
// bad input, always of the whole message and before anything is allocated.
#include <gtest/gtest.h>

#include "client_link_test_support.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/client_server/command.hpp"

namespace cs = veradazud_types::types::client_server;
namespace jc = veradazud_types::json_codec;
namespace wire = veradazud_types::network::wire;
using client_link_test::hex;
using wire::DecodeError;
using wire::ErrorKind;

namespace {

template <class T>
std::string compact(T const& v) {
  return jc::to_json<jc::OrderedJson>(v).dump();
}

TEST(RemotePayloadExamples, JsonTexts) {
  struct Example {
    std::string what, got, expected;
  };
  for (auto const& c : std::vector<Example>{
           {"file piece", compact(cs::RemoteFsChunk{"g", "f", {1, 2, 3}, 0, 3, true, ""}),
            R"({"id":"g","path":"f","data":[1,2,3],"offset":0,"total_size":3,"is_last":true,"error":""})"},
           {"chunk request", compact(cs::ClientSyncChunkRequest{"r1", "docs/a.txt", 1048576, 65536}),
            R"({"release_id":"r1","relative_path":"docs/a.txt","offset":1048576,"length":65536})"},
           {"sync report", compact(cs::ClientSyncReportData{"r1", "ok", std::nullopt, 2, 1, 0, 70000}),
            R"({"release_id":"r1","status":"ok","message":null,"added_files":2,"updated_files":1,)"
            R"("deleted_files":0,"bytes_downloaded":70000})"},
           {"list message", cs::command_json_text(cs::command::RemoteFsList{{"a1", "docs"}}),
            R"({"RemoteFsList":{"id":"a1","path":"docs"}})"},
           {"trigger message", cs::command_json_text(cs::command::ClientSyncTrigger{{"r1"}}),
            R"({"ClientSyncTrigger":{"release_id":"r1"}})"},
           {"acknowledgement message",
            cs::command_json_text(cs::command::DiskProtectionAck{
                {cs::DiskProtectionProduct::DeepFreeze, true, cs::DiskProtectionStatus::Applied, ""}}),
            R"({"DiskProtectionAck":{"product":"deep_freeze","active":true,"status":"applied","error":""}})"},
           {"listing with its flags",
            compact(cs::RemoteFsListing{"a", "p", {}, {}, "", {true}, {false}}),
            R"({"id":"a","path":"p","entries":[],"roots":[],"error":"","entry_symlinks":[true],"root_symlinks":[false]})"},
       }) {
    EXPECT_EQ(c.got, c.expected) << c.what;
  }
}

TEST(RemotePayloadExamples, ListingEndsLeniently) {
  struct Tail {
    std::string what;
    wire::Bytes bytes;
    std::vector<bool> entries, roots;
  };
  // id "a", path "", no entries, no roots, no error; then the two flag lists.
  std::string const head = "01 61 00 00 00 00 ";
  for (auto const& c : std::vector<Tail>{
           {"both lists missing", hex(head), {}, {}},
           {"cut inside entry_symlinks", hex(head + "02 01"), {}, {}},
           {"cut after the count of entry_symlinks", hex(head + "01"), {}, {}},
           {"cut before root_symlinks", hex(head + "01 01"), {true}, {}},
           {"cut inside root_symlinks", hex(head + "01 01 02 00"), {true}, {}},
           {"both whole", hex(head + "01 01 01 00"), {true}, {false}},
       }) {
    auto const r = wire::decode_wire<cs::RemoteFsListing>(c.bytes, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(r->value.entry_symlinks, c.entries) << c.what;
    EXPECT_EQ(r->value.root_symlinks, c.roots) << c.what;
  }
  // Any other fault still fails: a flag byte 02 in either list, or a cut
  // before the tail.
  for (auto const& bytes : {hex(head + "01 02"), hex(head + "00 01 02"), hex("01 61 00 00 00")}) {
    EXPECT_FALSE(wire::decode_wire<cs::RemoteFsListing>(bytes, wire::MESSAGE_LIMIT));
  }
  // Written again, a listing always has both lists.
  EXPECT_EQ(wire::encode_wire(cs::RemoteFsListing{"a", "", {}, {}, "", {}, {}}).value(), hex(head + "00 00"));
}

TEST(RemotePayloadExamples, BadInputFailsTheWholeMessage) {
  struct Bad {
    std::string what;
    wire::Bytes bytes;  // the message code, then its payload
    ErrorKind kind;
  };
  // 0x96 RemoteFsStatResult: id, files, total_bytes (64), dir_count (32), truncated, error.
  // 0x46 H264Frame: seq (32), is_keyframe, width (16) ...
  for (auto const& c : std::vector<Bad>{
           {"message code 254", hex("FE 00 00 00 00 00"), ErrorKind::IntegerWidth},
           {"message code 255", hex("FF 00 00 00 00 00"), ErrorKind::IntegerWidth},
           {"message code 205", hex("CD"), ErrorKind::UnknownVariant},
           {"254 before a 64-bit field", hex("96 01 73 00 FE 00 00 00 00 00 00 00 00 00 00 00"), ErrorKind::IntegerWidth},
           {"255 before a 64-bit field", hex("96 01 73 00 FF 00 00 00 00 00 00 00 00 00 00 00"), ErrorKind::IntegerWidth},
           {"253 before a 32-bit field", hex("96 01 73 00 00 FD 00 00 00 00 00 00 00 00 00 00"), ErrorKind::IntegerWidth},
           {"253 before an enumeration index", hex("61 00 00 FD 00 00 00 00 00 00 00 00 00 00 00"), ErrorKind::IntegerWidth},
           {"252 before a 16-bit field", hex("46 00 00 FC 00 00 00 00 00 00 00 00"), ErrorKind::IntegerWidth},
           {"invalid UTF-8 in a text", hex("8E 02 C3 28 00"), ErrorKind::InvalidText},
           {"flag byte 2", hex("96 01 73 00 00 00 02 00"), ErrorKind::InvalidBool},
           {"option byte 2", hex("30 00 00 02 00 00 00 00"), ErrorKind::UnknownVariant},
           {"status index past the enumeration", hex("8B 00 00 03 00"), ErrorKind::UnknownVariant},
           {"product index past the enumeration", hex("8B 02 00 00 00"), ErrorKind::UnknownVariant},
           {"2^40 files claimed", hex("96 01 73 FD 00 00 00 00 00 01 00 00"), ErrorKind::LimitExceeded},
           {"2^24 paths claimed", hex("95 01 73 FC 00 00 00 01"), ErrorKind::LimitExceeded},
           {"a text longer than the limit", hex("8E FC 01 00 00 08"), ErrorKind::LimitExceeded},
           {"a message cut inside a field", hex("96 01 73 00 FB 00"), ErrorKind::EndOfInput},
       }) {
    auto const r = wire::decode_wire<cs::Command>(c.bytes, wire::MESSAGE_LIMIT);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().text();
  }
  // The same envelope with a sound payload decodes, so each failure above is
  // the byte it names.
  auto const fine = wire::decode_wire<cs::Command>(hex("96 01 73 00 00 00 00 00"), wire::MESSAGE_LIMIT);
  ASSERT_TRUE(fine) << fine.error().text();
  EXPECT_EQ(fine->value, cs::Command(cs::command::RemoteFsStatResult{{"s", {}, 0, 0, false, ""}}));
}

}  // namespace
