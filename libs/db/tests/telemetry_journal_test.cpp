// Only a period whose latest push succeeded counts as pushed; log days are
// done when uploaded or known to be empty.

#include "veradazud_db/telemetry/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_db/log_ship/queries.hpp"

namespace {

namespace q = veradazud_db::telemetry::queries;
namespace ls = veradazud_db::log_ship::queries;
using Days = std::vector<std::string>;

TEST(TelemetryJournal, UnpushedDailiesKeepOrderAndRepeats) {
  money_test::TempDb t;
  auto c = t.conn();
  // The journal gets one pushed day, one pushed month and one failed day. The cases below only
  // read it, so they can share these rows.
  ASSERT_TRUE(q::record_push(*c, "daily", "2026-12-01", true, std::nullopt));
  ASSERT_TRUE(q::record_push(*c, "monthly", "2026-11-01", true, std::nullopt));
  ASSERT_TRUE(q::record_push(*c, "daily", "2026-12-02", false, std::string_view("http 503")));
  // `in` holds the days asked about and `out` those that must remain due; `what` names the case in
  // a failure message.
  struct Case {
    char const* what;
    Days in;
    Days out;
  };
  std::vector<Case> const cases = {
      {"empty", {}, {}},
      {"first pushed", {"2026-12-01", "2026-12-03"}, {"2026-12-03"}},
      {"monthly is no daily", {"2026-11-01"}, {"2026-11-01"}},
      {"failed is not pushed", {"2026-12-02"}, {"2026-12-02"}},
      {"order and repeats", {"2026-12-04", "2026-12-01", "2026-11-30", "2026-12-04"},
       {"2026-12-04", "2026-11-30", "2026-12-04"}},
  };
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    // The answer is the input list with the pushed days removed, not a list read from the journal.
    // In the last case only the pushed day goes, and the day given twice stays twice, in its old
    // places.
    auto r = q::list_unpushed_dailies(*c, cs.in);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, cs.out);
  }
}

TEST(TelemetryJournal, AFailureAfterASuccessMakesThePeriodDueAgain) {
  money_test::TempDb t;
  auto c = t.conn();
  // The star opens the result of the query; what is left is an optional, empty while no push has
  // succeeded.
  EXPECT_EQ(*q::get_last_successful_push(*c), std::nullopt);
  ASSERT_TRUE(q::record_push(*c, "daily", "2026-12-01", false, std::string_view("offline")));
  EXPECT_EQ(*q::get_last_successful_push(*c), std::nullopt);
  ASSERT_TRUE(q::record_push(*c, "daily", "2026-12-01", true, std::nullopt));
  EXPECT_EQ(*q::is_period_pushed(*c, "daily", "2026-12-01"), true);
  // COALESCE turns a NULL into a word that can be compared as text. The success must not leave the
  // earlier "offline" standing as the error.
  EXPECT_EQ(**c->query_text("SELECT COALESCE(error, 'NULL') FROM telemetry_push_log"), "NULL");
  // The time comes from the clock, so only a lower bound in Unix seconds can be checked.
  EXPECT_GT(**q::get_last_successful_push(*c), 1700000000);
  ASSERT_TRUE(q::record_push(*c, "daily", "2026-12-01", false, std::string_view("rejected")));
  EXPECT_EQ(*q::is_period_pushed(*c, "daily", "2026-12-01"), false);
  // The later failure takes away the only success, so no last push time remains either. A caller
  // cannot use this value as a memory of older successes.
  EXPECT_EQ(*q::get_last_successful_push(*c), std::nullopt);
  // The period type is part of the key: a daily entry says nothing about a month with the same
  // date.
  EXPECT_EQ(*q::is_period_pushed(*c, "monthly", "2026-12-01"), false);
}

TEST(TelemetryJournal, TheTableRefusesUnknownPeriodsAndFlags) {
  money_test::TempDb t;
  auto c = t.conn();
  // The period type goes to the table as given, and the table's CHECK refuses it. The caller gets
  // that as an error text.
  auto weekly = q::record_push(*c, "weekly", "2026-12-01", true, std::nullopt);
  ASSERT_FALSE(weekly);
  EXPECT_NE(weekly.error().find("CHECK constraint failed"), std::string::npos) << weekly.error();
  EXPECT_FALSE(c->execute("INSERT INTO telemetry_push_log (period_type, metric_date, ok) VALUES ('daily', 'x', 2)"));
  EXPECT_FALSE(c->execute("INSERT INTO log_ship_log (source, log_date, ok) VALUES ('server', 'x', 2)"));
  // Adding both counts shows in one query that neither table kept a refused row.
  EXPECT_EQ(**c->query_int64("SELECT (SELECT COUNT(*) FROM telemetry_push_log) + (SELECT COUNT(*) FROM log_ship_log)"),
            0);
}

TEST(LogShipJournal, DoneSourcesAndPruning) {
  money_test::TempDb t;
  auto c = t.conn();
  // The first value tells whether the shipping succeeded. When the second is false the day is
  // known to be empty, which still counts as done.
  ASSERT_TRUE(ls::record_ship(*c, "server", "2026-12-10", {true, true, 2048, std::nullopt}));
  ASSERT_TRUE(ls::record_ship(*c, "aa:01", "2026-12-10", {true, false, 0, std::nullopt}));  // known empty
  ASSERT_TRUE(ls::record_ship(*c, "aa:02", "2026-12-10", {true, true, 10, std::nullopt}));
  // The latest entry decides: this failure undoes the success just recorded for the same source
  // and day, so "aa:02" is missing from the done sources below.
  ASSERT_TRUE(ls::record_ship(*c, "aa:02", "2026-12-10", {false, true, 0, std::string_view("timeout")}));
  ASSERT_TRUE(ls::record_ship(*c, "server", "2026-12-09", {true, true, 1, std::nullopt}));
  ASSERT_TRUE(ls::record_ship(*c, "server", "2026-11-26", {true, true, 1, std::nullopt}));
  EXPECT_EQ(*ls::sources_done_on(*c, "2026-12-10"), (std::set<std::string>{"aa:01", "server"}));
  EXPECT_TRUE(ls::sources_done_on(*c, "2026-12-11")->empty());
  // The cut-off day itself is kept. Only the November entry is older, so one row goes and the
  // "server" entry of the cut-off day is still found.
  EXPECT_EQ(*ls::prune_older_than(*c, "2026-12-09"), 1);
  EXPECT_EQ(*ls::sources_done_on(*c, "2026-12-09"), (std::set<std::string>{"server"}));
  // A second run with the same cut-off finds nothing, so pruning can be repeated.
  EXPECT_EQ(*ls::prune_older_than(*c, "2026-12-09"), 0);
}

}  // namespace
