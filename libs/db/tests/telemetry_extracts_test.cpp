// The extracts of the contribution report: which sessions and segments of a
// window, which running sessions, which hourly prices and plans are read.

#include <gtest/gtest.h>

#include "session_store_support.hpp"
#include "veradazud_db/sessions/telemetry_extracts.hpp"

namespace {

namespace sq = veradazud_db::sessions::queries;
namespace pq = veradazud_db::session_pricing::queries;
using veradazud_db::Connection;

// Reports a failed setup statement with the database's message. ASSERT_TRUE returns only from this
// helper, so the calling test still runs on after the failure.
void must(veradazud_types::Result<void, veradazud_db::DbError> r) { ASSERT_TRUE(r) << r.error().message; }

// A closed station session.
void closed(Connection& c, char const* rid, std::int64_t start, std::int64_t end, std::optional<std::int64_t> minutes,
            std::int64_t hourly = 0, char const* type = "pc") {
  // The station address is made in SQL from the session id, so session "blank-mac" gets
  // "m-blank-mac". Minutes given as nullopt are stored as NULL, which stands for a session that
  // was not billed.
  must(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, is_open, start_time, end_time, "
              "duration_minutes, hourly_price) VALUES (?1, ?2, 'm-' || ?1, 0, ?3, ?4, ?5, ?6)",
              std::string(rid), std::string(type), start, end, minutes, hourly));
}
void segment(Connection& c, char const* sid, std::int64_t start, std::optional<std::int64_t> end,
             std::optional<std::string> mac = std::nullopt) {
  // Slot, multiplier and base price are constants because the tests look only at times and
  // addresses. An end of nullopt is stored as NULL and means the segment is still open.
  must(c.exec("INSERT INTO session_pricing_segments (session_id, client_mac, segment_start, segment_end, "
              "pricing_slot_id, multiplier, base_price_snapshot) VALUES (?1, ?2, ?3, ?4, 'slot', 1.0, 100)",
              std::string(sid), mac, start, end));
}
void runtime(Connection& c, char const* mac, std::optional<std::string> sid) {
  must(c.exec("INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json) "
              "VALUES (?1, ?2, 'Online', '{}')",
              std::string(mac), sid));
}

TEST(TelemetryExtracts, TheWindowTakesOverlappingSessionsThatBilledOrWerePriced) {
  auto c = vz_test::schema_db();
  // A session is in the window when it starts before `to` and ends after `from`. "billed" runs
  // from 900 to 1100, and 900 < 2000 and 1100 > 1000, so it is taken.
  std::int64_t const from = 1000, to = 2000;
  closed(*c, "at-from", 500, from, 10);            // ends exactly at from: out
  closed(*c, "at-to", to, 2500, 10);               // starts exactly at to: out
  closed(*c, "billed", 900, 1100, 5);              // overlaps, billed
  closed(*c, "unbilled", 1200, 1300, std::nullopt);  // no minutes, no segment: out
  closed(*c, "priced", 1400, 1600, std::nullopt);  // no minutes, one priced segment
  // This segment tests two things at once: its missing end must be filled from the session, and
  // the blanks round its own address must be trimmed.
  segment(*c, "priced", 1400, std::nullopt, std::string("  m-own  "));
  segment(*c, "priced", 1500, 1500);               // zero length: left out
  closed(*c, "blank-mac", 1700, 1800, 3);
  // An address of blanks only counts as none, so the session's own address is expected in its
  // place.
  segment(*c, "blank-mac", 1700, 1750, std::string("  "));
  // It overlaps the window and has minutes, so its type is the only reason to leave it out.
  closed(*c, "console", 1100, 1200, 5, 0, "console");

  auto s = sq::list_telemetry_archived_pc_sessions(*c, from, to);
  ASSERT_TRUE(s) << s.error();
  std::vector<std::string> ids;
  for (auto const& r : *s) ids.push_back(r.runtime_session_id.value_or("?"));
  // The order is checked too: the sessions come by start time, 900, 1400 and 1700.
  EXPECT_EQ(ids, (std::vector<std::string>{"billed", "priced", "blank-mac"}));
  // The session without minutes reads as 0, not as a missing value.
  EXPECT_EQ((*s)[1].duration_minutes, 0);

  auto g = pq::list_telemetry_archived_segments(*c, from, to);
  ASSERT_TRUE(g) << g.error();
  ASSERT_EQ(g->size(), 2u);
  // A segment points to its session by the row id that the session extract returns, so the two
  // lists can be joined.
  EXPECT_EQ((*g)[0].session_row_id, (*s)[1].id);
  EXPECT_EQ((*g)[0].mac, "m-own");
  EXPECT_EQ((*g)[0].segment_end, 1600);  // the open segment ends with its session
  EXPECT_EQ((*g)[1].mac, "m-blank-mac");
}

