// Chat history between the window and the stations: messages stored once,
// pages oldest first, read marks per participant session, and retention.

#include <gtest/gtest.h>

#include <limits>

#include "money_test_db.hpp"
#include "veradazud_db/communication/queries.hpp"

namespace {

namespace q = veradazud_db::communication::queries;
using P = q::CommunicationParticipant;

// The server side has no MAC or session, so both stay empty, and calls that address it, such as
// mark_read(*c, "c1", "server", "", "", "m1"), pass the same two empty strings to reach this
// participant.
P const kServer{"server", "", ""};
P client(std::string mac, std::string session) { return {"client", std::move(mac), std::move(session)}; }

// A server-station conversation with the station "aa" in session "s1".
void conversation(veradazud_db::Connection& c, std::string const& id, std::int64_t now = 100) {
  // Both participants are stored in one call, so a conversation made here can count unread
  // messages for the server as well as for aa under s1 from the start.
  auto const ps = std::vector{kServer, client("aa", "s1")};
  ASSERT_TRUE(q::ensure_conversation(c, id, "server_client", "server", std::nullopt, std::nullopt, ps, now));
}

// Stores a message that must be new: an id used before makes the assertion fail, so repeats are
// tested by calling insert_message_if_new directly. The body is built from the id, which is why
// later checks can expect "body m1" or "body m3". An assertion here leaves only this helper, not
// the test that called it.
void message(veradazud_db::Connection& c, std::string const& conv, std::string const& id, std::int64_t at,
             std::string const& kind = "server", std::optional<std::string_view> mac = std::nullopt,
             std::optional<std::string_view> session = std::nullopt) {
  // Two outcomes have to be told apart: an error in the result means the insert failed, while a
  // result holding false means the id was already stored.
  auto r = q::insert_message_if_new(c, id, conv, "text", kind, mac, session, "body " + id, at);
  ASSERT_TRUE(r && *r) << (r ? "not new" : r.error());
}

TEST(ConversationStore, EnsureCreatesOnceAndAddsLaterParticipants) {
  money_test::TempDb t;
  auto c = t.conn();
  auto const first = std::vector{client("aa", "s1")};
  EXPECT_EQ(*q::ensure_conversation(*c, "c1", "server_client", "client", std::string_view("aa"),
                                    std::string_view("s1"), first, 100),
            true);
  // The repeated call differs in type, creator and time, and none of that may overwrite the first:
  // the row still reads server_client, client, aa and 100. The list alone has an effect, adding
  // the server while aa under s1 keeps its joined_at of 100.
  auto const second = std::vector{client("aa", "s1"), kServer};
  EXPECT_EQ(*q::ensure_conversation(*c, "c1", "client_client", "server", std::nullopt, std::nullopt, second, 200),
            false);
  // The first star opens the result and the second the SQL value, which may be NULL. Joining with
  // || gives NULL as soon as one part is NULL, so text comes back only when all four columns are
  // set.
  EXPECT_EQ(**c->query_text("SELECT conversation_type || '|' || created_by_kind || '|' || created_by_mac || '|' || "
                            "updated_at FROM communication_conversations"),
            "server_client|client|aa|100");
  EXPECT_EQ(*q::conversation_has_participant(*c, "c1", "server", "", ""), true);
  EXPECT_EQ(**c->query_int64("SELECT joined_at FROM communication_participants WHERE participant_kind = 'client'"),
            100);
  // A bad participant kind takes nothing of the call with it.
  auto const bad = std::vector{client("bb", "s9"), P{"robot", "", ""}};
  // The bad kind stands after a valid participant on purpose: storing rows while walking the list,
  // without undoing them, would leave bb or c2 behind. The counts below still show just c1 and its
  // two participants.
  EXPECT_FALSE(q::ensure_conversation(*c, "c2", "server_client", "server", std::nullopt, std::nullopt, bad, 300));
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM communication_conversations"), 1);
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM communication_participants"), 2);
}

TEST(ConversationStore, AMessageIsStoredOnceAndMovesTheConversationTime) {
  money_test::TempDb t;
  auto c = t.conn();
  conversation(*c, "c1", 500);
  message(*c, "c1", "m1", 600);
  // The repeat carries another body and a later time, so it would show if either were written: the
  // answer is false, the time stays 600 rather than 900 and the body stays "body m1".
  EXPECT_EQ(*q::insert_message_if_new(*c, "m1", "c1", "text", "server", std::nullopt, std::nullopt, "again", 900),
            false);
  EXPECT_EQ(**c->query_int64("SELECT updated_at FROM communication_conversations"), 600);
  EXPECT_EQ(q::get_message(*c, "m1")->value().body, "body m1");
  message(*c, "c1", "m0", 50);  // an older message still moves the time
  EXPECT_EQ(**c->query_int64("SELECT updated_at FROM communication_conversations"), 50);
  // An unknown message type is an error, unlike a repeated id, which is a plain false. The
  // conversation time stays at 50 instead of moving to 1, so a refused message leaves no trace on
  // its conversation.
  auto bad = q::insert_message_if_new(*c, "m8", "c1", "video", "server", std::nullopt, std::nullopt, "x", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(**c->query_int64("SELECT updated_at FROM communication_conversations"), 50);
  // No conversation, no message.
  auto r = q::insert_message_if_new(*c, "m9", "nope", "text", "server", std::nullopt, std::nullopt, "x", 1);
  ASSERT_FALSE(r);
  // The refusal comes from SQLite's own constraint, so this holds only while foreign keys are
  // enforced on the test connection.
  EXPECT_NE(r.error().find("FOREIGN KEY"), std::string::npos) << r.error();
  EXPECT_EQ(*q::get_message(*c, "m9"), std::nullopt);
}

TEST(ConversationStore, PagesAreClampedAndOldestFirst) {
  money_test::TempDb t;
  auto c = t.conn();
  conversation(*c, "c1");
  // Ids are padded to three digits so that text order equals number order. The integer division
  // puts neighbours into the same second: 10 / 2 and 11 / 2 are both 5, so m010 and m011 are both
  // at 1005, while m250 stands alone at 1125.
  ASSERT_TRUE(c->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
                         "INSERT INTO communication_messages (id, conversation_id, message_type, sender_kind, "
                         "created_at) SELECT printf('m%03d', i), 'c1', 'text', 'server', 1000 + i / 2 FROM n"));
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    char const* what;
    // The cursor is an exclusive upper bound on the pair of second and id; a page holds the newest
    // messages that come before it. Without a cursor the page ends at the newest message.
    std::optional<q::MessageCursor> cursor;
    std::int64_t limit;
    std::vector<std::string> expect;  // first and last id, or empty
    std::size_t size;
  };
  // The limit is held between 1 and 200: 0 and -5 still give one message, and 1000 gives 200, from
  // 250 - 199 = 51 up to 250. With the cursor at m011 and a limit of 5 the page runs from m006 to
  // m010. At the top "~" sorts after "m", so nothing is cut off.
  std::vector<Case> const cases = {
      {"limit 0", std::nullopt, 0, {"m250", "m250"}, 1},
      {"limit -5", std::nullopt, -5, {"m250", "m250"}, 1},
      {"limit 1000", std::nullopt, 1000, {"m051", "m250"}, 200},
      {"limit 3", std::nullopt, 3, {"m248", "m250"}, 3},
      // m010 and m011 share a second: only the smaller id comes before m011.
      {"cursor on a shared second", q::MessageCursor{1005, "m011"}, 5, {"m006", "m010"}, 5},
      {"cursor at the top", q::MessageCursor{kMax, "~"}, 2, {"m249", "m250"}, 2},
      {"cursor at the bottom", q::MessageCursor{kMin, ""}, 10, {}, 0},
  };
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto l = q::list_messages(*c, "c1", cs.cursor, cs.limit);
    ASSERT_TRUE(l) << l.error();
    ASSERT_EQ(l->size(), cs.size);
    // front() and back() are undefined on an empty vector, and the cursor at the bottom expects
    // exactly that.
    if (cs.size) {
      EXPECT_EQ(l->front().id, cs.expect[0]);
      EXPECT_EQ(l->back().id, cs.expect[1]);
      // The order is checked on second and id together, since comparing the second alone would
      // accept m011 ahead of m010.
      EXPECT_TRUE(std::is_sorted(l->begin(), l->end(), [](auto const& a, auto const& b) {
        return std::pair{a.created_at, a.id} < std::pair{b.created_at, b.id};
      }));
    }
  }
}

