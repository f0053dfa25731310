// The owner's day summaries: a day's figures beside plain SQL sums of the same
// rows, and the pushes to a loopback cloud (the currency as sent, the chunks
// of the 366-day push and its marker, no token, the loop started once, the
// exit push cut at its bound).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "loopback_cloud.hpp"
#include "store_fixtures.hpp"
#include "zone_guard.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_server/models/owner_summary.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using namespace vz_test;
using namespace std::chrono;
namespace asio = boost::asio;
namespace os = veradazud_server::models::owner_summary;
namespace an = veradazud_server::models::analytics;
namespace cred = veradazud_server::models::cloud_credential;
using nlohmann::json;

std::int64_t local(int y, unsigned m, unsigned d, unsigned h, unsigned mi = 0, unsigned s = 0) {
  auto const t = veradazud_db::local_date_to_utc_timestamp(year{y} / month{m} / day{d}, h, mi, s);
  if (!t) throw std::runtime_error("no such local time");
  return *t;
}

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

// A runtime on a thread of its own, for tasks that outlive the awaited one.
struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  // Waits for what is still under way (a push left behind) before it ends.
  ~Runtime() {
    work.reset();
    thread.join();
  }
};

TEST(OwnerSummaryChunks, DaysEndingTodayInChunksOfForty) {
  auto const end = year{2026} / month{3} / day{10};
  EXPECT_TRUE(os::chunk_dates(end, 0).empty());
  auto const three = os::chunk_dates(end, 3);
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0], (std::vector<os::Date>{year{2026} / month{3} / day{8}, year{2026} / month{3} / day{9}, end}));
  auto const year_back = os::chunk_dates(end, 366);
  ASSERT_EQ(year_back.size(), 10u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(year_back[i].size(), 40u) << i;
  EXPECT_EQ(year_back[9].size(), 6u);
  EXPECT_EQ(an::date_text(year_back[0][0]), "2025-03-10");
  EXPECT_EQ(year_back[9].back(), end);
}

TEST(OwnerSummaryLoop, BackOffGrowsToTwelveTicks) {
  struct Case {
    std::uint32_t failures, skip;
  } const cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 12}, {32, 12}, {33, 12}, {UINT32_MAX, 12}};
  for (auto const& c : cases) EXPECT_EQ(os::backoff_ticks(c.failures), c.skip) << c.failures;
  EXPECT_EQ(os::backfill_marker("EUR", 2), "EUR:2");
  EXPECT_EQ(os::normalized_currency(" eur "), "EUR");
}

class OwnerDayFigures : public ::testing::Test {
 protected:
  ZoneGuard berlin{"Europe/Berlin"};
  SettlementDb db;
  void SetUp() override { must(db.c().exec("PRAGMA foreign_keys = OFF")); }
  void row(std::int64_t ts, char const* type, std::int64_t amount, bool refund = false) {
    must(db.c().exec("INSERT INTO transactions (timestamp, transaction_type, payment_method, base_amount, vat_amount, "
                     "gross_amount, net_amount, amount, currency, is_refund, deleted) VALUES (?1, ?2, 'cash', ?3, 0, "
                     "?3, ?3, ?3, 'EUR', ?4, 0)",
                     ts, std::string(type), amount, refund ? 1 : 0));
  }
  void session(std::int64_t start, std::int64_t end, std::int64_t minutes) {
    must(db.c().exec("INSERT INTO sessions (session_type, mac, start_time, end_time, duration_minutes, is_open) "
                     "VALUES ('pc', 'AA', ?1, ?2, ?3, 0)",
                     start, end, minutes));
  }
  std::int64_t plain(char const* sql, std::int64_t a, std::int64_t b) {
    auto const v = db.c().query_int64(sql, a, b);
    return v && *v ? **v : -999999;
  }
};

