#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pricing_test_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;
namespace q = veradazud_db::session_pricing::queries;
using namespace vz_pricing_test;

namespace {

class Quotes : public PricingTest {};

constexpr auto I64_MAX = std::numeric_limits<std::int64_t>::max();

q::PricingSegmentRecord record(std::int64_t start, std::optional<std::int64_t> end, double multiplier,
                               std::int64_t base) {
  q::PricingSegmentRecord r;
  r.session_id = "s1";
  r.segment_start = start;
  r.segment_end = end;
  r.pricing_slot_id = "base";
  r.multiplier = multiplier;
  r.base_price_snapshot = base;
  return r;
}

}  // namespace

TEST_F(Quotes, AmountOfOneStretch) {
  struct Case {
    std::int64_t rate, seconds;
    bool by_minute;
    double multiplier;
    std::int64_t expected;
    char const* arithmetic;
  };
  Case const cases[] = {
      {1000, 90, false, 1.0, 25, "ceil(1,000 x 90 / 3600) = ceil(25.0)"},
      {1000, 90, true, 1.0, 34, "2 started minutes: ceil(1,000 x 2 / 60) = ceil(33.3)"},
      {1500, 601, false, 1.5, 376, "1,500 x 1.5 x 601 / 3600 = 375.625, up"},
      {1500, 601, true, 1.5, 413, "11 minutes: 1,500 x 1.5 x 11 / 60 = 412.5, up"},
      {1200, 61, false, 1.0, 21, "1,200 x 61 / 3600 = 20.33, up"},
      {1200, 61, true, 1.0, 40, "2 minutes: 1,200 x 2 / 60"},
      {1200, 1, false, 1.0, 1, "one second at a positive price is at least 1"},
      {1200, 0, false, 1.0, 0, "no time"},
      {1200, -5, false, 1.0, 0, "end before start"},
      {0, 3600, false, 1.0, 0, "free"},
      {-5, 3600, false, 1.0, 0, "a negative rate charges nothing"},
      {1200, 3600, false, 0.0, 0, "multiplier 0"},
      {1200, 3600, false, std::nan(""), 0, "NaN multiplier"},
      {1200, 3600, false, -1.0, 0, "negative multiplier"},
      {I64_MAX, 3600, false, 4.0, I64_MAX, "saturates at the 64-bit maximum"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sp::calculate_segment_amount(c.rate, 1000, 1000 + c.seconds, c.by_minute, c.multiplier), c.expected)
        << c.arithmetic;
  }
}

// Quotes for a duration at 1,200 an hour, orange (x1.5) from 18:00, red (x2) from 23:00.
TEST_F(Quotes, QuotesForADurationAcrossTiers) {
  auto s = cafe();
  struct Case {
    char const* what;
    std::int64_t start;
    std::uint32_t duration;
    std::int64_t expected;
    std::size_t segments;
  };
  Case const cases[] = {
      // 10:30-11:00 and 11:00-11:30, both base: 600 + 600
      {"one hour from 10:30 splits at 11:00", at(0, 10, 30), 3600, 1200, 2},
      // base 17:30-18:00 = 600; orange 18:00-18:30 = 1,800/h x 0.5 h = 900
      {"one tier boundary", at(0, 17, 30), 3600, 1500, 2},
      // base 30 min 600; orange 5 h x 1,800 = 9,000; red 30 min of 2,400/h = 1,200
      {"two tier boundaries", at(0, 17, 30), 6 * 3600, 10800, 7},
      // 25 min of base: 1,200 x 1500 / 3600 = 500
      {"25 minutes", at(0, 9), 1500, 500, 1},
      {"duration 0", at(0, 9), 0, 0, 0},
  };
  for (auto const& c : cases) {
    auto const quote = sp::build_quote_for_duration(s, c.start, c.duration, std::nullopt, false, false);
    EXPECT_EQ(quote.computed_amount, c.expected) << c.what;
    EXPECT_EQ(quote.segments.size(), c.segments) << c.what;
  }
  auto const two = sp::build_quote_for_duration(s, at(0, 17, 30), 3600, std::nullopt, false, false);
  EXPECT_EQ(two.segments[0].slot_id, "base");
  EXPECT_EQ(two.segments[0].segment_end, at(0, 18));
  EXPECT_EQ(two.segments[1].slot_id, "orange");
  EXPECT_EQ(two.segments[1].multiplier, 1.5);
  EXPECT_EQ(two.segments[1].calculated_amount, 900);
  EXPECT_EQ(two.currency, "$");
  EXPECT_EQ(two.fraction_digits, 2);
}

