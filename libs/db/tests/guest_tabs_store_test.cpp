// Guest tabs: creating them and attaching archived PC sessions.

#include <gtest/gtest.h>

#include <ctime>

#include "store_fixtures.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"
#include "veradazud_db/orders/queries.hpp"

namespace {

using namespace vz_test;
namespace gt = veradazud_db::guest_tabs::queries;

void add_archived_session(Connection& c, std::string const& runtime_id, std::int64_t start,
                          std::optional<std::int64_t> tab = {}) {
  must(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, is_open, start_time, end_time, tab_id) "
              "VALUES (?1, 'pc', 'AA', 0, ?2, ?2 + 600, ?3)",
              runtime_id, start, tab));
}

TEST(GuestTabStore, CreateTrimsNameAndTakesOpeningTime) {
  struct Case {
    char const* name;
    std::string given_name;
    std::optional<std::int64_t> opened_at;
    std::string stored_name;
    bool opened_now;
  };
  Case const cases[] = {
      {"positive time kept, even in the future", "  Table 4 ", 4'000'000'000, "Table 4", false},
      {"zero is now", "x", 0, "x", true},
      {"negative is now", "x", -5, "x", true},
      {"absent is now, blank name empty", "   ", std::nullopt, "", true},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    SettlementDb db;
    auto& c = db.c();
    auto const before = static_cast<std::int64_t>(std::time(nullptr));
    auto id = gt::create_tab(c, gt::NewGuestTab{k.given_name, k.opened_at, std::nullopt, std::nullopt, "note"});
    ASSERT_TRUE(id) << id.error();
    auto const where = " FROM guest_tabs WHERE id = " + std::to_string(*id);
    EXPECT_EQ(text_of(c, "SELECT name" + where), k.stored_name);
    EXPECT_EQ(text_of(c, "SELECT status || '/' || note || '/' || collected_minor || '/' || written_off_minor" + where),
              "open/note/0/0");
    auto const opened = int_of(c, "SELECT opened_at" + where);
    auto const created = int_of(c, "SELECT created_at" + where);
    EXPECT_GE(created, before);
    if (k.opened_now) {
      EXPECT_EQ(opened, created);
    } else {
      EXPECT_EQ(opened, *k.opened_at);
    }
  }
}

TEST(GuestTabStore, AttachSessionPullsOpeningTimeBack) {
  SettlementDb db;
  auto& c = db.c();
  auto tab = gt::create_tab(c, gt::NewGuestTab{"party", 5000, {}, {}, {}});
  ASSERT_TRUE(tab);
  auto other = gt::create_tab(c, gt::NewGuestTab{"other", 5000, {}, {}, {}});
  ASSERT_TRUE(other);
  add_archived_session(c, "rt-early", 3000);
  add_archived_session(c, "rt-elsewhere", 1000, *other);
  // A cancelled order that started earlier does not pull the tab back.
  add_order_row(c, OrderSpec{}.station("AA").created(100).tab(*tab).with_status("cancelled"));

  auto attached = gt::attach_session_to_tab(c, *tab, "rt-early");
  ASSERT_TRUE(attached) << attached.error();
  EXPECT_TRUE(*attached);
  auto const tab_row = " FROM guest_tabs WHERE id = " + std::to_string(*tab);
  EXPECT_EQ(int_of(c, "SELECT opened_at" + tab_row), 3000);
  EXPECT_EQ(int_of(c, "SELECT tab_id FROM sessions WHERE runtime_session_id = 'rt-early'"), *tab);

  // Again on the same tab: still success, nothing moves forward.
  add_order_row(c, OrderSpec{}.station("AA").created(4000).tab(*tab));
  auto again = gt::attach_session_to_tab(c, *tab, "rt-early");
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
  EXPECT_EQ(int_of(c, "SELECT opened_at" + tab_row), 3000);

  // A session on another tab, or no such session: false, nothing changes.
  auto taken = gt::attach_session_to_tab(c, *tab, "rt-elsewhere");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  EXPECT_EQ(int_of(c, "SELECT tab_id FROM sessions WHERE runtime_session_id = 'rt-elsewhere'"), *other);
  auto missing = gt::attach_session_to_tab(c, *tab, "rt-none");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  EXPECT_EQ(int_of(c, "SELECT opened_at" + tab_row), 3000);
}

TEST(GuestTabStore, ReadRenameAndAttachOrders) {
  SettlementDb db;
  auto& c = db.c();
  gt::NewGuestTab t;
  t.name = "  Party  ";
  t.opened_at = 5000;
  auto const id = *gt::create_tab(c, t);
  auto row = gt::get_tab(c, id);
  ASSERT_TRUE(row && *row) << (row ? "" : row.error());
  EXPECT_EQ((*row)->name, "Party");
  EXPECT_EQ((*row)->status, "open");
  EXPECT_EQ((*row)->opened_at, 5000);
  EXPECT_FALSE((*row)->closed_at);
  EXPECT_FALSE(*gt::get_tab(c, id + 1));

  ASSERT_TRUE(gt::rename_tab(c, id, " Table 2 "));
  EXPECT_EQ((*gt::get_tab(c, id))->name, "Table 2");
  EXPECT_EQ(gt::rename_tab(c, id + 1, "x").error(), "billNotOpen");

  // An open order joins and pulls the opening time back; a closed one or one
  // on another tab does not; attaching again to the same tab succeeds.
  auto const open = add_order_row(c, OrderSpec{}.created(4000));
  auto const closed = add_order_row(c, OrderSpec{}.created(3000).with_status("closed"));
  auto const other_tab = *gt::create_tab(c, gt::NewGuestTab{"other", {}, {}, {}, {}});
  auto const elsewhere = add_order_row(c, OrderSpec{}.created(2000).tab(other_tab));
  EXPECT_TRUE(*gt::attach_order_to_tab(c, id, open));
  EXPECT_TRUE(*gt::attach_order_to_tab(c, id, open));
  EXPECT_FALSE(*gt::attach_order_to_tab(c, id, closed));
  EXPECT_FALSE(*gt::attach_order_to_tab(c, id, elsewhere));
  EXPECT_FALSE(*gt::attach_order_to_tab(c, id, 9999));
  EXPECT_EQ((*gt::get_tab(c, id))->opened_at, 4000);
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM orders WHERE tab_id = " + std::to_string(id)), 1);

  must(c.exec("UPDATE guest_tabs SET status = 'closed' WHERE id = ?1", id));
  EXPECT_EQ(gt::rename_tab(c, id, "late").error(), "billNotOpen");
  EXPECT_EQ((*gt::get_tab(c, id))->name, "Table 2");
}

TEST(GuestTabStore, OnAccountMark) {
  namespace oq = veradazud_db::orders::queries;
  SettlementDb db;
  auto& c = db.c();
  auto const o = add_order_row(c, OrderSpec{});
  EXPECT_FALSE(*oq::is_order_on_account(c, o));
  ASSERT_TRUE(oq::mark_order_on_account(c, o));
  EXPECT_TRUE(*oq::is_order_on_account(c, o));
  EXPECT_FALSE(*oq::is_order_on_account(c, o + 1));
  EXPECT_TRUE(oq::mark_order_on_account(c, o + 1));  // no row: no error
}

}  // namespace
