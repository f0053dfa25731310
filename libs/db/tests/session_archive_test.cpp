/*
 * Exercises the queries that archive a finished PC session and later look it up, cancel it or move
 * it to another seat. A test feeds the session built by input() to archive_pc_session, then reads
 * the sessions and cloud_sync_queue tables back with plain SQL, so both the stored row and the
 * queued payload are checked. Query results come wrapped: the first dereference takes off the
 * success wrapper, and what remains may itself be an empty optional. Within a test the steps build
 * on each other, since later checks read rows that earlier calls left in the database.
 */
#include <gtest/gtest.h>

#include "session_store_support.hpp"
#include "veradazud_db/sessions/queries.hpp"

namespace s = veradazud_db::sessions::queries;
using vz_test::int_of;
using vz_test::must;
using vz_test::text_of;

namespace {

// Only the amount varies, so two calls describe the same runtime session and the second archive
// meets the row of the first. The times agree with the duration: 4600 - 1000 = 3600 seconds, or 60
// minutes.
s::ArchivedSessionInput input(std::int64_t amount) {
  s::ArchivedSessionInput in;
  in.runtime_session_id = "s1";
  in.mac = "aa";
  in.ip = "10.0.0.2";
  in.hostname = "pc-02";
  in.is_prepaid = true;
  in.start_time = 1000;
  in.end_time = 4600;
  in.duration_minutes = 60;
  in.hourly_price = 1200;
  in.amount = amount;
  in.equipment_amount = 50;
  return in;
}

// gtest builds a new fixture object for each test, so rows, row ids and dropped tables do not
// carry over to the next one.
class Archive : public ::testing::Test {
 protected:
  std::unique_ptr<veradazud_db::Connection> db = vz_test::schema_db();
};

}  // namespace

TEST_F(Archive, ASecondArchiveUpdatesTheSameRow) {
  ASSERT_TRUE(s::archive_pc_session(*db, input(1200)));
  auto const id = int_of(*db, "SELECT id FROM sessions");
  // These two columns are not set by input(), so their values show whether the second archive
  // leaves them alone.
  must(*db, "UPDATE sessions SET cancelled_at = 77, uncollected_amount = 300");
  ASSERT_TRUE(s::archive_pc_session(*db, input(1500)));
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM sessions"), 1);
  // The row id, 77 and 300 survive while the amount moves from 1200 to 1500: an update in place,
  // not a delete and insert.
  EXPECT_EQ(vz_test::rows_of(*db, "SELECT id, amount, is_open, cancelled_at, uncollected_amount, session_type FROM sessions"),
            (std::vector<std::string>{std::to_string(id) + "|1500|0|77|300|pc"}));
  // The newest entry carries the second amount. Its id is the runtime session id, not the row id,
  // and an unset member is written as null rather than left out.
  EXPECT_EQ(text_of(*db, "SELECT payload FROM cloud_sync_queue ORDER BY id DESC LIMIT 1"),
            R"({"amount":1500,"duration_minutes":60,"end_time":4600,"hostname":"pc-02","id":"s1","is_prepaid":true,)"
            R"("mac":"aa","member_id":null,"start_time":1000})");
  EXPECT_EQ(text_of(*db, "SELECT entity_type || '|' || entity_id || '|' || op FROM cloud_sync_queue LIMIT 1"),
            "session|s1|upsert");
}

TEST_F(Archive, ArchivingSucceedsWhenTheCloudQueueFails) {
  // With the table gone the queue entry cannot be written, yet the archive must still report
  // success and leave a closed row.
  must(*db, "DROP TABLE cloud_sync_queue");
  ASSERT_TRUE(s::archive_pc_session(*db, input(1200)));
  EXPECT_TRUE(*s::pc_session_closed(*db, "s1"));
}

