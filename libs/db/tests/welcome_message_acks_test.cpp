#include "veradazud_db/welcome_message_acks/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace wq = veradazud_db::welcome_message_acks::queries;
using money_test::TempDb;

namespace {

wq::NewWelcomeMessageAck ack(std::optional<std::string> member, std::string session, std::string hash, bool accepted,
                             std::int64_t at) {
  return {std::move(member), std::move(session), "AA:01", "PC 1", std::move(hash), accepted, at};
}

void insert(veradazud_db::Connection& c, wq::NewWelcomeMessageAck const& a) {
  auto r = wq::insert_ack(c, a);
  ASSERT_TRUE(r) << r.error().message;
}

}  // namespace

TEST(WelcomeMessageAcks, OnlyAcceptedRowsCount) {
  TempDb t;
  auto c = t.conn();
  insert(*c, ack("m1", "s1", "h0", false, 100));
  EXPECT_FALSE(*wq::has_any_accept(*c, "m1"));
  EXPECT_FALSE(*wq::last_accepted_for_member(*c, "m1"));
  EXPECT_FALSE(*wq::session_already_accepted(*c, "s1"));

  insert(*c, ack("m1", "s1", "h1", true, 200));
  insert(*c, ack("m1", "s2", "h2", true, 200));  // same time, inserted later
  EXPECT_TRUE(*wq::has_any_accept(*c, "m1"));
  EXPECT_FALSE(*wq::has_any_accept(*c, "M1"));
  auto const last = wq::last_accepted_for_member(*c, "m1");
  ASSERT_TRUE(last && *last);
  EXPECT_EQ(**last, (std::pair<std::string, std::int64_t>{"h2", 200}));
  EXPECT_TRUE(*wq::session_already_accepted(*c, "s1"));
}

TEST(WelcomeMessageAcks, BeforeLoginRowsHaveNoMemberAndAnEmptySession) {
  TempDb t;
  auto c = t.conn();
  EXPECT_FALSE(*wq::session_already_accepted(*c, ""));
  insert(*c, ack(std::nullopt, "", "h1", true, 100));
  insert(*c, ack(std::nullopt, "", "h1", true, 100));
  EXPECT_TRUE(*wq::session_already_accepted(*c, ""));
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM welcome_message_acks WHERE member_id IS NULL AND session_id = ''"), 2);
}
