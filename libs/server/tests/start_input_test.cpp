// The figures of a prepaid start: what an entered amount buys, what a chosen
// duration collects with the payment method's discount and commission, a
// cashier's typed collection or a pricing plan's price, and the refusals of
// inputs that do not fit together. Pure: a settings copy, no station.

#include <gtest/gtest.h>

#include "veradazud_server/models/session_road/start_input.hpp"

namespace {

namespace cmd = veradazud_server::models::session_road;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;

constexpr std::int64_t NOW = 1'700'000'000;

st::PaymentMethod method(std::string id, bool active, std::int64_t discount_bps, std::int64_t commission_bps = 0,
                         std::int64_t commission_fixed = 0) {
  st::PaymentMethod m;
  m.id = std::move(id);
  m.name = m.id;
  m.method_type = "other";
  m.active = active;
  m.discount_bps = discount_bps;
  m.commission_bps = commission_bps;
  m.commission_fixed = commission_fixed;
  return m;
}

// One minor unit a second, a start-up fee of 100, a rounding step of 50.
sp::PricingSettingsView cafe() {
  sp::PricingSettingsView s;
  s.pricing.currency_symbol = "$";
  s.pricing.fraction_digits = 2;
  s.pricing.base_price_per_hour = 3600;
  s.pricing.startup_fee = 100;
  s.pricing.rounding = 50;
  s.payment_methods.methods = {method("cash", true, 0), method("card", true, 1000), method("wire", true, 0, 500, 10),
                               method("voucher", false, 0)};
  return s;
}

cs::LoginData login(std::uint32_t seconds, cs::PaymentType type = cs::PaymentType::PrePaid) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = type;
  l.total_seconds = seconds;
  l.currency = "?";
  return l;
}

gen::TransactionDraft draft(std::string method_id) {
  gen::TransactionDraft d;
  d.transaction_type = "sessions";
  d.payment_method = std::move(method_id);
  return d;
}

struct Outcome {
  cs::LoginData data;
  std::optional<gen::TransactionDraft> tx;
  sp::MethodDiscount discount;
  std::optional<std::string> error;
  int priced = 0;  // how often the settings were asked for
};

Outcome run(cmd::PrepaidStartInput const& in, cs::LoginData data, std::optional<gen::TransactionDraft> tx,
            sp::PricingSettingsView const& s = cafe()) {
  Outcome o;
  cmd::StartPricingSource const source{[&] {
                                         ++o.priced;
                                         return s;
                                       },
                                       [] { return std::optional<std::string>(); }, [] { return NOW; }};
  auto r = cmd::normalize_prepaid_start_input(in, data, tx, source);
  o.data = data;
  o.tx = tx;
  if (r)
    o.discount = *r;
  else
    o.error = r.error();
  return o;
}

cmd::PrepaidStartInput mode(std::optional<std::string> m, std::optional<std::int64_t> entered = std::nullopt,
                            std::optional<bool> edited = std::nullopt) {
  return cmd::PrepaidStartInput{std::move(m), entered, edited, std::nullopt};
}

}  // namespace

