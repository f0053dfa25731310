// Open unreconciled card settlements of a station: only rows of that MAC
// that nobody has cleared count.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/integrations/unreconciled.hpp"

namespace {

using namespace vz_test;
namespace iq = veradazud_db::integrations::queries;

TEST(UnreconciledSettlements, OnlyAnUnclearedRowOfTheStationCounts) {
  struct Case {
    char const* name;
    char const* mac;
    std::optional<std::int64_t> cleared_at;
    bool open;
  };
  Case const cases[] = {
      {"uncleared row of the station", "AA", std::nullopt, true},
      {"cleared row of the station", "AA", 1700000000, false},
      {"uncleared row of another station", "BB", std::nullopt, false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    SettlementDb db;
    auto& c = db.c();
    auto none = iq::has_open_unreconciled_settlement(c, "AA");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    must(c.exec("INSERT INTO odeal_unreconciled_settlements (reference, mac, amount_minor, error_code, created_at, "
                "cleared_at) VALUES ('mc-session-1', ?1, 500, 'x', 1700000000, ?2)",
                std::string(k.mac), k.cleared_at));
    auto open = iq::has_open_unreconciled_settlement(c, "AA");
    ASSERT_TRUE(open) << open.error();
    EXPECT_EQ(*open, k.open);
  }
}

}  // namespace
