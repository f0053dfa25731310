// A chat request is charged at most once, and the station's chat order total
// always equals its lines.

#include "veradazud_db/ai_chat/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::ai_chat::queries;

std::string usage(veradazud_db::Connection& c, std::string const& req) {
  auto v = c.query_text("SELECT status || '|' || mac || '|' || tokens_in || '|' || tokens_out || '|' || estimated || "
                        "'|' || cost_minor || '|' || charged_minor || '|' || COALESCE(order_id, '-') || '|' || "
                        "COALESCE(tx_id, '-') || '|' || COALESCE(charged_at, '-') FROM ai_chat_usage "
                        "WHERE request_id = ?1",
                        req);
  return v && *v ? **v : "<none>";
}

std::int64_t new_order(veradazud_db::Connection& c, std::string const& mac, std::string const& note,
                       std::string const& status = "open") {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(c.exec("INSERT INTO orders (mac, status, note) VALUES (?1, ?2, ?3)", mac, status, note));
  return c.last_insert_rowid();
}

// Writes quantity 1, so the same amount serves as unit price and line total. It sends no update
// for orders.total_amount; a test that needs a particular starting total sets it itself.
std::int64_t new_line(veradazud_db::Connection& c, std::int64_t order, std::int64_t amount) {
  EXPECT_TRUE(c.exec("INSERT INTO order_items (order_id, product_name, unit_price, qty, line_total) "
                     "VALUES (?1, 'AI chat', ?2, 1, ?2)",
                     order, amount));
  return c.last_insert_rowid();
}

// The order's total next to the sum of its lines.
std::pair<std::int64_t, std::int64_t> total_and_lines(veradazud_db::Connection& c, std::int64_t order) {
  // The sum of no rows is NULL in SQL; COALESCE turns it into 0, so the inner dereference has a
  // value even for an order without lines.
  return {**c.query_int64("SELECT total_amount FROM orders WHERE id = ?1", order),
          **c.query_int64("SELECT COALESCE(SUM(line_total), 0) FROM order_items WHERE order_id = ?1", order)};
}

TEST(AiChatUsage, ARequestIsRecordedOnceAndReArmedOnlyAfterAFailure) {
  money_test::TempDb t;
  auto c = t.conn();
  EXPECT_EQ(*q::insert_if_new(*c, "req", "aa", std::nullopt, 10, 20, true, 5, 50), true);
  // A fixed creation time lets the later check prove that re-arming keeps the original time
  // instead of taking a new one.
  ASSERT_TRUE(c->execute("UPDATE ai_chat_usage SET created_at = 1000"));
  // Every value but the request id differs from the first call, so an overwrite of any column in
  // the string would show in the next check.
  EXPECT_EQ(*q::insert_if_new(*c, "req", "bb", std::nullopt, 99, 99, false, 99, 999), false);
  EXPECT_EQ(usage(*c, "req"), "recorded|aa|10|20|1|5|50|-|-|-");

  auto const order = new_order(*c, "aa", "ai_chat");
  // Charging first fills order_id, tx_id and charged_at. Without that, the three dashes expected
  // after the re-arm would not prove that it clears them.
  ASSERT_TRUE(q::mark_charged(*c, "req", order, 77));
  ASSERT_TRUE(q::mark_failed(*c, "req"));
  // A failed row is taken over by the new caller: the result is true again, and mac, token counts
  // and amounts are the new ones.
  EXPECT_EQ(*q::insert_if_new(*c, "req", "bb", std::nullopt, 1, 2, false, 3, 40), true);
  EXPECT_EQ(usage(*c, "req"), "recorded|bb|1|2|0|3|40|-|-|-");
  EXPECT_EQ(**c->query_int64("SELECT created_at FROM ai_chat_usage WHERE request_id = 'req'"), 1000);

  ASSERT_TRUE(q::mark_charged(*c, "req", order, 78));
  auto const charged = usage(*c, "req");
  // The last field is the charge time, which is not known in advance, so it is cut off at the last
  // separator before comparing.
  EXPECT_EQ(charged.substr(0, charged.rfind('|')), "charged|bb|1|2|0|3|40|" + std::to_string(order) + "|78");
  // A charged request is refused just like a recorded one. Comparing with the saved string also
  // shows that the charge time did not move.
  EXPECT_EQ(*q::insert_if_new(*c, "req", "cc", std::nullopt, 5, 5, true, 5, 5), false);
  EXPECT_EQ(usage(*c, "req"), charged);
  // Updates of a missing request are no error.
  EXPECT_TRUE(q::mark_charged(*c, "none", std::nullopt, std::nullopt));
  EXPECT_TRUE(q::mark_failed(*c, "none"));
}

