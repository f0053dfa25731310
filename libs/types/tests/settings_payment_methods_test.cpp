/*
 * Checks how payment method settings are read from JSON, written back and interpreted. Text goes
 * through decode, which yields either a value or an error message, and written turns a value back
 * into JSON text, so both directions can be compared. A single method is read through an older,
 * more lenient form, so commission and discount have a conversion table of their own, while a
 * section that lacks a required key is refused. The last two tests call counts_as_cash and
 * parse_json_number directly. The tests share no mutable state and can run in any order.
 */
#include "veradazud_types/types/settings/payment_methods.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;

namespace {

// Commissions too large for a 64-bit integer stop at this limit instead of wrapping: 1e300 and
// 18446744073709551615 both read as it.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

}  // namespace

TEST(SettingsPaymentMethods, DefaultIsEmptyAndWrittenWithAllKeys) {
  EXPECT_EQ(written(vs::PaymentMethods{}), R"({"default_payment_method":"","methods":[],"online_auto_activated":false})");
  EXPECT_EQ(written(vs::PaymentMethod{}),
            R"({"id":"","name":"","method_type":"","details":null,"active":false,"commission_bps":0,)"
            R"("commission_fixed":0,"discount_bps":0,"pos_route":null})");
}

TEST(SettingsPaymentMethods, SectionReadsBothFormsAndRoundTrips) {
  // The unknown key x is skipped, and the absent online_auto_activated reads as false.
  auto const s = decode<vs::PaymentMethods>(R"({"default_payment_method":"cash","methods":[],"x":1})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, (vs::PaymentMethods{"cash", {}, false}));
  EXPECT_EQ(written(*s), R"({"default_payment_method":"cash","methods":[],"online_auto_activated":false})");

  // Array elements fill the fields in declaration order. The third may be left out, so two
  // elements give the same value as the object above.
  auto const arr = decode<vs::PaymentMethods>(R"(["cash",[]])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(*arr, *s);

  vs::PaymentMethods full;
  full.default_payment_method = "nowhere";  // need not name a method
  full.online_auto_activated = true;
  // These values must not be altered on the way: a negative fixed commission, the top discount of
  // 10000, a route with a leading space, empty ids. I64_MAX survives although commissions are read
  // as doubles: it rounds up to 2^63, which is out of range and is brought back to I64_MAX.
  full.methods = {
      {"cash", "Cash", "Cash", "Customer pays directly in cash.", true, 0, 0, 0, std::nullopt},
      {"card", "Card", "Card", std::nullopt, false, 250, -5, 10000, " card"},
      {"", "", "", "", false, I64_MAX, 0, 0, "cash"},
  };
  EXPECT_TRUE(settings_test::round_trips(full)) << written(full);
}

TEST(SettingsPaymentMethods, SectionErrors) {
  // Messages are compared whole, so a new wording in the reader fails here. With both required
  // keys missing, default_payment_method is reported first. Keys are case-sensitive, so Methods
  // counts as absent. A bad value inside one method fails the whole section, and the message does
  // not say which method it was.
  settings_test::ErrorCase const cases[] = {
      {"null", "invalid type: null, expected struct PaymentMethods"},
      {"{}", "missing field `default_payment_method`"},
      {R"({"methods":[]})", "missing field `default_payment_method`"},
      {R"({"default_payment_method":"cash"})", "missing field `methods`"},
      {R"({"default_payment_method":"cash","Methods":[]})", "missing field `methods`"},
      {R"({"default_payment_method":null,"methods":[]})", "invalid type: null, expected a string"},
      {R"({"default_payment_method":"cash","methods":{}})", "invalid type: map, expected a sequence"},
      {R"({"default_payment_method":"cash","methods":[],"online_auto_activated":null})",
       "invalid type: null, expected a boolean"},
      {R"({"default_payment_method":"cash","methods":[{"active":null}]})", "invalid type: null, expected a boolean"},
      {R"({"default_payment_method":"cash","methods":[5]})",
       "invalid type: integer `5`, expected struct PaymentMethodLegacyWire"},
      {R"(["cash"])", "invalid length 1, expected struct PaymentMethods with 3 elements"},
      {R"(["cash",[],false,1])", "invalid length 4, expected fewer elements in array"},
  };
  for (auto const& c : cases) {
    auto const s = decode<vs::PaymentMethods>(c.input);
    ASSERT_FALSE(s) << c.input;
    EXPECT_EQ(s.error(), c.error) << c.input;
  }
}

// Commission comes from commission_bps if that can be read as a number, otherwise from
// commission_rate multiplied by 100. The result is rounded to the nearest integer, halves upwards,
// and held at zero or above, so a rate of 0.125 becomes 12.5 and then 13. Discounts are parsed and
// rounded in the same way but are also capped at 10000.
TEST(SettingsPaymentMethods, OlderFormConvertsCommissionAndDiscount) {
  struct Case {
    char const* members;  // inside the method object
    std::int64_t commission_bps;
    std::int64_t discount_bps;
  };
  // The fallback to the rate applies when commission_bps cannot be parsed, as with "abc", true or
  // "1,5". The texts nan and inf do parse, so they block the fallback and give 0 even beside a
  // rate of 3. "1e400" overflows to infinity and also gives 0. 9007199254740993 is 2^53 + 1, which
  // a double cannot hold, so it loses its last unit.
  Case const cases[] = {
      {"", 0, 0},
      {R"("commission_bps":250,"commission_rate":9)", 250, 0},
      {R"("commission_rate":2.5)", 250, 0},
      {R"("commission_rate":0.125)", 13, 0},
      {R"("commission_rate":"1.25")", 125, 0},
      {R"("commission_bps":" 250 ")", 250, 0},
      {R"("commission_bps":12.5)", 13, 0},
      {R"("commission_bps":-40)", 0, 0},
      {R"("commission_bps":-0.4)", 0, 0},
      {R"("commission_bps":1e300)", I64_MAX, 0},
      {R"("commission_bps":"1e400")", 0, 0},
      {R"("commission_bps":"abc","commission_rate":3)", 300, 0},
      {R"("commission_bps":null,"commission_rate":3)", 300, 0},
      {R"("commission_bps":true,"commission_rate":3)", 300, 0},
      {R"("commission_bps":[],"commission_rate":3)", 300, 0},
      {R"("commission_bps":{},"commission_rate":3)", 300, 0},
      {R"("commission_bps":"1,5","commission_rate":3)", 300, 0},
      {R"("commission_bps":"nan","commission_rate":3)", 0, 0},
      {R"("commission_bps":"inf","commission_rate":3)", 0, 0},
      {R"("commission_rate":"inf")", 0, 0},
      {R"("commission_bps":9007199254740993)", 9007199254740992, 0},
      {R"("commission_bps":18446744073709551615)", I64_MAX, 0},
      {R"("discount_bps":15000)", 0, 10000},
      {R"("discount_bps":-5)", 0, 0},
      {R"("discount_bps":"25")", 0, 25},
      {R"("discount_bps":true)", 0, 0},
      {R"("discount_bps":"NaN")", 0, 0},
      {R"("discount_bps":2.5)", 0, 3},
  };
  for (auto const& c : cases) {
    std::string const text = std::string("{") + c.members + "}";
    auto const m = decode<vs::PaymentMethod>(text);
    // A failed read holds no value, so the test has to stop before m is dereferenced below.
    ASSERT_TRUE(m) << text << ": " << m.error();
    EXPECT_EQ(m->commission_bps, c.commission_bps) << text;
    EXPECT_EQ(m->discount_bps, c.discount_bps) << text;
    // What is written is the current form only.
    EXPECT_EQ(written(*m).find("commission_rate"), std::string::npos);
  }
}

TEST(SettingsPaymentMethods, OlderFormFieldsAndArrayForm) {
  // Unlike the section, a method has no required keys.
  auto const empty = decode<vs::PaymentMethod>("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, vs::PaymentMethod{});

  // In the older array form commission_rate is the seventh element, right after commission_bps.
  // The null in sixth place is not a number, so the rate of 2 applies and gives 200.
  auto const seven = decode<vs::PaymentMethod>(R"(["cash","Cash","Cash",null,true,null,2])");
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(*seven, (vs::PaymentMethod{"cash", "Cash", "Cash", std::nullopt, true, 200, 0, 0, std::nullopt}));

  auto const one = decode<vs::PaymentMethod>(R"(["x"])");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->id, "x");

  // A blank route is stored as no route, while an empty details text is kept. The fixed commission
  // is not clamped, whereas a negative commission_bps turns into 0.
  auto const routes = decode<vs::PaymentMethod>(R"({"pos_route":"  \t","details":"","ACTIVE":true,"commission_fixed":-5})");
  ASSERT_TRUE(routes) << routes.error();
  EXPECT_FALSE(routes->pos_route.has_value());
  EXPECT_EQ(routes->details, "");
  EXPECT_FALSE(routes->active);  // a key in other letter case is unknown
  EXPECT_EQ(routes->commission_fixed, -5);
  EXPECT_NE(written(*routes).find(R"("pos_route":null)"), std::string::npos);

  // A route with any content keeps its spaces; trimming serves only to detect a blank one.
  auto const spaced = decode<vs::PaymentMethod>(R"({"pos_route":" card"})");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->pos_route, " card");
}

TEST(SettingsPaymentMethods, OlderFormErrors) {
  // The leniency shown for commission_bps and discount_bps does not extend to commission_fixed,
  // which must be a JSON integer: the text "50" and null are refused.
  settings_test::ErrorCase const cases[] = {
      {R"("cash")", "invalid type: string \"cash\", expected struct PaymentMethodLegacyWire"},
      {R"({"active":null})", "invalid type: null, expected a boolean"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {R"({"details":5})", "invalid type: integer `5`, expected a string"},
      {R"({"pos_route":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"commission_fixed":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"commission_fixed":"50"})", "invalid type: string \"50\", expected i64"},
      {R"({"commission_fixed":null})", "invalid type: null, expected i64"},
      {R"(["a","b","c",null,true,0,0,0,0,null,1])", "invalid length 11, expected fewer elements in array"},
  };
  for (auto const& c : cases) {
    auto const m = decode<vs::PaymentMethod>(c.input);
    ASSERT_FALSE(m) << c.input;
    EXPECT_EQ(m.error(), c.error) << c.input;
  }
}

TEST(SettingsPaymentMethods, CashTestLooksAtTypeAndRouteOnly) {
  struct Case {
    char const* method_type;
    std::optional<std::string> pos_route;
    bool active;
    bool cash;
  };
  // Either the type or the route has to equal cash, ignoring letter case. Spaces are not trimmed,
  // and a longer word such as Cashier does not match. An inactive method still counts, so a caller
  // that wants active ones must check that itself.
  Case const cases[] = {
      {"Cash", std::nullopt, true, true},   {"CASH", std::nullopt, true, true},
      {" cash", std::nullopt, true, false}, {"Card", "cash", true, true},
      {"Card", "CaSh", true, true},         {"Card", "card", true, false},
      {"cash", std::nullopt, false, true},  {"Cashier", std::nullopt, true, false},
  };
  for (auto const& c : cases) {
    vs::PaymentMethod m;
    m.method_type = c.method_type;
    m.pos_route = c.pos_route;
    m.active = c.active;
    EXPECT_EQ(vs::counts_as_cash(m), c.cash) << c.method_type;
  }
}

TEST(SettingsPaymentMethods, NumberParsing) {
  using settings_test::jc::Json;
  // A null pointer is a valid argument and gives no number, like a JSON null.
  EXPECT_EQ(vs::parse_json_number(nullptr), std::nullopt);
  struct Case {
    char const* json;
    std::optional<double> value;
  };
  // Text is trimmed and read as a decimal number; a leading plus, an exponent and a missing digit
  // on one side of the point are allowed. Text that is numeric only in part, such as "1e" or "1
  // 000", gives no value instead of the part before the bad character.
  Case const cases[] = {
      {"3", 3.0},       {"-3", -3.0},         {"2.5", 2.5},        {R"(" 1e3 ")", 1000.0},
      {R"("+.5")", 0.5}, {R"("5.")", 5.0},    {R"(".")", std::nullopt}, {R"("")", std::nullopt},
      {R"("0x1A")", std::nullopt}, {R"("1 000")", std::nullopt}, {R"("1e")", std::nullopt},
      {"null", std::nullopt}, {"false", std::nullopt}, {"[1]", std::nullopt},
  };
  for (auto const& c : cases) {
    auto const j = Json::parse(c.json);
    EXPECT_EQ(vs::parse_json_number(&j), c.value) << c.json;
  }
  // Infinity and NaN come back as values, not as nullopt. The commission conversion relies on this
  // difference, since only nullopt lets the rate take over.
  auto const inf = Json::parse(R"("-Infinity")");
  ASSERT_TRUE(vs::parse_json_number(&inf).has_value());
  EXPECT_TRUE(std::isinf(*vs::parse_json_number(&inf)));
  // NaN is unequal to itself, so it cannot be a row in the table above and needs isnan.
  auto const nan = Json::parse(R"("nAn")");
  ASSERT_TRUE(vs::parse_json_number(&nan).has_value());
  EXPECT_TRUE(std::isnan(*vs::parse_json_number(&nan)));
}
