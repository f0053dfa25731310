// One page of the ledger with its search, method filter, count and collected
// total; the newest rows of the whole ledger.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/transactions/pages.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace {

using namespace vz_test;
namespace tq = veradazud_db::transactions::queries;
namespace gen = veradazud_types::types::general;

TEST(TransactionPages, SearchMethodCountAndCollectedTotalCoverEveryMatch) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m1");
  must(c.exec("UPDATE members SET display_name = 'Zed Gamer' WHERE id = 'm1'"));
  auto book = [&](std::int64_t amount, char const* method, std::int64_t at, bool refund = false,
                  std::optional<std::string> note = {}, std::optional<std::string> member = {}) {
    auto t = ledger_row("orders", amount, method);
    t.is_refund = refund;
    t.note = std::move(note);
    t.member_id = std::move(member);
    auto id = tq::insert_transaction_row_at(c, t, std::nullopt, at);
    if (!id) throw std::runtime_error(id.error());
    return *id;
  };
  book(1000, "cash", 100, false, "drinks 50%");
  book(300, "cash", 110, true);
  book(500, "Member_Wallet", 120);
  auto const zed = book(700, "card", 130, false, std::nullopt, "m1");
  book(900, "cash", 5000);  // outside the period

  gen::TransactionFilter f;
  f.date_key = "custom";
  f.from = 0;
  f.to = 1000;
  f.limit = 2;
  struct Case { std::optional<std::string> q, method; std::int64_t total, amount; std::size_t page; };
  for (auto const& k : {Case{{}, {}, 4, 1000 - 300 + 700, 2}, Case{"  ", "  ", 4, 1400, 2},
                        Case{{}, "cash", 2, 700, 2}, Case{"Zed", {}, 1, 700, 1}, Case{"%", {}, 2, 1700, 2},
                        Case{"50%", {}, 1, 1000, 1}}) {
    auto const page = tq::get_transactions_page(c, f, k.q, k.method, 0, 0);
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->total, k.total) << k.q.value_or("-") << "/" << k.method.value_or("-");
    EXPECT_EQ(page->total_amount, k.amount) << k.q.value_or("-") << "/" << k.method.value_or("-");
    EXPECT_EQ(page->items.size(), k.page) << k.q.value_or("-");
  }
  auto const first = tq::get_transactions_page(c, f, std::nullopt, std::nullopt, 0, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->items[0].id, zed);
  EXPECT_EQ(first->items[0].member_name, "Zed Gamer");
  EXPECT_FALSE(first->items[0].reverses_transaction_id);

  gen::TransactionFilter bad;
  bad.date_key = "Today";
  auto r = tq::get_transactions_page(c, bad, std::nullopt, std::nullopt, 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid or unsupported date_key");

  auto const last = tq::get_last_transactions(c, 2, 0);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 2u);
  EXPECT_EQ((*last)[0].timestamp, 5000) << "any date, newest first";
  auto const next = tq::get_last_transactions(c, 2, 2);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[0].timestamp, 120);
}

}  // namespace
