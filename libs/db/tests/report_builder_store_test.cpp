// The report builder over fixture sessions in a real database file (Berlin
// time zone, business day from six), the saved reports, and the action
// lists of the system log.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/logs/queries.hpp"
#include "veradazud_db/logs/search.hpp"
#include "veradazud_db/report_builder/queries.hpp"
#include "veradazud_db/report_builder/saved_reports.hpp"

namespace {

using namespace vz_test;
namespace rq = veradazud_db::report_builder::queries;
namespace sr = veradazud_db::saved_reports::queries;
namespace rb = veradazud_types::types::report_builder;


// A local clock time on Saturday, 2 March 2024 as a UTC timestamp. The result depends on the zone
// in force, so it must be called while the fixture's zone guard is alive.
std::int64_t mar2(unsigned h, unsigned m = 0) {
  using namespace std::chrono;
  return *veradazud_db::local_date_to_utc_timestamp(year{2024} / March / day{2}, h, m, 0);
}

// One fixture session. The optional fields become NULL in the table, which is how guests, unknown
// cashiers and missing amounts arise.
struct SessionRow {
  char const* type;
  bool open;
  std::int64_t start;
  std::optional<std::int64_t> amount;
  std::int64_t minutes;
  std::optional<std::int64_t> console_id;
  std::optional<std::string> cashier;
  std::optional<std::string> member;
};

// Shared ground for the report tests: six sessions and a query whose date range is already set.
// Tests fill in measures, dimensions and filters, and call run_report with the hour at which the
// business day starts.
class ReportBuilder : public ::testing::Test {
 protected:
  // Declared first, so the zone is set before the database is opened and put back after it is
  // closed.
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  rb::ReportQuery q;

  void SetUp() override {
    auto& c = db.c();
    must(c.exec("PRAGMA foreign_keys = OFF"));
    // Inserted in this order into a fresh table, so their ids are 1 to 6 as the remarks say. The
    // tests pick sessions by these ids in plain(), so new rows belong at the end.
    std::vector<SessionRow> const rows{
        {"pc", false, mar2(5, 30), 100, 30, std::nullopt, std::nullopt, std::nullopt},  // 1: business day 1 March
        {"pc", false, mar2(10), 300, 60, std::nullopt, "ana", "m1"},                    // 2
        {"console", false, mar2(12), 500, 90, 5, "ana", std::nullopt},                  // 3
        {"pc", true, mar2(11), 999, 99, std::nullopt, "ana", "m1"},                     // 4: open
        {"console", false, mar2(20), std::nullopt, 10, -3, "bob", "m2"},                // 5: at `to`, no amount
        {"pc", false, mar2(20) + 1, 777, 7, std::nullopt, "bob", std::nullopt},         // 6: after `to`
    };
    for (auto const& r : rows)
      must(c.exec("INSERT INTO sessions (session_type, is_open, start_time, end_time, amount, duration_minutes, "
                  "console_id, cashier_id, member_id) VALUES (?1, ?2, ?3, ?3 + 60, ?4, ?5, ?6, ?7, ?8)",
                  r.type, r.open ? 1 : 0, r.start, r.amount, r.minutes, r.console_id, r.cashier, r.member));
    // From midnight of 1 March to 20:00 on 2 March, both ends included. Session 5 starts exactly
    // at the upper end and counts; session 6 starts one second later and does not.
    q.date_range = {mar2(0) - 86400, mar2(20)};
  }