TEST(ConversationStore, DeliveryKeepsTheFirstDeliveredTime) {
  money_test::TempDb t;
  auto c = t.conn();
  conversation(*c, "c1");
  message(*c, "c1", "m1", 10);
  // The first delivery sets delivered_at to 20. The later steps at 30 and 40 replace the status,
  // yet the time read back is still 20.
  EXPECT_EQ(*q::update_delivery(*c, "m1", "delivered", std::nullopt, 20), true);
  EXPECT_EQ(*q::update_delivery(*c, "m1", "played", std::nullopt, 30), true);
  EXPECT_EQ(*q::update_delivery(*c, "m1", "failed", std::string_view("communicationDeliveryFailed"), 40), true);
  auto m = **q::get_message(*c, "m1");
  EXPECT_EQ(m.delivered_at, std::optional<std::int64_t>(20));
  EXPECT_EQ(m.delivery_status, "failed");
  EXPECT_EQ(m.failure_code, std::optional<std::string>("communicationDeliveryFailed"));
  // An unknown message is answered with false, whereas an unknown status such as "lost" is an
  // error.
  EXPECT_EQ(*q::update_delivery(*c, "none", "delivered", std::nullopt, 50), false);
  EXPECT_FALSE(q::update_delivery(*c, "m1", "lost", std::nullopt, 50));
}

