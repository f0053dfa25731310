#include "veradazud_db/cash_register/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"
#include "veradazud_types/time.hpp"

namespace q = veradazud_db::cash_register::queries;
using veradazud_db::cash_register::CashMethods;
using money_test::TempDb;

namespace {

// Adds a ledger row of the cashier at the given time (net = gross = amount).
void add_row(veradazud_db::Connection& c, std::string const& cashier, std::int64_t ts, std::int64_t gross,
             std::string const& method, bool refund = false, bool deleted = false, std::string const& type = "orders",
             std::int64_t tip = 0) {
  auto r = c.exec(
      "INSERT INTO transactions (timestamp, transaction_type, cashier_id, base_amount, vat_amount, gross_amount, "
      "net_amount, amount, tip_amount, currency, payment_method, is_refund, deleted) "
      "VALUES (?1, ?2, ?3, ?4, 0, ?4, ?4 + ?8, ?4 + ?8, ?8, 'TRY', ?5, ?6, ?7)",
      ts, type, cashier, gross, method, refund, deleted, tip);
  ASSERT_TRUE(r) << r.error().message;
}

void add_cashier(veradazud_db::Connection& c, std::string const& id) {
  ASSERT_TRUE(c.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES (?1, ?1, '', 0)", id));
}

}  // namespace

TEST(TillShifts, CashMethodsAreLowerCasedOnceWithCashFirst) {
  EXPECT_EQ(CashMethods::from_ids({}).json(), R"(["cash"])");
  EXPECT_EQ(CashMethods::from_ids({" Drawer ", "CASH", "drawer", "", "tip-jar"}).json(), R"(["cash","drawer","tip-jar"])");
}

TEST(TillShifts, ExpectedCashCountsTheCashiersCashMovements) {
  TempDb t;
  auto c = t.conn();
  add_cashier(*c, "ana");
  add_cashier(*c, "bob");
  auto const shift = q::open_cash_register(*c, "ana", 500, std::string("float"));
  ASSERT_TRUE(shift) << shift.error();
  EXPECT_EQ(q::open_cash_register(*c, "ana", 1, std::nullopt).error(), q::CASH_REGISTER_ALREADY_OPEN);
  EXPECT_TRUE(q::open_cash_register(*c, "bob", 0, std::nullopt));  // another cashier may open at the same time
  auto const opened = *shift->opened_at;
  auto const methods = CashMethods::from_ids({"drawer"});
  EXPECT_EQ(*q::expected_cash_balance_at(*c, *shift->id, opened, methods), 500);

  add_row(*c, "ana", opened, 800, "Cash", false, false, "orders", 50);  // at the opening second, with a tip
  add_row(*c, "ana", opened + 5, 300, "drawer", true);                 // a cash refund
  add_row(*c, "ana", opened + 5, 999, "cash", false, true);            // deleted
  add_row(*c, "ana", opened + 5, 700, "card");                         // not cash
  add_row(*c, "bob", opened + 5, 400, "cash");                         // another cashier
  add_row(*c, "ana", opened - 1, 100, "cash");                         // before the shift
  add_row(*c, "ana", opened + 10, 100, "cash");                        // after the moment asked
  ASSERT_TRUE(c->exec("INSERT INTO expenses (title, amount, cashier_id, paid_at, payment_method) VALUES "
                      "('a', 20, 'ana', ?1, 'CASH'), ('b', 1000, 'ana', ?1, 'card'), ('c', 1000, 'ana', NULL, 'cash'), "
                      "('d', 1000, 'ana', ?1, NULL)",
                      opened + 5));
  ASSERT_TRUE(c->exec("INSERT INTO inventory_payments (invoice_no, amount_minor, paid_at, method, cashier_id) VALUES "
                      "('i', 30, ?1, 'cash', 'ana'), ('j', 1000, ?1, 'card', 'ana')",
                      opened + 5));
  // 500 + 850 - 300 - 20 - 30
  EXPECT_EQ(*q::expected_cash_balance_at(*c, *shift->id, opened + 5, methods), 1000);
  EXPECT_EQ(q::expected_cash_balance_at(*c, 4242, opened, methods).error(), "Query returned no rows");

  // The summary counts the shift's rows (no upper bound while open) and
  // leaves internal methods out of the revenue.
  add_row(*c, "ana", opened + 6, 250, "member_wallet");
  auto const summary = *q::get_cash_session_summary(*c, *shift->id);
  EXPECT_EQ(summary.transaction_count, 5u);  // 800, 300, 700, 100 (after the moment) and 250
  EXPECT_EQ(summary.total_revenue, 850 - 300 + 700 + 100);
  EXPECT_EQ(summary.cashier_username, "ana");
  EXPECT_EQ(summary.session_count, 0u);
  auto const ranged = *q::get_cash_session_summary_in_range(*c, *shift->id, opened + 1, opened + 5);
  EXPECT_EQ(ranged.transaction_count, 2u);
}

TEST(TillShifts, ClosingStoresExpectedAndDifferenceOnce) {
  TempDb t;
  auto c = t.conn();
  add_cashier(*c, "ana");
  auto const shift = *q::open_cash_register(*c, "ana", 500, std::string("float"));
  EXPECT_EQ(shift.status, "open");
  EXPECT_FALSE(shift.closed_at || shift.expected_balance || shift.difference || shift.checkbox_z_report);
  add_row(*c, "ana", *shift.opened_at, 200, "cash");
  auto const methods = CashMethods::from_ids({});
  auto const closed = q::close_cash_register(*c, *shift.id, 650, std::nullopt, methods);
  ASSERT_TRUE(closed) << closed.error();
  EXPECT_EQ(closed->status, "closed");
  EXPECT_EQ(closed->expected_balance, 700);
  EXPECT_EQ(closed->difference, -50);
  EXPECT_EQ(closed->note, "float");  // no closing note keeps the opening note
  EXPECT_TRUE(closed->closed_at);
  EXPECT_EQ(q::close_cash_register(*c, *shift.id, 1, std::string("again"), methods).error(), q::CASH_REGISTER_NOT_OPEN);
  EXPECT_EQ((*q::get_cash_sessions(*c, std::nullopt, std::nullopt, std::nullopt, std::nullopt))[0].closing_balance, 650);
  EXPECT_FALSE(*q::get_current_cash_session(*c, "ana"));
  EXPECT_FALSE(c->in_transaction());

  // A closing note replaces the opening note; the difference saturates.
  add_cashier(*c, "bob");
  auto const second = *q::open_cash_register(*c, "bob", -10, std::nullopt);
  auto const saturated = *q::close_cash_register(*c, *second.id, INT64_MAX, std::string("late"), methods);
  EXPECT_EQ(saturated.difference, INT64_MAX);
  EXPECT_EQ(saturated.note, "late");
  auto const open_only = *q::get_cash_sessions(*c, std::string("ana"), std::string("open"), std::nullopt, std::nullopt);
  EXPECT_TRUE(open_only.empty());
  EXPECT_EQ(q::get_cash_sessions(*c, std::nullopt, std::nullopt, 1u, 1u)->size(), 1u);
}