  // Works out an expected value straight from the table for sessions picked by id, independently
  // of the report builder's own conditions.
  double plain(std::string const& aggregate, std::string const& ids) {
    return real_of(db.c(), "SELECT " + aggregate + " FROM sessions WHERE id IN (" + ids + ")");
  }
};

TEST_F(ReportBuilder, WithoutDimensionsOneRowEqualToTheTotals) {
  auto& c = db.c();
  // A dimension alone is refused, because a report without a measure has nothing to show.
  q.group_by = {rb::ReportDimension::Day};
  auto const none = rq::run_report(c, q, 6);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Report query needs at least one measure");

  q.group_by.clear();
  q.measures = {rb::ReportMeasure::SessionCount, rb::ReportMeasure::RevenueTotal, rb::ReportMeasure::RevenueAvg,
                rb::ReportMeasure::DurationTotalMin, rb::ReportMeasure::DurationAvgMin,
                rb::ReportMeasure::UniqueMembers};
  auto const r = rq::run_report(c, q, 6);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_TRUE(r->rows[0].dims.empty());
  // Closed sessions 1, 2, 3 and 5 (at `to`); 4 is open, 6 after `to`.
  std::vector<double> const want{4, plain("SUM(amount)", "1,2,3,5"), plain("AVG(amount)", "1,2,3,5"),
                                 plain("SUM(duration_minutes)", "1,2,3,5"), 47.5, 2};
  EXPECT_EQ(want[2], 300.0);  // the session without an amount is not averaged
  EXPECT_EQ(r->rows[0].values, want);
  // Without dimensions there is one group, so its row and the totals must agree.
  EXPECT_EQ(r->totals, want);
  EXPECT_EQ(r->chart_hint, rb::ChartHint::Kpi);
  EXPECT_EQ(r->row_count, 1u);
  EXPECT_FALSE(r->truncated);
  ASSERT_EQ(r->columns.size(), 6u);
  EXPECT_EQ(r->columns[1], (rb::ReportColumn{"revenue_total", "reportBuilder.measure.revenueTotal",
                                             rb::ReportColumnRole::Measure, rb::ReportColumnKind::Money}));

  // Nothing matches: zeros, still one row.
  q.date_range = {0, 10};
  auto const empty = rq::run_report(c, q, 6);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->rows.at(0).values, (std::vector<double>{0, 0, 0, 0, 0, 0}));
  // A range that ends before it starts matches nothing; one that ends at the
  // largest time takes every closed session from its start on.
  q.date_range = {mar2(20), mar2(0)};
  EXPECT_EQ(rq::run_report(c, q, 6)->totals.at(0), 0.0);
  // The largest 64-bit value also serves as an open end and must not overflow inside the query.
  q.date_range = {mar2(0) - 86400, std::numeric_limits<std::int64_t>::max()};
  EXPECT_EQ(rq::run_report(c, q, 6)->totals.at(0), 5.0);  // session 6 after the old `to` as well
}

TEST_F(ReportBuilder, DimensionsFollowTheBusinessDayAndTheClockHour) {
  auto& c = db.c();
  q.measures = {rb::ReportMeasure::SessionCount, rb::ReportMeasure::RevenueTotal};
  struct Case {
    std::vector<rb::ReportDimension> dims;
    std::uint8_t day_start;
    rb::ChartHint hint;
    std::vector<rb::ReportRow> rows;
  };
  using D = rb::ReportDimension;
  // Session 1 starts at 05:30, so with a day start of six it belongs to Friday, 1 March (weekday
  // 5), and the rest to Saturday (6). With a start at midnight all four fall on 2 March; with 23
  // all fall on 1 March. The hour ignores the day start and stays at 05. A missing cashier becomes
  // an empty text, a missing console 0, and a missing amount adds 0 to revenue.
  for (auto const& k : std::vector<Case>{
           {{D::Day}, 6, rb::ChartHint::Line, {{{"2024-03-01"}, {1, 100}}, {{"2024-03-02"}, {3, 800}}}},
           {{D::Day}, 0, rb::ChartHint::Line, {{{"2024-03-02"}, {4, 900}}}},
           {{D::Day}, 30, rb::ChartHint::Line, {{{"2024-03-01"}, {4, 900}}}},  // as 23
           {{D::Weekday}, 6, rb::ChartHint::Line, {{{"5"}, {1, 100}}, {{"6"}, {3, 800}}}},
           {{D::Hour}, 6, rb::ChartHint::Line,
            {{{"05"}, {1, 100}}, {{"10"}, {1, 300}}, {{"12"}, {1, 500}}, {{"20"}, {1, 0}}}},
           {{D::Cashier}, 6, rb::ChartHint::Bar, {{{""}, {1, 100}}, {{"ana"}, {2, 800}}, {{"bob"}, {1, 0}}}},
           {{D::Console}, 6, rb::ChartHint::Bar, {{{"-3"}, {1, 0}}, {{"0"}, {2, 400}}, {{"5"}, {1, 500}}}},
           {{D::MemberKind, D::SessionType}, 6, rb::ChartHint::Table,
            {{{"guest", "console"}, {1, 500}}, {{"guest", "pc"}, {1, 100}}, {{"member", "console"}, {1, 0}},
             {{"member", "pc"}, {1, 300}}}},
       }) {
    q.group_by = k.dims;
    auto const r = rq::run_report(c, q, k.day_start);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows, k.rows) << rq::dimension_spec(k.dims[0], k.day_start).sql;
    EXPECT_EQ(r->chart_hint, k.hint);
    // However the sessions are grouped, the totals cover the same four of them.
    EXPECT_EQ(r->totals, (std::vector<double>{4, plain("SUM(amount)", "1,2,3,5")}));
    // Dimension columns come first, followed by the two measures.
    EXPECT_EQ(r->columns.size(), k.dims.size() + 2);
    EXPECT_EQ(r->columns[0].role, rb::ReportColumnRole::Dimension);
  }
}