TEST(ConversationStore, ReadMarksAndUnreadCounts) {
  money_test::TempDb t;
  auto c = t.conn();
  conversation(*c, "c1");
  conversation(*c, "c2");
  message(*c, "c1", "m1", 10, "client", "aa", "s1");  // the station's own
  message(*c, "c1", "m2", 11);
  message(*c, "c1", "m3", 12);
  message(*c, "c2", "x1", 13);
  // Of the three messages in c1, m1 was sent by aa under s1 itself and does not count, which
  // leaves m2 and m3. The message x1 belongs to c2 and is not counted here.
  EXPECT_EQ(*q::unread_count_for_client(*c, "c1", "aa", "s1"), 2u);
  EXPECT_EQ(*q::mark_read(*c, "c1", "client", "aa", "s1", "m2"), true);
  EXPECT_EQ(*q::unread_count_for_client(*c, "c1", "aa", "s1"), 1u);
  // Another conversation's message moves no mark.
  EXPECT_EQ(*q::mark_read(*c, "c1", "client", "aa", "s1", "x1"), false);
  EXPECT_EQ(**c->query_text("SELECT last_read_message_id FROM communication_participants WHERE conversation_id = "
                            "'c1' AND participant_kind = 'client'"),
            "m2");
  // A participant that is not there.
  EXPECT_EQ(*q::mark_read(*c, "c1", "client", "zz", "s1", "m2"), false);
  // After a reconnection the station's earlier messages are unread for it.
  auto const again = std::vector{client("aa", "s2")};
  // The list names just the new session; it joins c1 beside aa under s1 and starts without a read
  // mark.
  ASSERT_TRUE(q::ensure_conversation(*c, "c1", "server_client", "server", std::nullopt, std::nullopt, again, 200));
  // All three messages count, m1 included: it was sent under s1, and a sender is recognised by MAC
  // and session together, so for s2 it is not an own message.
  EXPECT_EQ(*q::unread_count_for_client(*c, "c1", "aa", "s2"), 3u);
  // A station that takes no part in the conversation gets zero, not an error.
  EXPECT_EQ(*q::unread_count_for_client(*c, "c1", "bb", "s1"), 0u);
}

