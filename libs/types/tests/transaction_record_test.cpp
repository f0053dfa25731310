/*
 * Checks how a transaction is written to JSON and read back, and how the draft, filter and edit
 * inputs are read. sale() supplies one known record; the tests remove or replace a single piece of
 * its JSON and read the result. Reading goes either through transaction_from_json_text, which
 * works on raw text and so can notice a repeated key, or through jc::from_json on a value parsed
 * beforehand. Most failures are compared with the complete error message, so its wording is part
 * of what is fixed here.
 */
#include "veradazud_types/types/general/transaction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "veradazud_types/json_codec.hpp"

namespace jc = veradazud_types::json_codec;
namespace g = veradazud_types::types::general;

namespace {

// The amounts agree with each other: 0.2 of 1000 is 200, and 1000 + 200 is 1200. The negative
// installment count shows that the field is signed. Members not set here keep their defaults,
// which later tests rely on: `id` is null and `settlement_state` is "confirmed".
g::Transaction sale() {
  g::Transaction t;
  t.transaction_type = "sessions";
  t.mac = "aa:bb";
  t.cashier_id = "c1";
  t.base_amount = 1000;
  t.vat_amount = 200;
  t.gross_amount = 1200;
  t.net_amount = 1200;
  t.vat_rate = 0.2;
  t.commission_rate = 2;
  t.discount_rate = 0;
  t.currency = "TRY";
  t.payment_method = "cash";
  t.duration_minutes = 60;
  t.installment_count = -7;
  return t;
}

// Erasing a key that does not exist does nothing and raises no error, so a misspelt name would
// quietly test the complete record.
std::string object_text_without(std::string const& key) {
  auto j = jc::to_json(sale());
  j.erase(key);
  return j.dump();
}

}  // namespace

TEST(TransactionRecord, WritesThirtyFiveKeysAndRoundTrips) {
  auto const t = sale();
  auto const text = g::transaction_to_json_text(t);
  EXPECT_EQ(text.rfind("{\"id\":null,\"timestamp\":null,\"transaction_type\":\"sessions\"", 0), 0u) << text;
  // Rates are floating point, so the whole numbers 2 and 0 from sale() are written as 2.0 and 0.0.
  EXPECT_NE(text.find(R"("vat_rate":0.2,"commission_rate":2.0,"discount_rate":0.0)"), std::string::npos) << text;
  // The closing brace in the pattern ties this key to the end of the object.
  EXPECT_NE(text.find(R"("reverses_transaction_id":null})"), std::string::npos) << text;
  // Parsing keeps one entry per key, so this counts 35 different names and not just 35 pairs.
  EXPECT_EQ(jc::Json::parse(text).size(), 35u);
  auto const back = g::transaction_from_json_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t);

  // JSON has no NaN, so it is written as null. This copy is not read back and compared, as NaN is
  // not equal even to itself.
  auto nan = t;
  nan.vat_rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(g::transaction_to_json_text(nan).find(R"("vat_rate":null)"), std::string::npos);
}

