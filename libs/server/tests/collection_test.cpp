/*
 * Checks how a gross amount and a payment method become a discount, fees and the sum collected.
 * The fixture configures four methods: an ordinary card, an internal wallet, one with negative
 * rates and one above the cap, so the lookups meet valid and out-of-range values. Discounts are
 * tested first by themselves, then through the settings, then as input to the compute context, and
 * last comes the collection with fees passed on. Rates are in basis points, where 10,000 is the
 * whole amount, while VAT is set in percent.
 */
#include <gtest/gtest.h>

#include <limits>

#include "pricing_test_support.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;
using namespace vz_pricing_test;

namespace {

class Collection : public PricingTest {
 protected:
  // Runs anew for each test, so a test may change the settings, as the one that sets VAT to 0
  // does.
  void SetUp() override {
    s = cafe();
    s.pricing.vat = 18;
    st::PaymentMethod card;
    card.id = "card";
    card.name = "Card";
    card.commission_bps = 250;
    card.commission_fixed = 10;
    card.discount_bps = 500;
    card.pos_route = "card";
    st::PaymentMethod wallet;
    wallet.id = "member_wallet";
    // Has a discount although it is an internal method, to show that the configured value is
    // ignored.
    wallet.discount_bps = 900;
    st::PaymentMethod odd;
    odd.id = "odd";
    odd.discount_bps = -5;
    odd.commission_bps = -10;
    odd.commission_fixed = -3;
    st::PaymentMethod big;
    big.id = "big";
    big.discount_bps = 20000;
    // Replaces the whole list, so "cash" and "voucher" are methods without a configuration here.
    s.payment_methods.methods = {card, wallet, odd, big};
  }
  sp::PricingSettingsView s;
};

}  // namespace

TEST_F(Collection, InternalMethodsAndTheDiscountRule) {
  // Names are trimmed and compared without regard to case, but a space does not stand for the
  // underscore.
  EXPECT_TRUE(sp::is_internal_payment_method(" On_Account "));
  EXPECT_TRUE(sp::is_internal_payment_method("PREPAID_TIME"));
  EXPECT_FALSE(sp::is_internal_payment_method("on account"));
  struct Case {
    std::int64_t gross, bps, discount, net;
    char const* arithmetic;
  };
  // Half of the divisor is added before dividing, so halves round up. In the last case the product
  // of gross and rate would not fit in 64 bits.
  Case const cases[] = {
      {999, 1000, 100, 899, "(999,000 + 5,000) div 10,000 = 100"},
      {995, 10, 1, 994, "(9,950 + 5,000) div 10,000 = 1"},
      {1000, 15000, 1000, 0, "rate capped at 10000: the whole gross"},
      {1000, 0, 0, 1000, "no rate"},
      {-50, 500, 0, 0, "a negative gross pays 0"},
      {std::numeric_limits<std::int64_t>::max(), 10000, std::numeric_limits<std::int64_t>::max(), 0,
       "taken in 128 bits"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sp::apply_method_discount(c.gross, c.bps), (std::pair<std::int64_t, std::int64_t>{c.discount, c.net}))
        << c.arithmetic;
  }
}

// Payment-method discounts on 2,000 with "card" configured at 500 bps.
TEST_F(Collection, WhichDiscountAPaymentGets) {
  struct Case {
    char const* what;
    std::optional<std::string_view> method;
    // Empty means "use the configured rate", which differs from an override of 0.
    std::optional<std::int64_t> override_bps;
    // The rate applied, the discount and what is left to pay, in this order.
    sp::MethodDiscount expected;
  };
  Case const cases[] = {
      {"configured 5%: 2,000 x 500 / 10,000 = 100", "card", std::nullopt, {500, 100, 1900}},
      {"matched in any ASCII case, trimmed", "  CARD ", std::nullopt, {500, 100, 1900}},
      {"internal method: never, whatever is configured", " On_Account ", std::nullopt, {0, 0, 2000}},
      {"internal method ignores an override too", "member_wallet", 5000, {0, 0, 2000}},
      {"override 0 turns the discount off", "card", 0, {0, 0, 2000}},
      {"override 15000 is capped: all of it", "card", 15000, {10000, 2000, 0}},
      {"override 1000 on cash: 200", "cash", 1000, {1000, 200, 1800}},
      {"no method", std::nullopt, std::nullopt, {0, 0, 2000}},
      {"unknown method", "voucher", std::nullopt, {0, 0, 2000}},
      {"a configured -5 counts as 0", "odd", std::nullopt, {0, 0, 2000}},
      {"a configured 20000 counts as 10000", "big", std::nullopt, {10000, 2000, 0}},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sp::resolve_method_discount(s, c.method, 2000, c.override_bps), c.expected) << c.what;
  }
  // A blank name matches no method and gives no discount.
  EXPECT_EQ(sp::configured_method_discount_bps(s, "   "), 0);
}