TEST_F(ReportBuilder, FiltersAreBoundAndNumericValuesMustBeWholeNumbers) {
  auto& c = db.c();
  q.measures = {rb::ReportMeasure::SessionCount};
  using F = rb::ReportFilterField;
  using Op = rb::ReportFilterOp;
  struct Case {
    rb::ReportFilter filter;
    double count;
  };
  // Values arrive as text. Console and amount are read as whole numbers with an optional sign, so
  // "+5" finds console 5. The amounts are 100, 300 and 500: at least 300 matches two, and so does
  // at most 300, while the session without an amount matches neither. Quotes and SQL text in a
  // cashier filter are compared as a plain name and find nobody.
  for (auto const& k : std::vector<Case>{
           {{F::Console, Op::Eq, "+5"}, 1},
           {{F::Console, Op::Eq, "-3"}, 1},
           {{F::MinAmount, Op::Gte, "300"}, 2},
           {{F::MinAmount, Op::Lte, "300"}, 2},  // the operator is honoured, whatever the field's name
           {{F::IsPrepaid, Op::Eq, "0"}, 4},
           {{F::SessionType, Op::Eq, "console"}, 2},
           {{F::Member, Op::Eq, "m1"}, 1},
           {{F::Cashier, Op::Eq, "ana' OR '1'='1"}, 0},
           {{F::Cashier, Op::Eq, "x'); DROP TABLE sessions; --"}, 0},
       }) {
    // Assigning replaces the previous case's filter, so filters do not pile up.
    q.filters = {k.filter};
    auto const r = rq::run_report(c, q, 6);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->totals, std::vector<double>{k.count}) << k.filter.value;
  }
  // The table still exists with all six sessions after the case that spells out a DROP.
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM sessions"), 6);

  // Decimals, spaces on either side, empty text, a lone sign, hexadecimal and a number one above
  // the largest 64-bit value are errors, not silently 0 or cut short. The message quotes the value
  // as it was given.
  for (char const* bad : {"5.0", " 5", "", "+", "-", "5 ", "9223372036854775808", "0x5"}) {
    q.filters = {{F::Console, Op::Eq, bad}};
    auto const r = rq::run_report(c, q, 6);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("Invalid filter value for numeric field: '") + bad + "'");
  }
  // The smallest 64-bit value is still a valid number.
  q.filters = {{F::MinAmount, Op::Gte, "-9223372036854775808"}};
  EXPECT_TRUE(rq::run_report(c, q, 6));
}

TEST_F(ReportBuilder, RowCapAndTruncationKeepTheTotalsWhole) {
  auto& c = db.c();
  // 5002 more sessions, one cashier each, a second apart from 1 April on.
  std::int64_t const base = mar2(0) + 40 * 86400;
  must(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5002) "
              "INSERT INTO sessions (session_type, is_open, start_time, amount, cashier_id) "
              "SELECT 'pc', 0, ?1 + i, 10, printf('c%05d', i) FROM n",
              base));
  q.measures = {rb::ReportMeasure::RevenueTotal};
  q.group_by = {rb::ReportDimension::Cashier};
  struct Case {
    std::optional<std::uint32_t> limit;
    std::int64_t from, to;
    std::uint32_t rows;
    bool truncated;
    double total;
  };
  // Without a limit 1000 rows come back, and a larger wish is held at 5000. Exactly 5000 groups at
  // a limit of 5000 are not truncated, while 5002 are. A limit of 0 returns no rows but still
  // reports truncation if there were groups to show. Each session brings 10, so the full range
  // totals 50020 whatever the limit.
  for (auto const& k : std::vector<Case>{
           {std::nullopt, base, base + 5002, 1000, true, 50020},
           {10000, base, base + 5002, 5000, true, 50020},
           {5000, base + 1, base + 5000, 5000, false, 50000},
           {0, base, base + 5002, 0, true, 50020},
           {0, 0, 1, 0, false, 0},
           {3, base + 1, base + 3, 3, false, 30},
           {2, base + 1, base + 3, 2, true, 30},  // the cut group still counts in the totals
       }) {
    q.row_limit = k.limit;
    q.date_range = {k.from, k.to};
    auto const r = rq::run_report(c, q, 6);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows.size(), k.rows);
    EXPECT_EQ(r->row_count, k.rows);
    EXPECT_EQ(r->truncated, k.truncated);
    EXPECT_EQ(r->totals, std::vector<double>{k.total});
    // The same sum taken without grouping or limit, so the expected total does not rest on the
    // table above alone.
    auto const plain = real_of(c, "SELECT COALESCE(SUM(amount), 0) FROM sessions WHERE is_open = 0 AND start_time "
                                  "BETWEEN " + std::to_string(k.from) + " AND " + std::to_string(k.to));
    EXPECT_EQ(r->totals[0], plain);
    // The cashier names are padded with zeros, so their text order is also their numeric order.
    if (k.rows >= 2) EXPECT_LT(r->rows[0].dims[0], r->rows[1].dims[0]);  // ordered by the first column
  }
}

