#include "veradazud_db/idle_screen/items.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace iq = veradazud_db::idle_screen::queries;
using iq::IdleObjectFit;
using iq::IdleTransition;
using money_test::TempDb;

namespace {

iq::IdleScreenItem add(veradazud_db::Connection& c, std::string asset) {
  auto r = iq::add_item(c, asset, "image/webp", "sum-" + asset, 10, IdleTransition::CrossFade, 500,
                        IdleObjectFit::Cover);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : iq::IdleScreenItem{};
}

// Every row as the store maps it, in play order; unreadable rows give their error.
std::vector<veradazud_types::Result<iq::IdleScreenItem>> rows(veradazud_db::Connection& c) {
  auto st = c.prepare(
      "SELECT id, asset_id, mime, checksum, duration_secs, transition, transition_duration_ms, object_fit, "
      "sort_order FROM idle_screen_items ORDER BY sort_order, id");
  std::vector<veradazud_types::Result<iq::IdleScreenItem>> out;
  while (*st->step()) out.push_back(iq::row_to_item(*st));
  return out;
}

}  // namespace

TEST(IdleScreenItems, AddedAtTheEndAndPositionReusedAfterDelete) {
  TempDb t;
  auto c = t.conn();
  auto const a = add(*c, "a");
  auto const b = add(*c, "b");
  auto const d = add(*c, "d");
  EXPECT_EQ(a.sort_order, 0);
  EXPECT_EQ(b.sort_order, 1);
  EXPECT_EQ(d.sort_order, 2);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(*c->query_text("SELECT transition FROM idle_screen_items WHERE id = ?1", a.id), "crossfade");
  auto const gone = iq::delete_item(*c, d.id);
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(*gone, "d");
  EXPECT_EQ(add(*c, "e").sort_order, 2);
  auto const missing = iq::delete_item(*c, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(*c->query_int64("SELECT COUNT(*) FROM idle_screen_items"), 3);
}

TEST(IdleScreenItems, UpdateChangesOnlyGivenFieldsAndReorderFollowsTheList) {
  TempDb t;
  auto c = t.conn();
  auto const a = add(*c, "a");
  auto const b = add(*c, "b");
  ASSERT_TRUE(c->execute("UPDATE idle_screen_items SET updated_at = 5"));
  ASSERT_TRUE(iq::update_item(*c, a.id, std::nullopt, std::nullopt, std::nullopt, IdleObjectFit::Contain));
  auto all = rows(*c);
  ASSERT_EQ(all.size(), 2u);
  auto expect = a;
  expect.object_fit = IdleObjectFit::Contain;
  EXPECT_EQ(*all[0], expect);
  EXPECT_EQ(*c->query_text("SELECT object_fit FROM idle_screen_items WHERE id = ?1", a.id), "contain");
  EXPECT_GT(*c->query_int64("SELECT updated_at FROM idle_screen_items WHERE id = ?1", a.id), 5);
  EXPECT_EQ(*c->query_int64("SELECT updated_at FROM idle_screen_items WHERE id = ?1", b.id), 5);
  ASSERT_TRUE(iq::update_item(*c, "nope", 3, IdleTransition::Wipe, 9, IdleObjectFit::Stretch));

  ASSERT_TRUE(iq::reorder_items(*c, {b.id, "unknown", a.id}));
  all = rows(*c);
  EXPECT_EQ(all[0]->id, b.id);
  EXPECT_EQ(all[0]->sort_order, 0);
  EXPECT_EQ(all[1]->sort_order, 2);
}

TEST(IdleScreenItems, StoredTextsAndNumbersReadLeniently) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(c->execute_batch(
      "INSERT INTO idle_screen_items (id, asset_id, mime, checksum, duration_secs, transition, object_fit, sort_order)"
      " VALUES ('x', 'a', 'm', 's', 70000, 'Slide', 'fill', 1), ('y', 'a', 'm', 's', 5, 'zoom', 'stretch', 2),"
      " ('z', 'a', 'm', 's', 5, 'none', 'cover', 5000000000)"));
  auto const all = rows(*c);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->duration_secs, 4464);
  EXPECT_EQ(all[0]->transition, IdleTransition::Fade);
  EXPECT_EQ(all[0]->object_fit, IdleObjectFit::Cover);
  EXPECT_EQ(all[1]->transition, IdleTransition::Zoom);
  EXPECT_EQ(all[1]->object_fit, IdleObjectFit::Stretch);
  EXPECT_FALSE(all[2]);
  EXPECT_EQ(iq::parse_transition("none"), IdleTransition::None);
  EXPECT_EQ(iq::transition_text(IdleTransition::CrossFade), "crossfade");
}