TEST_F(Quotes, HourBoundariesFollowTheLocalClock) {
  // India is 5:30 ahead of UTC: its hours begin at xx:30 UTC.
  ScopedZone kolkata("Asia/Kolkata");
  auto s = cafe();
  s.pricing_scheme.enabled = false;
  auto const quote = sp::build_quote_for_duration(s, at(0, 4, 0), 3600, std::nullopt, false, false);
  ASSERT_EQ(quote.segments.size(), 2u);
  EXPECT_EQ(quote.segments[0].segment_end, at(0, 4, 30));
  EXPECT_EQ(quote.computed_amount, 1200);
}

TEST_F(Quotes, ByTheMinuteAStraddlingMinuteIsBilledOnce) {
  auto s = cafe();
  s.pricing.calculate_by_minutes = true;
  // 10:59:30 for 60 s: 30 s before 11:00 bill 1 started minute, the 30 s after bill ceil(60/60) - ceil(30/60) = 0.
  auto const quote = sp::build_quote_for_duration(s, at(0, 10, 59, 30), 60, std::nullopt, false, false);
  ASSERT_EQ(quote.segments.size(), 2u);
  EXPECT_EQ(quote.segments[0].calculated_amount, 20);
  EXPECT_EQ(quote.segments[1].calculated_amount, 0);
  EXPECT_EQ(quote.computed_amount, 20);  // one minute of 20
}

// The start-up fee is a minimum charge; the rounding step rounds the total up.
TEST_F(Quotes, StartupFeeAndRoundingRules) {
  auto s = cafe();
  struct Case {
    char const* what;
    std::int64_t fee, step;
    std::uint32_t duration;
    bool waive, skip_rounding;
    std::int64_t expected;
  };
  Case const cases[] = {
      {"time below the fee: 20 min = 400 < 500", 500, 0, 1200, false, false, 500},
      {"time above the fee: 30 min = 600 > 500", 500, 0, 1800, false, false, 600},
      {"fee waived: the time amount 400", 500, 0, 1200, true, false, 400},
      {"duration 0 charges no fee", 500, 0, 0, false, false, 0},
      {"step 50: 30.5 min = 610 -> 650", 0, 50, 1830, false, false, 650},
      {"step 50 skipped: 610", 0, 50, 1830, false, true, 610},
      {"step 100: 600 is a multiple", 0, 100, 1800, false, false, 600},
      {"fee 500 then step 300: 500 -> 600", 500, 300, 1200, false, false, 600},
      {"step 0 leaves 610", 0, 0, 1830, false, false, 610},
  };
  for (auto const& c : cases) {
    s.pricing.startup_fee = c.fee;
    s.pricing.rounding = c.step;
    auto const quote = sp::build_quote_for_duration(s, at(0, 9), c.duration, std::nullopt, c.waive, c.skip_rounding);
    EXPECT_EQ(quote.computed_amount, c.expected) << c.what;
  }
  s.pricing.startup_fee = 0;
  s.pricing.rounding = 50;
  EXPECT_EQ(sp::session_total_with_rules(s, 101, false, std::nullopt, false), 150);
  EXPECT_EQ(sp::session_total_with_rules(s, 101, false, std::nullopt, true), 101);
  EXPECT_EQ(sp::session_total_with_rules(s, -30, true, std::nullopt, true), -30);
  EXPECT_EQ(sp::session_total_with_rules(s, -30, false, std::nullopt, true), 0);
}

