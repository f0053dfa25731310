// The member's cloud link token and the lookups between a member and the
// station of the member's running session.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/cloud_link.hpp"

namespace {

using namespace vz_test;
namespace mq = veradazud_db::members::queries;

// m-1 starts without a token, m-2 holds an empty string and m-3 is never linked. The read keeps
// none and empty apart, while the setter treats both as free to fill.
TEST(MemberCloudLink, TokenIsSetOnceAndListed) {
  SettlementDb db;
  auto& c = db.c();
  for (auto const* id : {"m-1", "m-2", "m-3"}) add_member_row(c, id);
  must(c.exec("UPDATE members SET cloud_link_token = '' WHERE id = 'm-2'"));

  EXPECT_EQ(*mq::member_cloud_link_token(c, "m-1"), std::nullopt);
  EXPECT_EQ(*mq::member_cloud_link_token(c, "nobody"), std::nullopt);
  EXPECT_EQ(*mq::member_cloud_link_token(c, "m-2"), std::optional<std::string>(""));
  ASSERT_TRUE(mq::set_member_cloud_link_token(c, "m-1", "tok-1"));
  EXPECT_EQ(mq::set_member_cloud_link_token(c, "m-1", "tok-x").error(), "alreadyLinked");
  EXPECT_EQ(*mq::member_cloud_link_token(c, "m-1"), std::optional<std::string>("tok-1"));
  ASSERT_TRUE(mq::set_member_cloud_link_token(c, "m-2", "tok-2")) << "an empty token counts as none";
  // An unknown member gets the same error as a linked one, so a caller can't tell the two apart
  // from the error alone.
  EXPECT_EQ(mq::set_member_cloud_link_token(c, "nobody", "tok-9").error(), "alreadyLinked");
  // m-3 has no token and is left out of the map.
  EXPECT_EQ(*mq::member_cloud_link_tokens(c),
            (std::unordered_map<std::string, std::string>{{"m-1", "tok-1"}, {"m-2", "tok-2"}}));

  EXPECT_EQ(mq::member_id_by_cloud_link_token(c, "tok-1"), std::optional<std::string>("m-1"));
  must(c.exec("UPDATE members SET active = 0 WHERE id = 'm-1'"));
  EXPECT_EQ(mq::member_id_by_cloud_link_token(c, "tok-1"), std::nullopt) << "only an active member matches";
}

TEST(MemberCloudLink, RunningSessionLookups) {
  SettlementDb db;
  auto& c = db.c();
  for (auto const* id : {"m-1", "m-2"}) add_member_row(c, id);
  must(c.exec("INSERT INTO member_session_links (member_id, session_id, mac, started_at, status, ended_at) VALUES "
              "('m-1', 's-1', 'PC-1', 100, 'active', NULL), ('m-2', 's-2', 'PC-1', 200, 'active', NULL), "
              "('m-1', 's-3', 'PC-2', 300, 'closed', 310), ('m-2', 's-4', NULL, 400, 'active', NULL)"));
  // Two running sessions share PC-1. The later start wins, 200 over 100, so the answer is m-2.
  EXPECT_EQ(mq::member_active_id_by_mac(c, "PC-1"), std::optional<std::string>("m-2"));
  EXPECT_EQ(mq::member_active_id_by_mac(c, "PC-2"), std::nullopt);
  // s-3 started later, at 300, but is closed, so the lookup goes back to s-1.
  EXPECT_EQ(mq::member_active_session_mac(c, "m-1"), std::optional<std::string>("PC-1"));
  // s-4 at 400 hides s-2 at 200, although the lookup by PC-1 still finds m-2: the two lookups are
  // not inverses of each other.
  EXPECT_EQ(mq::member_active_session_mac(c, "m-2"), std::nullopt) << "its newest running session has no station";
  EXPECT_EQ(mq::member_active_session_mac(c, "nobody"), std::nullopt);
}

}  // namespace
