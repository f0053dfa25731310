// The cloud side's tables: the message inbox, the outbound sync queue, the
// link's connection state and the idempotency keys of cloud commands and
// owner-app writes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schema_test_support.hpp"
#include "veradazud_db/cloud/idempotency.hpp"
#include "veradazud_db/cloud/messages.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_types/types/cloud/messages.hpp"

namespace {

namespace q = veradazud_db::cloud::queries;
namespace cl = veradazud_types::types::cloud_link;
using vz_test::int_of;
using vz_test::must;
using vz_test::text_of;

class CloudStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = vz_test::memory_db();
    ASSERT_TRUE(veradazud_db::schema::create_tables(*db_));
  }
  veradazud_db::Connection& c() { return *db_; }
  std::unique_ptr<veradazud_db::Connection> db_;
};

cl::CloudMessage message(std::string id, std::string title, std::int64_t at) {
  return cl::CloudMessage{std::move(id), cl::CloudMessageType::Command, std::move(title), "body",
                          {nlohmann::json{{"event", "x"}}}, at, std::nullopt, true};
}

}  // namespace

TEST_F(CloudStore, ADeliveryIsStoredOnceAndAnAcknowledgementSurvivesARedelivery) {
  ASSERT_TRUE(q::insert_cloud_message(c(), message("m1", "first", 100)));
  ASSERT_TRUE(q::insert_cloud_message(c(), message("m1", "second", 200))) << "a repeat succeeds";
  EXPECT_EQ(int_of(c(), "SELECT COUNT(*) FROM cloud_messages"), 1);
  EXPECT_EQ(text_of(c(), "SELECT title FROM cloud_messages"), "first");
  EXPECT_EQ(text_of(c(), "SELECT payload FROM cloud_messages"), R"({"event":"x"})");

  ASSERT_EQ(q::acknowledge_message(c(), "m1", q::MessageStatus::Acknowledged).value(), true);
  auto const acked_at = int_of(c(), "SELECT acknowledged_at FROM cloud_messages");
  EXPECT_GT(acked_at, 0);
  ASSERT_TRUE(q::insert_cloud_message(c(), message("m1", "third", 300)));
  EXPECT_EQ(text_of(c(), "SELECT status FROM cloud_messages"), "acked");
  EXPECT_EQ(int_of(c(), "SELECT acknowledged_at FROM cloud_messages"), acked_at);

  ASSERT_EQ(q::acknowledge_message(c(), "m1", q::MessageStatus::Pending).value(), true);
  EXPECT_EQ(text_of(c(), "SELECT COALESCE(acknowledged_at, 'none') FROM cloud_messages"), "none");
  EXPECT_EQ(q::acknowledge_message(c(), "nope", q::MessageStatus::Acknowledged).value(), false);
  EXPECT_EQ(q::delete_cloud_message(c(), "nope").value(), false);
  EXPECT_EQ(q::delete_cloud_message(c(), "m1").value(), true);
  EXPECT_EQ(q::get_message_by_id(c(), "m1").value(), std::nullopt);
}

TEST_F(CloudStore, TheInboxListsNewestFirstAndReadsOddRowsLeniently) {
  ASSERT_TRUE(q::insert_cloud_message(c(), message("old", "o", 100)));
  ASSERT_TRUE(q::insert_cloud_message(c(), message("new", "n", 200)));
  must(c(), "INSERT INTO cloud_messages (id, message_type, title, body, payload, received_at, status) "
            "VALUES ('odd', 'Weird', 't', 'b', 'not json', 150, 'failed')");
  auto const list = q::list_messages(c());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "new");
  EXPECT_EQ((*list)[0].message_type, cl::CloudMessageType::Command);
  EXPECT_TRUE((*list)[0].requires_action);
  EXPECT_EQ((*list)[1].id, "odd");
  EXPECT_EQ((*list)[1].message_type, cl::CloudMessageType::Info);
  EXPECT_EQ((*list)[1].payload.value, nlohmann::json::object());
  EXPECT_FALSE((*list)[1].requires_action);
  EXPECT_EQ((*list)[2].id, "old");

  auto const raw = q::get_message_by_id(c(), "odd");
  ASSERT_TRUE(raw && *raw);
  EXPECT_EQ(**raw, (q::RawCloudMessageRow{"odd", "Weird", "failed", "not json", false}));
  EXPECT_EQ(q::count_unacked_messages(c()).value(), 2) << "failed and acked rows are not counted";
  ASSERT_TRUE(q::acknowledge_message(c(), "new", q::MessageStatus::Acknowledged));
  EXPECT_EQ(q::count_unacked_messages(c()).value(), 1);
}