TEST_F(Collection, FeesAndComputeContexts) {
  // 250 bps of 10,000 = 250; the fixed fee as configured.
  EXPECT_EQ(sp::resolve_payment_fee_info(s, "card", 10000), (sp::PaymentFeeInfo{250, 250, 10}));
  EXPECT_EQ(sp::resolve_payment_fee_info(s, "odd", 10000), (sp::PaymentFeeInfo{0, 0, 0}));
  // An unknown method is no error; it simply costs nothing.
  EXPECT_EQ(sp::resolve_payment_fee_info(s, "voucher", 10000), (sp::PaymentFeeInfo{}));
  EXPECT_EQ(sp::resolve_payment_fee_info(s, " card", 10000), (sp::PaymentFeeInfo{}));  // fees match untrimmed
  // A negative amount gives no commission rather than a negative one.
  EXPECT_EQ(sp::resolve_payment_fee_info(s, "card", -5).commission_fee, 0);

  auto const ad_hoc = sp::build_compute_context_ad_hoc(s, 10000, "card", "cashier-1");
  EXPECT_EQ(ad_hoc.list_amount, 10000);
  // An ad hoc context has no method discount, so the card's configured 5% leaves the charged
  // amount at the list amount.
  EXPECT_EQ(ad_hoc.charged_amount, 10000);
  EXPECT_EQ(ad_hoc.commission_fee, 250);
  EXPECT_EQ(ad_hoc.fixed_fee, 10);
  EXPECT_DOUBLE_EQ(ad_hoc.vat_rate, 0.18);
  EXPECT_EQ(ad_hoc.cashier_id, "cashier-1");

  // With a discount of 1,000 first, the commission is taken on the 9,000 paid: 225.
  sp::MethodDiscount const d{1000, 1000, 9000};
  // The discount passed in is used as it is: 1,000 bps here, not the 500 configured for the card.
  auto const ctx = sp::build_compute_context_with_method_discount(s, 10000, "card", std::nullopt, d);
  EXPECT_EQ(ctx.list_amount, 10000);
  EXPECT_EQ(ctx.charged_amount, 9000);
  EXPECT_EQ(ctx.commission_fee, 225);
  EXPECT_EQ(ctx.method_discount_amount, 1000);
  EXPECT_EQ(ctx.method_discount_bps, 1000);
  s.pricing.vat = 0;
  EXPECT_EQ(sp::build_compute_context_ad_hoc(s, 1, std::nullopt, std::nullopt).vat_rate, 0.0);
}

TEST_F(Collection, CollectionWithFeesPassedOn) {
  struct Case {
    std::int64_t minimum, step;
    sp::Collection expected;
  };
  // gross 1,180 at VAT 18: base 1,180 x 100 / 118 = 1,000; commission 1,000 x 300 / 10,000 = 30;
  // subtotal 10 + 1,000 + 30 = 1,040; vat 1,040 x 18 / 100 = 187; collected 1,040 x 118 / 100 = 1,227.
  Case const cases[] = {
      {0, 0, {1000, 30, 187, 1227}},
      {0, 50, {1000, 30, 187, 1250}},     // rounded up to a multiple of 50
      {2000, 0, {1000, 30, 187, 2000}},   // raised to the minimum
  };
  for (auto const& c : cases) {
    auto const r = sp::derive_collection_from_gross(1180, 18, 300, 10, c.minimum, c.step);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.expected);
  }
  // Nothing to collect stays nothing: the fixed fee of 10 is not charged on a gross of 0.
  EXPECT_EQ(*sp::derive_collection_from_gross(0, 18, 300, 10, 0, 0), sp::Collection{});
  // Negative inputs count as 0: base 500, nothing on top.
  EXPECT_EQ(*sp::derive_collection_from_gross(500, -5, -5, -5, -5, -5), (sp::Collection{500, 0, 0, 500}));
  // Amounts that leave the 64-bit range are refused, never wrapped.
  auto const max = std::numeric_limits<std::int64_t>::max();
  // A commission of 100% doubles the base, which no longer fits.
  EXPECT_EQ(sp::derive_collection_from_gross(max, 0, 10000, 0, 0, 0).error(), "invalidAmount");
  EXPECT_EQ(sp::derive_collection_from_gross(max / 2, 0, 0, max, 0, 0).error(), "invalidAmount");
  // (max - 5) mod 100 = 2: the next multiple of 100 lies beyond the maximum.
  EXPECT_EQ(sp::derive_collection_from_gross(max - 5, 0, 0, 0, 0, 100).error(), "invalidAmount");
  // Ends in 00, so it is already a multiple of 100 and needs no rounding beyond the range.
  EXPECT_EQ(sp::derive_collection_from_gross(max - 7, 0, 0, 0, 0, 100)->collected, max - 7);
}