TEST_F(OwnerDayFigures, ADayBesidePlainSums) {
  // Business days start at 06:00: 05:30 on the 11th still belongs to the 10th.
  auto const from = local(2026, 3, 10, 6), to = local(2026, 3, 11, 5, 59, 59);
  row(local(2026, 3, 10, 9), "sessions", 1200);
  row(local(2026, 3, 10, 10), "orders", 300);
  row(local(2026, 3, 10, 11), "product", 200);
  row(local(2026, 3, 10, 12), "cafeteria", 100);
  row(local(2026, 3, 11, 5, 30), "member_wallet_topup", 5000);
  row(local(2026, 3, 10, 13), "orders", 50, true);
  row(local(2026, 3, 11, 6), "orders", 999);  // the next business day
  must(db.c().exec("INSERT INTO expenses (title, amount, vendor, created_at) VALUES ('x', 700, 'Power', ?1)",
                   local(2026, 3, 10, 8)));
  session(local(2026, 3, 10, 9), local(2026, 3, 10, 9, 15), 15);
  session(local(2026, 3, 10, 20), local(2026, 3, 10, 21), 60);
  session(local(2026, 3, 10, 22), local(2026, 3, 10, 22, 0, 59), 1);

  auto const days = os::compute_day_summaries(
      db.c(), {year{2026} / month{3} / day{10}, year{2026} / month{3} / day{9}, year{2026} / month{3} / day{10}}, 6,
      local(2026, 6, 1, 12));
  ASSERT_TRUE(days) << days.error();
  ASSERT_EQ(days->size(), 2u);
  auto const& empty = (*days)[0];
  EXPECT_EQ(empty, (os::DaySummary{"2026-03-09", 0, 0, 0, 0, 0, 0, 0, 0}));
  auto const& d = (*days)[1];
  EXPECT_EQ(d.business_date, "2026-03-10");
  EXPECT_EQ(d.total_minor, plain("SELECT SUM(CASE WHEN is_refund = 1 THEN -amount ELSE amount END) FROM transactions "
                                 "WHERE timestamp BETWEEN ?1 AND ?2",
                                 from, to));
  EXPECT_EQ(d.total_minor, 6750);
  EXPECT_EQ(d.sessions_minor, 1200);
  // The refunded order counts against the orders.
  EXPECT_EQ(d.orders_minor, 300 - 50 + 200 + 100);
  EXPECT_EQ(d.topups_minor, 5000);
  EXPECT_EQ(d.refunds_minor,
            plain("SELECT SUM(amount) FROM transactions WHERE is_refund = 1 AND timestamp BETWEEN ?1 AND ?2", from, to));
  EXPECT_EQ(d.expenses_minor, 700);
  EXPECT_EQ(d.session_count, 3);
  // 15 + 60 minutes and 59 s: the seconds are cut off.
  EXPECT_EQ(d.occupied_minutes, 75);
}

TEST_F(OwnerDayFigures, TodayCountsOccupancyUpToNow) {
  session(local(2026, 3, 10, 9), local(2026, 3, 10, 11), 120);
  auto const days = os::compute_day_summaries(db.c(), {year{2026} / month{3} / day{10}}, 6, local(2026, 3, 10, 10));
  ASSERT_TRUE(days) << days.error();
  ASSERT_EQ(days->size(), 1u);
  EXPECT_EQ((*days)[0].occupied_minutes, 60);
  EXPECT_EQ((*days)[0].session_count, 1);
}

// A database file, the loopback cloud as the cloud's address, a stored token
// and the currency " eur " with 2 digits.
class OwnerSummaryPush : public ::testing::Test {
 protected:
  SettlementDb file;
  std::shared_ptr<veradazud_db::DbConn> db;
  vz_loopback_cloud::LoopbackCloud cloud;
  veradazud_types::types::settings::Settings saved = veradazud_types::types::settings::global_settings()->snapshot();

  void SetUp() override {
    auto opened = veradazud_db::DbConn::open(file.path().string());
    ASSERT_TRUE(opened);
    db = *opened;
    ::setenv(veradazud_server::models::cloud_link::CLOUD_URL_ENV, cloud.url().c_str(), 1);
    cred::reset_for_tests();
    veradazud_types::crypto::InstallationKey key{};
    key.fill(7);
    cred::set_installation_key(key);
    {
      auto c = db->get_conn();
      ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-owner"));
    }
    set_currency(" eur ");
    cloud.serve_http(os::OWNER_SUMMARY_PATH, 200, "{}");
  }
  void TearDown() override {
    ::unsetenv(veradazud_server::models::cloud_link::CLOUD_URL_ENV);
    veradazud_types::types::settings::global_settings()->replace(saved);
    cred::reset_for_tests();
  }
  static void set_currency(std::string code, std::uint8_t digits = 2) {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    g->pricing.currency_code = std::move(code);
    g->pricing.fraction_digits = digits;
    g->system.day_start_hour = 0;
  }
  std::vector<json> bodies() {
    std::vector<json> out;
    for (auto const& r : cloud.requests()) out.push_back(json::parse(r.body, nullptr, false));
    return out;
  }
  std::optional<std::string> marker() {
    auto c = db->get_conn();
    auto v = veradazud_db::app_settings::get(*c, os::BACKFILL_KEY);
    return v && *v ? std::optional<std::string>(**v) : std::nullopt;
  }
};