TEST(ConversationStore, ServerListShowsLastMessageUnreadAndEmptyConversations) {
  money_test::TempDb t;
  auto c = t.conn();
  conversation(*c, "c1", 100);
  message(*c, "c1", "m1", 110, "client", "aa", "s1");
  message(*c, "c1", "m2", 120, "client", "aa", "s1");
  message(*c, "c1", "m3", 130);
  conversation(*c, "c2", 50);
  // This conversation has the latest time of the three, 999, but no server participant, so it must
  // not appear in the server's list at all.
  auto const only_client = std::vector{client("bb", "s1")};
  ASSERT_TRUE(q::ensure_conversation(*c, "c3", "client_client", "client", std::string_view("bb"),
                                     std::string_view("s1"), only_client, 999));
  ASSERT_TRUE(q::mark_read(*c, "c1", "server", "", "", "m1"));
  auto l = q::list_server_conversations(*c, 0);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->size(), 1u);  // the limit is at least one
  // With the mark on m1, the one unread message is m2: m3 follows the mark too, but the server
  // sent it. The last message shown is m3 all the same, since own messages count for that column.
  EXPECT_EQ((*l)[0], (q::ServerConversationRow{"c1", "server_client", 130, false, "aa", "s1", 1, "body m3", "server",
                                               "text", 130}));
  l = q::list_server_conversations(*c, 100);
  ASSERT_EQ(l->size(), 2u);
  // Without messages the unread count is zero, the text columns are empty and the last time falls
  // back to the conversation's own 50.
  EXPECT_EQ((*l)[1], (q::ServerConversationRow{"c2", "server_client", 50, false, "aa", "s1", 0, "", "", "", 50}));
  // A mark whose message retention removed counts as no mark.
  ASSERT_TRUE(c->execute("DELETE FROM communication_messages WHERE id = 'm1'"));
  // With m1 gone the mark points at nothing, so the station messages still stored are counted from
  // the beginning, and m2 is the one that is left.
  EXPECT_EQ((*q::list_server_conversations(*c, 1))[0].unread_count, 1u);
  ASSERT_TRUE(q::mark_read(*c, "c1", "server", "", "", "m3"));
  EXPECT_EQ((*q::list_server_conversations(*c, 1))[0].unread_count, 0u);
}

// The page is cut from the lines in list order before anything is counted:
// a limit inside a conversation's station lines keeps them by MAC and
// session, and a read mark counts only what follows it in message order,
// the id deciding within one second.
TEST(ConversationStore, ServerListCutsLinesInOrderAndCountsAfterTheMarkBySecondAndId) {
  money_test::TempDb t;
  auto c = t.conn();
  // The stations are given in the reverse of the expected order, so the list has to sort them
  // itself: aa/s1, aa/s9, then bb/s2.
  auto const ps = std::vector{kServer, client("bb", "s2"), client("aa", "s9"), client("aa", "s1")};
  ASSERT_TRUE(q::ensure_conversation(*c, "c1", "client_client", "server", std::nullopt, std::nullopt, ps, 100));
  conversation(*c, "c0", 90);
  // All three messages share second 200 and are stored as m2, m1, m3. Counting by insertion order
  // after the mark on m2 would give two; counting by id gives one.
  message(*c, "c1", "m2", 200, "client", "aa", "s1");
  message(*c, "c1", "m1", 200, "client", "bb", "s2");
  message(*c, "c1", "m3", 200, "client", "aa", "s9");
  ASSERT_TRUE(q::mark_read(*c, "c1", "server", "", "", "m2"));
  struct Case {
    // Counts lines, not conversations: a conversation gives one line for each station in it, so a
    // limit of 4 takes the three of c1 and the single one of c0.
    std::int64_t limit;
    std::vector<std::string> lines;  // conversation/MAC/session
  };
  Case const cases[] = {{1, {"c1/aa/s1"}},
                        {2, {"c1/aa/s1", "c1/aa/s9"}},
                        {4, {"c1/aa/s1", "c1/aa/s9", "c1/bb/s2", "c0/aa/s1"}}};
  for (auto const& k : cases) {
    auto l = q::list_server_conversations(*c, k.limit);
    ASSERT_TRUE(l) << l.error();
    std::vector<std::string> got;
    for (auto const& r : *l) {
      got.push_back(r.conversation_id + "/" + r.client_mac + "/" + r.client_session_id);
      // The count belongs to the conversation, so the same 1 stands on every line of c1 although
      // m3 came from aa under s9.
      if (r.conversation_id == "c1") {
        // m1 and m2 are at or before the mark; only m3 follows it.
        EXPECT_EQ(r.unread_count, 1u) << k.limit;
        EXPECT_EQ(r.last_message_body, "body m3");
      }
    }
    EXPECT_EQ(got, k.lines) << k.limit;
  }
}

