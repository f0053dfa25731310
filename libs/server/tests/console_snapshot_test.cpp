// Console snapshot files read at a money scale: what is accepted, rescaled
// and written back, what is refused and left untouched, and the folder pass.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_env.hpp"
#include "veradazud_server/models/console_device/snapshot.hpp"

namespace {

namespace cd = veradazud_server::models::console_device;
namespace fs = std::filesystem;

// Feeds snapshot files to the three functions that read one at a money scale, bring a whole folder
// to a scale, and write one atomically. The tests derive their input from one valid line by
// replacing text in it, write it under a temporary home, call the function and compare both the
// result and the bytes left on disk. A scale is the number of decimal digits in an amount, so
// going from 2 to 3 multiplies each money value by 10. The expected texts are searched for as
// written, so they depend on the compact form of the JSON.
constexpr char LINE_AT_2[] =
    R"({"cost":150,"device_id":4,"device_name":"","equipment":[{"billed_from_seconds":0,"charged_minor":20,"count":2,)"
    R"("included":1,"item_id":"pad","kind":"controller","max":4,"mode":"Hourly","name":"Pad","price_minor":10}],)"
    R"("fraction_digits":2,"mac_address":"","member":null,"member_id":null,"member_username":null,"prepaid":false,)"
    R"("pricing_type":"Default","remaining_seconds":0,"sessions":[{"check_point":100,"start_time":100}],)"
    R"("status":"Online","time_limited":false,"total_seconds":0,"used_seconds":0})";

// Replaces the first match only. If the text is not found the line comes back unchanged, so an
// edit to LINE_AT_2 can quietly turn a special case into the plain one.
std::string with(std::string line, std::string const& from, std::string const& to) {
  auto const at = line.find(from);
  if (at != std::string::npos) line.replace(at, from.size(), to);
  return line;
}

class ConsoleSnapshotTest : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.root() / "consoles"; }
  // The default name goes with device_id 4 in LINE_AT_2. The folder test stores the same line
  // under other numbers, so there the name and the id differ.
  fs::path file(std::string const& name = "4.jsonl") const { return dir() / name; }
  vz_test::TempHome home_;
};

TEST_F(ConsoleSnapshotTest, ReadingAtAScale) {
  // One row of the table: a file's content, the three arguments of the call and the expected
  // outcome. An error decides which fields count: with one set, cost, rewritten and expect_in_file
  // are not looked at.
  struct Case {
    char const* what;
    std::string content;
    std::uint8_t target;
    bool change;
    std::uint8_t source;
    char const* error;             // nullptr: read
    std::int64_t cost;             // when read
    bool rewritten;                // when read
    std::string expect_in_file;    // when rewritten
  };
  std::string const at2(LINE_AT_2);
  // Without the key the file does not state its scale. The read then succeeds at scale 2 and
  // writes the key into the file.
  std::string const no_scale = with(at2, "\"fraction_digits\":2,", "");
  // A differing scale is refused unless change is true. From 2 to 3, cost 150 becomes 1500 and
  // price_minor 10 becomes 100; from 3 to 2, 1505 would become 150.5 and is refused. The large
  // cost is 2^64 - 1, which does not fit a signed 64-bit integer, and is refused with or without
  // rescaling. The equipment cases cut from the key up to and including its closing bracket: a
  // number there is refused, while null is accepted and stays null.
  std::vector<Case> const cases{
      {"same scale", at2 + "\n", 2, false, 2, nullptr, 150, false, ""},
      {"crlf and later lines", at2 + "\r\nrubbish\n", 2, false, 2, nullptr, 150, false, ""},
      {"no scale key", no_scale + "\n", 2, false, 2, nullptr, 150, true, "\"fraction_digits\":2"},
      {"other scale without a change", at2 + "\n", 3, false, 3, "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"2 to 3 during a change", at2 + "\n", 3, true, 2, nullptr, 1500, true, "\"price_minor\":100"},
      {"3 to 2 would round", with(with(at2, "\"cost\":150", "\"cost\":1505"), "\"fraction_digits\":2", "\"fraction_digits\":3"),
       2, true, 3, "fractionDigitsChangeWouldRound", 0, false, ""},
      {"scale 9", with(at2, "\"fraction_digits\":2", "\"fraction_digits\":9"), 2, false, 2,
       "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"negative scale", with(at2, "\"fraction_digits\":2", "\"fraction_digits\":-1"), 2, false, 2,
       "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"fractional scale", with(at2, "\"fraction_digits\":2", "\"fraction_digits\":2.5"), 2, false, 2,
       "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"empty", "", 2, false, 2, "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"blank lines", "  \n\n", 2, false, 2, "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"not json", "{cost:\n", 2, false, 2, "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"equipment 5", with(at2, at2.substr(at2.find("\"equipment\":["), at2.find("],\"fraction") + 1 - at2.find("\"equipment\":[")), "\"equipment\":5"),
       2, false, 2, "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"equipment 5 rescaled", with(at2, at2.substr(at2.find("\"equipment\":["), at2.find("],\"fraction") + 1 - at2.find("\"equipment\":[")), "\"equipment\":5"),
       3, true, 2, "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"equipment null rescaled", with(at2, at2.substr(at2.find("\"equipment\":["), at2.find("],\"fraction") + 1 - at2.find("\"equipment\":[")), "\"equipment\":null"),
       3, true, 2, nullptr, 1500, true, "\"equipment\":null"},
      {"fractional cost", with(at2, "\"cost\":150", "\"cost\":1.5"), 3, true, 2,
       "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"cost beyond 64 bits", with(at2, "\"cost\":150", "\"cost\":18446744073709551615"), 3, true, 2,
       "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"cost beyond 64 bits unscaled", with(at2, "\"cost\":150", "\"cost\":18446744073709551615"), 2, false, 2,
       "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
      {"target scale 9", at2 + "\n", 9, false, 2, "fractionDigitsConsoleSnapshotInvalid", 0, false, ""},
  };
  for (auto const& c : cases) {
    // Each case overwrites the same file, so nothing carries over from the one before.
    vz_test::write_file(file(), c.content);
    auto r = cd::load_console_session_snapshot_at_scale(file(), c.target, c.change, c.source);
    auto const after = vz_test::read_file(file());
    if (c.error) {
      // An ASSERT ends the whole test, so the cases after a failing one are not run; the EXPECT
      // checks let the loop go on.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      EXPECT_EQ(after, c.content) << c.what << ": a refused file stays as it was";
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    // Two layers: r tells whether the read succeeded, *r whether there was a snapshot at all.
    ASSERT_TRUE(*r) << c.what;
    EXPECT_EQ((*r)->cost, c.cost) << c.what;
    EXPECT_EQ((*r)->device_id, 4u) << c.what;
    if (!c.rewritten) {
      // Byte for byte, so a CRLF ending and later lines also survive a read that has nothing to
      // change.
      EXPECT_EQ(after, c.content) << c.what;
    } else {
      EXPECT_NE(after, c.content) << c.what;
      // Holds for content without a final newline too, as in the equipment null case.
      EXPECT_EQ(after.back(), '\n');
      EXPECT_NE(after.find("\"fraction_digits\":" + std::to_string(c.target)), std::string::npos) << after;
      EXPECT_NE(after.find(c.expect_in_file), std::string::npos) << c.what << ": " << after;
      EXPECT_NE(after.find("\"cost\":" + std::to_string(c.cost)), std::string::npos) << after;
    }
  }
}

