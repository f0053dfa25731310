/*
 * Exercises the table that holds the current runtime session of each station, keyed by mac. Rows
 * enter through upsert_runtime_session; the narrower calls then rewrite the total, apply a tick,
 * or derive the owner, the time window and the set of live sessions. Those derived answers also
 * depend on the sessions table, where a closed row ends a runtime session. Many checks turn on the
 * difference between no row, a row with a NULL session and a row with an id, so results are often
 * unwrapped in two or three steps.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "session_store_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"

namespace q = veradazud_db::session_pricing::queries;
using vz_test::int_of;
using vz_test::must;
using vz_test::text_of;

namespace {

// Builds a minimal snapshot without override, slot or mode. A sid of nullopt stands for a station
// row that has no session, which several queries treat differently from an empty string.
q::RuntimeSessionSnapshot row(std::string mac, std::optional<std::string> sid, std::string info = "{}") {
  q::RuntimeSessionSnapshot s;
  s.mac_address = std::move(mac);
  s.session_id = std::move(sid);
  s.status = "Online";
  s.session_info_json = std::move(info);
  return s;
}

// Each test gets its own database, which lets the tests reuse the same macs and session ids.
class RuntimeRows : public ::testing::Test {
 protected:
  std::unique_ptr<veradazud_db::Connection> db = vz_test::schema_db();
};

}  // namespace

TEST_F(RuntimeRows, OverrideFollowsTheSession) {
  auto first = row("aa", "s1");
  first.charged_amount_override = 3000;
  first.charged_override_note = "bulk_discount";
  ASSERT_TRUE(q::upsert_runtime_session(*db, first));

  // Same session, no override brought: the stored one stays.
  auto again = row("aa", "s1");
  // A changed amount shows that the upsert really writes the row while it preserves the two
  // override columns.
  again.computed_amount = 1200;
  ASSERT_TRUE(q::upsert_runtime_session(*db, again));
  auto got = q::get_runtime_session(*db, "aa");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->charged_amount_override, 3000);
  EXPECT_EQ((*got)->charged_override_note, "bulk_discount");
  EXPECT_EQ((*got)->computed_amount, 1200);

  // Same session bringing a new override replaces it.
  auto changed = row("aa", "s1");
  changed.charged_amount_override = 2500;
  ASSERT_TRUE(q::upsert_runtime_session(*db, changed));
  EXPECT_EQ((*q::get_runtime_session(*db, "aa"))->charged_amount_override, 2500);
  // The two columns are kept independently: the new snapshot brought an amount but no note, so
  // 3000 becomes 2500 and the old note stays.
  EXPECT_EQ((*q::get_runtime_session(*db, "aa"))->charged_override_note, "bulk_discount");

  // Another session takes the station: both columns take what it brings.
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s2")));
  got = q::get_runtime_session(*db, "aa");
  EXPECT_EQ((*got)->session_id, "s2");
  EXPECT_FALSE((*got)->charged_amount_override);
  EXPECT_FALSE((*got)->charged_override_note);

  // From no session to a session counts as a change too.
  auto none = row("bb", std::nullopt);
  none.charged_amount_override = 10;
  ASSERT_TRUE(q::upsert_runtime_session(*db, none));
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("bb", "s3")));
  EXPECT_FALSE((*q::get_runtime_session(*db, "bb"))->charged_amount_override);
}

TEST_F(RuntimeRows, CreatedAtStaysAndListingIsLatestFirst) {
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s1")));
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("bb", "s2")));
  // The timestamps are set by hand because two upserts in quick succession could carry the same
  // time and leave the order open. With 7 against 5, bb must come first.
  must(*db, "UPDATE client_runtime_sessions SET created_at = 100, updated_at = 5 WHERE mac_address = 'aa'");
  must(*db, "UPDATE client_runtime_sessions SET updated_at = 7 WHERE mac_address = 'bb'");
  auto list = q::list_runtime_sessions(*db);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].mac_address, "bb");

  // A second upsert for the same mac must keep created_at at 100 but replace the updated_at of 5
  // with the current time, which is far above 1000.
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s1")));
  EXPECT_EQ(int_of(*db, "SELECT created_at FROM client_runtime_sessions WHERE mac_address = 'aa'"), 100);
  EXPECT_GT(int_of(*db, "SELECT updated_at FROM client_runtime_sessions WHERE mac_address = 'aa'"), 1000);
}

// The result has three layers: whether the query succeeded, whether the station has a row, and
// whether that row has a session id. Collapsing the last two would make an idle station look like
// an unknown one.
TEST_F(RuntimeRows, OwnerKeepsItsThreeCasesApart) {
  EXPECT_FALSE(*q::runtime_session_owner(*db, "aa"));
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", std::nullopt)));
  auto owner = q::runtime_session_owner(*db, "aa");
  ASSERT_TRUE(owner && *owner);
  EXPECT_FALSE(**owner);
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s1")));
  EXPECT_EQ(**q::runtime_session_owner(*db, "aa"), "s1");
  EXPECT_TRUE(*q::mac_has_runtime_session(*db, "aa"));
  EXPECT_FALSE(*q::mac_has_runtime_session(*db, "zz"));
}

TEST_F(RuntimeRows, SessionTotalReadAndRewrite) {
  // The stored total of 5000000000 does not fit in 32 unsigned bits, so reading it gives the
  // largest value that does, instead of a wrapped number.
  ASSERT_TRUE(q::upsert_runtime_session(
      *db, row("aa", "s1", R"({"session_id":"s1","used_seconds":5000,"total_seconds":5000000000,"net_amount":7})")));
  EXPECT_EQ(*q::runtime_session_total(*db, "aa", "s1"), 4294967295u);  // saturates
  // The session id has to match as well as the mac, so a caller holding an outdated id gets no
  // total.
  EXPECT_FALSE(*q::runtime_session_total(*db, "aa", "other"));

  // Used above the new total: remaining 0; other keys kept, keys sorted.
  ASSERT_EQ(*q::set_runtime_session_total(*db, "aa", "s1", 3600), true);
  EXPECT_EQ(text_of(*db, "SELECT session_info_json FROM client_runtime_sessions"),
            R"({"net_amount":7,"remaining_seconds":0,"session_id":"s1","total_seconds":3600,"used_seconds":5000})");
  // A session that no longer owns the row is reported as false, not as an error, and nothing is
  // rewritten for it.
  EXPECT_EQ(*q::set_runtime_session_total(*db, "aa", "other", 10), false);

  // An array is valid JSON but has no keys to set, so the rewrite fails with its own message. Text
  // that does not parse fails under the same prefix.
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("bb", "s2", "[]")));
  auto bad = q::set_runtime_session_total(*db, "bb", "s2", 10);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "runtime snapshot: not an object");
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("cc", "s3", "{oops")));
  auto broken = q::set_runtime_session_total(*db, "cc", "s3", 10);
  ASSERT_FALSE(broken);
  // rfind with position 0 tests only the start of the string; the rest comes from the parser and
  // is not pinned down.
  EXPECT_EQ(broken.error().rfind("runtime snapshot: ", 0), 0u);

  // Reading is more lenient than rewriting: a negative, fractional, quoted or absent total, or
  // text that is not JSON, yields no total and still succeeds.
  struct Case { char const* json; std::optional<std::uint32_t> total; };
  Case const cases[] = {{R"({"total_seconds":-1})", std::nullopt},
                        {R"({"total_seconds":1.5})", std::nullopt},
                        {R"({"total_seconds":"60"})", std::nullopt},
                        {R"({})", std::nullopt},
                        {"not json", std::nullopt},
                        {R"({"total_seconds":60})", 60u}};
  for (auto const& c : cases) {
    ASSERT_TRUE(q::upsert_runtime_session(*db, row("dd", "s4", c.json)));
    EXPECT_EQ(*q::runtime_session_total(*db, "dd", "s4"), c.total) << c.json;
  }
}

TEST_F(RuntimeRows, TickUpdateMatchesMacAndSessionId) {
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s1")));
  // No session id matches only a NULL one.
  EXPECT_EQ(*q::update_runtime_session_tick(*db, "aa", std::nullopt, 5, "Online", "blue", "live_schedule"), 0);
  EXPECT_EQ(*q::update_runtime_session_tick(*db, "aa", "other", 5, "Online", "blue", "live_schedule"), 0);
  // The absent slot is written as NULL, so a tick clears the stored slot instead of keeping it as
  // the override columns are kept on upsert.
  EXPECT_EQ(*q::update_runtime_session_tick(*db, "aa", "s1", 5, "Paused", std::nullopt, "lock_at_purchase"), 1);
  auto got = *q::get_runtime_session(*db, "aa");
  EXPECT_EQ(got->computed_amount, 5);
  EXPECT_EQ(got->status, "Paused");
  EXPECT_FALSE(got->active_pricing_slot_id);
  EXPECT_EQ(got->prepaid_pricing_mode, "lock_at_purchase");
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("bb", std::nullopt)));
  // A missing id does match a row whose session is NULL, which an ordinary SQL equality would
  // never do.
  EXPECT_EQ(*q::update_runtime_session_tick(*db, "bb", std::nullopt, 9, "Idle", std::nullopt, std::nullopt), 1);
}

// The tick skips its write only when the narrow write would change nothing:
// the same session id exactly and the same four figures, NULL only as NULL.
TEST_F(RuntimeRows, TickFiguresAreCurrentOnlyWhenTheWriteWouldChangeNothing) {
  EXPECT_FALSE(*q::runtime_tick_row(*db, "aa"));
  auto stored = row("aa", "s1");
  stored.computed_amount = 5;
  stored.active_pricing_slot_id = "blue";
  stored.prepaid_pricing_mode = "live_schedule";
  stored.charged_amount_override = 300;
  stored.charged_override_note = "agreed";
  ASSERT_TRUE(q::upsert_runtime_session(*db, stored));
  // The tick row also delivers the agreed charge, so a caller can read it together with the four
  // figures.
  auto read = *q::runtime_tick_row(*db, "aa");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->charged_amount_override, 300);
  EXPECT_EQ(read->charged_override_note, "agreed");

  using Opt = std::optional<std::string_view>;
  struct Case {
    char const* what;
    char const* sid;
    std::int64_t amount;
    char const* status;
    Opt slot, mode;
    bool current;
  };
  // Apart from the first, each case differs from the stored row in exactly one value, so a failure
  // points to the comparison that was missed. The padded id shows that ids are compared without
  // trimming.
  Case const cases[] = {
      {"the same figures", "s1", 5, "Online", "blue", "live_schedule", true},
      {"another amount", "s1", 6, "Online", "blue", "live_schedule", false},
      {"another status", "s1", 5, "Paused", "blue", "live_schedule", false},
      {"another slot", "s1", 5, "Online", "orange", "live_schedule", false},
      {"no slot", "s1", 5, "Online", std::nullopt, "live_schedule", false},
      {"another mode", "s1", 5, "Online", "blue", "lock_at_purchase", false},
      {"another session", "s2", 5, "Online", "blue", "live_schedule", false},
      {"the session id padded", " s1", 5, "Online", "blue", "live_schedule", false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(q::tick_figures_current(*read, c.sid, c.amount, c.status, c.slot, c.mode), c.current) << c.what;
    // The narrow write agrees: it writes exactly when the figures are not current.
    ASSERT_TRUE(q::upsert_runtime_session(*db, stored));
    // The connection's running change counter tells whether a row was really written, which the
    // matched count alone does not.
    auto const before = sqlite3_total_changes64(db->raw());
    auto const matched = q::update_runtime_session_tick(*db, "aa", std::string_view(c.sid), c.amount, c.status,
                                                        c.slot, c.mode);
    ASSERT_TRUE(matched) << c.what;
    bool const wrote = sqlite3_total_changes64(db->raw()) != before;
    // With another session id no row matches, so the figures are not current and yet nothing is
    // written. Only matching rows can be held to the rule that a write happens exactly when the
    // figures differ.
    if (*matched > 0) {
      EXPECT_EQ(wrote, !c.current) << c.what;
    }
  }

  // NULL slot and mode are current only against none.
  auto bare = row("bb", "s3");
  ASSERT_TRUE(q::upsert_runtime_session(*db, bare));
  auto b = *q::runtime_tick_row(*db, "bb");
  ASSERT_TRUE(b);
  EXPECT_TRUE(q::tick_figures_current(*b, "s3", 0, "Online", std::nullopt, std::nullopt));
  EXPECT_FALSE(q::tick_figures_current(*b, "s3", 0, "Online", "base", std::nullopt));
  EXPECT_FALSE(q::tick_figures_current(*b, "s3", 0, "Online", std::nullopt, "live_schedule"));
  // A row without a session is never current for one.
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("cc", std::nullopt)));
  // An empty id must not be taken for the stored NULL, even though all the other figures agree.
  EXPECT_FALSE(q::tick_figures_current(**q::runtime_tick_row(*db, "cc"), "", 0, "Online", std::nullopt, std::nullopt));
}

TEST_F(RuntimeRows, WindowStartsAtTheRecordOrTheRow) {
  EXPECT_FALSE(*q::runtime_session_window(*db, "aa"));
  // A blank session id reads as none and a start_time of 0 is not used as a start, so the window
  // falls back to the row's created_at, 1234.
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "   ", R"({"start_time":0})")));
  must(*db, "UPDATE client_runtime_sessions SET created_at = 1234");
  auto w = *q::runtime_session_window(*db, "aa");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->session_id);
  EXPECT_EQ(w->start, 1234);
  EXPECT_FALSE(w->from_session_record);

  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s1", R"({"start_time":1700000000})")));
  w = *q::runtime_session_window(*db, "aa");
  EXPECT_EQ(w->session_id, "s1");
  EXPECT_EQ(w->start, 1700000000);
  // The flag tells the caller which source the start came from: the session's own record here, the
  // row's creation time above.
  EXPECT_TRUE(w->from_session_record);

  // Once a closed archive row carries the id, the window and the live set end.
  EXPECT_EQ((*q::live_sessions(*db)).runtime_ids, std::vector<std::string>{"s1"});
  must(*db, "INSERT INTO sessions (runtime_session_id, session_type, is_open) VALUES ('s1', 'pc', 0)");
  // The runtime row is still stored at this point; the closed row with the same id is enough to
  // end the window.
  EXPECT_FALSE(*q::runtime_session_window(*db, "aa"));
  EXPECT_TRUE((*q::live_sessions(*db)).runtime_ids.empty());
}

TEST_F(RuntimeRows, LiveSessionsAndTaggedNotes) {
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s1")));
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("bb", "")));
  // The rows cover an id known to both tables, one known only here, a blank one and a console
  // session.
  must(*db, "INSERT INTO sessions (id, runtime_session_id, session_type, is_open) VALUES "
            "(7, 's1', 'pc', 1), (8, 's9', 'pc', 1), (9, '  ', 'pc', 1), (10, 'c1', 'console', 1)");
  auto live = *q::live_sessions(*db);
  EXPECT_EQ(live.runtime_ids, (std::vector<std::string>{"s1", "s9"}));  // s1 not repeated
  // Row 9 has a blank runtime id, so it is missing from the id list but still counts as an open
  // session row. The console row 10 appears in neither list.
  EXPECT_EQ(live.open_session_row_ids, (std::vector<std::int64_t>{7, 8, 9}));
  EXPECT_TRUE(live.note_is_tagged("partial_payment:s1"));
  EXPECT_TRUE(live.note_is_tagged("anything:s9"));
  EXPECT_FALSE(live.note_is_tagged("s1"));
  // The text after the colon must equal a whole id, so s10 is not taken for s1. A bare id without
  // a colon is no tag either.
  EXPECT_FALSE(live.note_is_tagged("partial_payment:s10"));
  EXPECT_FALSE(q::LiveSessions{}.note_is_tagged(":s1"));
}

TEST_F(RuntimeRows, DeletesAndStartChargeAdjustments) {
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", std::nullopt)));
  // The session id protects a newer session: a row that now belongs to s2 survives a delete meant
  // for s1, whereas a row without a session does not.
  ASSERT_TRUE(q::delete_runtime_session_for(*db, "aa", "s1"));  // a NULL session is deleted too
  EXPECT_FALSE(*q::mac_has_runtime_session(*db, "aa"));
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s2")));
  ASSERT_TRUE(q::delete_runtime_session_for(*db, "aa", "s1"));
  EXPECT_TRUE(*q::mac_has_runtime_session(*db, "aa"));
  // This variant takes the mac alone and removes the row whatever session it holds.
  ASSERT_TRUE(q::delete_runtime_session(*db, "aa"));
  EXPECT_FALSE(*q::mac_has_runtime_session(*db, "aa"));

  EXPECT_EQ(*q::add_to_prepaid_start_charge(*db, "s1", 0), false);
  EXPECT_EQ(*q::add_to_prepaid_start_charge(*db, "s1", 100), false);  // no start row
  // One row has no override and the other has one, to show how the adjustment treats each.
  must(*db, "INSERT INTO session_pricing_settlements (session_id, payment_type, settlement_stage, computed_amount, "
            "charged_amount, charged_override_amount, currency) VALUES ('s1', 'PrePaid', 'start', 1000, 900, NULL, '$'),"
            "('s2', 'PrePaid', 'start', 1000, 900, 800, '$')");
  EXPECT_EQ(*q::add_to_prepaid_start_charge(*db, "s1", -300), true);
  EXPECT_EQ(*q::add_to_prepaid_start_charge(*db, "s2", 250), true);
  // The change is added to each figure that is present: -300 gives 700 and 600, and 250 gives
  // 1250, 1150 and 1050. A NULL override stays NULL, so no override is invented.
  EXPECT_EQ(vz_test::rows_of(*db, "SELECT session_id, computed_amount, charged_amount, charged_override_amount "
                                  "FROM session_pricing_settlements ORDER BY session_id"),
            (std::vector<std::string>{"s1|700|600|<null>", "s2|1250|1150|1050"}));
}

TEST_F(RuntimeRows, ARowThatDoesNotMapFailsTheListing) {
  ASSERT_TRUE(q::upsert_runtime_session(*db, row("aa", "s1")));
  // Stores a blob where text is expected. The listing must then fail as a whole and name the
  // column, not return a shortened list without the row.
  must(*db, "UPDATE client_runtime_sessions SET status = x'01'");
  auto list = q::list_runtime_sessions(*db);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find("status"), std::string::npos);
  // An unreadable equipment column only becomes none.
  must(*db, "UPDATE client_runtime_sessions SET status = 'Online', equipment_json = x'02'");
  // Equipment is optional in the snapshot, so here the same kind of damage costs only that field
  // and the rest of the row still loads.
  auto got = q::get_runtime_session(*db, "aa");
  ASSERT_TRUE(got && *got);
  EXPECT_FALSE((*got)->equipment_json);
}