// The loop on a clock of the test's own: each wait moves the clock on at once
// and notes how many requests the cloud had by then, so that the requests of
// every tick can be told apart; the wait before tick `ticks` stops the loop.
struct StopLoop : std::exception {};
struct FakeTime {
  vz_loopback_cloud::LoopbackCloud* cloud = nullptr;
  std::size_t ticks = 0;
  steady_clock::time_point now = steady_clock::time_point{} + hours(24 * 400);
  std::vector<steady_clock::duration> waits;
  std::vector<std::size_t> requests_before_wait;
  // Called in the wait before tick n (n ≥ 1), after the clock moved on.
  std::function<void(std::size_t n)> before_tick;
};

asio::awaitable<void> fake_sleep(std::shared_ptr<FakeTime> t, steady_clock::duration d) {
  t->requests_before_wait.push_back(t->cloud->requests().size());
  if (t->requests_before_wait.size() >= t->ticks) throw StopLoop{};
  t->waits.push_back(d);
  t->now += d;
  if (t->before_tick) t->before_tick(t->requests_before_wait.size());
  co_return;
}

os::LoopClock fake_clock(std::shared_ptr<FakeTime> t) {
  return {[t] { return t->now; }, [t](steady_clock::duration d) { return fake_sleep(t, d); }};
}

class OwnerSummaryLoopTicks : public OwnerSummaryPush {
 protected:
  std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
  void SetUp() override {
    OwnerSummaryPush::SetUp();
    time->cloud = &cloud;
  }
  // Runs the loop until its wait before tick `ticks`.
  void run_ticks(std::size_t ticks) {
    time->ticks = ticks;
    EXPECT_THROW(run(os::run_owner_summary_loop(db, os::TICK, fake_clock(time))), StopLoop);
  }
  // The number of days of each request, tick by tick.
  std::vector<std::vector<std::size_t>> days_by_tick() {
    auto const all = bodies();
    std::vector<std::vector<std::size_t>> out;
    std::size_t from = 0;
    for (auto const to : time->requests_before_wait) {
      auto& tick = out.emplace_back();
      for (std::size_t i = from; i < to; ++i) tick.push_back(all[i]["days"].size());
      from = to;
    }
    return out;
  }
};

std::vector<std::size_t> with_year(std::vector<std::size_t> head) {
  for (int i = 0; i < 9; ++i) head.push_back(40);
  head.push_back(6);
  return head;
}

TEST_F(OwnerSummaryLoopTicks, ThreeDaysEveryTickThirtyFiveDailyAndTheYearOncePerCurrencyAndScale) {
  std::vector<std::optional<std::string>> markers(1);
  time->before_tick = [&](std::size_t n) {
    markers.push_back(marker());
    if (n == 3) set_currency("usd");
    if (n == 5) set_currency("usd", 3);
  };
  // Ticks 0 … 289: a day and ten minutes.
  run_ticks(290);
  auto const ticks = days_by_tick();
  ASSERT_EQ(ticks.size(), 290u);
  std::vector<std::vector<std::size_t>> expected(290, {3});
  expected[0] = with_year({3, 35});
  expected[3] = with_year({3});  // a new currency: its own year
  expected[5] = with_year({3});  // a new money scale: again
  expected[288] = {3, 35};       // 86,400 s after the first 35-day push
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ticks[i], expected[i]) << "tick " << i;
  EXPECT_EQ(time->waits, std::vector<steady_clock::duration>(289, seconds(300)));

  EXPECT_EQ(markers[1], "EUR:2");
  EXPECT_EQ(markers[4], "USD:2");
  EXPECT_EQ(marker(), "USD:3");
  auto const all = bodies();
  auto const today = an::date_text(veradazud_db::transactions::queries::current_business_date(0));
  // Every push ends today (the year's in its last, 6-day chunk).
  for (std::size_t i = 0; i < all.size(); ++i) {
    auto const n = all[i]["days"].size();
    if (n == 3u || n == 35u || n == 6u) {
      EXPECT_EQ(all[i]["days"].back()["business_date"], today) << i;
    }
  }
  // The requests of tick 3 on carry the new currency, those of tick 5 on the
  // new scale.
  auto const first_of = [&](std::size_t tick) { return all[time->requests_before_wait[tick - 1]]; };
  EXPECT_EQ(first_of(2)["currency"], "EUR");
  EXPECT_EQ(first_of(3)["currency"], "USD");
  EXPECT_EQ(first_of(4)["fraction_digits"], 2);
  EXPECT_EQ(first_of(5)["fraction_digits"], 3);
}