TEST(AiChatUsage, UnknownMemberOrOrderIsRefusedByTheForeignKeys) {
  money_test::TempDb t;
  auto c = t.conn();
  auto r = q::insert_if_new(*c, "req", "aa", std::string_view("nobody"), 1, 1, true, 1, 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("FOREIGN KEY"), std::string::npos) << r.error();
  // The refusal comes back as an error, not as false, which is kept for a request already
  // recorded; no row is left behind.
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM ai_chat_usage"), 0);
  ASSERT_TRUE(q::insert_if_new(*c, "req", "aa", std::nullopt, 1, 1, true, 1, 1));
  // The order id does not exist, so the whole update is refused: the row stays "recorded" and gets
  // no charge time.
  EXPECT_FALSE(q::mark_charged(*c, "req", 424242, std::nullopt));
  EXPECT_EQ(usage(*c, "req"), "recorded|aa|1|1|1|1|1|-|-|-");
}

TEST(AiChatUsage, MessageCountCoversEveryStatusFromTheStart) {
  money_test::TempDb t;
  auto c = t.conn();
  for (auto const* r : {"a", "b", "c", "d"}) ASSERT_TRUE(q::insert_if_new(*c, r, "aa", std::nullopt, 1, 1, true, 0, 0));
  ASSERT_TRUE(q::insert_if_new(*c, "other", "bb", std::nullopt, 1, 1, true, 0, 0));
  ASSERT_TRUE(q::mark_failed(*c, "b"));
  // Puts "c" exactly on the bound and "d" one below it. The count from 100 is then 3: "a", "b"
  // although it failed, and "c". "d" is too old and "other" belongs to another mac.
  ASSERT_TRUE(c->execute("UPDATE ai_chat_usage SET created_at = 100 WHERE request_id = 'c'"));
  ASSERT_TRUE(c->execute("UPDATE ai_chat_usage SET created_at = 99 WHERE request_id = 'd'"));
  EXPECT_EQ(*q::message_count_since(*c, "aa", 100), 3);
  EXPECT_EQ(*q::message_count_since(*c, "zz", 0), 0);
}

TEST(AiChatUsage, OpenChatOrderIsTheNewestMatchingOneWithALine) {
  money_test::TempDb t;
  auto c = t.conn();
  // Having no matching order is a successful result holding nullopt, not an error.
  EXPECT_EQ(*q::find_open_chat_order(*c, "aa"), std::nullopt);
  auto const old_order = new_order(*c, "aa", "ai_chat");
  auto const old_line = new_line(*c, old_order, 100);
  // From here on each order misses one condition: note, status, mac, no tab, or having a line. All
  // are newer than old_order, so a query that dropped one of these conditions would return the
  // wrong order.
  new_line(*c, new_order(*c, "aa", "coffee"), 1);
  new_line(*c, new_order(*c, "aa", "ai_chat", "closed"), 1);
  new_line(*c, new_order(*c, "bb", "ai_chat"), 1);
  ASSERT_TRUE(c->execute("INSERT INTO guest_tabs (name) VALUES ('tab')"));
  auto const tab = c->last_insert_rowid();
  auto const tabbed = new_order(*c, "aa", "ai_chat");
  new_line(*c, tabbed, 1);
  ASSERT_TRUE(c->exec("UPDATE orders SET tab_id = ?1 WHERE id = ?2", tab, tabbed));
  new_order(*c, "aa", "ai_chat");  // newest, but without a line
  EXPECT_EQ(*q::find_open_chat_order(*c, "aa"), std::make_optional(std::pair{old_order, old_line}));
}

