// The live log over the real tables: a station named by host name or display
// name is stored as its MAC, labels and member names come from the stations
// and members, and the seed reads the rows back oldest first.
#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_server/models/live_log.hpp"

namespace {

namespace ll = veradazud_server::models::live_log;
using veradazud_types::types::general::LogLevel;

TEST(LiveLogDatabaseStore, RecordsResolveStationsAndMembersAndTheSeedReadsThemBack) {
  auto db = vz_pricing_test::schema_db();
  ASSERT_TRUE(db->execute("INSERT INTO members (id, username, display_name) VALUES ('m-1', 'ann', 'Ann Lee')"));
  ASSERT_TRUE(db->execute("INSERT INTO cashiers (id, username, password, role_type, fullname) "
                          "VALUES ('c-1', 'desk', 'x', 1, '  Bea  ')"));
  ASSERT_TRUE(veradazud_db::clients::queries::insert_client_row(*db, "PC 7", "AA:BB:CC:DD:EE:07", "192.168.1.7",
                                                                "host-7", "5.3", "win32", "Windows", 1700000000));
  ll::install_store(ll::database_store());

  struct Case {
    std::optional<std::string> pc;
    std::optional<std::string> member;
    std::optional<std::string> stored_pc;
    std::optional<std::string> label;
    std::optional<std::string> member_name;
  } const cases[] = {
      {"host-7", "m-1", "AA:BB:CC:DD:EE:07", "PC 7", "Ann Lee"},            // host name
      {" PC 7 ", std::nullopt, "AA:BB:CC:DD:EE:07", "PC 7", std::nullopt},  // display name, trimmed
      {"aa:bb:cc:dd:ee:07", std::nullopt, "aa:bb:cc:dd:ee:07", "PC 7", std::nullopt},  // label ignores case
      {"nobody", "m-404", "nobody", std::nullopt, std::nullopt},  // unknown station and member: row still written
  };
  for (auto const& c : cases) {
    auto e = ll::record(*db, LogLevel::Warning, "client", "test", c.pc, "10.0.0.1", "hello", c.member, "c-1");
    ASSERT_TRUE(e) << c.pc.value_or("-");
    EXPECT_TRUE(e->persisted);
    EXPECT_EQ(e->pc, c.stored_pc);
    EXPECT_EQ(e->pc_label, c.label);
    EXPECT_EQ(e->member_display_name, c.member_name);
  }
  auto const count = db->query_int64("SELECT COUNT(*) FROM logs WHERE level = 1 AND source = 0");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, std::optional<std::int64_t>{4});

  auto const seed = ll::build_seed_entries(*db);
  ASSERT_EQ(seed.size(), 4u);
  EXPECT_EQ(seed.front().pc, "AA:BB:CC:DD:EE:07");  // oldest first
  EXPECT_EQ(seed.front().member_display_name, "Ann Lee");
  EXPECT_EQ(seed.front().pc_label, "PC 7");
  EXPECT_EQ(seed.back().pc, "nobody");
  EXPECT_EQ(seed.back().level, LogLevel::Warning);
  EXPECT_EQ(seed.back().cashier_id, "c-1");
}

}  // namespace