TEST_F(OwnerSummaryLoopTicks, FailuresBackOffAndAnUnfinishedYearIsTriedAgainFromItsStart) {
  // Tick 0: 3 and 35 days and three chunks of the year, the fourth refused;
  // tick 1: 3 days and the whole year again; ticks 2, 4 and 7: the 3-day push
  // refused.
  std::vector<std::pair<int, std::string>> answers(5, {200, "{}"});
  answers.emplace_back(500, "");
  answers.insert(answers.end(), 11, {200, "{}"});
  answers.insert(answers.end(), 3, {500, ""});
  cloud.serve_http_sequence(os::OWNER_SUMMARY_PATH, answers);
  std::vector<std::optional<std::string>> markers(1);
  time->before_tick = [&](std::size_t n) {
    markers.push_back(marker());
    // Tick 13 fires 1,000 s late: no catch-up, the next one 300 s after it.
    if (n == 13) time->now += seconds(1000);
  };
  run_ticks(15);
  auto const ticks = days_by_tick();
  ASSERT_EQ(ticks.size(), 15u);
  using V = std::vector<std::size_t>;
  std::vector<V> const expected = {{3, 35, 40, 40, 40, 40}, with_year({3}), {3}, {}, {3}, {}, {}, {3}, {}, {}, {},
                                   {},                      {3},           {3}, {3}};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ticks[i], expected[i]) << "tick " << i;
  EXPECT_FALSE(markers[1]);
  EXPECT_EQ(markers[2], "EUR:2");
  // The retried year starts again from its oldest day.
  auto const all = bodies();
  EXPECT_EQ(all[2]["days"][0], all[7]["days"][0]);
  EXPECT_EQ(time->waits, std::vector<steady_clock::duration>(14, seconds(300)));
}

TEST_F(OwnerSummaryPush, TheCurrencyIsSentTrimmedAndUpperCased) {
  EXPECT_EQ(run(os::push_last_days(db, 20, 3)), os::PushOutcome::Pushed);
  auto const requests = cloud.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/cloud/owner-summary");
  EXPECT_EQ(requests[0].authorization, "Bearer tok-owner");
  auto const body = json::parse(requests[0].body);
  EXPECT_EQ(body["currency"], "EUR");
  EXPECT_EQ(body["fraction_digits"], 2);
  auto const today = an::date_text(veradazud_db::transactions::queries::current_business_date(0));
  EXPECT_EQ(body["current_business_date"], today);
  ASSERT_EQ(body["days"].size(), 3u);
  EXPECT_EQ(body["days"][2]["business_date"], today);
  EXPECT_LT(body["days"][0]["business_date"].get<std::string>(), body["days"][1]["business_date"].get<std::string>());
  // Keys in ascending order on the wire.
  EXPECT_TRUE(requests[0].body.starts_with(R"({"captured_at":)")) << requests[0].body;
  EXPECT_NE(requests[0].body.find(R"("member_count":0,"total_pcs":0})"), std::string::npos) << requests[0].body;
}

