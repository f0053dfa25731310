// Money faults of orders, guest tabs and the till, through the dispatcher on
// a real database file: amounts the ledger cannot hold, a hand-over booked by
// the start-up recovery and then closed at the till, a tab payment moved to
// the recycle bin, a cafeteria settlement sent again for another amount, a
// cash-in under VAT, and amounts and baskets that cannot be. Every case reads
// the ledger back, and the money check of orders, tabs and wallets holds.

#include <gtest/gtest.h>

#include <limits>

#include "money_app_support.hpp"
#include "money_ledger.hpp"
#include "veradazud_db/cash_register/cash_methods.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_db/cash_register/tax_report.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace gen = veradazud_types::types::general;
namespace tq = veradazud_db::transactions::queries;
namespace pw = veradazud_db::transactions::pending_writes;

// Used as a station address in orders; the fixture sets up no station for it.
constexpr char MAC[] = "AA:BB:CC:DD:EE:81";
// The largest 64-bit value, and negated still a valid one, so both ends can be sent without the
// test itself overflowing.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// Fixture for the fault cases: a signed-in admin, one member who may run up debt and three
// products priced to reach the ledger's limits. Tests go through commands where they can and write
// rows directly where a command would refuse them. The settings are process-wide and put back by
// the destructor.
struct Desk : MoneyApp {
  Desk() {
    // As the server keeps the state it is given, the copy drops its server pointer; otherwise the
    // server would own itself through that state.
    auto own = std::make_shared<veradazud_server::state::AppState>(*state);
    own->server.reset();
    state->server->lock_blocking()->app_state = std::move(own);
    auto doc = saved;
    doc.pricing.currency_symbol = "$";
    doc.sessions.enable_member_order_wallet_pay = true;
    vs::global_settings()->replace(doc);
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
    // The debt allowance is on, so a refused wallet settlement in these tests can't be blamed on a
    // missing allowance.
    exec("INSERT INTO members (id, username, display_name, active, allow_debt) VALUES ('m1', 'm1', 'One', 1, 1)");
    // The ids are fixed because the tests name products by number. One caviar fits the ledger and
    // two do not; the crown costs 2^62, so two of them make 2^63, one more than a signed 64-bit
    // value can hold.
    exec("INSERT INTO products (id, name, category, unit, in_stock, sale_price, track_stock) VALUES "
         "(1, 'Toast', 'Food', 'pcs', 10, 250, 1), (2, 'Caviar', 'Food', 'pcs', 10, 600000000000, 1), "
         "(3, 'Crown', 'Food', 'pcs', 10, 4611686018427387904, 1)");
  }
  ~Desk() { vs::global_settings()->replace(saved); }

  // A failed statement ends this helper but not the test that called it.
  void exec(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  std::int64_t scalar(std::string const& sql) { return count(sql.c_str()); }
  // Creates the order through the command, with the given fields laid over an empty open order. On
  // failure it reports the answer and returns 0, so the caller goes on with an id that should
  // match no order.
  std::int64_t new_order(Json fields = Json::object()) {
    Json o{{"status", "open"}, {"total_amount", 0}};
    for (auto& [k, v] : fields.items()) o[k] = v;
    bool ok = false;
    auto r = call("create_order", {{"order", o}}, &ok);
    EXPECT_TRUE(ok) << r;
    return ok ? r["id"].get<std::int64_t>() : 0;
  }
  // Price and line total are deliberately meaningless: the server takes the price from the
  // catalogue, so one caviar sent at 1 still makes an order of 600,000,000,000.
  static Json item(std::int64_t order, std::int64_t product, double qty) {
    return Json{{"order_id", order}, {"product_id", product}, {"product_name", "x"}, {"unit_price", 1},
                {"qty", qty},        {"vat_rate", 0},         {"discount_amount", 0}, {"line_total", 0}};
  }
  // An order as an older file may hold it: one line of that amount.
  std::int64_t stored_order(std::optional<std::string> member, std::int64_t amount) {
    // Bypasses the commands, which is how an amount that add_order_item would refuse gets into the
    // file.
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO orders (member_id, mac, status, total_amount) VALUES (?1, ?2, 'open', ?3)",
                        member, std::string(MAC), amount));
    auto const id = c->last_insert_rowid();
    EXPECT_TRUE(c->exec("INSERT INTO order_items (order_id, product_name, unit_price, qty, line_total) "
                        "VALUES (?1, 'x', ?2, 1, ?2)",
                        id, amount));
    return id;
  }
  // Runs the shared comparison of orders, tabs and wallets against the ledger, on a connection of
  // its own. It looks at the whole database, so rows a test plants by hand count as well.
  void check_money() {
    auto c = state->db->get_conn();
    money_ledger::expect_money_agrees(*c);
  }

  // Initialised before the constructor body, so it holds the settings from before the changes made
  // there.
  vs::Settings saved = vs::global_settings()->snapshot();
  std::string boss;
};