TEST(AiChatUsage, ABumpMovesTheLineAndTheOrderTotalTogether) {
  money_test::TempDb t;
  auto c = t.conn();
  auto const order = new_order(*c, "aa", "ai_chat");
  auto const chat = new_line(*c, order, 300);
  new_line(*c, order, 200);
  ASSERT_TRUE(c->exec("UPDATE orders SET total_amount = 500 WHERE id = ?1", order));
  // The bump adds to the line: 300 + 150 = 450, and the order goes from 500 to 650 with the other
  // line of 200 untouched. The unit price has to follow the line total, because the quantity stays
  // 1.
  ASSERT_TRUE(q::bump_chat_order_amount(*c, order, chat, 150));
  EXPECT_EQ(**c->query_text("SELECT unit_price || '|' || line_total || '|' || qty FROM order_items WHERE id = ?1",
                            chat),
            "450|450|1.0");
  EXPECT_EQ(total_and_lines(*c, order), (std::pair<std::int64_t, std::int64_t>{650, 650}));
  ASSERT_TRUE(q::bump_chat_order_amount(*c, order, chat, 25));
  EXPECT_EQ(total_and_lines(*c, order), (std::pair<std::int64_t, std::int64_t>{675, 675}));
}

TEST(AiChatUsage, AFailedTotalLeavesTheLineAsItWas) {
  money_test::TempDb t;
  auto c = t.conn();
  auto const order = new_order(*c, "aa", "ai_chat");
  auto const chat = new_line(*c, order, 300);
  // No total was written by the test before this call, yet the order must end at 300 + 100 = 400,
  // the sum of its lines.
  ASSERT_TRUE(q::bump_chat_order_amount(*c, order, chat, 100));
  // Makes the total's update fail while the line's update is still allowed. RAISE(ABORT) undoes
  // just the statement that hit it, so a line already changed in the same transaction goes back
  // only if the bump rolls back.
  ASSERT_TRUE(c->execute("CREATE TRIGGER refuse_total BEFORE UPDATE OF total_amount ON orders "
                         "BEGIN SELECT RAISE(ABORT, 'total refused'); END"));
  auto r = q::bump_chat_order_amount(*c, order, chat, 150);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "total refused");
  // A transaction left open here would swallow later writes on this connection and make the next
  // BEGIN fail.
  EXPECT_FALSE(c->in_transaction());
  // The order settled now bills what its line says.
  EXPECT_EQ(total_and_lines(*c, order), (std::pair<std::int64_t, std::int64_t>{400, 400}));
  ASSERT_TRUE(c->execute("DROP TRIGGER refuse_total"));
  // The retry gives 400 + 150 = 550; a leftover from the failed call would have made it 700.
  ASSERT_TRUE(q::bump_chat_order_amount(*c, order, chat, 150));
  EXPECT_EQ(total_and_lines(*c, order), (std::pair<std::int64_t, std::int64_t>{550, 550}));
}

TEST(AiChatUsage, DeliveryStampMovesToTheLatestCall) {
  money_test::TempDb t;
  auto c = t.conn();
  auto const order = new_order(*c, "aa", "ai_chat");
  ASSERT_TRUE(q::stamp_chat_order_delivered(*c, order));
  // Backdates the first stamp, since two calls in quick succession could give the same time and
  // hide whether the second one wrote anything.
  ASSERT_TRUE(c->exec("UPDATE orders SET delivered_at = 1000 WHERE id = ?1", order));
  ASSERT_TRUE(q::stamp_chat_order_delivered(*c, order));
  EXPECT_GT(**c->query_int64("SELECT delivered_at FROM orders WHERE id = ?1", order), 1000);
}

}  // namespace
