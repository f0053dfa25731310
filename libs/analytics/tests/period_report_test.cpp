// The contribution report of a period over a database file in the Berlin
// time zone: an empty day, revenue by channel beside a plain SQL sum, the
// minutes of a station session by hour of the day, and the checks that
// refuse a report whose figures do not add up.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_server/models/telemetry/period_report.hpp"
#include "veradazud_types/json_codec.hpp"

namespace {

using namespace vz_test;
using namespace std::chrono;
namespace tel = veradazud_server::models::telemetry;
namespace jc = veradazud_types::json_codec;

std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned mi = 0) {
  auto const t = veradazud_db::local_date_to_utc_timestamp(year{y} / month{m} / day{d}, h, mi, 0);
  if (!t) throw std::runtime_error("no such local time");
  return *t;
}

class PeriodReport : public ::testing::Test {
 protected:
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb file;
  std::shared_ptr<veradazud_db::DbConn> db;
  // The business day of 10 March 2026 from 06:00.
  std::int64_t const start = local(2026, 3, 10, 6), end = local(2026, 3, 11, 6);
  void SetUp() override {
    auto opened = veradazud_db::DbConn::open(file.path().string());
    ASSERT_TRUE(opened);
    db = *opened;
    sql("PRAGMA foreign_keys = OFF");
  }
  void sql(std::string const& text, auto const&... args) {
    auto c = db->get_conn();
    must(c->exec(text, args...));
  }
  void sale(std::int64_t ts, char const* type, std::int64_t net, char const* member = nullptr) {
    sql("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, gross_amount, "
        "net_amount, amount, currency, is_refund, deleted, member_id) VALUES (?1, ?2, 'cash', ?3, 0, ?3, ?3, ?3, 'eur', 0, "
        "0, ?4)",
        ts, std::string(type), net, member ? std::optional<std::string>(member) : std::nullopt);
  }
  void pc_session(char const* mac, std::int64_t from, std::int64_t to, std::int64_t minutes) {
    sql("INSERT INTO sessions (session_type, mac, start_time, end_time, duration_minutes, is_open) VALUES "
        "('pc', ?1, ?2, ?3, ?4, 0)",
        std::string(mac), from, to, minutes);
  }
  auto report(char const* type = "daily") {
    return tel::build_period_report_with_console_runtime(*db, type, "2026-03-10", start, end, std::nullopt,
                                                         std::nullopt, {});
  }
};

TEST_F(PeriodReport, AnEmptyDayGivesZeros) {
  auto const r = report();
  ASSERT_TRUE(r) << r.error();
  auto const j = jc::to_json<jc::OrderedJson>(*r);
  EXPECT_EQ(j["revenue_minor"], 0);
  EXPECT_EQ(j["hourly_histogram"], jc::OrderedJson(std::vector<std::int64_t>(24, 0)));
  EXPECT_EQ(j["revenue_histogram_minor"], jc::OrderedJson(std::vector<std::int64_t>(24, 0)));
  EXPECT_EQ(j["items"], jc::OrderedJson::array());
  EXPECT_EQ(j["campaign_sales"], jc::OrderedJson::array());
  EXPECT_EQ(j["distinct_pcs"], 0);
  EXPECT_TRUE(j["top_domains"].is_null());
  EXPECT_TRUE(j["currency"].is_null());
  EXPECT_EQ(j["window_minutes"], 1440);
  EXPECT_EQ(j.begin().key(), "period_type");
}