TEST(SavedReports, PositionsCorruptRowsAndMissingIds) {
  SettlementDb db;
  auto& c = db.c();
  rb::ReportQuery q;
  q.measures = {rb::ReportMeasure::SessionCount};
  q.group_by = {rb::ReportDimension::Day};
  q.date_range = {1, 2};
  // This text is what gets stored and later parsed back, so its field names must stay readable for
  // existing rows. An unset limit is written as null and an empty filter list as an empty array.
  std::string const text = sr::query_json_text(q);
  EXPECT_EQ(text, R"({"source":"sessions","measures":["session_count"],"group_by":["day"],"filters":[],)"
                  R"("date_range":{"from":1,"to":2},"row_limit":null})");

  std::vector<std::int32_t> positions;
  for (char const* name : {"a", "b", "c"}) {
    auto const s = sr::insert_saved_report(c, name, text, std::nullopt);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->query, q);
    EXPECT_FALSE(s->chart_kind);
    positions.push_back(s->sort_order);
  }
  EXPECT_EQ(positions, (std::vector<std::int32_t>{0, 1, 2}));
  ASSERT_TRUE(sr::delete_saved_report(c, 3));
  // A new report goes one past the highest position. Deleting "c" (id 3) frees position 2, which
  // "d" then takes.
  EXPECT_EQ(sr::insert_saved_report(c, "d", text, "bar")->sort_order, 2);
  ASSERT_TRUE(sr::delete_saved_report(c, 1));
  auto const e = sr::insert_saved_report(c, "e", text, std::string("line"));
  ASSERT_TRUE(e);
  // Two reports are left at positions 1 and 2, so the next is 3. Using the number of reports would
  // give 2 and clash with "d".
  EXPECT_EQ(e->sort_order, 3);
  EXPECT_EQ(e->chart_kind, "line");

  // Holds text that is not valid JSON and shares position 1 with "b".
  must(c.exec("INSERT INTO saved_reports (name, query_json, sort_order) VALUES ('bad', '{', 1)"));
  auto const list = sr::list_saved_reports(c);
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> names;
  for (auto const& s : *list) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "d", "e"}));  // "bad" left out; b and bad share position 1
  // The reads above insert nothing, so the last row id is still that of "bad". Fetched by id the
  // row is an error, while the list skips it and still shows the others.
  auto const bad = sr::fetch_saved_report(c, c.last_insert_rowid());
  ASSERT_FALSE(bad);
  // Compares the start of the message only; the rest is detail that may vary.
  EXPECT_EQ(bad.error().rfind("Corrupt saved report query_json: ", 0), 0u) << bad.error();

  // Row 2 is "b". Moving both times back to 5 lets the test see the rename touch the update time
  // without having to wait for the clock.
  must(c.exec("UPDATE saved_reports SET updated_at = 5, created_at = 5 WHERE id = 2"));
  ASSERT_TRUE(sr::rename_saved_report(c, 2, "renamed"));
  auto const renamed = sr::fetch_saved_report(c, 2);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "renamed");
  EXPECT_GT(renamed->updated_at, 5);
  EXPECT_EQ(renamed->created_at, 5);
  EXPECT_EQ(renamed->sort_order, 1);

  // Renaming or deleting an unknown id succeeds without effect, but updating one is an error, and
  // it must not create the row.
  EXPECT_TRUE(sr::rename_saved_report(c, 999, "x"));
  EXPECT_TRUE(sr::delete_saved_report(c, 999));
  auto const missing = sr::update_saved_report(c, 999, "x", text, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM saved_reports WHERE id = 999"), 0);
}

