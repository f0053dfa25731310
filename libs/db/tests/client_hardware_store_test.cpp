/*
 * Checks the store of hardware records kept per MAC: which source may overwrite which, how texts
 * are cleaned, and how records join the station list. record() builds an input and write() sends
 * it through the upsert and hands back the row as stored afterwards, so the tests compare what was
 * kept rather than what was sent. The central rule is that an agent report leaves a manual record
 * untouched, while manual and migration writes replace whatever is there. Hardware rows live
 * independently of station rows, and the last test shows this in both directions.
 */
#include "veradazud_db/clients/hardware.hpp"
#include "veradazud_db/clients/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace hw = veradazud_db::clients::hardware;
namespace q = veradazud_db::clients::queries;
using money_test::TempDb;
using veradazud_types::types::general::ClientHardware;

namespace {

// The source "ignored" and the time 7 are decoys: the upsert takes the source from its own
// argument and sets the time itself, so neither may turn up in a stored row.
ClientHardware record(std::string mac, std::string cpu, std::string note = "") {
  ClientHardware h;
  h.mac = std::move(mac);
  h.cpu = std::move(cpu);
  h.gpu = "RTX 4060";
  h.os_bit = 64;
  h.note = std::move(note);
  h.source = "ignored";
  h.updated_at = 7;
  return h;
}

// Gives the row that stands after the call, which for a refused agent write is the older manual
// one. A failure or a missing row gives an empty record, so the caller's field checks fail instead
// of reading an absent value.
ClientHardware write(veradazud_db::Connection& c, ClientHardware const& h, std::string_view source) {
  auto r = hw::upsert_client_hardware(c, h, source);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r || !*r) return {};
  return **r;
}

}  // namespace

TEST(ClientHardwareStore, BlankMacIsRefusedAndMacIsTrimmed) {
  TempDb t;
  auto c = t.conn();
  auto blank = hw::upsert_client_hardware(*c, record("   ", "i5"), hw::SOURCE_MANUAL);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), hw::MAC_ADDRESS_REQUIRED);
  auto const stored = write(*c, record(" AA:BB ", "i5"), hw::SOURCE_MANUAL);
  EXPECT_EQ(stored.mac, "AA:BB");
  EXPECT_EQ(stored.cpu, "i5");
  EXPECT_EQ(stored.gpu, "RTX 4060");
  EXPECT_EQ(stored.os_bit, 64);
  EXPECT_EQ(stored.source, "manual");
  // Far above the 7 in the input, which shows that the time was set by the store.
  EXPECT_GT(stored.updated_at, 1'000'000'000);
  EXPECT_TRUE(hw::get_client_hardware(*c, "AA:BB")->has_value());
  // Reads compare the MAC exactly.
  EXPECT_FALSE(hw::get_client_hardware(*c, " AA:BB ")->has_value());
}