TEST_F(Archive, Lookups) {
  must(*db, "INSERT INTO sessions (runtime_session_id, session_type, is_open, mac, end_time, member_id) VALUES "
            "('c1', 'console', 0, 'aa', 900, NULL), ('o1', 'pc', 1, 'aa', 5000, NULL)");
  EXPECT_TRUE(*s::session_is_archived(*db, "c1"));
  // The same row counts as archived but not as a closed PC session, because its type is console.
  EXPECT_FALSE(*s::pc_session_closed(*db, "c1"));
  EXPECT_EQ(*s::last_session_end_for_mac(*db, "aa"), 5000);  // an open row with an end counts
  EXPECT_FALSE(*s::last_session_end_for_mac(*db, "zz"));

  must(*db, "INSERT INTO members (id, username, display_name) VALUES ('m1', 'ana', 'Ana')");
  auto in = input(1200);
  in.member_id = "m1";
  ASSERT_TRUE(s::archive_pc_session(*db, in));
  // Both the session id and the mac must match: the same id with another mac gives no member.
  EXPECT_EQ(*s::ended_session_member(*db, "s1", "aa"), "m1");
  EXPECT_FALSE(*s::ended_session_member(*db, "s1", "bb"));

  // Cancelling sets both the amount of 1200 and the equipment amount of 50 to zero, and records
  // when and by whom.
  EXPECT_EQ(*s::mark_session_cancelled(*db, "s1", 5000, "cashier-1"), true);
  EXPECT_EQ(vz_test::rows_of(*db, "SELECT amount, equipment_amount, cancelled_at, cancelled_by FROM sessions "
                                  "WHERE runtime_session_id = 's1'"),
            (std::vector<std::string>{"0|0|5000|cashier-1"}));
  // An unknown session is not an error: the call succeeds and yields false.
  EXPECT_EQ(*s::mark_session_cancelled(*db, "none", 5000, std::nullopt), false);

  ASSERT_TRUE(s::set_pc_session_uncollected(*db, "s1", 250));
  EXPECT_EQ(int_of(*db, "SELECT uncollected_amount FROM sessions WHERE runtime_session_id = 's1'"), 250);
  ASSERT_TRUE(s::record_seat_session_departure(*db, "aa", "s1", 4000, "change_pc"));
  // A repeated departure is stored again, not merged, hence the two rows counted below.
  ASSERT_TRUE(s::record_seat_session_departure(*db, "aa", "s1", 4000, "change_pc"));
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM seat_session_boundaries"), 2);
}

TEST_F(Archive, TransferOfAnOpenSession) {
  // An id without any row is accepted as nothing to move, unlike the two refusals below, which
  // concern rows that exist.
  EXPECT_TRUE(s::transfer_open_pc_session(*db, "none", "bb", "ip", "host", std::nullopt));
  must(*db, "INSERT INTO sessions (runtime_session_id, session_type, is_open, mac) VALUES "
            "('o1', 'pc', 1, 'aa'), ('c1', 'console', 1, 'aa'), ('x1', 'pc', 0, 'aa')");
  auto r = s::transfer_open_pc_session(*db, "c1", "bb", "ip", "host", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "change_pc.session_type_mismatch");
  r = s::transfer_open_pc_session(*db, "x1", "bb", "ip", "host", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "change_pc.session_already_closed");
  ASSERT_TRUE(s::transfer_open_pc_session(*db, "o1", "bb", "10.0.0.9", "pc-09", std::nullopt));
  EXPECT_EQ(text_of(*db, "SELECT mac || '|' || ip || '|' || hostname FROM sessions WHERE runtime_session_id = 'o1'"),
            "bb|10.0.0.9|pc-09");
}

TEST_F(Archive, CancelNotesAndQueueEntries) {
  EXPECT_TRUE(s::is_session_cancel_note("cancelled_session"));
  EXPECT_TRUE(s::is_session_cancel_note("cancelled_pending_session"));
  // The match is exact: neither a different case nor a trailing space is tolerated.
  EXPECT_FALSE(s::is_session_cancel_note("Cancelled_session"));
  EXPECT_FALSE(s::is_session_cancel_note("cancelled_session "));
  EXPECT_FALSE(s::is_session_cancel_note(std::nullopt));
  s::QueueEntry e;
  e.id = 3;
  e.created_at = 99;
  // Unset optionals appear as null, and the keys keep this fixed order.
  EXPECT_EQ(s::queue_entry_json(e),
            R"({"id":3,"member_id":null,"guest_name":null,"note":null,"created_at":99})");
}
