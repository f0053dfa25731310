// Member snapshots and their push: what a snapshot holds, its hash, the
// usage periods, and the pass that sends changed snapshots in pages to a
// loopback cloud.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "cloud_double.hpp"
#include "money_test_support.hpp"
#include "veradazud_server/models/cloud_sync.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_server::models::cloud_sync;
using nlohmann::json;

// A failed ASSERT_TRUE returns only from this helper, so the test that called it is marked failed
// but runs on.
void must(veradazud_db::DbConn& db, std::string const& sql) {
  auto c = db.get_conn();
  ASSERT_TRUE(c->execute_batch(sql)) << sql;
}

// VERADAZUD_CLOUD_URL for the life of the object.
struct CloudUrl {
  explicit CloudUrl(std::string const& url) { ::setenv(cs::CLOUD_URL_ENV, url.c_str(), 1); }
  ~CloudUrl() { ::unsetenv(cs::CLOUD_URL_ENV); }
};

struct SyncCafe {
  money_test::MoneyDb file;
  std::shared_ptr<veradazud_db::DbConn> db = file.open();
  asio::thread_pool blocking{2};
  SyncCafe() {
    // The remembered hashes outlive the fixture and the tests reuse ids such as m1, so without
    // this reset a snapshot sent in one test could count as unchanged in the next.
    std::lock_guard lk(cs::member_snapshot_hashes().mu);
    cs::member_snapshot_hashes().map.clear();
  }
  // The recursive query counts i from 1 to n: link_members(3) adds m1 to m3 with link tokens tok1
  // to tok3. The first row does not depend on n, so n must be at least 1.
  void link_members(int n) {
    must(*db, "INSERT INTO members (id, username, display_name, cloud_link_token) WITH RECURSIVE n(i) AS (SELECT 1 "
              "UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(n) + ") SELECT 'm' || i, 'u' || i, 'Member ' || i, 'tok' || i FROM n");
  }
  void store_token() { must(*db, "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('cloud.access_token', 'T0K')"); }
  // Runs one whole pass on the calling thread: io.run() returns once the coroutine has ended, so
  // get() does not wait and rethrows what the coroutine threw. The result counts the entries of
  // accepted pages, not those tried.
  std::size_t pass() {
    auto task = cs::push_member_snapshots(db, blocking.get_executor());
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return f.get();
  }
};

json body_of(std::string const& request) {
  auto const at = request.find("\r\n\r\n");
  return json::parse(request.substr(at + 4));
}