TEST_F(OwnerSummaryPush, NothingIsSentWithoutATokenOrAnIsoCurrency) {
  struct Case {
    char const* currency;
    bool token;
  } const cases[] = {{"EUR", false}, {"", true}, {"EU", true}, {"EURO", true}, {"E1R", true}};
  for (auto const& c : cases) {
    set_currency(c.currency);
    if (!c.token) {
      auto g = db->get_conn();
      ASSERT_TRUE(cred::clear_cloud_access_token(*g));
    }
    EXPECT_EQ(run(os::push_last_days(db, 20, 3)), os::PushOutcome::Skipped) << c.currency;
    run(os::run_backfill_once(db));
    if (!c.token) {
      auto g = db->get_conn();
      ASSERT_TRUE(cred::store_cloud_access_token(*g, "tok-owner"));
    }
  }
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_FALSE(marker());
}

TEST_F(OwnerSummaryPush, RefusalsFail) {
  for (int status : {401, 404, 500}) {
    cloud.serve_http_sequence(os::OWNER_SUMMARY_PATH, {{status, ""}});
    EXPECT_EQ(run(os::push_last_days(db, 20, 3)), os::PushOutcome::Failed) << status;
  }
  ::setenv(veradazud_server::models::cloud_link::CLOUD_URL_ENV, "   ", 1);
  EXPECT_EQ(run(os::push_last_days(db, 20, 3)), os::PushOutcome::Skipped);
  EXPECT_EQ(cloud.requests().size(), 3u);
}

TEST_F(OwnerSummaryPush, TheYearBackfillStopsAtAFailureAndMarksOnlyWhenComplete) {
  cloud.serve_http_sequence(os::OWNER_SUMMARY_PATH, {{200, ""}, {200, ""}, {200, ""}, {500, ""}});
  run(os::run_backfill_once(db));
  EXPECT_EQ(cloud.requests().size(), 4u);
  EXPECT_FALSE(marker());

  // The next try starts again from the oldest chunk and sends all ten.
  run(os::run_backfill_once(db));
  auto const all = bodies();
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[0]["days"][0], all[4]["days"][0]);
  std::size_t days = 0;
  std::string last;
  for (std::size_t i = 4; i < all.size(); ++i) {
    for (auto const& d : all[i]["days"]) {
      auto const date = d["business_date"].get<std::string>();
      EXPECT_LT(last, date);
      last = date;
      ++days;
    }
  }
  EXPECT_EQ(days, 366u);
  EXPECT_EQ(all[13]["days"].size(), 6u);
  EXPECT_EQ(marker(), "EUR:2");

  // Done for this currency and scale; another scale starts a new one.
  run(os::run_backfill_once(db));
  EXPECT_EQ(cloud.requests().size(), 14u);
  set_currency("eur", 3);
  run(os::run_backfill_once(db));
  EXPECT_EQ(cloud.requests().size(), 24u);
  EXPECT_EQ(marker(), "EUR:3");
}

TEST_F(OwnerSummaryPush, TheExitPushIsCutAtItsBound) {
  Runtime rt;
  cloud.answer_delay_ms = 3000;
  auto const t0 = steady_clock::now();
  asio::co_spawn(rt.io, os::push_on_shutdown(db, milliseconds(200)), asio::use_future).get();
  auto const took = steady_clock::now() - t0;
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, milliseconds(2000));
  ASSERT_TRUE(vz_loopback_cloud::eventually([&] { return cloud.requests().size() == 1; }));

  // A cloud that answers at once: the last 2 days, and the wait ends with it.
  cloud.answer_delay_ms = 0;
  asio::co_spawn(rt.io, os::push_on_shutdown(db), asio::use_future).get();
  auto const all = bodies();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["days"].size(), 2u);
}

TEST_F(OwnerSummaryPush, TheLoopStartsOnceAndMakesItsFirstPassAtOnce) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  EXPECT_TRUE(os::start_owner_summary_loop(io.get_executor(), db));
  EXPECT_FALSE(os::start_owner_summary_loop(io.get_executor(), db));
  EXPECT_FALSE(os::start_owner_summary_loop(io.get_executor(), db));
  // 3 days, 35 days, then the year in 10 requests.
  ASSERT_TRUE(vz_loopback_cloud::eventually([&] { return marker().has_value(); }, 20000ms));
  std::this_thread::sleep_for(300ms);
  auto const all = bodies();
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[0]["days"].size(), 3u);
  EXPECT_EQ(all[1]["days"].size(), 35u);
  EXPECT_EQ(all[2]["days"].size(), 40u);
  EXPECT_EQ(marker(), "EUR:2");
  work.reset();
  io.stop();
  runner.join();
}

}  // namespace