TEST(ConversationStore, StaleSessionsCloseAndRetentionTakesEmptyClosedConversations) {
  money_test::TempDb t;
  auto c = t.conn();
  conversation(*c, "old");  // aa under s1
  auto const now_session = std::vector{kServer, client("aa", "s2")};
  ASSERT_TRUE(q::ensure_conversation(*c, "new", "server_client", "server", std::nullopt, std::nullopt, now_session,
                                     100));
  conversation(*c, "open-empty");
  // Leaves an open conversation with neither messages nor a station, so that closing by station
  // passes it by and retention meets an open, empty one.
  ASSERT_TRUE(c->execute("DELETE FROM communication_participants WHERE conversation_id = 'open-empty' "
                         "AND participant_kind = 'client'"));
  message(*c, "old", "o1", 10);
  message(*c, "old", "o2", 20);
  message(*c, "new", "n1", 15);
  // Closes what aa still has under a session other than s2, here "old" alone. The repeat at 400
  // returns 0 because a conversation already closed is not counted again.
  EXPECT_EQ(*q::close_stale_client_conversations(*c, "aa", "s2", 300), 1);
  EXPECT_EQ(*q::close_stale_client_conversations(*c, "aa", "s2", 400), 0);
  EXPECT_EQ(*q::conversation_is_open(*c, "old"), false);
  EXPECT_EQ(*q::conversation_is_open(*c, "new"), true);
  auto mine = q::list_conversation_ids_for_participant(*c, "client", "aa", "s1", 50);
  ASSERT_TRUE(mine);
  // The time is 20, that of o2, and not the 300 of the closing.
  EXPECT_EQ(*mine, (std::vector<q::ParticipantConversation>{{"old", "server_client", 20, true}}));

  // All three messages are older than 100, so the last argument makes the difference: with 0 one
  // message still goes, the oldest, and with 500 below the other two follow. "old" survives this
  // call because it still holds o2.
  EXPECT_EQ(*q::cleanup_retention_batch(*c, 100, 0), 1);  // o1 only
  EXPECT_TRUE(*q::conversation_is_open(*c, "new"));
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM communication_conversations WHERE id = 'old'"), 1);
  // The answer counts messages, so the conversation and the participants removed along with o2 do
  // not raise it above 2. "new" loses its last message here too but is open, and therefore stays.
  EXPECT_EQ(*q::cleanup_retention_batch(*c, 100, 500), 2);  // n1, then o2: "old" goes with its participants
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM communication_conversations WHERE id = 'old'"), 0);
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM communication_participants WHERE conversation_id = 'old'"), 0);
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM communication_conversations"), 2);  // open ones stay
}

}  // namespace