TEST_F(Quotes, PrepaidStartQuoteWithEquipment) {
  auto s = cafe();
  s.pricing.rounding = 100;
  // 6 min at 1,200 = 120 -> rounded to 200, then the flat add 300 (not rounded): 500.
  auto quote = sp::build_prepaid_start_quote(s, at(0, 9), 360, std::nullopt, false, 0, 300);
  EXPECT_EQ(quote.computed_amount, 500);
  // A negative flat add counts as 0.
  EXPECT_EQ(sp::build_prepaid_start_quote(s, at(0, 9), 360, std::nullopt, false, 0, -300).computed_amount, 200);
  // An hourly add of 600 makes the rate 1,800: 1 h = 1,800; the segments show the rate used.
  quote = sp::build_prepaid_start_quote(s, at(0, 9), 3600, std::nullopt, false, 600, 0);
  EXPECT_EQ(quote.computed_amount, 1800);
  EXPECT_EQ(quote.segments[0].base_price_snapshot, 1800);
  // A negative hourly add counts as 0 for the prepaid start.
  EXPECT_EQ(sp::build_prepaid_start_quote(s, at(0, 9), 3600, std::nullopt, false, -600, 0).computed_amount, 1200);
  // Near the limits the total saturates instead of wrapping.
  EXPECT_EQ(sp::build_prepaid_start_quote(s, at(0, 9), 3600, std::nullopt, false, 0, I64_MAX).computed_amount,
            I64_MAX);
}

// Money -> time -> money: the seconds an amount buys, and the quote of those seconds.
TEST_F(Quotes, QuotesForAnAmount) {
  auto s = cafe();
  struct Case {
    std::int64_t amount, price;
    bool by_minute;
    std::uint32_t seconds;
    std::int64_t quoted;
    char const* arithmetic;
  };
  Case const cases[] = {
      {500, 1200, false, 1500, 500, "500 x 3600 / 1,200 = 1500 s; 1,200 x 1500 / 3600 = 500"},
      {333, 1200, false, 999, 333, "333 x 3 = 999 s; 1,200 x 999 / 3600 = 333"},
      {100, 1200, false, 300, 100, "100 x 3600 / 1,200 = 300 s; 1,200 x 300 / 3600 = 100"},
      {0, 1200, false, 0, 0, "nothing buys nothing"},
      {1, 7200, false, 0, 0, "1 x 3600 / 7,200 = 0.5 -> 0 s (floor)"},
      {500, 1200, true, 1500, 500, "1500 s = 25 started minutes of 20"},
      {510, 1200, true, 1530, 520, "1530 s = 26 started minutes: the started minute costs 10 more"},
  };
  for (auto const& c : cases) {
    s.pricing.calculate_by_minutes = c.by_minute;
    auto const seconds = sp::duration_seconds_from_amount(c.amount, c.price);
    ASSERT_TRUE(seconds) << c.arithmetic;
    EXPECT_EQ(*seconds, c.seconds) << c.arithmetic;
    EXPECT_EQ(sp::build_quote_for_duration(s, at(0, 9), *seconds, std::nullopt, false, false).computed_amount,
              c.quoted)
        << c.arithmetic;
  }
  EXPECT_EQ(*sp::duration_seconds_from_amount(100, 1000), 360u);  // 100 x 3600 / 1,000
  EXPECT_EQ(sp::duration_seconds_from_amount(-1, 1200).error(), "invalidAmount");
  EXPECT_EQ(sp::duration_seconds_from_amount(100, 0).error(), "pricingRateMissing");
  // 2^62 at 1 an hour is far beyond 32 bits of seconds.
  EXPECT_EQ(sp::duration_seconds_from_amount(std::int64_t{1} << 62, 1).error(), "amountDurationTooLarge");
  EXPECT_EQ(*sp::duration_seconds_from_amount(I64_MAX, I64_MAX), 3600u);  // taken in 128 bits
}