// A refused agent write is not an error: the call succeeds and answers the manual record
// unchanged.
TEST(ClientHardwareStore, AgentReportNeverReplacesManualRecord) {
  struct Case {
    char const* name;
    char const* first_source;  // nullptr: no row before the agent write
    char const* expect_cpu;
    char const* expect_source;
  };
  Case const cases[] = {
      {"new MAC", nullptr, "agent cpu", "agent"},
      {"over agent", "agent", "agent cpu", "agent"},
      {"over migration", "migration", "agent cpu", "agent"},
      {"over manual", "manual", "first cpu", "manual"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    TempDb t;
    auto c = t.conn();
    // Only the first record carries a note. The agent's has none, so a note that is still there
    // proves that no field was overwritten.
    if (k.first_source != nullptr) write(*c, record("M1", "first cpu", "note"), k.first_source);
    // Make a refused write visible in updated_at.
    ASSERT_TRUE(c->execute("UPDATE client_hardware SET updated_at = 5"));
    auto const after = write(*c, record("M1", "agent cpu"), hw::SOURCE_AGENT);
    EXPECT_EQ(after.cpu, k.expect_cpu);
    EXPECT_EQ(after.source, k.expect_source);
    // Wrapped in a string to compare the text; comparing the two pointers would not be reliable.
    if (std::string(k.expect_source) == "manual") {
      EXPECT_EQ(after.updated_at, 5);
      EXPECT_EQ(after.note, "note");
    } else {
      EXPECT_GT(after.updated_at, 5);
    }
  }
}

// The writes build on each other: typed data replaces the agent's, the next agent report bounces
// off and answers "typed", and a migration then replaces even the manual record.
TEST(ClientHardwareStore, ManualAndMigrationWritesReplaceAnyRow) {
  TempDb t;
  auto c = t.conn();
  write(*c, record("M1", "agent"), hw::SOURCE_AGENT);
  EXPECT_EQ(write(*c, record("M1", "typed"), hw::SOURCE_MANUAL).source, "manual");
  EXPECT_EQ(write(*c, record("M1", "ignored"), hw::SOURCE_AGENT).cpu, "typed");
  auto const migrated = write(*c, record("M1", "imported"), hw::SOURCE_MIGRATION);
  EXPECT_EQ(migrated.cpu, "imported");
  EXPECT_EQ(migrated.source, "migration");
}

// The limits are 255 characters for the hardware texts and 2000 for the note. They count
// characters, not bytes, so a multi-byte character is never cut in half.
TEST(ClientHardwareStore, TextsAreTrimmedAndClampedByCharacters) {
  TempDb t;
  auto c = t.conn();
  std::string const long_cpu(300, 'x');
  std::string const exact = std::string(255, 'y');
  std::string multi;
  for (int i = 0; i < 300; ++i) multi += "\xC3\xA9";  // é, two bytes
  auto h = record("M1", long_cpu, std::string(2500, 'n'));
  // 259 characters with the blanks, 255 without. Trimming has to come before clamping, or the two
  // leading blanks would cost two characters of the text.
  h.gpu = "  " + exact + "  ";
  h.mainboard = multi;
  auto const s = write(*c, h, hw::SOURCE_MANUAL);
  EXPECT_EQ(s.cpu, std::string(255, 'x'));
  EXPECT_EQ(s.gpu, exact);
  EXPECT_EQ(s.note.size(), 2000u);
  // 300 characters of two bytes each are cut to 255, which makes 510 bytes.
  EXPECT_EQ(s.mainboard.size(), 510u);
  EXPECT_EQ(s.mainboard.substr(0, 4), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(hw::clamp("", 3), "");
  // Clamping first would keep "  a" and lose the "b".
  EXPECT_EQ(hw::clamp("  ab  ", 3), "ab");
  EXPECT_EQ(hw::clamp("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");
}

TEST(ClientHardwareStore, DeleteAndInventory) {
  TempDb t;
  auto c = t.conn();
  EXPECT_FALSE(hw::get_client_hardware(*c, "none")->has_value());
  EXPECT_FALSE(*hw::delete_client_hardware(*c, "none"));
  for (auto const& [mac, name] : std::vector<std::pair<std::string, std::string>>{
           {"M1", "beta"}, {"M2", "Alpha"}, {"M3", "gamma"}}) {
    auto r = q::insert_client_row(*c, name, mac, "10.0.0.1", "h", "", "", "", 100);
    ASSERT_TRUE(r) << r.error();
  }
  write(*c, record("M1", "i7"), hw::SOURCE_MANUAL);
  // No station has this MAC. The inventory starts from the stations, so the row must not add a
  // fourth entry.
  write(*c, record("ORPHAN", "i3"), hw::SOURCE_MANUAL);
  auto inv = hw::get_client_inventory(*c);
  ASSERT_TRUE(inv) << inv.error();
  // Stations without a hardware row are listed too, with the hardware left empty, and the entries
  // are ordered by display name rather than by insertion.
  ASSERT_EQ(inv->size(), 3u);
  EXPECT_EQ((*inv)[0].display_name, "Alpha");
  EXPECT_FALSE((*inv)[0].hardware);
  EXPECT_EQ((*inv)[1].display_name, "beta");
  ASSERT_TRUE((*inv)[1].hardware);
  EXPECT_EQ((*inv)[1].hardware->cpu, "i7");
  EXPECT_FALSE((*inv)[2].hardware);
  // Deleting the station keeps its hardware row.
  ASSERT_TRUE(*q::delete_client(*c, "M1"));
  EXPECT_TRUE(hw::get_client_hardware(*c, "M1")->has_value());
  // The row outlived its station, so it has to be deleted separately.
  EXPECT_TRUE(*hw::delete_client_hardware(*c, "M1"));
  EXPECT_FALSE(hw::get_client_hardware(*c, "M1")->has_value());
}
