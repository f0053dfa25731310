// The till commands end to end through the dispatcher, on a real database
// file: opening, reading, the expected cash and closing, with the rights of
// each.

#include <gtest/gtest.h>

#include "commands/till/till_support.hpp"
#include "veradazud_db/cash_register/queries.hpp"
#include "money_app_support.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
using namespace VeradAzud::commands;

TEST(TillCommands, OpenReadAndCloseAShift) {
  MoneyApp m;
  // Payment bit 0x1 is enough to open a till and close one's own; closing another cashier's takes
  // more, as bob's refusals show.
  auto const till_role = m.add_role("Till", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  auto const ana = m.add_cashier("ana", rt::Role{till_role});
  auto const bob = m.add_cashier("bob", rt::Role{till_role});
  auto const plain = m.add_cashier("plain", rt::Default{});

  // Nobody is signed in yet, so the answer asks for a cashier; once `plain` is signed in, the same
  // call fails on rights instead.
  EXPECT_EQ(m.call("open_cash_register", {{"openingBalance", 500}}), "cashierRequired");
  m.sign_in(plain);
  EXPECT_EQ(m.call("open_cash_register", {{"openingBalance", 500}}), "cashierPermissionDenied");

  m.sign_in(ana);
  bool ok = false;
  auto const opened = m.call("open_cash_register", {{"openingBalance", 500}, {"note", "float"}}, &ok);
  ASSERT_TRUE(ok) << opened;
  EXPECT_EQ(opened["status"], "open");
  EXPECT_EQ(opened["cashier_id"], ana);
  EXPECT_TRUE(opened["checkbox_z_report"].is_null());
  auto const shift = opened["id"].get<std::int64_t>();
  EXPECT_EQ(m.call("open_cash_register", {{"openingBalance", 1}}), "cashRegisterAlreadyOpen");
  EXPECT_EQ(m.call("get_current_cash_session")["id"], shift);
  // Exactly one entry: the two refused attempts before the opening and the repeated one after it
  // have logged nothing.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashRegisterOpened' AND message = 'cashRegisterOpenedByCashier'"), 1);

  // A cash sale of the cashier moves the expected cash.
  {
    auto c = m.state->db->get_conn();
    // Written straight to the table with the method in capitals, which must still count as cash:
    // 500 opening + 200 sale = 700 expected.
    ASSERT_TRUE(c->exec(
        "INSERT INTO transactions (transaction_type, cashier_id, base_amount, vat_amount, gross_amount, net_amount, "
        "amount, currency, payment_method) VALUES ('orders', ?1, 200, 0, 200, 200, 200, 'TRY', 'CASH')",
        ana));
  }
  EXPECT_EQ(m.call("get_expected_cash_balance", {{"sessionId", shift}}), 700);

  // Another cashier without payment bit 0x8 may neither read nor close it;
  // an unknown shift is refused the same way.
  m.sign_in(bob);
  EXPECT_EQ(m.call("get_expected_cash_balance", {{"sessionId", shift}}), "cashierPermissionDenied");
  EXPECT_EQ(m.call("close_cash_register", {{"sessionId", shift}, {"closingBalance", 650}}), "cashierPermissionDenied");
  // Since the answer is the same as for a real shift, it does not tell bob whether number 4242
  // exists.
  EXPECT_EQ(m.call("close_cash_register", {{"sessionId", 4242}, {"closingBalance", 1}}), "cashierPermissionDenied");
  // Ana's open shift does not block bob: the limit is one open till per cashier.
  EXPECT_TRUE(m.call("open_cash_register", {{"openingBalance", 0}}, &ok).is_object());  // bob's own till
  EXPECT_EQ(m.call("get_open_till_cashiers"), Json({"ana", "bob"}));
  EXPECT_EQ(m.call("get_cash_sessions").size(), 2u);  // payment bit 0x1 is full report rights
  m.sign_in(plain);
  EXPECT_EQ(m.call("get_cash_sessions"), "cashierPermissionDenied");

  m.sign_in(ana);
  // The difference is counted minus expected, 650 - 700 = -50, so a shortage is negative.
  auto const closed = m.call("close_cash_register", {{"sessionId", shift}, {"closingBalance", 650}}, &ok);
  ASSERT_TRUE(ok) << closed;
  EXPECT_EQ(closed["status"], "closed");
  EXPECT_EQ(closed["expected_balance"], 700);
  EXPECT_EQ(closed["difference"], -50);
  // Closing without a note keeps the one given at opening.
  EXPECT_EQ(closed["note"], "float");
  EXPECT_TRUE(closed["checkbox_z_report"].is_null());
  // Closing is not repeatable: the second attempt finds no open shift, and the single log entry
  // checked below shows that it left no trace.
  EXPECT_EQ(m.call("close_cash_register", {{"sessionId", shift}, {"closingBalance", 650}}), "cashRegisterNotOpen");
  EXPECT_TRUE(m.call("get_current_cash_session").is_null());
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM logs WHERE action = 'cashRegisterClosed'"), 1);

  // An administrator lists every shift, newest first, and may close another's.
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  auto const all = m.call("get_cash_sessions");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(m.call("get_cash_sessions", {{"status", "open"}}).size(), 1u);
  // Bob has opened just one till, so the first row of the filtered list is his shift. Once it is
  // closed no till is open, and the last check expects an empty list.
  auto const bobs = m.call("get_cash_sessions", {{"cashierId", bob}})[0]["id"].get<std::int64_t>();
  EXPECT_EQ(m.call("close_cash_register", {{"sessionId", bobs}, {"closingBalance", 0}, {"note", "by boss"}})["note"], "by boss");
  EXPECT_EQ(m.call("get_open_till_cashiers"), Json::array());
}

TEST(TillCommands, CashMethodsFromThePaymentSettings) {
  PaymentMethods methods;
  auto add = [&](std::string id, std::string type, std::optional<std::string> route) {
    veradazud_types::types::settings::PaymentMethod pm;
    pm.id = std::move(id);
    pm.method_type = std::move(type);
    pm.pos_route = std::move(route);
    methods.methods.push_back(pm);
  };
  // The type is matched without regard to case and the id is listed in lower case, so "Drawer" of
  // type "Cash" becomes "drawer".
  add("Drawer", "Cash", std::nullopt);
  // Not cash by type, but its `CASH` route puts it on the list; "online", with the same type and
  // no route, stays off.
  add("card", "card", std::string("CASH"));
  add("online", "card", std::nullopt);
  add("spaced", " cash", std::nullopt);  // the type is not trimmed
  EXPECT_EQ(configured_cash_methods(methods).json(), R"(["cash","drawer","card"])");
  // The method asked about is trimmed and lowercased before the lookup, unlike the configured
  // type, whose leading blank keeps "spaced" off the list.
  EXPECT_TRUE(is_cash_payment_method(" cash ", methods));
  EXPECT_TRUE(is_cash_payment_method("DRAWER", methods));
  EXPECT_FALSE(is_cash_payment_method("online", methods));
  EXPECT_FALSE(is_cash_payment_method("spaced", methods));
  // "cash" counts even when no method is configured.
  EXPECT_EQ(configured_cash_methods(PaymentMethods{}).json(), R"(["cash"])");
}

TEST(TillCommands, ShiftTransactionsWithinTheCallersScope) {
  MoneyApp m;
  // Business days from 00:00, so that "today" covers the whole test.
  install_till_settings_source([] {
    TillSettings s;
    s.day_start_hour = 0;
    return s;
  });
  // The three roles stand for the three scopes: full report rights through the payment bit, today
  // only through the report mask, and no report right at all.
  auto const till = m.add_role("Till", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  auto const today_only = m.add_role("Today", [](gen::CashierRole& r) { r.report_mask = 0x1 | 0x4; });
  auto const none = m.add_role("None", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  auto const ana = m.add_cashier("ana", rt::Role{till});
  auto const tina = m.add_cashier("tina", rt::Role{today_only});
  auto const nora = m.add_cashier("nora", rt::Role{none});

  std::int64_t shift = 0;
  {
    auto c = m.state->db->get_conn();
    // Opened through the store and not by command, because tina's role is given no payment bit.
    auto opened = veradazud_db::cash_register::queries::open_cash_register(*c, tina, 0, std::nullopt);
    ASSERT_TRUE(opened);
    shift = *opened->id;
    // The opening is moved back three days so that a sale from two days ago falls inside the
    // shift.
    ASSERT_TRUE(c->exec("UPDATE cash_register_sessions SET opened_at = opened_at - 3 * 86400 WHERE id = ?1", shift));
    // One row of tina three days ago, one today, one of another cashier.
    for (auto const& [who, ago] : {std::pair{tina, 2 * 86400}, std::pair{tina, 0}, std::pair{ana, 0}}) {
      // Tina's older row, 172800 seconds back, is within the shift but not within today; ana's row
      // is today's but not the shift cashier's. Each scope therefore has a row to leave out.
      ASSERT_TRUE(c->exec(
          "INSERT INTO transactions (timestamp, transaction_type, cashier_id, base_amount, vat_amount, gross_amount, "
          "net_amount, currency, payment_method) VALUES (strftime('%s','now') - ?2, 'orders', ?1, 10, 0, 10, 10, 'TRY', 'cash')",
          who, ago));
    }
  }
  m.sign_in(nora);
  EXPECT_EQ(m.call("get_shift_transactions", {{"sessionId", shift}}), "cashierPermissionDenied");
  m.sign_in(ana);  // full report rights: the whole shift of its cashier
  // Both of tina's rows and not ana's own: the shift's cashier decides what is listed, not the
  // caller.
  EXPECT_EQ(m.call("get_shift_transactions", {{"sessionId", shift}}).size(), 2u);
  EXPECT_EQ(m.call("get_shift_transactions", {{"sessionId", shift}, {"limit", 1}}).size(), 1u);
  m.sign_in(tina);  // today only, of the own open shift
  auto const rows = m.call("get_shift_transactions", {{"sessionId", shift}});
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["cashier_id"], tina);
  {
    auto c = m.state->db->get_conn();
    // Only the shift's state changes between the two calls, so the refusal that follows shows that
    // a today-only cashier loses the shift once it is closed.
    ASSERT_TRUE(c->exec("UPDATE cash_register_sessions SET status = 'closed', closed_at = strftime('%s','now') WHERE id = ?1", shift));
  }
  EXPECT_EQ(m.call("get_shift_transactions", {{"sessionId", shift}}), "cashierPermissionDenied");
  // The settings source is not part of the `MoneyApp`, so the one installed above is replaced by
  // an empty one for the tests that follow in this process.
  install_till_settings_source({});
}