TEST_F(PeriodReport, RevenueByChannelAndHourBesidePlainSums) {
  sale(local(2026, 3, 10, 9, 15), "sessions", 1000, "m1");
  sale(local(2026, 3, 10, 9, 45), " sessions ", 200);
  sale(local(2026, 3, 10, 10, 0), " Sessions ", 999);  // no channel
  sale(local(2026, 3, 10, 12, 0), "orders", 300);
  sale(local(2026, 3, 10, 23, 30), "tickets", 50);
  sale(local(2026, 3, 11, 5, 0), "consoles", 400);
  sale(local(2026, 3, 11, 6, 0), "orders", 7777);  // the next business day
  auto const r = report();
  ASSERT_TRUE(r) << r.error();
  auto c = db->get_conn();
  auto const plain = c->query_int64(
      "SELECT SUM(net_amount) FROM transactions WHERE timestamp >= ?1 AND timestamp < ?2 AND TRIM(transaction_type) IN "
      "('sessions', 'consoles', 'orders', 'tickets')",
      start, end);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ(r->revenue_minor, **plain);
  EXPECT_EQ(r->revenue_minor, 1950);
  EXPECT_EQ(r->session_revenue_minor, 1200);
  EXPECT_EQ(r->console_revenue_minor, 400);
  EXPECT_EQ(r->order_revenue_minor, 300);
  EXPECT_EQ(r->ticket_revenue_minor, 50);
  EXPECT_EQ(r->member_revenue_minor, 1000);
  EXPECT_EQ(r->currency, "EUR");
  auto const& hours = *r->revenue_histogram_minor;
  EXPECT_EQ(hours[9], 1200);
  EXPECT_EQ(hours[10], 0);
  EXPECT_EQ(hours[12], 300);
  EXPECT_EQ(hours[23], 50);
  EXPECT_EQ(hours[5], 400);
}

TEST_F(PeriodReport, StationMinutesByHourOfTheDay) {
  sql("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('AA', 'pc1', 0, 0), ('BB', 'pc2', 0, 0)");
  pc_session("AA", local(2026, 3, 10, 10, 30), local(2026, 3, 10, 12, 0), 90);
  pc_session("AA", local(2026, 3, 10, 20, 0), local(2026, 3, 10, 20, 30), 30);
  auto const r = report();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->hourly_histogram[10], 30);
  EXPECT_EQ(r->hourly_histogram[11], 60);
  EXPECT_EQ(r->hourly_histogram[20], 30);
  EXPECT_EQ(r->occupied_minutes, 120);
  EXPECT_EQ(r->pc_occupied_minutes, 120);
  EXPECT_EQ(r->session_count, 2);
  EXPECT_EQ(r->distinct_pcs, 1);
}

TEST_F(PeriodReport, FiguresThatDoNotAddUpAreRefused) {
  {
    sale(local(2026, 3, 10, 9), "sessions", 1000, "m1");
    // A correction row of another channel with a negative net amount.
    sql("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, gross_amount, "
        "net_amount, adjustment_amount, amount, currency, is_refund, deleted) VALUES (?1, 'orders', 'cash', 0, 0, 0, -500, "
        "500, 0, 'EUR', 0, 0)",
        local(2026, 3, 10, 10));
    auto const r = report();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tel::REVENUE_INVARIANT);
    sql("DELETE FROM transactions");
  }
  // Two stations for one day hold 2880 minutes.
  sql("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('AA', 'pc1', 0, 0), ('BB', 'pc2', 0, 0)");
  pc_session("AA", start, end, 1440);
  pc_session("BB", start, end, 1440);
  ASSERT_TRUE(report());
  pc_session("AA", local(2026, 3, 10, 7), local(2026, 3, 10, 7, 1), 1);
  auto const r = report();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), tel::OCCUPANCY_CAPACITY);
}

TEST(RevenueChannels, OnlyTheFourExactNames) {
  EXPECT_EQ(tel::benchmark_revenue_channel(" sessions "), tel::RevenueChannel::Sessions);
  EXPECT_EQ(tel::benchmark_revenue_channel("tickets"), tel::RevenueChannel::Tickets);
  EXPECT_FALSE(tel::benchmark_revenue_channel("Sessions"));
  EXPECT_FALSE(tel::benchmark_revenue_channel("refund"));
  EXPECT_FALSE(tel::checked_add_revenue(std::numeric_limits<std::int64_t>::max(), 1));
  EXPECT_EQ(*tel::checked_add_revenue(2, 3), 5);
}

}  // namespace
