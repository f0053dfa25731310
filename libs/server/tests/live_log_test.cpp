/*
 * Drives the live log's record, seed and buffer functions with in-memory fakes, so each rule can
 * be checked without the real tables. A test fills the fake's maps, installs its callbacks through
 * install_store, then passes a scratch connection to record or build_seed_entries, which reach the
 * fake through those callbacks. The installed store is shared state, so a test that records or
 * builds a seed must install its own first. The buffer test needs no store and runs the coroutines
 * on a local io_context.
 */
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <map>

#include "veradazud_db/db_conn.hpp"

namespace ll = veradazud_server::models::live_log;
namespace asio = boost::asio;
using veradazud_types::types::general::LogLevel;

namespace {

// A stand-in for the log, station and member stores over a scratch table.
struct FakeStores {
  std::map<std::string, std::string> station_names;  // mac -> display name
  std::map<std::string, std::string> identifiers;    // hostname/name -> mac
  std::map<std::string, std::string> members;        // id -> display name
  std::vector<ll::LogRow> rows;
  // The row count add_log reports. With 1 record yields an entry; with 0 it yields none, even
  // though the insert ran.
  std::int64_t changes = 1;
  bool fail = false;

  // The callbacks capture this, so the FakeStores object must stay in place and outlive every use
  // of the installed store.
  ll::Store store() {
    ll::Store s;
    s.add_log = [this](veradazud_db::Connection& c, ll::LogRow const& r) -> veradazud_types::Result<std::int64_t> {
      // Returns before anything is kept, so a failed write leaves both rows and table t untouched.
      if (fail) return {veradazud_types::in_error, "disk I/O error"};
      rows.push_back(r);
      // Advance the connection's last inserted row id like the real insert.
      (void)c.execute("INSERT INTO t DEFAULT VALUES");
      return changes;
    };
    // An unknown identifier gives nullopt, and record then stores the station text as the caller
    // gave it.
    s.resolve_mac_by_identifier = [this](auto&, std::string const& id) -> std::optional<std::string> {
      if (auto it = identifiers.find(id); it != identifiers.end()) return it->second;
      return std::nullopt;
    };
    s.station_display_name = [this](auto&, std::string const& mac) -> std::optional<std::string> {
      if (auto it = station_names.find(mac); it != station_names.end()) return it->second;
      return std::nullopt;
    };
    s.member_display_name = [this](auto&, std::string const& id) -> std::optional<std::string> {
      if (auto it = members.find(id); it != members.end()) return it->second;
      return std::nullopt;
    };
    // Hands rows out newest first, with ids 10, 9 and 8, and never more than three however large
    // the limit. Only the middle one, id 9, gets a timestamp.
    s.newest_logs = [](auto&, std::size_t limit) -> veradazud_types::Result<std::vector<ll::StoredLog>> {
      std::vector<ll::StoredLog> out;
      for (std::size_t i = 0; i < limit && i < 3; ++i) {
        ll::StoredLog r;
        r.id = static_cast<std::int64_t>(10 - i);
        r.category = "c";
        r.action = "a" + std::to_string(10 - i);
        if (i == 1) r.timestamp = 99;
        out.push_back(r);
      }
      return out;
    };
    return s;
  }
};

// Table t has nothing but an integer primary key, so each DEFAULT VALUES insert made by add_log
// yields a new, higher row id.
std::shared_ptr<veradazud_db::DbConn> scratch_db() {
  auto db = veradazud_db::DbConn::open_in_memory();
  EXPECT_TRUE(db);
  auto g = (*db)->get_conn();
  EXPECT_TRUE(g->execute("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
  return *db;
}

}  // namespace

TEST(LiveLog, RecordResolvesStationAndMemberAndMasksSecrets) {
  FakeStores f;
  f.identifiers["pc-07"] = "aa:bb:cc:dd:ee:01";
  f.station_names["aa:bb:cc:dd:ee:01"] = "PC 7";
  f.members["m1"] = "Alice";
  ll::install_store(f.store());
  auto db = scratch_db();
  auto g = db->get_conn();

  struct Case {
    std::optional<std::string> pc;
    std::optional<std::string> member;
    std::optional<std::string> stored_pc;
    std::optional<std::string> label;
    std::optional<std::string> member_name;
  };
  // " pc-07 " is trimmed, found among the identifiers and replaced by its MAC, which in turn finds
  // the label "PC 7". An unknown host keeps its text, a blank name keeps its three spaces
  // untrimmed, and an absent one stays absent.
  Case const cases[] = {
      {" pc-07 ", "m1", "aa:bb:cc:dd:ee:01", "PC 7", "Alice"},
      {"unknown-host", "missing", "unknown-host", std::nullopt, std::nullopt},
      {"   ", std::nullopt, "   ", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  std::int64_t last_id = 0;
  for (auto const& c : cases) {
    auto e = ll::record(*g, LogLevel::Warning, "auth", "loginRejected", c.pc, "10.0.0.9", "user tried password=abc",
                        c.member, "cashier-1");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->pc, c.stored_pc);
    EXPECT_EQ(e->pc_label, c.label);
    EXPECT_EQ(e->member_display_name, c.member_name);
    EXPECT_EQ(e->message, "user tried password=***");
    EXPECT_TRUE(e->persisted);
    // The entry's id follows the connection's last inserted row, so it must grow from case to
    // case.
    EXPECT_GT(*e->id, last_id);
    last_id = *e->id;
    // The stored row must carry the resolved MAC too, not just the returned entry.
    EXPECT_EQ(f.rows.back().pc, c.stored_pc);
    EXPECT_EQ(f.rows.back().source, 0);
  }
}

// Two ways to get no entry: the store returns an error, or it succeeds but reports zero changed
// rows.
TEST(LiveLog, FailedOrOddWritesGiveNoEntry) {
  FakeStores f;
  ll::install_store(f.store());
  auto db = scratch_db();
  auto g = db->get_conn();
  f.fail = true;
  EXPECT_FALSE(ll::record(*g, LogLevel::Info, "server", "serverStarted", {}, {}, {}, {}, {}));
  f.fail = false;
  f.changes = 0;
  EXPECT_FALSE(ll::record(*g, LogLevel::Info, "server", "serverStarted", {}, {}, {}, {}, {}));
}

TEST(LiveLog, SeedEntriesAreOldestFirst) {
  FakeStores f;
  ll::install_store(f.store());
  auto db = scratch_db();
  auto g = db->get_conn();
  // The store's order 10, 9, 8 is turned round to 8, 9, 10. Id 9 stays in the middle, so its
  // timestamp 99 is at index 1, and a row without a timestamp reads as 0.
  auto const seed = ll::build_seed_entries(*g);
  ASSERT_EQ(seed.size(), 3u);
  EXPECT_EQ(seed.front().id, 8);
  EXPECT_EQ(seed.back().id, 10);
  EXPECT_EQ(seed[1].timestamp, 99);
  EXPECT_EQ(seed[0].timestamp, 0);
}

TEST(LiveLog, BufferKeepsTheNewest500AndSeedReplacesIt) {
  asio::io_context io;
  // Runs one coroutine to its end and returns its result. restart() is needed because run() leaves
  // the context stopped once its work is done; without it the next run() would return at once and
  // fut.get() would wait forever.
  auto run = [&](auto coro) {
    auto fut = asio::co_spawn(io, std::move(coro), asio::use_future);
    io.restart();
    io.run();
    return fut.get();
  };
  // One push more than the buffer holds: id 1 drops out and 2 to 501 remain. Anything left from an
  // earlier test is pushed out as well.
  for (int i = 1; i <= 501; ++i) {
    ll::LiveLogEntry e;
    e.id = i;
    run(ll::push_live(e));
  }
  auto snap = run(ll::snapshot());
  ASSERT_EQ(snap.size(), 500u);
  EXPECT_EQ(snap.front().id, 2);
  EXPECT_EQ(snap.back().id, 501);
  ll::LiveLogEntry s;
  s.id = 7;
  run(ll::seed({s}));
  snap = run(ll::snapshot());
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].id, 7);
  // Seeding with an empty list clears the buffer.
  run(ll::seed({}));
  EXPECT_TRUE(run(ll::snapshot()).empty());
}

TEST(LiveLog, QuotedAndItemsSummary) {
  EXPECT_EQ(ll::quoted("abc", 3), "\"abc\"");
  // The ellipsis (E2 80 A6 in UTF-8) is added only when text was cut off.
  EXPECT_EQ(ll::quoted("abcd", 3), "\"abc\xE2\x80\xA6\"");
  // Quotes and line breaks are dropped before counting, so seven characters become four and fit
  // the limit of 4 uncut.
  EXPECT_EQ(ll::quoted("a\"b\nc\rd", 4), "\"abcd\"");
  // The limit counts characters, not bytes: each C3 A7 pair is one character, so a limit of 2
  // keeps four bytes.
  EXPECT_EQ(ll::quoted("\xC3\xA7\xC3\xA7\xC3\xA7", 2), "\"\xC3\xA7\xC3\xA7\xE2\x80\xA6\"");
  EXPECT_EQ(ll::items_summary({}), "\"\"");
  // Whole quantities print without decimals, others with two.
  EXPECT_EQ(ll::items_summary({{"Cola", 3}, {"Tea", 1.5}}), "\"3x Cola, 1.50x Tea\"");
}