// A plain cash payment with no tip, discount or adjustment, so the charged amount is the whole
// payment.
Json cash(std::int64_t charged, char const* type = "orders") {
  return Json{{"transaction_type", type}, {"payment_method", "cash"}, {"currency", "$"},
              {"charged_amount", charged}, {"tip_amount", 0},          {"discount_amount", 0},
              {"discount_rate", 0},        {"adjustment_amount", 0},   {"duration_minutes", 0}};
}

TEST(OrderMoneyFaults, AmountsTheLedgerCannotHoldAreRefusedWithNothingWritten) {
  Desk t;
  // The order starts empty, so the total of 0 checked after the refusals means that no line was
  // added.
  auto const order = t.new_order({{"mac", MAC}});
  struct Line {
    char const* name;
    std::int64_t product;
    double qty;
  };
  // The three rows separate two dangers. Twice 600,000,000,000 is an ordinary 64-bit number that
  // is merely too large, while the crown lines overflow the multiplication itself. Both have to
  // end in the same refusal, not in a wrapped, small or negative total.
  Line const refused[] = {
      {"600,000,000,000 twice is above the ledger's bound", 2, 2},
      {"a price of 2^62 twice saturates the line", 3, 2},
      {"the largest quantity of a 2^62 price", 3, 9999},
  };
  for (auto const& l : refused) {
    SCOPED_TRACE(l.name);
    EXPECT_EQ(t.call("add_order_item", {{"item", Desk::item(order, l.product, l.qty)}}), "amountTooLarge");
  }
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM order_items"), 0);
  EXPECT_EQ(t.scalar("SELECT total_amount FROM orders WHERE id = " + std::to_string(order)), 0);
  // Three products with 10 each make 30, so a refused line must not have taken stock either.
  EXPECT_EQ(t.scalar("SELECT CAST(SUM(in_stock) AS INTEGER) FROM products"), 30);

  // One caviar fits; a second one on the same line does not.
  bool ok = false;
  auto const line = t.call("add_order_item", {{"item", Desk::item(order, 2, 1)}}, &ok);
  ASSERT_TRUE(ok) << line;
  EXPECT_EQ(t.call("increment_order_item_qty", {{"id", line["id"]}, {"delta", 1.0}}), "amountTooLarge");
  EXPECT_EQ(t.scalar("SELECT total_amount FROM orders WHERE id = " + std::to_string(order)), 600000000000);
  // One piece went out with the accepted line, and the refused increment took no second one.
  EXPECT_EQ(t.scalar("SELECT CAST(in_stock AS INTEGER) FROM products WHERE id = 2"), 9);

  // An order above the bound that an older file holds is neither closed at
  // the till nor settled from the wallet.
  std::int64_t const big = 1'200'000'000'000;
  auto const walk_in = t.stored_order(std::nullopt, big);
  // The payment and the expected total both equal the bill, which rules out a mismatch as the
  // cause of the refusal.
  EXPECT_EQ(t.call("close_order", {{"id", walk_in}, {"tx", cash(big)}, {"expectedTotal", big}}), "amountTooLarge");
  auto const member = t.stored_order("m1", big);
  EXPECT_EQ(t.call("mark_order_delivered", {{"id", member}}), "amountTooLarge");
  // The three are the order with one caviar, the walk-in and the member's order, all still open
  // and unstamped.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'open' AND delivered_at IS NULL"), 3);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM member_debt_ledger"), 0);
  t.check_money();
}

