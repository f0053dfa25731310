// The chat retention pass on a real database file, with the pass's time
// given: the cut-off to the second, batches of 500, and closed conversations
// that lost their last message.

#include <gtest/gtest.h>

#include "harness.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_server/models/communication/chat.hpp"

namespace {

namespace q = veradazud_db::communication::queries;
namespace chat = veradazud_server::models::communication::chat;

constexpr std::int64_t NOW = 1'800'000'000;

struct Store {
  e2e::Harness h{e2e::Harness::fast_timings(), std::chrono::seconds(15), 0, false};

  void conversation(std::string const& id) {
    auto c = h.app->db->get_conn();
    std::vector<q::CommunicationParticipant> parts{{"server", "", ""}, {"client", "02:c5:00:00:00:01", "s"}};
    ASSERT_TRUE(q::ensure_conversation(*c, id, "server_client", "server", std::nullopt, std::nullopt, parts, 1));
  }
  void message(std::string const& conv, std::string const& id, std::int64_t at) {
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(q::insert_message_if_new(*c, id, conv, "text", "server", std::nullopt, std::nullopt, "b", at));
  }
  std::int64_t count(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto r = c->query_int64(sql);
    return r && *r ? **r : -1;
  }
};

}  // namespace

TEST(ChatRetention, OneDayKeepsTheMessageOfTheLastSecondOnly) {
  struct Case {
    std::uint16_t days;
    std::int64_t age;
    bool kept;
  };
  Case const cases[] = {
      {1, 86'399, true},
      {1, 86'400, true},
      {1, 86'401, false},
      {0, 86'401, false},  // 0 is read as one day, not as "delete everything"
      {0, 3'600, true},
      {30, 29 * 86'400, true},
      {30, 31 * 86'400, false},
      {400, 366 * 86'400, false},  // more than 365 is read as 365
  };
  for (auto const& c : cases) {
    Store s;
    s.conversation("c1");
    s.message("c1", "m1", NOW - c.age);
    auto r = chat::retention_pass(*s.h.app->db, NOW, c.days);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_messages"), c.kept ? 1 : 0)
        << c.days << " days, " << c.age << " s";
  }
}

TEST(ChatRetention, OldMessagesGoInBatchesOfFiveHundred) {
  Store s;
  s.conversation("open");
  {
    auto c = s.h.app->db->get_conn();
    ASSERT_TRUE(c->exec("BEGIN"));
    for (int i = 0; i < 1200; ++i)
      ASSERT_TRUE(q::insert_message_if_new(*c, "old-" + std::to_string(i), "open", "text", "server", std::nullopt,
                                           std::nullopt, "b", NOW - 10 * 86'400 - i));
    ASSERT_TRUE(c->exec("COMMIT"));
  }
  s.message("open", "fresh", NOW - 10);
  auto r = chat::retention_pass(*s.h.app->db, NOW, 7);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (std::vector<std::int64_t>{500, 500, 200}));
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_messages"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_conversations WHERE id = 'open'"), 1)
      << "an open conversation stays";
}

TEST(ChatRetention, AClosedConversationThatLostItsMessagesGoesWithItsParticipants) {
  Store s;
  s.conversation("closed");
  s.conversation("closed-but-busy");
  s.conversation("open-empty");
  s.message("closed", "m-old", NOW - 5 * 86'400);
  s.message("closed-but-busy", "m-old-2", NOW - 5 * 86'400);
  s.message("closed-but-busy", "m-new", NOW - 60);
  {
    auto c = s.h.app->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE communication_conversations SET closed_at = 5 WHERE id LIKE 'closed%'"));
  }
  auto r = chat::retention_pass(*s.h.app->db, NOW, 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_conversations WHERE id = 'closed'"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_participants WHERE conversation_id = 'closed'"), 0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_conversations WHERE id = 'closed-but-busy'"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_conversations WHERE id = 'open-empty'"), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM communication_participants WHERE conversation_id = 'open-empty'"), 2);
}
