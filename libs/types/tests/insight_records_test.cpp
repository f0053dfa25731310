// The analytics, report-builder, station-health and site-statistics records:
// their JSON forms as written for the window (every key, in field order,
// null for an absent value) and the readers of the few that are read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/insight/analytics.hpp"
#include "veradazud_types/types/insight/cash_ledger.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"
#include "veradazud_types/types/insight/report_result.hpp"
#include "veradazud_types/types/insight/session_stats.hpp"
#include "veradazud_types/types/insight/site_stats.hpp"
#include "veradazud_types/types/insight/station_health.hpp"

namespace {

namespace ins = veradazud_types::types::insight;
namespace rb = veradazud_types::types::report_builder;
namespace su = veradazud_types::types::server_ui;
namespace ss = veradazud_types::types::site_stats;
namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;

// Runs a record through the codec into key-ordered JSON and then through the compact writer, so a
// case checks both steps at once. If the writer refuses, the result is a marker that is not valid
// JSON, so the comparison fails with a readable value instead of dereferencing an empty result.
template <class T>
std::string written(T const& v) {
  auto const text = jt::write_compact(jc::to_json<jc::OrderedJson>(v));
  return text ? *text : "<unwritable>";
}

// The reader's error, or "" when the text reads.
template <class T>
std::string read_error(std::string_view text) {
  // Success and failure are folded into one string so that a table row can hold either. Callers
  // must compare with "" themselves to tell that a text was read.
  auto const r = jt::from_text<T>(text);
  return r ? std::string{} : r.error();
}

// rfind with position 0 can match only at the start, so the rest of the text is not searched. An
// empty prefix matches every string, which is why the tables below test their "" rows with a plain
// comparison instead.
bool starts_with(std::string const& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// The records below have only a few members set; the rest keep their defaults. The expected
// strings therefore pin the default values as well as the key names and their order, and adding,
// renaming or moving a field in one of these records means changing its string here.
TEST(InsightRecordsWritten, EveryKeyInFieldOrderWithNulls) {
  ins::RevenueCandle candle;
  candle.period_label = "2024-03-02 10";
  candle.open = 5;
  // ma_long stays unset beside it, so one candle shows both a present and an absent average: 2.5
  // and null.
  candle.ma_short = 2.5;
  ins::AnalyticsKpis kpis;
  kpis.net_revenue = -40;
  // This optional does hold a value, but JSON has no infinity, so it is written as null. In the
  // output it cannot be told apart from arps, which was never set.
  kpis.occupancy_pct = std::numeric_limits<double>::infinity();
  // 0.375 is 3/8 and so exact in binary, which keeps rounding out of the expected text.
  kpis.forecast_next7.push_back({"2024-03-04", 0, 700, 3, 0.375});
  // The missing second value makes this bin open-ended: 240 minutes and up. The key to_min must
  // still appear, holding null, rather than being dropped.
  ins::DurationBin last{240, std::nullopt, 2, 600, 900};
  su::HealthReportUi health;
  health.mac = "AA";
  health.verdict = su::HealthVerdict::Critical;
  // The 60 percent agrees with 100 total and 40 available, but it is given by hand. The codec
  // writes what the member holds and works nothing out.
  health.disks.push_back({"C:", 100, 40, 60.0F});
  su::VirtualPrintPendingJob job;
  job.id = "j1";
  job.copies = 2;
  rb::SavedReport saved;
  saved.id = 3;
  saved.name = "Week";
  // chart_kind and query.row_limit are left unset on this record, so null is checked both at the
  // top level and inside the nested query.
  saved.query.measures = {rb::ReportMeasure::SessionCount};
  saved.query.date_range = {1, 2};
  ins::SessionStats session_stats;
  // Two rows: the first holds one cell of 60 minutes, 1 session and 500 in revenue, the second is
  // empty. The empty row must come out as [] so that the later rows of a matrix keep their index.
  session_stats.occupancy_matrix = {{{60, 1, 500}}, {}};

  // The written text is produced while the table is being built, so the loop at the end has
  // nothing left to do but compare.
  struct Case {
    char const* what;
    std::string got;
    char const* want;
  };
  // Adjacent raw literals join into one string, so the breaks inside the expected texts mean
  // nothing. Number types show too: a floating-point zero is written 0.0 and an integer zero 0, as
  // with mean and median in the metrics row. Changing a member's type would therefore break its
  // row.
  std::vector<Case> const cases{
      {"candle", written(candle),
       R"({"period_start":0,"period_label":"2024-03-02 10","open":5,"high":0,"low":0,"close":0,"volume":0,)"
       R"("tx_count":0,"ma_short":2.5,"ma_long":null})"},
      {"kpis: a non-finite float is null", written(kpis),
       R"({"net_revenue":-40,"arps":null,"occupancy_pct":null,"peak_hour":null,"forecast_next7":[{"date":)"
       R"("2024-03-04","day_of_week":0,"forecast_amount":700,"sample_count":3,"confidence":0.375}],)"
       R"("session_count":0,"capacity_units":0})"},
      {"metrics", written(ins::RevenueMetrics{}),
       R"({"data_points":0,"mean":0.0,"median":0,"std_dev":0.0,"p25":0,"p50":0,"p75":0,"p90":0,"min":0,)"
       R"("max":0,"total":0,"trend_pct":null})"},
      {"forecast point", written(ins::ForecastPoint{"2024-03-09", 5, 120, 4, 2}),
       R"({"date":"2024-03-09","day_of_week":5,"revenue_minor":120,"session_count":4,"sample_count":2})"},
      {"last duration bin keeps to_min", written(last),
       R"({"from_min":240,"to_min":null,"session_count":2,"total_minutes":600,"revenue_minor":900})"},
      {"overview point", written(ins::OverviewDailyPoint{"2024-03-01", 10, std::nullopt}),
       R"({"date_label":"2024-03-01","revenue_minor":10,"ma7":null})"},
      {"session stats", written(session_stats),
       R"({"total_sessions":0,"total_duration":0,"avg_duration":0,"by_type":[],"by_hour":[],"daily_series":[],)"
       R"("busiest_day":null,"busiest_hour":null,"duration_histogram":[],"duration_median_min":0,)"
       R"("duration_p90_min":0,"occupancy_matrix":[[{"minutes":60,"session_count":1,"revenue_minor":500}],[]],)"
       R"("station_count":0})"},
      {"health report without temperatures", written(health),
       R"({"mac":"AA","hostname":"","os_name":"","os_version":"","score":0,"verdict":"Critical","cpu_usage":0.0,)"
       R"("ram_used":0,"ram_total":0,"ram_pct":0.0,"disks":[{"mount":"C:","total":100,"available":40,)"
       R"("used_pct":60.0}],"disk_max_pct":0.0,"process_count":0,"uptime_secs":0,"cpu_temp_c":null,)"
       R"("gpu_temp_c":null,"latency_ms":null,"defender_enabled":null,"firewall_enabled":null,)"
       R"("config_applied":false,"recent_tamper_count":0})"},
      {"server ping", written(su::ServerUiInfo{17}), R"({"system_idle_time":17})"},
      {"pending print job", written(job),
       R"({"id":"j1","mac":"","pc_name":"","member_name":null,"document":"","pages":0,"color":false,)"
       R"("cost_minor":0,"currency":"","fraction_digits":0,"created_at":0,"copies":2,"duplex":false,)"
       R"("paper":"","landscape":false,"session_ended":false})"},
      {"saved report without chart kind", written(saved),
       R"({"id":3,"name":"Week","query":{"source":"sessions","measures":["session_count"],"group_by":[],)"
       R"("filters":[],"date_range":{"from":1,"to":2},"row_limit":null},"chart_kind":null,"sort_order":0,)"
       R"("created_at":0,"updated_at":0})"},
      {"report result", written(rb::ReportResult{{{"day", "reportBuilder.dim.day", rb::ReportColumnRole::Dimension,
                                                   rb::ReportColumnKind::Text}},
                                                 {{{"2024-03-01"}, {2.0}}},
                                                 {2.0},
                                                 rb::ChartHint::Line,
                                                 1,
                                                 false}),
       R"({"columns":[{"key":"day","label_key":"reportBuilder.dim.day","role":"dimension","kind":"text"}],)"
       R"("rows":[{"dims":["2024-03-01"],"values":[2.0]}],"totals":[2.0],"chart_hint":"line","row_count":1,)"
       R"("truncated":false})"},
      {"site summary", written(ss::SiteStatsSummary{}),
       R"({"enabled":false,"count_addresses":false,"total_hits":0,"unique_domains":0,"unique_addresses":0,)"
       R"("active_stations":0,"top_domains":[],"top_addresses":[],"top_stations":[],"daily":[],"oldest_day":""})"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists each record
  // that differs, by its label.
  for (auto const& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Two kinds of reader are tested from text: enumerations, which accept a name or a one-key object
// holding null, and a filter record whose keys may be left out. Both tables match errors by their
// beginning, so the place that the text reader adds at the end need not be spelled out.
TEST(InsightRecordsRead, TimeframeGranularityAndFilterReaders) {
  struct Case {
    char const* json;
    char const* error;  // "" when the text reads
  };
  // Names are matched with their case, so "Hourly" reads and "hourly" does not. In the object form
  // the count of keys matters: {"Daily":null} reads, while two keys or none are an invalid value.
  for (auto const& c : std::vector<Case>{
           {R"("Hourly")", ""},
           {R"("Weekly")", ""},
           {R"({"Daily":null})", ""},
           {R"("hourly")", "unknown variant `hourly`, expected one of `Hourly`, `Daily`, `Weekly`"},
           {"3", "invalid type: integer `3`"},
           {R"({"Daily":null,"Weekly":null})", "invalid value"},
           {"{}", "invalid value"},
       }) {
    auto const err = read_error<ins::CandleTimeframe>(c.json);
    // A "" row needs its own comparison, because starts_with would accept any error text when
    // given an empty prefix.
    if (*c.error == '\0') EXPECT_EQ(err, "") << c.json;
    else EXPECT_TRUE(starts_with(err, c.error)) << c.json << " -> " << err;
  }
  // The table shows that the object form is accepted; this shows that it also gives the right
  // value.
  EXPECT_EQ(*jt::from_text<ins::CandleTimeframe>(R"({"Daily":null})"), ins::CandleTimeframe::Daily);
  // The names of this enumeration are lower case, unlike those of CandleTimeframe, so spelling
  // cannot be carried over from one to the other. The two forms are compared with each other, and
  // both must read for the comparison to be valid.
  EXPECT_EQ(*jt::from_text<ins::CashLedgerGranularity>(R"({"week":null})"),
            *jt::from_text<ins::CashLedgerGranularity>(R"("week")"));

  // An empty object reads, so no key is required there. The positional form is stricter: six
  // values stop with invalid length 6 and an eighth is too many, so it takes seven, with null for
  // an absent one. On numbers, limit accepts 4294967295, the largest 32-bit unsigned value, but
  // not -1, and from refuses 2^64-1.
  for (auto const& c : std::vector<Case>{
           {R"({})", ""},
           {R"({"date_key":"today","from":null,"page":{"x":[1]}})", ""},
           {R"({"limit":4294967295})", ""},
           {R"({"from":1,"from":2})", "duplicate field `from`"},
           {R"({"limit":-1})", "invalid value: integer `-1`"},
           {R"({"from":18446744073709551615})", "invalid value"},
           {R"({"cashier_id":5})", "invalid type: integer `5`"},
           {R"([null,1,2,null,null,null])", "invalid length 6"},
           {R"([null,1,2,null,null,null,null,null])", "trailing characters"},  // the text reader's word for it
           {R"("today")", "invalid type: string \"today\", expected struct StatsFilter"},
       }) {
    auto const err = read_error<ins::StatsFilter>(c.json);
    if (*c.error == '\0') EXPECT_EQ(err, "") << c.json;
    else EXPECT_TRUE(starts_with(err, c.error)) << c.json << " -> " << err;
  }
  // Half of a custom range reads without complaint. The reader checks the shape of the input and
  // not whether the keys make sense together, so code that uses a filter has to check both bounds
  // itself.
  auto const custom = jt::from_text<ins::StatsFilter>(R"({"date_key":"custom","from":5})");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->from, 5);
  EXPECT_FALSE(custom->to);  // the reports refuse it with their missing-bound error
}

// date_from, date_to and limit must be present. client_mac and query may be missing but are plain
// strings rather than optionals, so an explicit null is a type error.
TEST(InsightRecordsRead, SiteStatsQueryRequiredKeysAndNulls) {
  struct Case {
    char const* json;
    char const* error;
  };
  // Dates are taken as bare strings: "a" and "b" read as well as real days, and a limit of 0 reads
  // too. Checks on their meaning have to come after reading.
  for (auto const& c : std::vector<Case>{
           {R"({"date_from":"2024-03-01","date_to":"2024-03-02","limit":0})", ""},
           {R"({"date_from":"a","date_to":"b","limit":5,"client_mac":"AA","query":" X ","extra":1})", ""},
           {R"({"date_from":"a","date_to":"b"})", "missing field `limit`"},
           {R"({"date_to":"b","limit":1})", "missing field `date_from`"},
           {R"({"date_from":"a","date_to":"b","limit":1,"client_mac":null})", "invalid type: null"},
           {R"({"date_from":"a","date_to":"b","limit":-1})", "invalid value: integer `-1`"},
           {R"({"date_from":"a","date_from":"b","date_to":"b","limit":1})", "duplicate field `date_from`"},
       }) {
    auto const err = read_error<ss::SiteStatsQuery>(c.json);
    if (*c.error == '\0') EXPECT_EQ(err, "") << c.json;
    else EXPECT_TRUE(starts_with(err, c.error)) << c.json << " -> " << err;
  }
  auto const q = jt::from_text<ss::SiteStatsQuery>(R"({"date_from":"a","date_to":"b","limit":3})");
  ASSERT_TRUE(q);
  // An absent key leaves an empty string, so a caller cannot tell it from a key sent as "".
  EXPECT_EQ(q->client_mac, "");
  EXPECT_EQ(q->query, "");
}

TEST(ReportQueryJson, ReadsByTheReaderRulesAndWritesBackEveryKey) {
  // The same text serves as input and as expected output. It must therefore stay in compact form,
  // without spaces, with all six keys in field order; otherwise the comparison after the round
  // trip fails although the reading was right.
  constexpr char FULL[] =
      R"({"source":"sessions","measures":["revenue_total","session_count"],"group_by":["day","cashier"],)"
      R"("filters":[{"field":"min_amount","op":"gte","value":"500"}],"date_range":{"from":10,"to":20},)"
      R"("row_limit":20000})";
  auto const full = jt::from_text<rb::ReportQuery>(FULL);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(written(*full), FULL);
  EXPECT_EQ(full->row_limit, 20000u);

  // The unknown key comes first and holds nested values, so the reader has to step over the whole
  // of it before it finds source. Writing back drops that key and adds row_limit as null, so this
  // text does not survive a round trip unchanged.
  auto const no_limit = jt::from_text<rb::ReportQuery>(
      R"({"extra":[1,{"a":2}],"source":"sessions","measures":[],"group_by":[],"filters":[],)"
      R"("date_range":{"from":0,"to":1}})");
  ASSERT_TRUE(no_limit) << no_limit.error();
  EXPECT_FALSE(no_limit->row_limit);
  EXPECT_EQ(written(*no_limit), R"({"source":"sessions","measures":[],"group_by":[],"filters":[],)"
                                R"("date_range":{"from":0,"to":1},"row_limit":null})");

  // Arrays stand in for objects at each level here: the query, its one filter and its date range.
  // Position decides meaning, so reordering the fields of a record would change how such input is
  // read. The group_by entry also uses the one-key object form of an enumeration.
  auto const array = jt::from_text<rb::ReportQuery>(
      R"(["sessions",["unique_members"],[{"member_kind":null}],[["console","eq","+5"]],[1,2],null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->group_by, std::vector{rb::ReportDimension::MemberKind});
  // The sign is kept because a filter value stays text at this stage; turning it into a number
  // here would lose the "+".
  EXPECT_EQ(array->filters.at(0).value, "+5");

  // Each row here is an error, so the loop needs no branch for "". A text that did read would give
  // "", which starts with none of the expected messages, and the row would fail.
  struct Case {
    char const* json;
    char const* error;
  };
  // Some rows sit right at a limit: 4294967296 is 2^32, one more than a 32-bit row_limit can hold.
  // Others show that position is stricter than keys: row_limit may be left out of an object, but
  // an array of five values fails with invalid length 5 and needs null in sixth place. The same
  // holds for a date range given as [1].
  for (auto const& c : std::vector<Case>{
           {R"({"source":"sessions","measures":[],"group_by":[],"filters":[]})", "missing field `date_range`"},
           {R"({"group_by":[],"filters":[],"date_range":{"from":0,"to":1}})", "missing field `source`"},
           {R"({"source":"session","measures":[],"group_by":[],"filters":[],"date_range":{"from":0,"to":1}})",
            "unknown variant `session`, expected `sessions`"},
           {R"({"source":"sessions","source":"sessions","measures":[],"group_by":[],"filters":[],)"
            R"("date_range":{"from":0,"to":1}})",
            "duplicate field `source`"},
           {R"({"source":"sessions","measures":["Session_count"],"group_by":[],"filters":[],)"
            R"("date_range":{"from":0,"to":1}})",
            "unknown variant `Session_count`"},
           {R"({"source":"sessions","measures":[],"group_by":[],"filters":[{"field":"min_amount","op":"gte",)"
            R"("value":500}],"date_range":{"from":0,"to":1}})",
            "invalid type: integer `500`"},
           {R"({"source":"sessions","measures":[],"group_by":[],"filters":[{"field":"console","value":"1"}],)"
            R"("date_range":{"from":0,"to":1}})",
            "missing field `op`"},
           {R"({"source":"sessions","measures":[],"group_by":[],"filters":[],"date_range":{"to":1}})",
            "missing field `from`"},
           {R"({"source":"sessions","measures":[],"group_by":[],"filters":[],"date_range":{"from":0,"to":1},)"
            R"("row_limit":4294967296})",
            "invalid value: integer `4294967296`"},
           {R"(["sessions",[],[],[],[1,2]])", "invalid length 5"},
           {R"(["sessions",[],[],[],[1,2],null,null])", "trailing characters"},
           {R"(["sessions",[],[],[],[1],null])", "invalid length 1"},
       }) {
    auto const err = read_error<rb::ReportQuery>(c.json);
    EXPECT_TRUE(starts_with(err, c.error)) << c.json << " -> " << err;
  }
}

}  // namespace
