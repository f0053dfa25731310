// "record_transaction" through the dispatcher, on a real database file: the
// access check, the refused bill discount, the row priced with the VAT inside
// the charged amount and the method's fees, and the cafeteria settlement
// booked once however often the window sends it.

#include <gtest/gtest.h>

#include <limits>

#include "money_app_support.hpp"
#include "veradazud_types/types/global_settings.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace settings = veradazud_types::types::settings;

namespace {

// Live settings with 20 % VAT and a card method with fees, restored after.
class LiveSettingsScope {
 public:
  LiveSettingsScope() : saved_(settings::global_settings()->snapshot()) {
    auto s = saved_;
    s.pricing.vat = 20;
    settings::PaymentMethod card;
    card.id = "card";
    card.name = "Card";
    card.method_type = "card";
    card.active = true;
    card.commission_bps = 150;
    card.commission_fixed = 10;
    s.payment_methods.methods.push_back(card);
    settings::global_settings()->replace(std::move(s));
  }
  ~LiveSettingsScope() { settings::global_settings()->replace(saved_); }

 private:
  settings::Settings saved_;
};

Json draft(std::int64_t charged, char const* method, std::optional<std::string> note = std::nullopt) {
  Json d = {{"transaction_type", "orders"}, {"payment_method", method}, {"currency", "TRY"},
            {"charged_amount", charged},    {"tip_amount", 5},          {"discount_amount", 0},
            {"discount_rate", 0.0},         {"adjustment_amount", 0},   {"duration_minutes", 0}};
  if (note) d["note"] = *note;
  return d;
}

}  // namespace

TEST(RecordTransaction, AccessAndRefusals) {
  MoneyApp m;
  auto const till_only = m.add_role("TillOnly", [](gen::CashierRole& r) { r.payment_mask = 0x1; });
  auto const payer = m.add_role("Payer", [](gen::CashierRole& r) { r.payment_mask = 0x2; });
  struct Case {
    char const* who;
    Json expected;  // the error, or null for a booked row
  };
  std::string const till_id = m.add_cashier("till", rt::Role{till_only});
  std::string const payer_id = m.add_cashier("payer", rt::Role{payer});
  std::string const plain_id = m.add_cashier("plain", rt::Default{});
  Case const cases[] = {{"", "cashierRequired"},
                        {"plain", "cashierPermissionDenied"},
                        {"till", "cashierPermissionDenied"},
                        {"payer", nullptr}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.who);
    std::string const who = c.who;
    if (who.empty()) m.state->server->lock_blocking()->replace_cashier(std::nullopt);
    if (who == "plain") m.sign_in(plain_id);
    if (who == "till") m.sign_in(till_id);
    if (who == "payer") m.sign_in(payer_id);
    auto const answer = m.call("record_transaction", {{"draft", draft(100, "cash")}});
    if (c.expected.is_null()) {
      EXPECT_EQ(answer, Json({{"recorded", true}, {"fiscal_receipt_printing", false}}));
    } else {
      EXPECT_EQ(answer, c.expected);
    }
  }
  // A bill discount or adjustment is refused before anything else.
  auto discounted = draft(100, "cash");
  discounted["discount_amount"] = 10;
  EXPECT_EQ(m.call("record_transaction", {{"draft", discounted}}), "billDiscountUnsupported");
  auto adjusted = draft(100, "cash");
  adjusted["adjustment_amount"] = -1;
  EXPECT_EQ(m.call("record_transaction", {{"draft", adjusted}}), "billDiscountUnsupported");
  // Amounts the ledger cannot hold are refused rather than booked short.
  for (std::int64_t const charged : {std::int64_t{1'000'000'000'001}, std::numeric_limits<std::int64_t>::max(),
                                     std::int64_t{-1'000'000'000'001}, -std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(charged);
    EXPECT_EQ(m.call("record_transaction", {{"draft", draft(charged, "cash")}}), "amountTooLarge");
  }
  auto big_tip = draft(100, "cash");
  big_tip["tip_amount"] = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(m.call("record_transaction", {{"draft", big_tip}}), "amountTooLarge");
  // Money comes in only by one of the cafe's own methods: the internal ones
  // move value already in the system, an unknown one has no till.
  for (char const* method : {"member_wallet", "on_account", "prepaid_time", "bitcoin", "", "   "}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(m.call("record_transaction", {{"draft", draft(100, method)}}), "invalidPaymentMethod");
  }
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions"), 1);
  EXPECT_EQ(m.count("SELECT SUM(gross_amount) FROM transactions"), 100);
  // A method typed with blanks and capitals is booked under its configured id.
  EXPECT_EQ(m.call("record_transaction", {{"draft", draft(50, "  CASH  ")}})["recorded"], true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions WHERE payment_method = 'cash' AND gross_amount = 50"), 1);
}

TEST(RecordTransaction, PricesTheDraftAndBooksACafeteriaSettlementOnce) {
  LiveSettingsScope const live;
  MoneyApp m;
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);

  EXPECT_EQ(m.call("record_transaction", {{"draft", draft(1200, "CARD")}, {"printReceipt", true}})["recorded"], true);
  {
    auto c = m.state->db->get_conn();
    auto s = c->prepare(
        "SELECT gross_amount, base_amount, vat_amount, tip_amount, "
        "commission_fee, fixed_fee, net_amount, cashier_id, "
        "settlement_state FROM transactions");
    ASSERT_TRUE(s);
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(s->int64(0), 1200);
    EXPECT_EQ(s->int64(1), 1000);  // 1200 / 1.2
    EXPECT_EQ(s->int64(2), 200);
    EXPECT_EQ(s->int64(3), 5);
    EXPECT_EQ(s->int64(4), 18);  // 1.5 % of 1200, rounded down
    EXPECT_EQ(s->int64(5), 10);
    EXPECT_EQ(s->int64(6), 1200 + 5 - 18 - 10);  // gross + tip - fees
    EXPECT_EQ(s->opt_text(7), boss);
    EXPECT_EQ(s->opt_text(8), "confirmed");
  }

  // The same settlement sent again is answered as recorded without a second
  // row; a note of the bare prefix is an ordinary row.
  auto const settlement = draft(300, "cash", "cafeteria:settlement:42");
  EXPECT_EQ(m.call("record_transaction", {{"draft", settlement}})["recorded"], true);
  EXPECT_EQ(m.call("record_transaction", {{"draft", settlement}})["recorded"], true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions WHERE note = "
                    "'cafeteria:settlement:42'"),
            1);
  auto const bare = draft(300, "cash", "cafeteria:settlement:");
  EXPECT_EQ(m.call("record_transaction", {{"draft", bare}})["recorded"], true);
  EXPECT_EQ(m.call("record_transaction", {{"draft", bare}})["recorded"], true);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM transactions WHERE note = "
                    "'cafeteria:settlement:'"),
            2);
}
