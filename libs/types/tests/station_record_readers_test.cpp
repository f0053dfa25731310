// The JSON readers of the station records: what the server reads back from
// its own stored columns and files, and from the window's arguments. One
// table per record family; every refusal names the key or the length.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/client_logs/records.hpp"
#include "veradazud_types/types/client_server/client_sync.hpp"
#include "veradazud_types/types/client_server/disk_protection.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"
#include "veradazud_types/types/client_tasks/tasks.hpp"

namespace ty = veradazud_types::types;
namespace cs = ty::client_server;
namespace ct = ty::client_tasks;
namespace cl = ty::client_logs;
namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;

namespace {

// A case: the text, and either the part of the error it must raise or ""
// when it must read. An array with more values than the record has fields is
// refused where its first extra value stands ("trailing characters").
struct Case {
  // The text is put through the reader as it stands, so it may also be cut short or carry
  // something after the JSON value.
  std::string json;
  std::string error;  // "" = reads
};

// Runs one table against the reader for T. The optional check is called only for texts that were
// read, so it must hold for each accepted row, not just one. An ASSERT here leaves this function
// alone: the remaining rows are skipped, but the calling test carries on with its next statement.
template <class T>
void run(std::vector<Case> const& cases, std::function<void(std::string const&, T const&)> check_value = {}) {
  for (auto const& c : cases) {
    auto const r = jt::from_text<T>(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      // Tables without a value check pass no function, and calling an empty std::function would
      // throw.
      if (check_value) check_value(c.json, *r);
    } else {
      ASSERT_FALSE(r) << c.json;
      // Only a part of the error has to match, which leaves room for details around it, such as a
      // position in the text.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.json << ": " << r.error();
    }
  }
}

// Ends with a comma, so further members can be put between this piece and the tail.
std::string const APP_HEAD = R"("app_name":"a","app_exec":"b","app_title":"c","pid":7,"is_windowed":true,)";
std::string const APP_TAIL =
    R"("run_time":1,"used_time":2,"start_time":-3,"is_active":true,"is_unknown":false,"user_owned":true,)"
    R"("session_run_time":4,"session_used_time":5)";

// Builds one object from head, middle, live and tail. The middle must be empty or consist of
// members that each end with a comma. Passing an empty text for live leaves that key out, and
// another text replaces it.
std::string app_object(std::string const& middle, std::string const& live = R"("live":true,)") {
  return "{" + APP_HEAD + middle + live + APP_TAIL + "}";
}

TEST(StationRecordReaders, RunningApplicationState) {
  // The same record as an array, one value for each of its 15 fields. The null in sixth place is
  // the icon, which has to be present here although an object may leave it out.
  std::string const fifteen = R"(["a","b","c",7,true,null,1,2,-3,true,true,false,true,4,5])";
  // An icon may be missing, null or a string, but a missing live is an error. Unknown keys are
  // skipped with their nested values, while a repeated known key is refused. The number cases sit
  // just outside their types: 4294967296 for u32, -1 for u64 and 9223372036854775808, which is 2
  // to the power 63, for i64.
  run<cs::RunningAppState>(
      {
          {app_object(""), ""},
          {app_object(R"("icon":null,)"), ""},
          {app_object(R"("icon":"i",)"), ""},
          {app_object(R"("extra":{"deep":[1,2]},)"), ""},
          {fifteen, ""},
          {app_object("", ""), "missing field `live`"},
          {app_object(R"("pid":8,)"), "duplicate field `pid`"},
          {app_object(R"("icon":1,)"), "invalid type: integer `1`"},
          {"{" + APP_HEAD + R"("live":1,)" + APP_TAIL + "}", "expected a boolean"},
          {R"(["a","b","c",7,true,null,1,2,-3,true,true,false,true,4])", "invalid length 14"},
          {R"(["a","b","c",7,true,null,1,2,-3,true,true,false,true,4,5,6])", "trailing characters"},
          {R"(["a","b","c",4294967296,true,null,1,2,-3,true,true,false,true,4,5])", "expected u32"},
          {R"(["a","b","c",7,true,null,-1,2,-3,true,true,false,true,4,5])", "expected u64"},
          {R"(["a","b","c",7,true,null,1,2,9223372036854775808,true,true,false,true,4,5])", "expected i64"},
          {R"(["a","b","c",7,true,null,1.5,2,-3,true,true,false,true,4,5])", "floating point"},
      },
      [](std::string const& json, cs::RunningAppState const& a) {
        // Only the row with "icon":"i" may yield an icon. A missing key, a null and the null in
        // the array must all give an empty optional.
        EXPECT_EQ(a.icon.has_value(), json.find(R"("icon":"i")") != std::string::npos) << json;
        EXPECT_EQ(a.start_time, -3) << json;
        EXPECT_TRUE(a.live) << json;
        EXPECT_EQ(a.session_used_time, 5u) << json;
      });
  // The stored column holds a list; the whole list fails with one bad entry,
  // and nothing but white space may follow it.
  run<std::vector<cs::RunningAppState>>({
      {"[]", ""},
      {" [" + fifteen + "," + app_object("") + "] \n", ""},
      {"[" + fifteen + "," + app_object("", "") + "]", "missing field `live`"},
      {"[" + fifteen + "] x", "trailing characters"},
      {"", "EOF while parsing"},
  });
  // Written back, an entry without icon keeps the key with null.
  cs::RunningAppState a;
  auto const text = jc::to_json<jc::OrderedJson>(a).dump();
  EXPECT_NE(text.find(R"("icon":null)"), std::string::npos) << text;
  // The writer must produce each key that the reader requires, or a record stored by this code
  // could not be loaded again.
  EXPECT_EQ(*jt::from_text<cs::RunningAppState>(text), a);
}

TEST(StationRecordReaders, SystemDescription) {
  // Keys may come in any order, but each of the five is required: an empty distro is accepted, a
  // missing one is not. Nulls are not taken as empty texts.
  run<cs::OsInfo>({
      {R"({"os":"Windows","os_user":"u","os_version":"11","platform":"windows","distro":""})", ""},
      {R"({"distro":"d","platform":"p","os_version":"v","os_user":"u","os":"o","build":7})", ""},
      {R"(["o","u","v","p","d"])", ""},
      {R"({"os":"o","os_user":"u","os_version":"v","platform":"p"})", "missing field `distro`"},
      {R"(["o","u","v","p"])", "invalid length 4"},
      {R"(["o","u","v","p","d","e"])", "trailing characters"},
      {R"({"os":"o","os":"o","os_user":"u","os_version":"v","platform":"p","distro":"d"})", "duplicate field `os`"},
      {R"({"os":null,"os_user":"u","os_version":"v","platform":"p","distro":"d"})", "expected a string"},
      {"null", "invalid type: null"},
  });
  // 18446744073709551615 is the largest 64-bit unsigned number. One more no longer fits an integer
  // and is taken as floating point, so the error speaks of that instead of the range. 4e0 is
  // refused in the same way, since the exponent alone makes it floating point. The last row has a
  // complete record followed by a second value, which is an error too.
  run<cs::RamInfo>(
      {
          {R"({"used":1,"available":2,"free":3,"total":18446744073709551615})", ""},
          {R"({"used":1,"available":2,"free":3,"total":4,"swap":{"total":9}})", ""},
          {R"([1,2,3,4])", ""},
          {R"({"used":1,"available":2,"free":-1,"total":4})", "expected u64"},
          {R"({"used":1,"available":2,"free":3,"total":1.5})", "floating point"},
          {R"({"used":1,"available":2,"free":3,"total":4e0})", "floating point"},
          {R"({"used":1,"available":2,"free":3,"total":18446744073709551616})", "floating point"},
          {R"({"used":1,"available":2,"free":3})", "missing field `total`"},
          {R"([1,2,3])", "invalid length 3"},
          {R"([1,2,3,4,5])", "trailing characters"},
          {"null", "invalid type: null"},
          {R"({"used":1,"available":2,"free":3,"total":4} {})", "trailing characters"},
      },
      [](std::string const& json, cs::RamInfo const& r) { EXPECT_EQ(r.used, 1u) << json; });
}

// Six of the seven fields, ending with a comma. The bundle file name is left to each case, so that
// its absence can be tested.
std::string const OFFER = R"("version":"5.3.6","asset_id":"a","signature":"s","sha256":"h","file_size":70000,)"
                          R"("artifact_kind":"update",)";

TEST(StationRecordReaders, ClientUpdateOffer) {
  // The row with the missing field cuts the final comma off OFFER. With the comma left in, the
  // text would be broken JSON and would not reach the check for missing fields.
  run<cs::ClientUpdateOffer>(
      {
          {"{" + OFFER + R"("bundle_filename":"update.AppImage"})", ""},
          {"{" + OFFER + R"("bundle_filename":"update.AppImage","channel":"beta"})", ""},
          {R"(["5.3.6","a","s","h",70000,"update","update.AppImage"])", ""},
          {"{" + OFFER.substr(0, OFFER.size() - 1) + "}", "missing field `bundle_filename`"},
          {R"(["5.3.6","a","s","h",70000,"update"])", "invalid length 6"},
          {R"(["5.3.6","a","s","h",70000,"update","update.AppImage","x"])", "trailing characters"},
          {"{" + OFFER + R"("bundle_filename":"b","version":"6"})", "duplicate field `version`"},
          {R"(["5.3.6","a","s","h",-1,"update","b"])", "expected u64"},
          {R"(["5.3.6","a","s",1,70000,"update","b"])", "expected a string"},
      },
      [](std::string const& json, cs::ClientUpdateOffer const& o) {
        // These checks run for each accepted row, so a new row that should be read must use the
        // same file name and size.
        EXPECT_EQ(o.bundle_filename, "update.AppImage") << json;
        EXPECT_EQ(o.file_size, 70000u) << json;
      });
  // The window hands the offers back as a parsed value: the same rules.
  auto const value = jc::Json::parse("{" + OFFER + R"("bundle_filename":"b","x":1})");
  auto const offer = jc::from_json<cs::ClientUpdateOffer>(value);
  ASSERT_TRUE(offer) << offer.error();
  // The unknown "x" was dropped on reading, so the trip through a JSON value compares only the
  // offer's own fields.
  EXPECT_EQ(jc::from_json<cs::ClientUpdateOffer>(jc::to_json(*offer)).value(), *offer);
  // Works on a copy, so removing the key leaves the first value as it was. This check compares the
  // whole error text, unlike the tables.
  auto without = value;
  without.erase("bundle_filename");
  EXPECT_EQ(jc::from_json<cs::ClientUpdateOffer>(without).error(), "missing field `bundle_filename`");
}

// The kind depends on the last extension only, without regard to case. "setup.exe.zip" is an
// update because it ends in .zip, and "update-setup.exe" is an installer in spite of its
// beginning. "exe" without a dot is not an extension, and an empty or unlisted name falls back to
// "update".
TEST(StationRecordReaders, ArtifactKindOfAnOffer) {
  struct Kind {
    std::string file, kind;
  };
  for (auto const& c : std::vector<Kind>{{"SETUP.EXE", "installer"},
                                         {"x.msi", "installer"},
                                         {"a.Dmg", "installer"},
                                         {"pkg.deb", "installer"},
                                         {"update-setup.exe", "installer"},
                                         {"update.AppImage", "update"},
                                         {"update.app.tar.gz", "update"},
                                         {"exe", "update"},
                                         {"setup.exe.zip", "update"},
                                         {"", "update"}}) {
    EXPECT_EQ(cs::artifact_kind(c.file), c.kind) << c.file;
  }
}

TEST(StationRecordReaders, DiskProtectionProduct) {
  // The product is read as its exact snake-case name or as an object with that single key and a
  // null value. Two keys are refused even when both names are known, because the choice would be
  // unclear.
  run<cs::DiskProtectionProduct>(
      {
          {R"("deep_freeze")", ""},
          {R"({"shadow_defender":null})", ""},
          {R"("Deep_Freeze")", "unknown variant `Deep_Freeze`, expected `deep_freeze` or `shadow_defender`"},
          {R"("DeepFreeze")", "unknown variant `DeepFreeze`, expected `deep_freeze` or `shadow_defender`"},
          {R"({"shadow_defender":1})", "expected unit"},
          {R"({"shadow_defender":null,"deep_freeze":null})", "expected map with a single key"},
          {"1", "invalid type: integer `1`"},
          {"null", "invalid type: null"},
      },
      [](std::string const& json, cs::DiskProtectionProduct p) {
        // The expected product is derived from the input: among the accepted rows only the object
        // form contains "shadow".
        EXPECT_EQ(p, json.find("shadow") != std::string::npos ? cs::DiskProtectionProduct::ShadowDefender
                                                               : cs::DiskProtectionProduct::DeepFreeze)
            << json;
      });
}

// The action data is inserted as raw JSON, so a case can pass an object, an array or a malformed
// record. The tail follows sort_order and must therefore start with a comma; an empty tail leaves
// out timeout_secs.
std::string task_object(std::string const& action_data, std::string const& tail = R"(,"timeout_secs":30)") {
  return R"({"id":"t1","name":"n","trigger":"manual","action":"open_url","action_data":)" + action_data +
         R"(,"enabled":true,"sort_order":-1)" + tail + "}";
}

TEST(StationRecordReaders, ClientTasks) {
  // Starts with one null and adds twenty more, one for each of the 21 members of the action data
  // in array form.
  std::string const twenty_one_nulls = "[" + [] {
    std::string s = "null";
    for (int i = 1; i < 21; ++i) s += ",null";
    return s;
  }() + "]";
  // Members of the action data may be missing from an object but not from an array: "{}" is read,
  // while "[null,null]" fails with length 2. The row with too many values removes the closing
  // bracket and appends a 22nd null. Repeated keys are refused inside the nested object as well as
  // in the task. The action may also be written as an object with one null member.
  run<ct::ClientTask>(
      {
          {task_object("{}"), ""},
          {task_object(R"({"url":"http://x","colour":"red"})"), ""},
          {task_object(twenty_one_nulls), ""},
          {task_object("{}", R"(,"timeout_secs":30,"note":1)"), ""},
          {R"(["t1","n","manual",{"open_url":null},{},true,-1,30])", ""},
          {task_object("{}", ""), "missing field `timeout_secs`"},
          {task_object("{}", R"(,"timeout_secs":-1)"), "expected u32"},
          {task_object("{}", R"(,"timeout_secs":30,"name":"m")"), "duplicate field `name`"},
          {task_object(R"({"url":"a","url":"b"})"), "duplicate field `url`"},
          {task_object(R"({"delay_secs":4294967296})"), "expected u32"},
          {task_object("[null,null]"), "invalid length 2"},
          {task_object(twenty_one_nulls.substr(0, twenty_one_nulls.size() - 1) + ",null]"), "trailing characters"},
          {R"(["t1","n","manual","open_url",{},true,-1])", "invalid length 7"},
          {R"({"id":"t1","name":"n","trigger":"Manual","action":"open_url","action_data":{},"enabled":true,)"
           R"("sort_order":0,"timeout_secs":1})",
           "unknown variant `Manual`, expected one of `session_start`"},
          {R"({"id":"t1","name":"n","trigger":"manual","action":"open_url","action_data":{},"enabled":1,)"
           R"("sort_order":0,"timeout_secs":1})",
           "expected a boolean"},
      },
      [](std::string const& json, ct::ClientTask const& t) {
        // The accepted rows share the same trigger, action and timeout, so these values must come
        // out alike from the object and the array form.
        EXPECT_EQ(t.trigger, ct::ClientTaskTrigger::Manual) << json;
        EXPECT_EQ(t.action, ct::ClientTaskActionKind::OpenUrl) << json;
        EXPECT_EQ(t.timeout_secs, 30u) << json;
      });
  // "{}" reads as nothing set and is written back with all 21 members, each null.
  auto const empty = jt::from_text<ct::ClientTaskActionData>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, ct::ClientTaskActionData{});
  // The ordered JSON type keeps keys in the order they were written, so the first and last key
  // checked below are the ends of the written order. A plain JSON value would sort them by name.
  auto const written = jc::to_json<jc::OrderedJson>(*empty);
  ASSERT_EQ(written.size(), 21u);
  for (auto const& [k, v] : written.items()) EXPECT_TRUE(v.is_null()) << k;
  EXPECT_EQ(written.begin().key(), "script_asset_id");
  EXPECT_EQ((--written.end()).key(), "idle_mouse_threshold_px");
  // An unknown member is dropped when the record is written again.
  auto const url = jt::from_text<ct::ClientTaskActionData>(R"({"url":"u","colour":"red"})");
  ASSERT_TRUE(url);
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(*url).dump().find("colour"), std::string::npos);
}

TEST(StationRecordReaders, ContentSyncManifestFile) {
  // The values follow the field order of the record; the two empty texts at the end are the signed
  // manifest and the signature.
  cs::ClientSyncManifestData empty{"r1", "/srv/x", false, true, "atomic_swap", 1048576, {}, "", ""};
  auto const written = cs::write_manifest_file(empty);
  ASSERT_TRUE(written) << written.error();
  // The file layout is fixed byte for byte: two spaces for each level, an empty list on one line,
  // empty signature fields written out, and no line break after the closing brace.
  EXPECT_EQ(*written,
            "{\n"
            "  \"release_id\": \"r1\",\n"
            "  \"target_path\": \"/srv/x\",\n"
            "  \"target_is_dir\": false,\n"
            "  \"delete_extraneous\": true,\n"
            "  \"apply_mode\": \"atomic_swap\",\n"
            "  \"chunk_size\": 1048576,\n"
            "  \"entries\": [],\n"
            "  \"signed_manifest\": \"\",\n"
            "  \"signature\": \"\"\n"
            "}");
  EXPECT_EQ(cs::read_manifest_file(*written).value(), empty);

  // The entries bring in quotes, a tab, a control character, a non-ASCII name and the largest
  // 64-bit size, each of which has to survive writing and reading. In the literal the dot ends the
  // \x01 escape, because a hex escape takes in all the hex digits that follow it.
  cs::ClientSyncManifestData folder{"sync-1-ab", "C:\\x", true, true, "atomic_swap", 1048576,
                                    {{"docs", "directory", 0, ""},
                                     {"docs/a \"b\"\t\x01.txt", "file", 18446744073709551615ull, std::string(64, 'f')},
                                     {"\xC3\xBC.txt", "file", 3, "x"}},
                                    "m", "s"};
  auto const two = cs::write_manifest_file(folder);
  ASSERT_TRUE(two) << two.error();
  // A filled list puts each entry on its own lines, indented by four spaces with the keys at six.
  EXPECT_NE(two->find("  \"entries\": [\n    {\n      \"relative_path\": \"docs\",\n      \"kind\": \"directory\",\n"
                      "      \"size\": 0,\n      \"checksum\": \"\"\n    },\n    {\n"),
            std::string::npos)
      << *two;
  // The same layout as the general pretty writer gives the record's JSON value.
  EXPECT_EQ(*two, veradazud_types::json_text::write_pretty(jc::to_json<jc::OrderedJson>(folder)).value());
  EXPECT_EQ(cs::read_manifest_file(*two).value(), folder);
  // 0xC3 opens a two-byte UTF-8 character, and without its second byte the text is not valid
  // UTF-8. The writer must then report failure instead of giving back a file text.
  folder.entries[2].checksum = "\xC3";
  EXPECT_FALSE(cs::write_manifest_file(folder));

  // Leaves out chunk_size and ends with a comma, so each case sets its own value. The entries
  // piece below has no comma, because it can be the last member.
  std::string const head = R"("release_id":"r1","target_path":"/srv/x","target_is_dir":false,)"
                           R"("delete_extraneous":true,"apply_mode":"atomic_swap",)";
  std::string const entries = R"("entries":[{"relative_path":"a","kind":"file","size":3,"checksum":"c"}])";
  struct ManifestCase {
    std::string json, error;  // error "" = reads
    // Tells whether both signature texts should be empty after reading. It defaults to true, so
    // only the signed rows need to set it.
    bool signed_empty = true;
  };
  // The signed manifest and signature may be absent in both forms: arrays of 7 and of 9 values are
  // read, while 6 and 10 are refused. When the key is present its value must be a text, so a null
  // signature is an error. White space around the record is allowed, other text after it is not.
  // The limits of chunk_size are those of u32, and 1048576.0 fails as floating point.
  for (auto const& c : std::vector<ManifestCase>{
           {"{" + head + R"("chunk_size":1048576,)" + entries + "}", ""},
           {"{" + head + R"("chunk_size":1048576,"note":{"x":[1]},)" + entries + "}", ""},
           {"{" + head + R"("chunk_size":1048576,)" + entries + R"(,"signed_manifest":"m","signature":"s"})", "", false},
           {R"(["r1","/srv/x",false,true,"atomic_swap",1048576,[["a","file",3,"c"]]])", ""},
           {R"(["r1","/srv/x",false,true,"atomic_swap",1048576,[],"m","s"])", "", false},
           {" \n{" + head + R"("chunk_size":4294967295,)" + entries + "}\n ", ""},
           {"{" + head + entries + "}", "missing field `chunk_size`"},
           {"{" + head + R"("chunk_size":1048576,)" + entries + R"(,"signature":null})", "invalid type: null"},
           {"{" + head + R"("chunk_size":4294967296,)" + entries + "}", "expected u32"},
           {"{" + head + R"("chunk_size":1048576.0,)" + entries + "}", "floating point"},
           {"{" + head + R"("chunk_size":1,"chunk_size":2,)" + entries + "}", "duplicate field `chunk_size`"},
           {"{" + head + R"("chunk_size":1,"entries":[{"relative_path":"a","kind":"file","size":3}]})",
            "missing field `checksum`"},
           {"{" + head + R"("chunk_size":1,"entries":[["a","file",3]]})", "invalid length 3"},
           {"{" + head + R"("chunk_size":1,"entries":[["a","file",3,"c","d"]]})", "trailing characters"},
           {"{" + head + R"("chunk_size":1,"entries":[{"relative_path":"a","kind":"file","size":-1,"checksum":""}]})",
            "expected u64"},
           {R"(["r1","/srv/x",false,true,"atomic_swap",1048576])", "invalid length 6"},
           {R"(["r1","/srv/x",false,true,"atomic_swap",1048576,[],"m","s","x"])", "trailing characters"},
           {"{" + head + R"("chunk_size":1,)" + entries + "} x", "trailing characters"},
           {"{" + head + R"("chunk_size":1,)" + entries, "EOF while parsing"},
       }) {
    auto const r = cs::read_manifest_file(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      // The left side is true only when both texts are empty, so this tells signed records from
      // unsigned ones but would not notice if just one of the two were lost.
      EXPECT_EQ(r->signed_manifest.empty() && r->signature.empty(), c.signed_empty) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.json << ": " << r.error();
    }
  }
}

TEST(StationRecordReaders, DiagnosticLogRecords) {
  // The size may be missing or null, but the date is required. The check needs an empty size in
  // each accepted row, so a row with a real size would need a table of its own.
  run<cl::DiagnosticLogDay>(
      {
          {R"({"date":"2024-05-01"})", ""},
          {R"({"date":"2024-05-01","size":null})", ""},
          {R"(["2024-05-01",null])", ""},
          {R"({"size":5})", "missing field `date`"},
          {R"({"date":5})", "expected a string"},
          {R"({"date":"d","date":"e"})", "duplicate field `date`"},
      },
      [](std::string const& json, cl::DiagnosticLogDay const& d) { EXPECT_FALSE(d.size) << json; });
  // Unlike the size of a day, the truncated flag has no default and its absence is an error.
  run<cl::DiagnosticLogText>({
      {R"({"date":"d","text":"t","original_size":5,"truncated":false})", ""},
      {R"({"date":"d","text":"t","original_size":5})", "missing field `truncated`"},
  });
  // The source name is matched by exact case, as with the other enum values in these tests.
  run<cl::DiagnosticLogSource>({
      {R"("gateway")", ""},
      {R"("Gateway")", "unknown variant `Gateway`"},
  });
}

}  // namespace