TEST(SystemLogActions, DistinctInByteOrderAndWithinBothEnds) {
  SettlementDb db;
  auto& c = db.c();
  struct Row {
    std::int64_t ts;
    char const* action;
  };
  // The action "a" appears twice and must be listed once. The rows at 99 and 301 lie one second
  // outside the range used below, and those at 100 and 300 exactly on its ends.
  for (auto const& r : std::vector<Row>{{100, "b"}, {150, "B"}, {200, "a"}, {250, "\xc3\xa9"}, {300, "a"},
                                        {99, "z"}, {301, "y"}})
    must(c.exec("INSERT INTO logs (timestamp, source, category, action) VALUES (?1, 0, 'c', ?2)", r.ts, r.action));
  auto const all = veradazud_db::logs::queries::get_actions(c);
  ASSERT_TRUE(all) << all.error();
  // Sorted by byte value, not alphabetically: capital letters come before small ones, and a letter
  // encoded in several UTF-8 bytes comes after all ASCII.
  EXPECT_EQ(*all, (std::vector<std::string>{"B", "a", "b", "y", "z", "\xc3\xa9"}));
  auto const range = veradazud_db::logs::queries::get_actions_in_range(c, 100, 300);
  ASSERT_TRUE(range) << range.error();
  EXPECT_EQ(*range, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
  // Swapped ends give an empty list, not an error, and are not put in order.
  auto const backwards = veradazud_db::logs::queries::get_actions_in_range(c, 300, 100);
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(backwards->empty());
}

TEST(SystemLogSearch, TermsAndBoundsAreBoundValues) {
  SettlementDb db;
  auto& c = db.c();
  struct Row {
    std::int64_t ts;
    char const* message;
  };
  for (auto const& r : std::vector<Row>{{100, "paid 50 cash"}, {200, "it's late"}, {300, "a_b"}, {400, "axb"}})
    must(c.exec("INSERT INTO logs (timestamp, source, category, action, message) VALUES (?1, 0, 'c', 'a', ?2)", r.ts,
                r.message));
  namespace lq = veradazud_db::logs::queries;
  // Runs one search and returns the total it reports. The page size of 10 exceeds the four rows,
  // so the items on the page must equal that total.
  auto const total = [&](std::vector<std::string> const& terms, lq::LogSearchFilters const& f = {}) {
    auto const p = lq::search_logs(c, 10, 0, terms, f);
    // Throws because the ASSERT macros of GoogleTest return without a value and cannot be used in
    // a function that returns one.
    if (!p) throw std::runtime_error(p.error());
    EXPECT_EQ(static_cast<std::int64_t>(p->items.size()), p->total);
    return p->total;
  };
  // Bounds are handed over as text, just as the filters hold them, so unreadable and signed values
  // can be tried.
  auto bounds = [](std::optional<std::string> from, std::optional<std::string> to) {
    lq::LogSearchFilters f;
    f.from_timestamp = std::move(from);
    f.to_timestamp = std::move(to);
    return f;
  };
  struct Case {
    std::vector<std::string> terms;
    lq::LogSearchFilters filters;
    std::int64_t total;
  };
  // Each case uses either terms or bounds, so a wrong total points to one of them. Bounds include
  // both ends: "+200" to "300" finds the rows at 200 and 300. Swapped bounds find nothing, and a
  // negative start with the largest 64-bit end finds all four.
  for (auto const& k : std::vector<Case>{
           {{"50%"}, {}, 1},           // "%" keeps its wildcard meaning
           {{"a_b"}, {}, 2},           // so does "_": a_b and axb
           {{"it's"}, {}, 1},          // a quote is a value like any other
           {{"' OR 1=1 --"}, {}, 0},
           {{}, bounds("abc", std::nullopt), 4},  // an unreadable bound sets no bound
           {{}, bounds("+200", "300"), 2},
           {{}, bounds("300", "200"), 0},
           {{}, bounds("-5", "9223372036854775807"), 4},
       }) {
    EXPECT_EQ(total(k.terms, k.filters), k.total) << (k.terms.empty() ? std::string("bounds") : k.terms[0]);
  }
  // No search changed the table, including the one whose term contains SQL.
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM logs"), 4);
}

}  // namespace