TEST(OrderMoneyFaults, AHandOverBookedByTheRecoveryIsClosedAndTheTillTakesNothingMore) {
  Desk t;
  auto const id = t.stored_order(std::nullopt, 100);
  // The hand-over's journal entry, armed when the station gave the time, as
  // a killed run leaves it.
  gen::TransactionDraft draft;
  // The draft and the order must agree on amount and id, as the recovery books this row against
  // that order.
  draft.transaction_type = "orders";
  draft.payment_method = "prepaid_time";
  draft.currency = "$";
  draft.charged_amount = 100;
  draft.order_id = id;
  draft.mac = MAC;
  tq::ComputeContext ctx;
  ctx.list_amount = 100;
  ctx.charged_amount = 100;
  auto const row = tq::build_vat_included_transaction_from_draft(draft, ctx);
  // The scope joins the kind and the order id with bars, so the entry belongs to this one
  // hand-over.
  std::string const scope = std::string(pw::KIND_ORDER_PREPAID_TIME) + "|" + std::to_string(id) + "|";
  // Preparing writes the journal entry, and effect_applied below marks the time as given. The sale
  // itself is not booked here, which leaves the gap that the recovery has to fill.
  auto prepared = veradazud_server::money::PreparedMonetaryWrite::prepare(t.state->db, scope, row, 2);
  ASSERT_TRUE(prepared) << prepared.error();
  (void)std::move(*prepared).effect_applied(scope, row, 2);
  {
    // The block gives the connection back before the checks that follow ask for their own.
    auto c = t.state->db->get_conn();
    auto r = pw::recover_pending_writes(*c, "next-boot", 2);
    ASSERT_TRUE(r) << r.error();
    // Exactly one entry is replayed, the one armed above.
    EXPECT_EQ(r->replayed.size(), 1u);
  }
  // Booked and closed together, stamped handed over.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'closed' AND delivered_at IS NOT NULL AND id = " +
                     std::to_string(id)),
            1);
  t.check_money();

  // The till's cash close of the paid order is refused, nothing written.
  EXPECT_EQ(t.call("close_order", {{"id", id}, {"tx", cash(100)}, {"expectedTotal", 100}}), "orderAlreadyClosed");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE order_id = " + std::to_string(id)), 1);
  // The remaining sale is the recovered one, still paid with prepaid time and not turned into
  // cash.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE payment_method = 'prepaid_time' AND gross_amount = 100"),
            1);

  // An open order whose sale an older recovery booked without closing it is
  // refused too, and stays as it is.
  auto const left_open = t.stored_order(std::nullopt, 100);
  // The same sale is reused with another order id. add_transaction books the row and leaves the
  // order open, so a check of the order's status alone would let the till take the money again.
  auto r2 = row;
  r2.order_id = left_open;
  {
    auto c = t.state->db->get_conn();
    ASSERT_TRUE(tq::add_transaction(*c, r2));
  }
  EXPECT_EQ(t.call("close_order", {{"id", left_open}, {"tx", cash(100)}, {"expectedTotal", 100}}),
            "orderAlreadyClosed");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE order_id = " + std::to_string(left_open)), 1);
  // The refusal does not repair the order by closing it.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM orders WHERE status = 'open' AND id = " + std::to_string(left_open)), 1);
}

TEST(OrderMoneyFaults, ATabPaymentInTheRecycleBinNoLongerCountsAsCollected) {
  Desk t;
  bool ok = false;
  auto const tab = t.call("create_guest_tab", {{"input", {{"name", "Party"}}}}, &ok).get<std::int64_t>();
  ASSERT_TRUE(ok);
  // The tab is given through the mac field as tab:<id>, which puts the order on that tab.
  auto const order = t.new_order({{"mac", "tab:" + std::to_string(tab)}});
  ASSERT_TRUE(t.call("add_order_item", {{"item", Desk::item(order, 1, 4)}}, &ok).is_object());  // 1000
  // Four pieces at 250 make the 1000 expected here. keepOpen makes the 300 a part payment, leaving
  // 700 until the payment is binned.
  auto part = t.call("settle_guest_tab", {{"tabId", tab}, {"tx", cash(300)}, {"keepOpen", true},
                                          {"expectedRemaining", 1000}}, &ok);
  ASSERT_TRUE(ok) << part;
  // The payment was sent with the type orders but is found under tabs, so the type stored is the
  // settlement's and not the sender's.
  auto const paid = t.scalar("SELECT id FROM transactions WHERE transaction_type = 'tabs'");
  EXPECT_EQ(t.call("delete_transaction_to_bin", {{"id", paid}}), true);

  auto const detail = t.call("get_guest_tab", {{"tabId", tab}});
  // The summary must follow the bin at once: nothing collected and the full 1000 owing again, as
  // if the 300 had not been paid.
  EXPECT_EQ(detail["summary"]["collected_minor"], 0) << detail;
  EXPECT_EQ(detail["summary"]["remaining_minor"], 1000);
  // The cashier who still sees 700 owing is told the bill changed; closing
  // for 700 writes the binned 300 off.
  EXPECT_EQ(t.call("settle_guest_tab", {{"tabId", tab}, {"tx", cash(700)}, {"expectedRemaining", 700}}),
            "billTotalChanged");
  // With the true remainder of 1000 confirmed, a payment of 700 is accepted and the missing 300 is
  // recorded as written off. The expected amount is the cashier's proof of having seen the current
  // bill.
  auto closed = t.call("settle_guest_tab", {{"tabId", tab}, {"tx", cash(700)}, {"expectedRemaining", 1000}}, &ok);
  ASSERT_TRUE(ok) << closed;
  EXPECT_EQ(t.scalar("SELECT written_off_minor FROM guest_tabs WHERE id = " + std::to_string(tab)), 300);
  // The binned 300 keeps its row but is marked deleted, so it must be left out of this sum.
  EXPECT_EQ(t.scalar("SELECT SUM(gross_amount) FROM transactions WHERE transaction_type = 'tabs' AND deleted = 0"),
            700);
  t.check_money();
}