// Totals from stored segments at 1,200 an hour.
TEST_F(Quotes, TotalsFromSegments) {
  auto s = cafe();
  struct Case {
    char const* what;
    std::vector<q::PricingSegmentRecord> records;
    bool cap;
    std::int64_t cap_seconds;
    std::int64_t expected;
  };
  std::int64_t const t = at(0, 10);
  Case const cases[] = {
      {"no segments", {}, false, 0, 0},
      {"closed 30 min + open 15 min up to now", {record(t, t + 1800, 1.0, 1200), record(t + 1800, {}, 1.0, 1200)},
       false, 0, 900},
      {"cap 600 over 400 + 400: the second counts 200 -> 600 s = 200",
       {record(t, t + 400, 1.0, 1200), record(t + 400, t + 800, 1.0, 1200)}, true, 600, 200},
      {"after the cap nothing is read", {record(t, t + 600, 1.0, 1200), record(t + 600, t + 900, 1.0, 99999)}, true,
       600, 200},
      {"a NaN and a negative multiplier contribute 0",
       {record(t, t + 600, std::nan(""), 1200), record(t + 600, t + 1200, -1.0, 1200)}, false, 0, 0},
      {"an open segment starting in the future adds 0", {record(t + 9000, {}, 1.0, 1200)}, false, 0, 0},
      {"tier segment: 20 min at 1.5 = 600", {record(t, t + 1200, 1.5, 1200)}, false, 0, 600},
      {"the sum is rounded up once: 3 x 1 s = 3 x 0.333 = 1", {record(t, t + 1, 1.0, 1200), record(t + 1, t + 2, 1.0, 1200),
                                                              record(t + 2, t + 3, 1.0, 1200)}, false, 0, 1},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(sp::calculate_session_total_from_records(s, c.records, t + 2700, std::nullopt, c.cap, c.cap_seconds,
                                                       false),
              c.expected)
        << c.what;
  }
  // By the minute the started minutes count on the running total of seconds:
  // 30 s + 40 s = 70 s -> minute 1 (30 s) + ceil(70/60) - ceil(30/60) = 1 more -> 2 minutes = 40.
  s.pricing.calculate_by_minutes = true;
  std::vector<q::PricingSegmentRecord> const two{record(t, t + 30, 1.0, 1200), record(t + 30, t + 70, 1.0, 1200)};
  EXPECT_EQ(sp::calculate_session_total_from_records(s, two, t, std::nullopt, false, 0, false), 40);
  // The start-up fee and the rounding apply to the total.
  s.pricing.calculate_by_minutes = false;
  s.pricing.startup_fee = 250;
  EXPECT_EQ(sp::calculate_session_total_from_records(s, {}, t, std::nullopt, false, 0, false), 250);
  // A huge stored price saturates.
  std::vector<q::PricingSegmentRecord> const huge{record(t, t + 3600, 3.0, I64_MAX)};
  EXPECT_EQ(sp::calculate_session_total_from_records(s, huge, t, std::nullopt, false, 0, true), I64_MAX);
}

TEST_F(Quotes, PrepaidLoginCharge) {
  struct Login {
    std::optional<std::int64_t> charged_amount_override;
    std::optional<std::string> charged_override_note;
  };
  auto const none = sp::resolve_prepaid_login_charge(Login{std::nullopt, std::nullopt}, 900);
  EXPECT_FALSE(none.override_applied);
  EXPECT_EQ(none.charged_amount, 900);
  auto const minus = sp::resolve_prepaid_login_charge(Login{-1, "x"}, 900);
  EXPECT_FALSE(minus.override_applied);
  EXPECT_EQ(minus.charged_amount, 900);
  EXPECT_EQ(minus.override_amount, -1);
  auto const by_amount = sp::resolve_prepaid_login_charge(Login{500, " amount_based_start "}, 480);
  EXPECT_TRUE(by_amount.override_applied);
  EXPECT_EQ(by_amount.charged_amount, 500);
  EXPECT_EQ(by_amount.note, " amount_based_start ");  // kept untrimmed
  EXPECT_FALSE(sp::resolve_prepaid_login_charge(Login{0, "   "}, 480).note);
}

