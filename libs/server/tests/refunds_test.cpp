/*
 * Checks that one station can have only one cancel in progress, and checks how refunds choose a
 * payment method, split their amounts and are written as ledger rows and JSON. The method and row
 * tests read the payment methods and VAT rate from the fixture's settings. The grant and JSON
 * tests pass in all their values and depend on no settings.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pricing_test_support.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;
using namespace vz_pricing_test;

namespace {

// GoogleTest builds a new fixture for each test, so a test may change s without affecting the next
// one.
class Refunds : public PricingTest {
 protected:
  void SetUp() override {
    s = cafe();
    st::PaymentMethod card;
    card.id = "Card";
    card.commission_bps = 250;
    card.commission_fixed = 5;
    card.pos_route = "card";
    st::PaymentMethod bank;
    bank.id = "bank";
    bank.pos_route = "Card";  // not exactly "card"
    s.payment_methods.methods = {card, bank};
  }
  sp::PricingSettingsView s;
};

}  // namespace

TEST_F(Refunds, OneCancelPerStation) {
  {
    // The padded id takes the grant for "aa:bb", so ids are trimmed before they are compared.
    auto first = sp::SessionCancelGrant::acquire(" aa:bb ");
    ASSERT_TRUE(first);
    EXPECT_TRUE(sp::session_cancel_granted("aa:bb"));
    EXPECT_FALSE(sp::SessionCancelGrant::acquire("aa:bb"));
    EXPECT_TRUE(sp::SessionCancelGrant::acquire("cc:dd"));  // another station is free (and released at once)
    // Moving hands the grant on without releasing it. The emptied object in first is destroyed at
    // the end of this block too, and must not count as a second holder.
    auto moved = std::move(*first);
    EXPECT_TRUE(sp::session_cancel_granted("aa:bb"));
  }
  EXPECT_FALSE(sp::session_cancel_granted("aa:bb"));
  EXPECT_FALSE(sp::session_cancel_granted("never"));
  EXPECT_TRUE(sp::SessionCancelGrant::acquire("aa:bb"));

  // Many cancels racing for one station: exactly one holds the grant at a time.
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        // g lives until the end of the if body, so the counter drops before the grant is released.
        // The other way round, the next holder could be counted alongside this one and most could
        // reach 2.
        if (auto g = sp::SessionCancelGrant::acquire("race")) {
          int const now = ++holders;
          int prev = most.load();
          // A failed exchange reloads prev, so the empty body is enough: the loop ends once most
          // is at least now.
          while (now > prev && !most.compare_exchange_weak(prev, now)) {
          }
          --holders;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // A result of 0 would mean that no thread ever got the grant, so this also proves that acquiring
  // works.
  EXPECT_EQ(most.load(), 1);
}

TEST_F(Refunds, RefundMethod) {
  struct Case {
    char const* what;
    std::optional<std::string_view> given;
    std::string default_method;
    std::pair<std::string, bool> expected;
  };
  Case const cases[] = {
      {"the given method, stored id and card route", " card ", "", {"Card", true}},
      {"no method: the default, trimmed", std::nullopt, "  card ", {"Card", true}},
      {"a method matching nothing is used as given", "voucher", "card", {"voucher", false}},
      {"a route of \"Card\" is no card route", "bank", "", {"bank", false}},
      {"nothing given and no default: cash", "  ", " ", {"cash", false}},
  };
  for (auto const& c : cases) {
    // Set for every case, so that no default carries over from the case before.
    s.payment_methods.default_payment_method = c.default_method;
    EXPECT_EQ(sp::reduce_time_refund_method(s, c.given), c.expected) << c.what;
  }
}

TEST_F(Refunds, RefundRows) {
  s.pricing.vat = 18;
  // 1,180 refunded through a card method of 250 bps and 5 fixed: VAT 18 % inside the gross (1,000 + 180),
  // commission 250 bps of 1,180 = 29, net 1,180 - 29 - 5 = 1,146.
  auto const reduce = sp::reduce_time_refund_row(s, "aa", "Card", "cashier-1", 1180);
  EXPECT_EQ(reduce.transaction_type, "sessions");
  EXPECT_EQ(reduce.note, "reduce_time_refund");
  EXPECT_TRUE(reduce.is_refund);
  EXPECT_EQ(reduce.gross_amount, 1180);
  EXPECT_EQ(reduce.base_amount, 1000);
  EXPECT_EQ(reduce.vat_amount, 180);
  // 1,180 x 250 / 10,000 is 29.5; the half is dropped, not rounded up.
  EXPECT_EQ(reduce.commission_fee, 29);
  EXPECT_EQ(reduce.fixed_fee, 5);
  // VAT stays inside the net amount; only the two fees come off.
  EXPECT_EQ(reduce.net_amount, 1146);
  EXPECT_DOUBLE_EQ(reduce.commission_rate, 2.5);
  EXPECT_EQ(reduce.cashier_id, "cashier-1");
  EXPECT_EQ(reduce.mac, "aa");
  EXPECT_EQ(reduce.currency, "$");
  EXPECT_EQ(reduce.settlement_state, "none");
  EXPECT_EQ(reduce.installment_count, 0);
  EXPECT_FALSE(reduce.payment_provider);

  // A walk-in conversion refund carries no commission whatever the method, and no cashier.
  auto const walkin = sp::walkin_conversion_refund_row(s, "aa", "Card", "conv-7", 1180);
  EXPECT_EQ(walkin.note, "walkin_conversion:conv-7");
  EXPECT_TRUE(walkin.is_refund);
  EXPECT_FALSE(walkin.cashier_id);
  EXPECT_EQ(walkin.commission_fee, 0);
  EXPECT_EQ(walkin.fixed_fee, 0);
  EXPECT_EQ(walkin.commission_rate, 0.0);
  EXPECT_EQ(walkin.net_amount, 1180);

  // The partial payment note replaces the caller's note and carries the session id, the same text
  // the repricing tests store for payments that lower the amount due.
  EXPECT_EQ(sp::add_time_ledger_note(true, "s1", "promo"), "partial_payment:s1");
  EXPECT_EQ(sp::add_time_ledger_note(false, "s1", "promo"), "promo");
  EXPECT_FALSE(sp::add_time_ledger_note(false, "s1", std::nullopt));
}

TEST_F(Refunds, InterfaceRecords) {
  EXPECT_EQ(sp::reduce_time_refund_quote_json(std::nullopt), "null");
  sp::ReduceTimeRefundQuote quote{400, 1200, 800, true, "Card", true, 20};
  // Compared as text, so field order and spacing count as well as the values.
  EXPECT_EQ(sp::reduce_time_refund_quote_json(quote),
            R"({"refund_minor":400,"collected_minor":1200,"kept_minor":800,"capped":true,)"
            R"("payment_method":"Card","card_pos":true,"applied_minutes":20})");
  EXPECT_EQ(sp::reduce_time_outcome_json({20, 400, false}),
            R"({"applied_minutes":20,"refunded_minor":400,"card_pos":false})");
}
