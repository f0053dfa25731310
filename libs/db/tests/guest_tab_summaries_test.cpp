// What a guest tab owes and holds, derived from the rows that point at it,
// and the tab lists.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/guest_tabs/queries.hpp"

namespace {

using namespace vz_test;
namespace gt = veradazud_db::guest_tabs::queries;
namespace gtt = veradazud_types::types::guest_tabs;

std::int64_t open_tab(Connection& c, char const* name, std::int64_t opened_at = 1000) {
  return *gt::create_tab(c, gt::NewGuestTab{name, opened_at, {}, {}, {}});
}

void close_tab(Connection& c, std::int64_t tab, char const* status, std::int64_t closed_at) {
  must(c.exec("UPDATE guest_tabs SET status = ?1, closed_at = ?2 WHERE id = ?3", std::string(status), closed_at, tab));
}

void ledger(Connection& c, char const* type, std::string const& note, std::int64_t gross, bool refund,
            bool deleted = false) {
  must(c.exec("INSERT INTO transactions (transaction_type, note, payment_method, base_amount, vat_amount, "
              "gross_amount, net_amount, currency, timestamp, is_refund, deleted) "
              "VALUES (?1, ?2, 'cash', ?3, 0, ?3, ?3, '$', 1, ?4, ?5)",
              std::string(type), note, gross, refund ? 1 : 0, deleted ? 1 : 0));
}

TEST(GuestTabSummaries, TotalsCountWhatPointsAtTheTab) {
  SettlementDb db;
  auto& c = db.c();
  auto const tab = open_tab(c, "Party");
  auto const empty = open_tab(c, "Nothing");
  must(c.exec("INSERT INTO clients (mac, display_name, hostname, last_seen, add_time) VALUES ('AA', 'Desk 1', 'h', 0, 0)"));
  // A finished PC session with a part payment and its storno, a running one
  // with no amount or duration.
  must(c.exec("INSERT INTO sessions (runtime_session_id, session_type, mac, is_open, start_time, end_time, amount, "
              "duration_minutes, tab_id) VALUES ('r1', 'pc', 'AA', 0, 2000, 2600, 700, 10, ?1), "
              "('r2', 'pc', 'BB', 1, 2000, NULL, NULL, NULL, ?1)",
              tab));
  ledger(c, "sessions", "partial_payment:r1", 500, false);
  ledger(c, "sessions", "partial_payment:r1", 500, true);
  ledger(c, "sessions", "partial_payment:r1", 200, false);
  ledger(c, "sessions", "partial_payment:r1", 900, false, true);
  // Two console sessions of 30 s each, one with a part payment.
  must(c.exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('PS5', 'ps', 'hourly', 0)"));
  auto const console = c.last_insert_rowid();
  must(c.exec("INSERT INTO console_sessions (start_time, end_time, device_id, used_time, amount, tab_id) VALUES "
              "(2000, 2030, ?1, 30, 100, ?2), (2100, 2130, ?1, 30, 100, ?2)",
              console, tab));
  ledger(c, "consoles", "partial_payment:console:" + std::to_string(console) + ":2000", 50, false);
  // A live order and a cancelled one.
  auto const order = add_order_row(c, OrderSpec{}.tab(tab).created(2000));
  add_line(c, order, std::nullopt, 2, 300);
  must(c.exec("UPDATE orders SET total_amount = 300, delivered_at = 3000 WHERE id = ?1", order));
  auto const cancelled = add_order_row(c, OrderSpec{}.tab(tab).created(500).with_status("cancelled"));
  must(c.exec("UPDATE orders SET total_amount = 999, delivered_at = 9000 WHERE id = ?1", cancelled));
  // The tab's own payments are its live ledger rows: 150 taken, 50 of it
  // given back, and a payment in the recycle bin that no longer counts.
  auto const key = "tab:" + std::to_string(tab);
  ledger(c, "tabs", key, 150, false);
  ledger(c, "tabs", key, 50, true);
  ledger(c, "tabs", key, 400, false, true);
  must(c.exec("UPDATE transactions SET mac = note WHERE transaction_type = 'tabs'"));

  auto const t = gt::tab_summary(c, tab);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->sessions_minor, 900);
  EXPECT_EQ(t->orders_minor, 300);
  EXPECT_EQ(t->collected_minor, 100 + 200 + 50);
  EXPECT_EQ(t->pc_count, 2);
  EXPECT_EQ(t->console_count, 2);
  EXPECT_EQ(t->session_count, 4);
  EXPECT_EQ(t->order_count, 1);
  EXPECT_EQ(t->total_session_minutes, 10 + 1);
  EXPECT_EQ(t->first_activity_at, 2000);
  EXPECT_EQ(t->last_activity_at, 3000);

  auto const none = gt::tab_summary(c, empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, gt::GuestTabTotals{});
  EXPECT_TRUE(gt::get_tab_items(c, empty)->empty());

  auto const items = gt::get_tab_items(c, tab);
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 5u);
  std::vector<std::string> kinds;
  for (auto const& i : *items) kinds.push_back(i.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"pc", "pc", "console", "order", "console"}));
  EXPECT_EQ((*items)[0].label, "Desk 1");
  EXPECT_EQ((*items)[1].label, "BB");
  EXPECT_EQ((*items)[1].amount_minor, 0);
  EXPECT_EQ((*items)[2].duration_minutes, 1);
  EXPECT_EQ((*items)[2].label, "PS5");
  EXPECT_EQ((*items)[3].item_count, 1);
  ASSERT_EQ((*items)[3].lines.size(), 1u);
  EXPECT_EQ((*items)[3].lines[0].line_total_minor, 300);
}

TEST(GuestTabSummaries, ListsAndCounts) {
  SettlementDb db;
  auto& c = db.c();
  auto const open_old = open_tab(c, "a", 100);
  auto const open_new = open_tab(c, "b", 200);
  auto const closed_early = open_tab(c, "c");
  close_tab(c, closed_early, "closed", 5000);
  auto const closed_late = open_tab(c, "d");
  close_tab(c, closed_late, "closed", 7000);
  auto const cancelled = open_tab(c, "e");
  close_tab(c, cancelled, "cancelled", 6000);

  auto ids = [&](gtt::GuestTabFilter f, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                 std::int64_t limit) {
    std::vector<std::int64_t> out;
    for (auto const& r : *gt::list_tabs(c, f, since, until, limit)) out.push_back(r.id);
    return out;
  };
  using F = gtt::GuestTabFilter;
  EXPECT_EQ(ids(F::Open, 1, 2, 200), (std::vector<std::int64_t>{open_new, open_old}));
  EXPECT_EQ(ids(F::Closed, std::nullopt, std::nullopt, 200),
            (std::vector<std::int64_t>{closed_late, cancelled, closed_early}));
  EXPECT_EQ(ids(F::Closed, 5000, 6000, 200), (std::vector<std::int64_t>{cancelled, closed_early}));
  EXPECT_EQ(ids(F::All, std::nullopt, std::nullopt, 200),
            (std::vector<std::int64_t>{open_new, open_old, closed_late, cancelled, closed_early}));
  EXPECT_EQ(ids(F::All, std::nullopt, std::nullopt, 0).size(), 1u);
  EXPECT_EQ(ids(F::All, std::nullopt, std::nullopt, 5000).size(), 5u);

  EXPECT_EQ(*gt::tabs_open_count(c), 2);
  EXPECT_EQ(*gt::tabs_closed_count(c, std::nullopt, std::nullopt), 2);
  EXPECT_EQ(*gt::tabs_closed_count(c, 5000, 6000), 1);
}

}  // namespace