TEST(TillMoneyFaults, ACafeteriaSettlementSentAgainForAnotherAmountIsRefused) {
  Desk t;
  auto draft = cash(500);
  // The note identifies the settlement: the same note sent again is taken as the same settlement,
  // and there is no other key in the draft.
  draft["note"] = "cafeteria:settlement:T42";
  bool ok = false;
  auto const first = t.call("record_transaction", {{"draft", draft}}, &ok);
  ASSERT_TRUE(ok) << first;
  // An identical repeat is answered as recorded, so a sender that missed the first reply can
  // safely try again; the row count below shows that no second sale was booked.
  auto const again = t.call("record_transaction", {{"draft", draft}}, &ok);
  ASSERT_TRUE(ok) << again;
  EXPECT_EQ(again["recorded"], true);
  // Just the amount changes. Answering this as recorded would hide a difference of 200 between
  // sender and ledger, so it has to be an error.
  draft["charged_amount"] = 700;
  EXPECT_EQ(t.call("record_transaction", {{"draft", draft}}), "settlementConflict");
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 1);
  // The first amount stands and is not overwritten by the later one.
  EXPECT_EQ(t.scalar("SELECT gross_amount FROM transactions WHERE note = 'cafeteria:settlement:T42'"), 500);
}

TEST(TillMoneyFaults, ACashInIsDrawerMoneyWithoutVatAndNoSale) {
  Desk t;
  {
    auto doc = vs::global_settings()->snapshot();
    // With no VAT configured the test would prove nothing. At 20 percent included, 12000 treated
    // as a sale would split into 10000 and 2000 of VAT.
    doc.pricing.vat = 20;
    vs::global_settings()->replace(doc);
  }
  bool ok = false;
  // The shift opens with 0, so the expected drawer balance of 12000 further down consists of the
  // cash-in alone.
  auto const shift = t.call("open_cash_register", {{"openingBalance", 0}}, &ok);
  ASSERT_TRUE(ok) << shift;
  ASSERT_TRUE(t.call("record_cash_in", {{"description", "Float"}, {"amount", 12000}, {"paymentMethod", "cash"}}, &ok)
                  .is_number());
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'cash_in' AND gross_amount = 12000 "
                     "AND vat_amount = 0 AND base_amount = 12000"),
            1);
  EXPECT_EQ(t.call("get_expected_cash_balance", {{"sessionId", shift["id"]}}), 12000);

  veradazud_types::types::insight::StatsFilter f;
  f.date_key = "today";
  auto c = t.state->db->get_conn();
  auto const vat = veradazud_db::cash_register::tax_report::get_tax_report(*c, f, 0, 0);
  ASSERT_TRUE(vat) << vat.error();
  // Both totals are checked because a cash-in could be free of VAT and still be counted wrongly in
  // the gross.
  EXPECT_EQ(vat->vat_total, 0);
  EXPECT_EQ(vat->gross_total, 0);
  auto const methods = veradazud_db::cash_register::CashMethods::from_ids({}).json();
  auto const day = veradazud_db::cash_register::day_end::get_day_end_summary(*c, f, 0, 0, methods);
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ(day->sales_total, 0);
  EXPECT_EQ(day->sales_count, 0u);
  // The same 12000 is absent from the sales and present in the drawer figure, so it is moved to
  // its proper place and not simply dropped.
  EXPECT_EQ(day->drawer_cash_in, 12000);
}