TEST_F(CloudStore, TheSyncQueueGivesTheOldestWaitingRowsAndPrunesOnlySyncedOnes) {
  auto bad = q::enqueue_sync(c(), "member", "1", "merge", "{}");
  EXPECT_FALSE(bad);
  EXPECT_EQ(int_of(c(), "SELECT COUNT(*) FROM cloud_sync_queue"), 0);
  ASSERT_TRUE(q::enqueue_sync(c(), "member", "1", "upsert", R"({"a":1})"));
  ASSERT_TRUE(q::enqueue_sync(c(), "session", "2", "upsert", "not json"));
  ASSERT_TRUE(q::enqueue_sync(c(), "member", "3", "delete", R"({"id":"3"})"));
  must(c(), "UPDATE cloud_sync_queue SET created_at = 1000 + id");

  auto const two = q::list_unsynced(c(), 2);
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].entity_id, "1");
  EXPECT_EQ((*two)[1].entity_id, "2");
  EXPECT_EQ(q::sync_batch_body(*two),
            R"({"items":[{"enqueued_at":1001,"entity_id":"1","entity_type":"member","op":"upsert","payload":{"a":1},)"
            R"("queue_id":1},{"enqueued_at":1002,"entity_id":"2","entity_type":"session","op":"upsert","payload":{},)"
            R"("queue_id":2}]})");

  ASSERT_TRUE(q::mark_synced(c(), 1));
  ASSERT_TRUE(q::increment_sync_attempts(c(), 2));
  EXPECT_EQ(q::count_unsynced(c()).value(), 2);
  auto const rest = q::list_unsynced(c(), 10).value();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].attempts, 1);

  must(c(), "UPDATE cloud_sync_queue SET synced_at = 5000 WHERE id = 1");
  EXPECT_EQ(q::prune_synced(c(), 5000).value(), 0) << "a row synced at the cutoff stays";
  EXPECT_EQ(q::prune_synced(c(), 9'000'000'000).value(), 1) << "waiting rows survive any cutoff";
  EXPECT_EQ(q::count_unsynced(c()).value(), 2);
}

TEST_F(CloudStore, TheConnectionStateKeepsTheLastBackupAcrossStatusWrites) {
  EXPECT_EQ(q::get_connection_status(c()).value(), std::nullopt);
  EXPECT_EQ(q::get_last_backup_at(c()).value(), std::nullopt);
  ASSERT_TRUE(q::set_last_backup_at(c(), 1234));
  EXPECT_EQ(q::get_connection_status(c()).value(), q::ConnectionStateRow{});
  ASSERT_TRUE(q::upsert_connection_status(c(), false, std::nullopt, 50, 65, std::string_view("cloud_auth_timeout")));
  EXPECT_EQ(q::get_last_backup_at(c()).value(), 1234);
  auto const down = q::get_connection_status(c()).value();
  ASSERT_TRUE(down);
  EXPECT_EQ(*down, (q::ConnectionStateRow{false, std::nullopt, 50, 65, "cloud_auth_timeout"}));
  ASSERT_TRUE(q::upsert_connection_status(c(), true, 70, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(*q::get_connection_status(c()).value(), (q::ConnectionStateRow{true, 70, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(int_of(c(), "SELECT COUNT(*) FROM cloud_connection_state"), 1);
  EXPECT_EQ(q::get_last_backup_at(c()).value(), 1234);
}

TEST_F(CloudStore, MobileWriteKeysAreClaimedOnceAndAnswerReplaysFromTheStoredOutcome) {
  using K = q::MobileWriteClaimKind;
  EXPECT_EQ(q::claim_mobile_write(c(), "k", "MobileMemberCredit").value().kind, K::Claimed);
  EXPECT_EQ(q::claim_mobile_write(c(), "k", "MobileMemberCredit").value().kind, K::InProgress);
  EXPECT_EQ(q::claim_mobile_write(c(), "k", "MobileStockAdjust").value().kind, K::Conflict);
  ASSERT_EQ(q::complete_mobile_write(c(), "k", "MobileMemberCredit", R"({"ok":true})").value(), true);
  EXPECT_EQ(q::claim_mobile_write(c(), "k", "MobileMemberCredit").value(),
            (q::MobileWriteClaim{K::Completed, R"({"ok":true})"}));
  EXPECT_EQ(q::complete_mobile_write(c(), "k", "MobileMemberCredit", "other").value(), false);
  EXPECT_EQ(text_of(c(), "SELECT result_json FROM processed_cloud_commands WHERE idempotency_key = 'k'"),
            R"({"ok":true})");
  EXPECT_EQ(q::mark_mobile_write_indeterminate(c(), "k", "MobileMemberCredit").value(), false) << "final";

  // A claim at the edge of its lifetime.
  ASSERT_EQ(q::claim_mobile_write(c(), "s", "MobileStockAdjust").value().kind, K::Claimed);
  must(c(), "UPDATE processed_cloud_commands SET processed_at = strftime('%s','now') - 599 WHERE idempotency_key = 's'");
  EXPECT_EQ(q::claim_mobile_write(c(), "s", "MobileStockAdjust").value().kind, K::InProgress);
  must(c(), "UPDATE processed_cloud_commands SET processed_at = processed_at - 1 WHERE idempotency_key = 's'");
  EXPECT_EQ(q::claim_mobile_write(c(), "s", "MobileStockAdjust").value().kind, K::Indeterminate);
  EXPECT_EQ(text_of(c(), "SELECT status FROM processed_cloud_commands WHERE idempotency_key = 's'"), "pending");

  EXPECT_EQ(q::mark_mobile_write_indeterminate(c(), "fresh", "MobileMemberTime").value(), true);
  EXPECT_EQ(q::claim_mobile_write(c(), "fresh", "MobileMemberTime").value().kind, K::Indeterminate);
  must(c(), "INSERT INTO processed_cloud_commands (idempotency_key, command_type) VALUES ('bare', 'MobileMemberTime')");
  EXPECT_EQ(q::claim_mobile_write(c(), "bare", "MobileMemberTime").value().kind, K::Indeterminate)
      << "a completed row without an answer cannot answer a replay";
}

TEST_F(CloudStore, CloudCommandKeysTellPayloadConflictsAndExpireStaleClaims) {
  using L = q::LegacyCommandClaim;
  EXPECT_EQ(q::claim_legacy_command(c(), "k", "MemberAction", "fp1").value(), L::Claimed);
  EXPECT_EQ(q::claim_legacy_command(c(), "k", "MemberAction", "fp1").value(), L::Pending);
  EXPECT_EQ(q::claim_legacy_command(c(), "k", "UpdateMember", "fp1").value(), L::TypeConflict);
  EXPECT_EQ(q::release_legacy_command_claim(c(), "k", "MemberAction").value(), true);
  EXPECT_EQ(q::claim_legacy_command(c(), "k", "MemberAction", "fp1").value(), L::Claimed) << "released: runs again";
  EXPECT_EQ(q::complete_legacy_command(c(), "k", "MemberAction").value(), true);
  EXPECT_EQ(q::claim_legacy_command(c(), "k", "MemberAction", "fp1").value(), L::Completed);
  EXPECT_EQ(q::claim_legacy_command(c(), "k", "MemberAction", "fp2").value(), L::PayloadConflict);
  EXPECT_EQ(q::release_legacy_command_claim(c(), "k", "MemberAction").value(), false);
  EXPECT_EQ(int_of(c(), "SELECT COUNT(*) FROM processed_cloud_commands WHERE idempotency_key = 'k'"), 1);

  // A claim nobody ended within 600 s turns indeterminate on the next claim.
  ASSERT_EQ(q::claim_legacy_command(c(), "s", "UpdateMember", "fp").value(), L::Claimed);
  must(c(), "UPDATE processed_cloud_commands SET processed_at = strftime('%s','now') - 600 WHERE idempotency_key = 's'");
  EXPECT_EQ(q::claim_legacy_command(c(), "s", "MemberAction", "fp").value(), L::TypeConflict);
  EXPECT_EQ(text_of(c(), "SELECT status FROM processed_cloud_commands WHERE idempotency_key = 's'"), "pending")
      << "another type leaves the row alone";
  EXPECT_EQ(q::claim_legacy_command(c(), "s", "UpdateMember", "fp").value(), L::Indeterminate);
  EXPECT_EQ(text_of(c(), "SELECT status FROM processed_cloud_commands WHERE idempotency_key = 's'"), "indeterminate");
  EXPECT_GE(int_of(c(), "SELECT processed_at FROM processed_cloud_commands WHERE idempotency_key = 's'"),
            q::now_epoch() - 5);

  EXPECT_EQ(q::mark_legacy_command_indeterminate(c(), "n", "MemberAction", "fpn").value(), true);
  EXPECT_EQ(text_of(c(), "SELECT result_json FROM processed_cloud_commands WHERE idempotency_key = 'n'"), "fpn");
  ASSERT_EQ(q::claim_legacy_command(c(), "p", "MemberAction", "fpp").value(), L::Claimed);
  EXPECT_EQ(q::mark_legacy_command_indeterminate(c(), "p", "MemberAction", "other").value(), true);
  EXPECT_EQ(text_of(c(), "SELECT result_json FROM processed_cloud_commands WHERE idempotency_key = 'p'"), "fpp")
      << "the stored fingerprint stays";

  EXPECT_EQ(q::try_mark_command_processed(c(), "msg-1", "payment_confirm").value(), true);
  EXPECT_EQ(q::try_mark_command_processed(c(), "msg-1", "payment_confirm").value(), false);
  EXPECT_EQ(text_of(c(), "SELECT status FROM processed_cloud_commands WHERE idempotency_key = 'msg-1'"), "completed");
}
