// A station stays locked out of card captures while any of its unreconciled
// settlements is open; a clear happens once.

#include "veradazud_db/integrations/unreconciled.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::integrations::queries;

TEST(UnreconciledStore, EmptyStoreHasNoLockAndAnEmptyList) {
  money_test::TempDb t;
  auto c = t.conn();
  EXPECT_EQ(*q::has_open_unreconciled_settlement(*c, "aa:bb"), false);
  EXPECT_TRUE(q::list_open_unreconciled_settlements(*c)->empty());
}

TEST(UnreconciledStore, TheLockHoldsUntilEveryRowIsCleared) {
  money_test::TempDb t;
  auto c = t.conn();
  auto a = *q::open_unreconciled_settlement(*c, "ref-a", "aa:bb", 2500, std::string_view("R1"), "commitFailed", 100);
  auto b = *q::open_unreconciled_settlement(*c, "ref-b", "aa:bb", 0, std::nullopt, "commitFailed", 200);
  EXPECT_NE(a, b);
  EXPECT_EQ(*q::clear_unreconciled_settlement(*c, a, std::string_view("admin"), std::string_view("paid by hand"), 300),
            1);
  EXPECT_EQ(*q::has_open_unreconciled_settlement(*c, "aa:bb"), true);
  EXPECT_EQ(*q::clear_unreconciled_settlement(*c, a, std::string_view("other"), std::string_view("again"), 400), 0);
  EXPECT_EQ(*q::clear_unreconciled_settlement(*c, 9999, std::nullopt, std::nullopt, 400), 0);
  EXPECT_EQ(**c->query_text("SELECT cleared_by || '|' || cleared_note || '|' || cleared_at FROM "
                            "odeal_unreconciled_settlements WHERE id = ?1",
                            a),
            "admin|paid by hand|300");
  EXPECT_EQ(*q::clear_unreconciled_settlement(*c, b, std::nullopt, std::nullopt, 500), 1);
  EXPECT_EQ(*q::has_open_unreconciled_settlement(*c, "aa:bb"), false);
}

TEST(UnreconciledStore, OpenRowsListNewestFirstWithEveryField) {
  money_test::TempDb t;
  auto c = t.conn();
  auto old_id = *q::open_unreconciled_settlement(*c, "r1", "aa:01", 0, std::nullopt, "e1", 100);
  auto new_id = *q::open_unreconciled_settlement(*c, "r2", "aa:02", 1999, std::string_view("N-7"), "e2", 300);
  auto gone = *q::open_unreconciled_settlement(*c, "r3", "aa:03", 5, std::nullopt, "e3", 200);
  ASSERT_EQ(*q::clear_unreconciled_settlement(*c, gone, std::nullopt, std::nullopt, 250), 1);
  auto l = q::list_open_unreconciled_settlements(*c);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0], (q::UnreconciledSettlement{new_id, "r2", "aa:02", 1999, "N-7", "e2", 300, {}, {}, {}}));
  EXPECT_EQ((*l)[1], (q::UnreconciledSettlement{old_id, "r1", "aa:01", 0, {}, "e1", 100, {}, {}, {}}));
}

TEST(UnreconciledStore, OneUnreadableRowFailsTheList) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::open_unreconciled_settlement(*c, "r1", "aa:01", 10, std::nullopt, "e1", 100));
  ASSERT_TRUE(c->execute("UPDATE odeal_unreconciled_settlements SET amount_minor = 'ten'"));
  auto l = q::list_open_unreconciled_settlements(*c);
  ASSERT_FALSE(l);
  EXPECT_NE(l.error().find("amount_minor"), std::string::npos) << l.error();
}

}  // namespace