TEST(PrepaidStartInput, RefusesInputsThatDoNotFitTogether) {
  auto relogin = login(600);
  relogin.relogin = true;
  auto slow = cafe();
  slow.pricing.base_price_per_hour = 36'000'000;  // 10000 a second
  struct Case {
    char const* name;
    cmd::PrepaidStartInput in;
    cs::LoginData data;
    std::optional<gen::TransactionDraft> tx;
    sp::PricingSettingsView settings;
    std::string code;
  };
  std::vector<Case> const cases{
      {"mode in capitals", mode("Amount", 500), login(0), draft("cash"), cafe(), "invalidPrepaidInputMode"},
      {"empty mode", mode(""), login(600), draft("cash"), cafe(), "invalidPrepaidInputMode"},
      {"amount without amount mode", mode("minutes", 500), login(600), draft("cash"), cafe(), "invalidAmount"},
      {"amount without any mode", mode(std::nullopt, 500), login(600), draft("cash"), cafe(), "invalidAmount"},
      {"edited flag in amount mode", mode("amount", 500, false), login(0), draft("cash"), cafe(),
       "invalidCollectedAmountEdited"},
      {"edited flag on a postpaid start", mode("minutes", std::nullopt, true), login(600, cs::PaymentType::PostPaid),
       draft("cash"), cafe(), "invalidCollectedAmountEdited"},
      {"edited flag on a relogin", mode("minutes", std::nullopt, false), relogin, draft("cash"), cafe(),
       "invalidCollectedAmountEdited"},
      {"amount mode postpaid", mode("amount", 500), login(0, cs::PaymentType::PostPaid), draft("cash"), cafe(),
       "amountModeRequiresPrepaid"},
      {"amount mode relogin", mode("amount", 500), relogin, draft("cash"), cafe(), "amountModeRequiresPrepaid"},
      {"amount mode without draft", mode("amount", 500), login(0), std::nullopt, cafe(), "transactionRequired"},
      {"minutes without a duration", mode("minutes"), login(0), draft("cash"), cafe(), "invalidDuration"},
      {"amount of zero", mode("amount", 0), login(0), draft("cash"), cafe(), "invalidAmount"},
      {"amount over the bound", mode("amount", 10'000'000'001), login(0), draft("cash"), cafe(), "invalidAmount"},
      {"amount below the start-up fee", mode("amount", 99), login(0), draft("cash"), cafe(), "amountBelowStartupFee"},
      {"amount that buys no second", mode("amount", 5000), login(0), draft("cash"), slow, "amountDurationTooShort"},
      {"method not consulted without draft method", mode("minutes", std::nullopt, false), login(600), draft("  "),
       cafe(), "transactionRequired"},
      {"method not consulted without draft", mode("minutes", std::nullopt, false), login(600), std::nullopt, cafe(),
       "transactionRequired"},
      {"inactive method", mode("minutes", std::nullopt, false), login(600), draft("voucher"), cafe(),
       "invalidPaymentMethod"},
      {"unknown method", mode("minutes", std::nullopt, false), login(600), draft("crypto"), cafe(),
       "invalidPaymentMethod"},
  };
  for (auto const& c : cases) {
    auto const o = run(c.in, c.data, c.tx, c.settings);
    ASSERT_TRUE(o.error) << c.name;
    EXPECT_EQ(*o.error, c.code) << c.name;
  }
  // A manual collection below the start-up fee.
  auto typed = login(600);
  typed.charged_amount_override = 99;
  EXPECT_EQ(run(mode("minutes", std::nullopt, true), typed, draft("cash")).error, "amountBelowStartupFee");
}

TEST(PrepaidStartInput, AmountModeBuysTheTimeTheAmountPays) {
  auto const o = run(mode(" amount ", 700), login(0), draft("card"));
  ASSERT_FALSE(o.error) << *o.error;
  EXPECT_EQ(o.data.total_seconds, 700u);
  EXPECT_EQ(o.data.hour_price, 3600);
  EXPECT_EQ(o.data.min_price, 100);
  EXPECT_EQ(o.data.rounding, 50);
  EXPECT_EQ(o.data.fraction_digits, 2);
  EXPECT_EQ(o.data.currency, "$");
  EXPECT_EQ(o.data.computed_amount, 700);  // not rounded up to 750: the amount is what is paid
  EXPECT_EQ(o.data.net_amount, 700);
  EXPECT_EQ(o.data.charged_amount_override, 700);
  EXPECT_EQ(o.data.charged_override_note, "amount_based_start");
  EXPECT_EQ(o.tx->charged_amount, 700);
  EXPECT_EQ(o.tx->duration_minutes, 12);  // 11 min 40 s
  // No method discount in amount mode, whatever the method.
  EXPECT_EQ(o.discount, sp::MethodDiscount{});

  // The start-up fee itself passes, and the bound is accepted.
  EXPECT_FALSE(run(mode("amount", 100), login(0), draft("cash")).error);
  auto slow = cafe();
  slow.pricing.base_price_per_hour = 36'000'000;  // 10000 a second
  auto const top = run(mode("amount", 10'000'000'000), login(0), draft("cash"), slow);
  ASSERT_FALSE(top.error) << *top.error;
  EXPECT_EQ(top.data.total_seconds, 1'000'000u);
  EXPECT_EQ(top.data.computed_amount, 10'000'000'000);
  // At one unit a second the same amount would buy more than a session holds.
  EXPECT_EQ(run(mode("amount", 10'000'000'000), login(0), draft("cash")).error, "amountDurationTooLarge");
}

TEST(PrepaidStartInput, MinutesModeCollectsTheQuoteOrWhatTheMethodMakesOfIt) {
  struct Case {
    char const* name;
    cmd::PrepaidStartInput in;
    cs::LoginData data;
    std::optional<gen::TransactionDraft> tx;
    std::int64_t computed;
    std::int64_t net;
    std::optional<std::int64_t> override_amount;
    std::optional<std::string> note;
    sp::MethodDiscount discount;
    std::string method;
  };
  auto relogin = login(600);
  relogin.relogin = true;
  auto plan = login(600);
  plan.charged_amount_override = 999;
  plan.charged_override_note = "pricing_plan";
  auto typed = login(600);
  typed.charged_amount_override = 300;
  auto left_over = login(600);
  left_over.charged_amount_override = 500;
  left_over.charged_override_note = "amount_based_start";
  std::vector<Case> const cases{
      {"cash, nothing said", mode("minutes"), login(600), draft("cash"), 600, 600, std::nullopt, std::nullopt, {},
       "cash"},
      {"quote rounded up to the step", mode("minutes"), login(610), draft("cash"), 650, 650, std::nullopt,
       std::nullopt, {}, "cash"},
      {"start-up fee as minimum", mode("minutes"), login(30), draft("cash"), 100, 100, std::nullopt, std::nullopt, {},
       "cash"},
      {"method discount, not edited", mode("minutes", std::nullopt, false), login(600), draft("CARD"), 600, 540, 540,
       "payment_method_adjustment", {1000, 60, 540}, "card"},
      {"method discount, nothing said", mode("minutes"), login(600), draft("card"), 600, 540, 540,
       "payment_method_adjustment", {1000, 60, 540}, "card"},
      {"commission passed on", mode("minutes", std::nullopt, false), login(600), draft("wire"), 600, 650, 650,
       "payment_method_adjustment", {}, "wire"},
      {"cash, not edited", mode("minutes", std::nullopt, false), login(600), draft("cash"), 600, 600, std::nullopt,
       std::nullopt, {}, "cash"},
      {"relogin collects the quote", mode("minutes"), relogin, draft("card"), 600, 600, std::nullopt, std::nullopt,
       {}, "card"},
      {"pricing plan", mode("minutes"), plan, draft("card"), 600, 999, 999, "pricing_plan", {}, "card"},
      {"typed collection", mode("minutes", std::nullopt, true), typed, draft("card"), 600, 300, 300,
       "cashier_manual_collection", {}, "card"},
      {"override without a mode", mode(std::nullopt), typed, draft("cash"), 600, 300, 300,
       "cashier_manual_collection", {}, "cash"},
      {"a left-over amount note is dropped", mode("minutes"), left_over, draft("cash"), 600, 500, 500,
       "cashier_manual_collection", {}, "cash"},
      {"no draft", mode("minutes"), login(600), std::nullopt, 600, 600, std::nullopt, std::nullopt, {}, ""},
  };
  for (auto const& c : cases) {
    auto const o = run(c.in, c.data, c.tx);
    ASSERT_FALSE(o.error) << c.name << ": " << *o.error;
    EXPECT_EQ(o.data.computed_amount, c.computed) << c.name;
    EXPECT_EQ(o.data.net_amount, c.net) << c.name;
    EXPECT_EQ(o.data.charged_amount_override, c.override_amount) << c.name;
    EXPECT_EQ(o.data.charged_override_note, c.note) << c.name;
    EXPECT_EQ(o.data.fraction_digits, 2) << c.name;
    EXPECT_EQ(o.data.currency, "$") << c.name;
    EXPECT_EQ(o.discount.bps, c.discount.bps) << c.name;
    EXPECT_EQ(o.discount.discount, c.discount.discount) << c.name;
    if (c.tx) {
      EXPECT_EQ(o.tx->charged_amount, c.net) << c.name;
      EXPECT_EQ(o.tx->payment_method, c.method) << c.name;
      EXPECT_EQ(o.tx->duration_minutes, (static_cast<std::int64_t>(c.data.total_seconds) + 30) / 60) << c.name;
    }
  }
}

TEST(PrepaidStartInput, DurationRoundsToTheNearestMinuteAndUnpricedStartsStayAsTheyAre) {
  for (auto const& [seconds, minutes] : {std::pair{90u, 2}, {89u, 1}, {29u, 0}}) {
    auto const o = run(mode("minutes"), login(seconds), draft("cash"));
    ASSERT_FALSE(o.error) << seconds;
    EXPECT_EQ(o.tx->duration_minutes, minutes) << seconds;
  }
  // A postpaid start in minutes mode and a prepaid start without mode or
  // override are not priced: the settings are never read.
  auto postpaid = login(600, cs::PaymentType::PostPaid);
  postpaid.net_amount = 7;
  auto const p = run(mode("minutes"), postpaid, draft("cash"));
  EXPECT_FALSE(p.error);
  EXPECT_EQ(p.priced, 0);
  EXPECT_EQ(p.data, postpaid);
  auto plain = login(600);
  plain.net_amount = 600;
  auto const q = run(mode(std::nullopt), plain, draft("cash"));
  EXPECT_FALSE(q.error);
  EXPECT_EQ(q.priced, 0);
  EXPECT_EQ(q.data, plain);
}

TEST(PrepaidStartInput, CollectionRules) {
  constexpr std::int64_t B = cmd::MAX_START_AMOUNT;
  using MC = cmd::MinutesCollection;
  struct Case {
    char const* name;
    std::optional<std::int64_t> entered;
    std::optional<std::string_view> note;
    std::optional<bool> edited;
    std::optional<std::int64_t> adjusted;
    std::optional<MC> want;
    std::string code;
  };
  std::vector<Case> const cases{
      {"plan price", 999, "pricing_plan", false, 10, MC{true, 999, 999, "pricing_plan"}, ""},
      {"plan price over the bound", B + 1, "pricing_plan", std::nullopt, std::nullopt, std::nullopt, "invalidAmount"},
      {"plan note without a price", std::nullopt, "pricing_plan", std::nullopt, std::nullopt,
       MC{false, 0, 600, std::nullopt}, ""},
      {"nothing typed", std::nullopt, std::nullopt, true, std::nullopt, MC{false, 0, 600, std::nullopt}, ""},
      {"typed at the fee", 100, std::nullopt, std::nullopt, std::nullopt, MC{true, 100, 100, "cashier_manual_collection"},
       ""},
      {"typed below the fee", 99, std::nullopt, true, std::nullopt, std::nullopt, "amountBelowStartupFee"},
      {"typed negative", -1, std::nullopt, true, std::nullopt, std::nullopt, "invalidAmount"},
      {"method equal to the quote", std::nullopt, std::nullopt, false, 600, MC{false, 600, 600, std::nullopt}, ""},
      {"method below the quote", std::nullopt, std::nullopt, false, 540,
       MC{true, 540, 540, "payment_method_adjustment"}, ""},
      {"method without an amount", 300, std::nullopt, false, std::nullopt, std::nullopt, "invalidAmount"},
      {"method over the bound", std::nullopt, std::nullopt, false, B + 1, std::nullopt, "invalidAmount"},
  };
  for (auto const& c : cases) {
    auto r = cmd::resolve_minutes_collection(600, c.entered, c.note, c.edited, c.adjusted, 100, B);
    if (c.want) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.code) << c.name;
    }
  }

  EXPECT_TRUE(cmd::validate_collected_amount_edited(std::nullopt, "amount", false, true));
  EXPECT_TRUE(cmd::validate_collected_amount_edited(false, "minutes", true, false));
  EXPECT_FALSE(cmd::validate_collected_amount_edited(false, "minutes", false, false));
  EXPECT_FALSE(cmd::validate_collected_amount_edited(true, std::nullopt, true, false));

  EXPECT_FALSE(cmd::validate_explicit_prepaid_duration("minutes", 0));
  EXPECT_TRUE(cmd::validate_explicit_prepaid_duration("minutes", 1));
  EXPECT_TRUE(cmd::validate_explicit_prepaid_duration("Minutes", 0));
  EXPECT_TRUE(cmd::validate_explicit_prepaid_duration(" minutes", 0));
  EXPECT_TRUE(cmd::validate_explicit_prepaid_duration("amount", 0));
  EXPECT_TRUE(cmd::validate_explicit_prepaid_duration(std::nullopt, 0));
}
