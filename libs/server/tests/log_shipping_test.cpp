// Shipping the asked log days of stations to a loopback double of the cloud:
// only asked, recent days; at most seven files; the open day without a ledger
// row; sizes capped; failures recorded; refusals that send and write nothing.

#include "veradazud_server/models/log_shipping.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cloud_double.hpp"
#include "money_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace ls = veradazud_server::models::log_shipping;
namespace logs = veradazud_types::types::client_logs;
using vz_cloud_double::CloudDouble;

// Gives each test its own database and the list of days that may be asked for. A test points the
// settings at a cloud double with use(), sends a bundle with ship(), then compares the requests
// the double saw with the rows ledger() reads back.
class LogShipping : public ::testing::Test {
 protected:
  void SetUp() override { days_ = ls::on_demand_dates(ls::today_utc()); }
  void set(char const* key, std::string const& value) {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(*c, key, value));
  }
  void use(CloudDouble& cloud, std::string const& token = "tok-secret-1") {
    set(veradazud_server::models::pairing_cloud::CLOUD_URL_KEY, cloud.url());
    // An empty token leaves the setting unwritten, which is how the "no token" case is made.
    if (!token.empty()) set(veradazud_server::models::pairing_cloud::CLOUD_TOKEN_KEY, token);
  }
  // Runs the shipping coroutine to its end on a private io_context, so requests and ledger rows
  // are complete on return. get() rethrows anything the coroutine threw.
  void ship(std::string mac, logs::ClientLogBundle bundle, std::string version = "2.4.1-beta") {
    asio::io_context io;
    auto f = asio::co_spawn(io, ls::ship_client_bundle(db_, std::move(mac), std::move(version), std::move(bundle)),
                            asio::use_future);
    io.run();
    f.get();
  }
  std::vector<std::string> ledger() {
    std::vector<std::string> out;
    auto c = db_->get_conn();
    // Each row becomes one line of source, date, ok, had_file, size and error, oldest day first.
    // In SQL, joining with NULL gives NULL, so without COALESCE a row with no error would lose its
    // whole text.
    auto s = c->prepare("SELECT source || ' ' || log_date || ' ' || ok || ' ' || had_file || ' ' || byte_size || ' ' "
                        "|| COALESCE(error, '-') FROM log_ship_log ORDER BY log_date");
    EXPECT_TRUE(s);
    while (s && *s->step()) out.push_back(s->text(0));
    return out;
  }
  // The size is the stated original size and is independent of the four content bytes, so a test
  // can claim 5000000 without building such a file.
  static logs::LogFilePayload file(std::string day, std::uint64_t size = 100) {
    return {std::move(day), {0x1f, 0x8b, 0x00, 0x42}, size, false};
  }
  // Must be declared before db_, whose initializer opens it; members are initialized in
  // declaration order.
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  std::vector<std::string> days_;  // today first, then the seven days before
};