TEST(TillMoneyFaults, AmountsAndBasketsThatCannotBeAreRefusedWithNothingWritten) {
  Desk t;
  // A complete product whose price is the one thing wrong; the variants below change that field
  // alone.
  Json const toast = {{"in_stock", 0},     {"name", "Cheap"}, {"category", "Food"}, {"unit", "pcs"},
                      {"barcode", nullptr}, {"sale_price", -500}, {"vat", 0},        {"description", ""}};
  auto dear = toast;
  dear["sale_price"] = I64_MAX;
  Json const product_args = {{"minStock", 0}, {"trackStock", false}, {"openingStock", 0}};
  // Takes the base by value, so the shared arguments stay as they are. A key in extra replaces the
  // one of the same name.
  auto with = [](Json base, Json const& extra) {
    for (auto& [k, v] : extra.items()) base[k] = v;
    return base;
  };
  // Paid when the expense is entered: a time taken once at the start falls
  // before a shift opened a second or more later, outside that shift.
  auto expense = [](std::int64_t amount) {
    return Json{{"expense", {{"title", "Rent"}, {"amount", amount}, {"currency", "$"},
                             {"paid_at", veradazud_types::time::now_secs()}, {"payment_method", "cash"}}}};
  };
  struct Refusal {
    char const* name;
    char const* command;
    Json args;
    char const* error;
  };
  // Each command is tried at its faulty end or just with a negative amount. The extreme values
  // matter because adding or negating them further on could overflow, so they must be stopped
  // before any arithmetic.
  Refusal const refusals[] = {
      {"a negative opening balance", "open_cash_register", {{"openingBalance", -5000}}, "invalidAmount"},
      {"an opening balance at INT64_MAX", "open_cash_register", {{"openingBalance", I64_MAX}}, "invalidAmount"},
      {"a negative expense", "add_expense", expense(-700), "invalidAmount"},
      {"an expense at -INT64_MAX", "add_expense", expense(-I64_MAX), "invalidAmount"},
      {"a cash-in at -INT64_MAX", "record_cash_in",
       {{"description", "x"}, {"amount", -I64_MAX}, {"paymentMethod", "cash"}}, "invalidAmount"},
      {"a product below zero", "add_product", with(product_args, {{"p", toast}}), "invalidSalePrice"},
      {"a product at INT64_MAX", "add_product", with(product_args, {{"p", dear}}), "invalidSalePrice"},
      {"a basket with an unknown product", "save_held_basket",
       {{"lines", Json::array({{{"product_id", 1}, {"qty", 1}}, {{"product_id", 99}, {"qty", 1}}})}},
       "invalidBasket"},
      {"a basket with a product twice", "save_held_basket",
       {{"lines", Json::array({{{"product_id", 1}, {"qty", 1}}, {{"product_id", 1}, {"qty", 2}}})}},
       "invalidBasket"},
  };
  for (auto const& r : refusals) {
    SCOPED_TRACE(r.name);
    // The command runs with otherwise usable arguments, so the error names the one field that is
    // wrong.
    EXPECT_EQ(t.call(r.command, r.args), r.error);
  }
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM cash_register_sessions"), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM expenses"), 0);
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transactions"), 0);
  // The three products are the fixture's own.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM products"), 3);
  // The first line of each refused basket is good, so a basket saved line by line would leave a
  // trace here.
  EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM cash_held_baskets"), 0);

  // The same commands with sound amounts pass.
  bool ok = false;
  auto const shift = t.call("open_cash_register", {{"openingBalance", 5000}}, &ok);
  ASSERT_TRUE(ok) << shift;
  ASSERT_TRUE(t.call("add_expense", expense(700), &ok).is_object());
  // The opening 5000 less the cash expense of 700 leaves 4300, which shows that the expense fell
  // inside this shift.
  EXPECT_EQ(t.call("get_expected_cash_balance", {{"sessionId", shift["id"]}}), 4300);
  auto fine = toast;
  // Zero is the lowest price accepted; the refusal starts below it.
  fine["sale_price"] = 0;
  EXPECT_EQ(t.call("add_product", with(product_args, {{"p", fine}}), &ok), true);
  // Two different known products pass, with the same quantities of 1 and 2 as the basket refused
  // for naming one product twice.
  auto const basket = t.call("save_held_basket",
                             {{"lines", Json::array({{{"product_id", 1}, {"qty", 1}}, {{"product_id", 2}, {"qty", 2}}})}},
                             &ok);
  EXPECT_TRUE(ok) << basket;
}

}  // namespace