TEST(CloudHttpBase, FromTheLiveLinkAddress) {
  struct Case {
    char const* env;  // nullptr: unset
    std::optional<std::string> base;
  };
  Case const cases[] = {
      {nullptr, "https://api.veradazud.com"},
      {"  ws://localhost:8080/cloud/ws  ", "http://localhost:8080"},
      {"ws://10.0.0.5:8080/x", "https://10.0.0.5:8080"},
      {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000"},
      {"ws://[::1]:9000/ws", "http://[::1]:9000"},
      {"wss://cloud.example.test:8443/cloud/ws", "https://cloud.example.test:8443"},
      {"   ", std::nullopt},
  };
  for (auto const& c : cases) {
    if (c.env) ::setenv(cs::CLOUD_URL_ENV, c.env, 1);
    else ::unsetenv(cs::CLOUD_URL_ENV);
    EXPECT_EQ(cs::cloud_http_base(), c.base) << (c.env ? c.env : "unset");
  }
  ::unsetenv(cs::CLOUD_URL_ENV);
}

TEST(MemberSnapshot, HashIsSipHashOneThreeOverTheCompactText) {
  // The published SipHash-2-4 vector checks the rounds themselves.
  std::string msg;
  // Fifteen bytes, 0 to 14, fill one block of eight and leave a tail of seven; the empty message
  // below has no full block. 2 and 4 are the round counts.
  for (int i = 0; i < 15; ++i) msg += static_cast<char>(i);
  EXPECT_EQ(cs::sip_hash(0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, 2, 4, msg), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(cs::sip_hash(0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL, 2, 4, ""), 0x726fdb47dd0e0e31ULL);
  // a lists its keys out of order and b is parsed from sorted text. The object type keeps keys
  // sorted, so both give the same text and the same hash whatever the order of insertion.
  json const a = {{"b", 1}, {"a", {{"y", 2}, {"x", nullptr}}}};
  json const b = json::parse(R"({"a":{"x":null,"y":2},"b":1})");
  EXPECT_EQ(a.dump(), R"({"a":{"x":null,"y":2},"b":1})");  // keys in byte order
  EXPECT_EQ(cs::member_snapshot_hash(a), cs::member_snapshot_hash(b));
  EXPECT_NE(cs::member_snapshot_hash(a), cs::member_snapshot_hash(json{{"b", 2}}));
  // The entry's identity is not part of the hash.
  auto const e1 = cs::member_sync_entry("m1", "tok", "Ann", "ann", false, a);
  // Only the display name and the blocked flag differ from e1, so a change to these alone leaves
  // the hash as it was.
  auto const e2 = cs::member_sync_entry("m1", "tok", "Anna", "ann", true, a);
  EXPECT_NE(e1, e2);
  EXPECT_EQ(cs::member_snapshot_hash(e1["snapshot"]), cs::member_snapshot_hash(e2["snapshot"]));
  EXPECT_EQ(e1.dump(), R"({"display_name":"Ann","link_token":"tok","local_member_id":"m1","mobile_blocked":false,)"
                       R"("snapshot":{"a":{"x":null,"y":2},"b":1},"username":"ann"})");
}

TEST(MemberSnapshot, UsagePeriods) {
  auto row = [](char const* day, char const* app, std::int64_t secs, std::uint32_t n = 1) {
    return json{{"appName", app}, {"category", "Games"}, {"day", day}, {"sessionsCount", n}, {"totalSeconds", secs}};
  };
  // The first two rows merge, as names are trimmed and compared without regard to case: 100 + 50
  // seconds, 1 + 2 sessions, under the first spelling. The row with a blank name is dropped.
  json const daily = {row("2024-03-01", " Steam ", 100), row("2024-03-01", "steam", 50, 2), row("2024-02-24", "Chrome", 300),
                      row("2024-02-23", "Chrome", 1000), row("2024-03-01", "  ", 999), row("2024-02-28", "Neg", -30),
                      row("2024-02-05", "Old", 5)};
  auto const p = cs::member_app_usage_periods("2024-03-01", daily);
  EXPECT_EQ(p["today"], json::parse(R"([{"appName":"Steam","category":"Games","sessionsCount":3,"totalSeconds":150}])"));
  // 2024 is a leap year, so seven days counted back with today included start at 02-24, and the
  // 1000 seconds of 02-23 stay out. Entries run from most to least time: Chrome 300, Steam 150,
  // Neg 0.
  ASSERT_EQ(p["7d"].size(), 3u);  // 2024-02-24 .. 2024-03-01
  EXPECT_EQ(p["7d"][0]["appName"], "Chrome");
  EXPECT_EQ(p["7d"][0]["totalSeconds"], 300);
  EXPECT_EQ(p["7d"][2]["appName"], "Neg");
  EXPECT_EQ(p["7d"][2]["totalSeconds"], 0);
  // Thirty days reach back to 02-01, so Chrome gets 300 + 1000 and Old, of 02-05, comes in as the
  // fourth app.
  EXPECT_EQ(p["30d"][0]["totalSeconds"], 1300);
  EXPECT_EQ(p["30d"].size(), 4u);
  EXPECT_EQ(cs::member_app_usage_periods("March", daily), json::object());
}

TEST(MemberSnapshot, WhatItHolds) {
  SyncCafe cafe;
  must(*cafe.db, "INSERT INTO members (id, username, display_name) VALUES ('m1', 'ann', 'Ann')");
  must(*cafe.db, "INSERT INTO clients (mac, hostname, display_name, last_seen, add_time) VALUES ('AA:BB', 'pc-7', ' ', 1, 1)");
  // No end is given, so the session counts as running. started_at feeds both activeSession and
  // spending.lastVisit, and the mac leads to the hostname of the clients row.
  must(*cafe.db, "INSERT INTO member_session_links (member_id, session_id, mac, device_scope, started_at) VALUES "
                 "('m1', 's-1', 'AA:BB', 'console', 1714550400)");
  auto const snap = cs::build_member_snapshot(*cafe.db, "m1", "EUR", 2, 6, std::string("2024-03-01"),
                                              std::pair<std::int64_t, std::int64_t>{0, 1});
  ASSERT_TRUE(snap);
  auto const& s = *snap;
  EXPECT_EQ(s.size(), 12u);
  EXPECT_EQ(s["level"]["tierCode"], "bronze");
  EXPECT_EQ(s["level"]["tierName"], "Bronze");
  EXPECT_EQ(s["level"]["colorHex"], "#CD7F32");
  EXPECT_EQ(s["wallet"]["currency"], "EUR");
  EXPECT_EQ(s["wallet"]["fractionDigits"], 2);
  EXPECT_EQ(s["wallet"]["moneyMinor"], 0);
  EXPECT_EQ(s["spending"]["lastVisit"], 1714550400);
  EXPECT_EQ(s["activeSession"], json::parse(R"({"hostname":"pc-7","mac":"AA:BB","sessionType":"console",)"
                                            R"("startedAt":1714550400})"));
  EXPECT_EQ(s["appUsageBusinessDate"], "2024-03-01");
  EXPECT_TRUE(s["appUsageDaily"].empty());
  EXPECT_EQ(s["appUsagePeriods"].size(), 3u);
  // A member whose record cannot be read has no snapshot.
  EXPECT_FALSE(cs::build_member_snapshot(*cafe.db, "nobody", "EUR", 2, 0, std::nullopt, std::nullopt));
}

TEST(MemberSync, NothingIsSentWithoutATokenOrLinkedMembers) {
  SyncCafe cafe;
  vz_cloud_double::CloudDouble cloud({200});
  CloudUrl url(cloud.url());
  cafe.link_members(3);
  // Copied for the restore at the end, since the settings outlive the test. The lock is a
  // temporary that ends with the statement, which lets the next line lock again.
  auto const currency = veradazud_types::types::settings::global_settings()->lock()->pricing.currency_symbol;
  veradazud_types::types::settings::global_settings()->lock()->pricing.currency_symbol = "  ";
  EXPECT_EQ(cafe.pass(), 0u);  // no token stored
  cafe.store_token();
  must(*cafe.db, "UPDATE members SET cloud_link_token = '' WHERE id <> 'm1'");
  EXPECT_EQ(cafe.pass(), 1u);  // an empty link token is no link
  ASSERT_EQ(cloud.seen().size(), 1u);
  auto const sent = cloud.seen()[0];
  EXPECT_TRUE(sent.starts_with("POST /v1/members/sync "));
  EXPECT_NE(sent.find("Authorization: Bearer T0K"), std::string::npos);
  auto const body = body_of(sent);
  ASSERT_EQ(body["members"].size(), 1u);
  EXPECT_EQ(body["members"][0]["local_member_id"], "m1");
  EXPECT_EQ(body["members"][0]["link_token"], "tok1");
  EXPECT_EQ(body["members"][0]["display_name"], "Member 1");
  EXPECT_EQ(body["members"][0]["snapshot"]["wallet"]["currency"], "---");  // a blank currency symbol
  must(*cafe.db, "UPDATE members SET cloud_link_token = NULL");
  EXPECT_EQ(cafe.pass(), 0u);
  EXPECT_EQ(cloud.seen().size(), 1u);
  veradazud_types::types::settings::global_settings()->lock()->pricing.currency_symbol = currency;
}

TEST(MemberSync, PagesOfFiveHundredAndAFailedPageIsSentAgain) {
  SyncCafe cafe;
  // The second page is refused once.
  vz_cloud_double::CloudDouble cloud({200, 503, 200, 200});
  CloudUrl url(cloud.url());
  cafe.store_token();
  cafe.link_members(1001);
  // 1001 members make pages of 500, 500 and 1. The 503 for the second does not stop the third, so
  // 500 + 1 are counted.
  EXPECT_EQ(cafe.pass(), 501u);
  auto seen = cloud.seen();
  ASSERT_EQ(seen.size(), 3u);
  std::vector<std::size_t> sizes;
  for (auto const& r : seen) sizes.push_back(body_of(r)["members"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
  std::set<std::string> refused;
  // The parsed body needs a name: before C++23, looping straight over body_of(...)["members"]
  // would refer into a temporary that is gone before the loop starts.
  auto const second = body_of(seen[1]);
  for (auto const& e : second["members"]) refused.insert(e["local_member_id"]);

  // Unchanged snapshots are not sent again; the refused page is.
  EXPECT_EQ(cafe.pass(), 500u);
  seen = cloud.seen();
  ASSERT_EQ(seen.size(), 4u);
  std::set<std::string> again;
  auto const fourth = body_of(seen[3]);
  for (auto const& e : fourth["members"]) again.insert(e["local_member_id"]);
  // A hash is remembered only for an accepted page, which is why exactly the refused ids return.
  // Sets make the order within the page irrelevant.
  EXPECT_EQ(again, refused);
  EXPECT_EQ(cafe.pass(), 0u);
  EXPECT_EQ(cloud.seen().size(), 4u);

  // A changed member is sent on its own.
  must(*cafe.db, "INSERT INTO member_session_links (member_id, session_id, device_scope) VALUES ('m7', 'x', 'client')");
  EXPECT_EQ(cafe.pass(), 1u);
  ASSERT_EQ(cloud.seen().size(), 5u);
  EXPECT_EQ(body_of(cloud.seen()[4])["members"][0]["local_member_id"], "m7");
}

}  // namespace