TEST(TelemetryExtracts, RunningSessionsAreThoseNotArchivedWithANonBlankId) {
  auto c = vz_test::schema_db();
  runtime(*c, "aa", std::string("run-1"));
  // An id made of blanks is treated like the missing one on the next row.
  runtime(*c, "bb", std::string("   "));
  runtime(*c, "cc", std::nullopt);
  runtime(*c, "dd", std::string("done-1"));
  // The client row of "dd" stays as it is; the closed session with the same id is what takes it,
  // and its segment, out of both running lists.
  closed(*c, "done-1", 100, 200, 1);
  segment(*c, "run-1", 300, 400);
  segment(*c, "run-1", 400, std::nullopt);
  segment(*c, "done-1", 100, 200);
  auto s = sq::list_telemetry_runtime_pc_sessions(*c);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (std::vector<sq::TelemetryRuntimePcSession>{{"aa", "run-1", "Online", "{}"}}));
  auto g = pq::list_telemetry_runtime_segments(*c);
  ASSERT_TRUE(g) << g.error();
  // The open segment keeps its missing end here, unlike in the archived extract, because a running
  // session has no end to borrow.
  EXPECT_EQ(*g, (std::vector<pq::TelemetryRuntimePricingSegment>{{"run-1", 300, 400}, {"run-1", 400, std::nullopt}}));
}

TEST(TelemetryExtracts, HourlyPricesAndPlanInputs) {
  auto c = vz_test::schema_db();
  closed(*c, "old", 50, 60, 1, 300);
  closed(*c, "a", 100, 160, 1, 400);
  closed(*c, "b", 200, 260, 1, 500);
  closed(*c, "free", 300, 360, 1, 0);
  closed(*c, "console", 400, 460, 1, 900, "console");
  // With 100 as the lower time limit "old" falls out, "free" goes for its zero price and "console"
  // for its type. The rest come newest first: 500, then 400.
  auto p = sq::list_recent_telemetry_hourly_prices(*c, 100, 10);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (std::vector<std::int64_t>{500, 400}));
  // A limit of 0 still gives one price. It is 500, so the newer "free" and "console" sessions are
  // filtered out before the limit is applied.
  auto one = sq::list_recent_telemetry_hourly_prices(*c, 0, 0);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (std::vector<std::int64_t>{500}));

  // Plans p3 to p6 each break one condition: no price, no duration, not active, deleted. Only p1
  // and p2 pass them all.
  must(c->exec("INSERT INTO pricing_plans (id, name, duration_minutes, price_minor, sort_order, active, deleted) VALUES "
               "('p1', 'hour', 60, 300, 2, 1, 0), ('p2', 'half', 30, 200, 1, 1, 0), ('p3', 'free', 60, 0, 0, 1, 0), "
               "('p4', 'none', 0, 100, 0, 1, 0), ('p5', 'off', 60, 100, 0, 0, 0), ('p6', 'gone', 60, 100, 0, 1, 1)"));
  auto in = veradazud_db::pricing_plans::queries::list_telemetry_price_inputs(*c);
  ASSERT_TRUE(in) << in.error().message;
  // Each pair is minutes, then price. The half-hour plan leads although it was inserted second, in
  // line with its lower sort_order.
  EXPECT_EQ(*in, (std::vector<std::pair<std::int64_t, std::int64_t>>{{30, 200}, {60, 300}}));
}

}  // namespace