TEST_F(LogShipping, AskedRecentDaysAreShippedOnceAndRecorded) {
  // The answers are used in turn, so the 503 meets the second request, the one for days_[1].
  CloudDouble cloud({200, 503, 200});
  use(cloud);
  std::string const mac = "02:10:00:00:00:01";
  auto asked = days_;
  asked.push_back("2001-01-01");  // long past: never shipped
  // A day has to be both asked for and recent. 2001-01-01 is asked but too old; 1999-12-31 is only
  // named in the bundle.
  ls::note_asked(mac, asked);

  logs::ClientLogBundle b;
  b.requested_dates = asked;
  b.requested_dates.push_back("1999-12-31");  // never asked
  b.files.push_back(file(days_[0]));          // today, still open
  b.files.push_back(file(days_[1]));          // refused by the cloud once
  b.files.push_back(file(days_[2], 5000000));
  // Brings the recent files to eight, one more than a bundle may ship, so the file for days_[7] is
  // left out.
  for (std::size_t i = 3; i < 8; ++i) b.files.push_back(file(days_[i]));
  b.files.push_back(file("2001-01-01"));
  b.files.push_back(file("1999-12-31"));
  ship(mac, b);

  auto const seen = cloud.seen();
  ASSERT_EQ(seen.size(), 7u);  // today and the next six files, in bundle order
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].starts_with("POST /v1/cloud/logs ")) << seen[i];
    EXPECT_NE(seen[i].find("Authorization: Bearer tok-secret-1\r\n"), std::string::npos);
    EXPECT_NE(seen[i].find("Content-Type: application/gzip\r\n"), std::string::npos);
    EXPECT_NE(seen[i].find("X-Log-Source: " + mac + "\r\n"), std::string::npos);
    EXPECT_NE(seen[i].find("X-Log-Version: 2.4.1-beta\r\n"), std::string::npos);
    EXPECT_NE(seen[i].find("X-Log-Date: " + days_[i] + "\r\n"), std::string::npos);
    EXPECT_NE(seen[i].find("X-Log-Truncated: 0\r\n"), std::string::npos);
    // The gzip bytes go as they are, the zero byte included.
    EXPECT_TRUE(seen[i].ends_with(std::string("\r\n\r\n\x1f\x8b\x00\x42", 8))) << i;
  }
  // The stated 5000000 is capped at 1048576, and the ledger row for that day holds the same capped
  // figure.
  EXPECT_NE(seen[2].find("X-Log-Original-Size: 1048576\r\n"), std::string::npos);
  EXPECT_NE(seen[3].find("X-Log-Original-Size: 100\r\n"), std::string::npos);

  // Built from the oldest day to the newest to match the ledger's order. days_[0] is missing
  // because the open day is sent without a row.
  std::vector<std::string> want;
  want.push_back(mac + " " + days_[7] + " 1 0 0 -");  // its file was the eighth: no file shipped
  for (std::size_t i = 6; i >= 3; --i) want.push_back(mac + " " + days_[i] + " 1 1 100 -");
  want.push_back(mac + " " + days_[2] + " 1 1 1048576 -");
  // A refused upload is recorded with ok 0 and size 0, though had_file stays 1, and the error
  // carries the HTTP status.
  want.push_back(mac + " " + days_[1] + " 0 1 0 httpError:503");
  EXPECT_EQ(ledger(), want);

  // The days are claimed: the same bundle again ships and writes nothing.
  ship(mac, b);
  // Today's file is not sent again either, although it has no ledger row, so the claim on a day
  // does not rest on the ledger alone.
  EXPECT_EQ(cloud.seen().size(), 7u);
  EXPECT_EQ(ledger(), want);
}

TEST_F(LogShipping, RefusedBundlesSendAndRecordNothing) {
  struct Case {
    std::string name;
    std::string mac;
    bool consent;
    bool token;
    bool asked;
  };
  // Each case breaks a single condition and keeps the others, so a refusal can only come from that
  // one. The MACs differ because note_asked takes no database: what it remembers is not reset by
  // the fresh one made for each case.
  for (auto const& k : std::vector<Case>{{"consent off", "02:20:00:00:00:01", false, true, true},
                                         {"no token", "02:20:00:00:00:02", true, false, true},
                                         {"reserved source", "SERVER", true, true, true},
                                         {"blank source", "  ", true, true, true},
                                         {"never asked", "02:20:00:00:00:03", true, true, false}}) {
    money_test::MoneyDb fresh;
    db_ = fresh.open();
    CloudDouble cloud({200});
    use(cloud, k.token ? "tok" : "");
    // Consent is a process-wide setting, so it is put back to true straight after shipping; left
    // off, it would make later tests in the same process refuse their bundles.
    veradazud_types::types::settings::global_settings()->lock()->diagnostics.enabled = k.consent;
    if (k.asked) ls::note_asked(k.mac, {days_[1]});
    logs::ClientLogBundle b;
    b.requested_dates = {days_[1]};
    b.files.push_back(file(days_[1]));
    ship(k.mac, b);
    veradazud_types::types::settings::global_settings()->lock()->diagnostics.enabled = true;
    EXPECT_TRUE(cloud.seen().empty()) << k.name;
    EXPECT_TRUE(ledger().empty()) << k.name;
  }
}

TEST(LogShippingDays, OnDemandDaysAndAnnouncedVersions) {
  using namespace std::chrono;
  // The eight days run back across a month end, and as 2026 is not a leap year, 1 March is
  // followed by 28 February.
  EXPECT_EQ(ls::on_demand_dates(year_month_day{year(2026), month(3), day(2)}),
            (std::vector<std::string>{"2026-03-02", "2026-03-01", "2026-02-28", "2026-02-27", "2026-02-26",
                                      "2026-02-25", "2026-02-24", "2026-02-23"}));
  EXPECT_EQ(ls::announced_version("1.2.3+build.7"), "1.2.3+build.7");
  EXPECT_EQ(ls::announced_version(std::string(32, '1')), std::string(32, '1'));
  // A version with a character outside the accepted set gives an empty string. The line break
  // matters most: the version is sent as a header, where CR LF would end the line and start
  // another header.
  for (auto const* bad : {"", "1.2 3", "1.2\r\nX-Evil: 1", "v1/2"}) EXPECT_EQ(ls::announced_version(bad), "") << bad;
  // 32 characters are accepted and 33 are rejected outright, not cut to fit.
  EXPECT_EQ(ls::announced_version(std::string(33, '1')), "");
}

}  // namespace