TEST(TransactionRecord, ReadingRules) {
  struct Case {
    std::string text;
    char const* error;  // nullptr: reads
  };
  auto const full = g::transaction_to_json_text(sale());
  // Changes the first match only. `from` must occur in the text: otherwise find gives npos and
  // std::string::replace throws out_of_range, which catches a pattern that no longer fits the
  // written form.
  auto replace = [&](std::string const& from, std::string const& to) {
    auto s = full;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A missing `settlement_state` falls back to a default, yet an explicit null is refused. A whole
  // number is accepted for a rate, but 100.0 is refused for an amount. 2147483648 is one more than
  // a 32-bit integer can hold. Unknown keys are skipped together with their nested values, while a
  // known key given twice is an error.
  Case const cases[] = {
      {object_text_without("settlement_state"), nullptr},
      {replace(R"("settlement_state":"confirmed")", R"("settlement_state":null)"), "invalid type: null, expected a string"},
      {object_text_without("deleted"), "missing field `deleted`"},
      {replace(R"("base_amount":1000)", R"("base_amount":100.0)"), "invalid type: floating point `100.0`, expected i64"},
      {replace(R"("installment_count":-7)", R"("installment_count":2147483648)"),
       "invalid value: integer `2147483648`, expected i32"},
      {replace(R"("discount_rate":0.0)", R"("discount_rate":20)"), nullptr},
      {replace(R"("id":null)", R"("id":null,"amount":5,"legacy_id":[1,{}])"), nullptr},
      {replace(R"("id":null)", R"("net_amount":3,"id":null)"), "duplicate field `net_amount`"},
      {full + " \t\n", nullptr},
      {"\"x\"", "invalid type: string \"x\", expected struct Transaction"},
  };
  for (auto const& c : cases) {
    auto const r = g::transaction_from_json_text(c.text);
    if (c.error == nullptr) {
      // The message, with its call to error(), is evaluated only when the expectation fails, so
      // error() is not called on a successful read.
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  EXPECT_FALSE(g::transaction_from_json_text(full + " x"));  // only white space may follow
  auto const twenty = g::transaction_from_json_text(replace(R"("discount_rate":0.0)", R"("discount_rate":20)"));
  EXPECT_EQ(twenty->discount_rate, 20.0);

  // Missing both transaction_type and is_refund names the earlier one.
  auto j = jc::to_json(sale());
  j.erase("transaction_type");
  j.erase("is_refund");
  EXPECT_EQ(g::transaction_from_json_text(j.dump()).error(), "missing field `transaction_type`");
}

// The array form lists the 35 values in key order. The last three may be left off, so 32 values
// are enough and 31 are not; 36 are too many.
TEST(TransactionRecord, PositionalForm) {
  // The ordered type is essential here, because the position of each value in the array is taken
  // from the order of the keys.
  auto const obj = jc::to_json<jc::OrderedJson>(sale());
  jc::Json arr = jc::Json::array();
  // Dumping and parsing each value turns it from the ordered JSON type into the plain one that the
  // array holds.
  for (auto const& [k, v] : obj.items()) arr.push_back(jc::Json::parse(v.dump()));
  ASSERT_EQ(arr.size(), 35u);
  auto first32 = arr;
  // Keeps places 0 to 31. The result can still equal sale() because the three dropped members have
  // their default values there.
  first32.erase(first32.begin() + 32, first32.end());
  auto const r = jc::from_json<g::Transaction>(first32);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, sale());
  auto first31 = arr;
  first31.erase(first31.begin() + 31, first31.end());
  auto const short_r = jc::from_json<g::Transaction>(first31);
  ASSERT_FALSE(short_r);
  EXPECT_NE(short_r.error().find("expected struct Transaction with 35 elements"), std::string::npos) << short_r.error();
  arr.push_back(nullptr);
  EXPECT_FALSE(jc::from_json<g::Transaction>(arr));
}

TEST(TransactionInputForms, DraftEditFilter) {
  struct Case {
    char const* text;
    char const* error;
  };
  // The second draft lacks both `payment_method` and `tip_amount`, and the earlier field is the
  // one reported. A draft array must have exactly 14 values: 13 and 15 are both refused, with
  // different messages.
  Case const drafts[] = {
      {R"({"transaction_type":"sessions","payment_method":"cash","charged_amount":1,"tip_amount":0,"discount_amount":0,"discount_rate":5,"adjustment_amount":0,"duration_minutes":0})",
       "missing field `currency`"},
      {R"({"transaction_type":"sessions","currency":"TRY","charged_amount":1,"discount_amount":0,"discount_rate":5,"adjustment_amount":0,"duration_minutes":0})",
       "missing field `payment_method`"},
      {R"({"transaction_type":"s","payment_method":"c","currency":null,"charged_amount":1,"tip_amount":0,"discount_amount":0,"discount_rate":5,"adjustment_amount":0,"duration_minutes":0})",
       "invalid type: null, expected a string"},
      {R"({"transaction_type":"s","payment_method":"c","currency":"T","charged_amount":12.5,"tip_amount":0,"discount_amount":0,"discount_rate":5,"adjustment_amount":0,"duration_minutes":0})",
       "invalid type: floating point `12.5`, expected i64"},
      {R"(["s",null,null,null,"c",null,"T",null,1,0,0,5,0])", "invalid length 13, expected struct TransactionDraft with 14 elements"},
      {R"(["s",null,null,null,"c",null,"T",null,1,0,0,5,0,0,9])", "invalid length 15, expected fewer elements in array"},
      {R"(7)", "invalid type: integer `7`, expected struct TransactionDraft"},
  };
  for (auto const& c : drafts) {
    auto const r = jc::from_json<g::TransactionDraft>(jc::Json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // "Currency" with a capital is an unknown key: it is ignored, neither filling `currency` nor
  // counting as its duplicate. The whole number 5 is accepted for the floating-point rate.
  auto const ok = jc::from_json<g::TransactionDraft>(jc::Json::parse(
      R"({"transaction_type":"s","payment_method":"c","Currency":"x","currency":"T","charged_amount":1,"tip_amount":0,"discount_amount":0,"discount_rate":5,"adjustment_amount":0,"duration_minutes":0})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->discount_rate, 5.0);
  EXPECT_FALSE(ok->mac || ok->session_id || ok->order_id || ok->member_id || ok->note);

  // By position, place 0 is the date key, place 2 `to`, and places 6 and 7 are `limit` and
  // `offset`.
  auto const filter = jc::from_json<g::TransactionFilter>(jc::Json::parse(R"(["custom",0,99,null,null,null,10,0])"));
  ASSERT_TRUE(filter) << filter.error();
  EXPECT_EQ(filter->date_key, "custom");
  EXPECT_EQ(filter->to, 99);
  EXPECT_EQ(filter->limit, 10u);
  EXPECT_EQ(filter->offset, 0u);
  // An edit needs its five places even though the fourth value here is null: a place may hold null
  // but may not be left off.
  EXPECT_EQ(jc::from_json<g::TransactionEdit>(jc::Json::parse(R"(["a","b",1,null])")).error(),
            "invalid length 4, expected struct TransactionEdit with 5 elements");
}