TEST_F(ConsoleSnapshotTest, UnknownKeysSurviveARewrite) {
  // The unknown key takes the place of the scale key, and the missing scale is what forces the
  // rewrite at an unchanged scale of 2.
  vz_test::write_file(file(), with(LINE_AT_2, "\"fraction_digits\":2,", "\"zz_extra\":[1,2],") + "\n");
  ASSERT_TRUE(cd::load_console_session_snapshot_at_scale(file(), 2, false, 2));
  auto const after = vz_test::read_file(file());
  EXPECT_NE(after.find("\"zz_extra\":[1,2]"), std::string::npos) << after;
  // The new key lands in alphabetical order, before mac_address. This also fails if the key is
  // missing, since npos is not less than any position.
  EXPECT_LT(after.find("\"fraction_digits\""), after.find("\"mac_address\""));
}

TEST_F(ConsoleSnapshotTest, AMissingFileIsNoSnapshot) {
  auto r = cd::load_console_session_snapshot_at_scale(file(), 2, false, 2);
  // An absent file is a success with no value, unlike an empty file, which is refused as invalid.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST_F(ConsoleSnapshotTest, NormalisingAFolder) {
  auto missing = cd::normalize_console_session_snapshots_in_directory(dir(), 3, true, 2);
  ASSERT_TRUE(missing);
  // A folder that does not exist counts as zero files and is no error.
  EXPECT_EQ(*missing, 0u);
  vz_test::write_file(file("1.jsonl"), std::string(LINE_AT_2) + "\n");
  vz_test::write_file(file("2.json"), std::string(LINE_AT_2) + "\n");
  vz_test::write_file(file("3.jsonl"), std::string(LINE_AT_2) + "\n");
  auto n = cd::normalize_console_session_snapshots_in_directory(dir(), 3, true, 2);
  ASSERT_TRUE(n) << n.error();
  // Only the two .jsonl files count; 2.json is passed over.
  EXPECT_EQ(*n, 2u);
  EXPECT_NE(vz_test::read_file(file("1.jsonl")).find("\"cost\":1500"), std::string::npos);
  EXPECT_NE(vz_test::read_file(file("3.jsonl")).find("\"cost\":1500"), std::string::npos);
  // The comma after 150 matters: without it the search would also match a rescaled 1500.
  EXPECT_NE(vz_test::read_file(file("2.json")).find("\"cost\":150,"), std::string::npos);
  // A second pass at the new scale finds nothing to change.
  auto again = cd::normalize_console_session_snapshots_in_directory(dir(), 3, false, 3);
  ASSERT_TRUE(again);
  // A refused file ends the pass; files before it are already rewritten.
  vz_test::write_file(file("5.jsonl"), "not json\n");
  // From 3 to 4 the cost of 1500 becomes 15000. Nothing is rolled back when 5.jsonl is refused, so
  // a failed pass can leave files of both scales in the folder.
  auto bad = cd::normalize_console_session_snapshots_in_directory(dir(), 4, true, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "fractionDigitsConsoleSnapshotInvalid");
  EXPECT_NE(vz_test::read_file(file("1.jsonl")).find("\"cost\":15000"), std::string::npos);
  EXPECT_EQ(vz_test::read_file(file("5.jsonl")), "not json\n");
}

TEST_F(ConsoleSnapshotTest, AtomicWriteLeavesNoTemporaryFile) {
  ASSERT_TRUE(cd::persist_snapshot_atomically(file(), "a\n"));
  // The second write goes over an existing file and has to replace its content, not append to it.
  ASSERT_TRUE(cd::persist_snapshot_atomically(file(), "b\n"));
  EXPECT_EQ(vz_test::read_file(file()), "b\n");
  std::size_t entries = 0;
  // A temporary file left beside the target by either write would make the count exceed 1.
  for (auto const& e : fs::directory_iterator(dir())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
  // A bare file name has an empty parent path, so there is no folder to write into and the call is
  // refused.
  auto r = cd::persist_snapshot_atomically("4.jsonl", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid session file path (no parent)");
}

}  // namespace