TEST_F(Quotes, LockedAmountAndRoundingScopeComeFromTheStartSettlement) {
  auto db = schema_db();
  EXPECT_FALSE(*sp::read_locked_prepaid_amount(*db, "s1"));
  EXPECT_FALSE(*sp::rounding_scope_from_start_settlement(*db, "s1"));
  q::PricingSettlementInput in;
  in.session_id = "s1";
  in.payment_type = "PrePaid";
  in.settlement_stage = "start";
  in.computed_amount = 480;
  in.charged_amount = 500;
  in.currency = "$";
  in.override_note = "amount_based_start";
  ASSERT_TRUE(q::upsert_settlement(*db, in));
  EXPECT_EQ(*sp::read_locked_prepaid_amount(*db, "s1"), 500);
  EXPECT_TRUE(*sp::rounding_scope_from_start_settlement(*db, "s1"));
  in.override_note = "Amount_based_start";
  ASSERT_TRUE(q::upsert_settlement(*db, in));
  EXPECT_FALSE(*sp::rounding_scope_from_start_settlement(*db, "s1"));
}

TEST_F(Quotes, EquipmentRulesOfAStation) {
  auto s = cafe();
  EXPECT_TRUE(sp::client_equipment_rules(s, std::nullopt).empty());
  st::EquipmentItem everywhere;
  everywhere.id = "headset-any";
  everywhere.kind = "headset";
  everywhere.scopes = {{st::EquipmentDeviceKind::Pc, ""}};
  everywhere.price_minor = 100;
  st::EquipmentItem vip = everywhere;
  vip.id = "headset-vip";
  vip.scopes = {{st::EquipmentDeviceKind::Pc, "vip"}};
  vip.price_minor = 50;
  st::EquipmentItem pad;
  pad.id = "pad";
  pad.kind = " ";  // normalises to "controller"
  pad.included = 0;
  pad.scopes = {{st::EquipmentDeviceKind::Pc, ""}};
  s.pricing.equipment_items = {everywhere, vip, pad};

  auto const plain = sp::client_equipment_rules(s, std::nullopt);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].item_id, "headset-any");
  EXPECT_EQ(plain[1].kind, "controller");
  EXPECT_EQ(plain[1].included, 1u);  // a controller always includes one
  // The item naming the group replaces the one of the same kind for every station.
  auto const at_vip = sp::client_equipment_rules(s, "vip");
  ASSERT_EQ(at_vip.size(), 2u);
  EXPECT_EQ(at_vip[0].item_id, "headset-vip");
  EXPECT_EQ(at_vip[0].console_type, "vip");
  EXPECT_EQ(at_vip[1].item_id, "pad");
}

TEST_F(Quotes, JsonFormsOfAQuote) {
  auto s = cafe();
  s.sessions.prepaid_pricing_mode = st::PrepaidPricingMode::LiveSchedule;
  auto const quote = sp::build_quote_for_duration(s, at(0, 17, 30), 3600, std::nullopt, false, false);
  // To the interface: keys in ascending order at every level.
  EXPECT_EQ(veradazud_types::types::general::session_pricing_quote_json(quote),
            R"({"computed_amount":1500,"currency":"$","fraction_digits":2,"mode":"live_schedule","segments":[)"
            R"({"base_price_snapshot":1200,"calculated_amount":600,"multiplier":1.0,"segment_end":1704132000,)"
            R"("segment_start":1704130200,"slot_id":"base"},)"
            R"({"base_price_snapshot":1200,"calculated_amount":900,"multiplier":1.5,"segment_end":1704133800,)"
            R"("segment_start":1704132000,"slot_id":"orange"}]})");
  // As a settlement's timeline: each stretch's keys in declaration order.
  EXPECT_EQ(veradazud_types::types::general::pricing_timeline_json({quote.segments[1]}),
            R"([{"slot_id":"orange","segment_start":1704132000,"segment_end":1704133800,"multiplier":1.5,)"
            R"("base_price_snapshot":1200,"calculated_amount":900}])");
}
