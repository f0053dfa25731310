// The pricing plan record as the window sends it and as it is written back.

#include "veradazud_types/types/general/pricing_plan.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"

namespace {

namespace jc = veradazud_types::json_codec;
namespace g = veradazud_types::types::general;
using Json = nlohmann::json;

TEST(PricingPlanRecord, ReadingTakesDefaultsAndRefusesWhatIsMissingOrMistyped) {
  auto const minimal = jc::from_json<g::PricingPlan>(Json{{"name", "Hour"}, {"duration_minutes", 60},
                                                          {"price_minor", 500}});
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->sort_order, 0);
  EXPECT_TRUE(minimal->active);
  EXPECT_FALSE(minimal->deleted);
  EXPECT_FALSE(minimal->id || minimal->created_at || minimal->updated_at || minimal->cashier_id);
  auto const from_array = jc::from_json<g::PricingPlan>(Json::array({nullptr, "Hour", 60, 500}));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *minimal);

  struct Case {
    Json in;
    char const* error;
  };
  for (auto const& k : std::vector<Case>{
           {Json{{"name", "Hour"}, {"price_minor", 500}}, "missing field `duration_minutes`"},
           {Json{{"duration_minutes", 60}}, "missing field `name`"},
           {Json::array({nullptr, "Hour", 60}), "invalid length 3, expected struct PricingPlan with 10 elements"},
           {Json{{"name", "Hour"}, {"duration_minutes", 60}, {"price_minor", 500}, {"active", 1}},
            "invalid type: integer `1`, expected a boolean"},
           {Json{{"name", "Hour"}, {"duration_minutes", 60}, {"price_minor", 500}, {"sort_order", nullptr}},
            "invalid type: null"},
           {Json("plan"), "struct PricingPlan"},
       }) {
    auto r = jc::from_json<g::PricingPlan>(k.in);
    ASSERT_FALSE(r) << k.in;
    EXPECT_NE(r.error().find(k.error), std::string::npos) << k.in << " -> " << r.error();
  }
}

TEST(PricingPlanRecord, WritingGivesEveryKeyInOrder) {
  g::PricingPlan p;
  p.id = "p-1";
  p.name = "Hour";
  p.duration_minutes = 60;
  p.price_minor = 500;
  p.created_at = 10;
  p.updated_at = 11;
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(p).dump(),
            R"({"id":"p-1","name":"Hour","duration_minutes":60,"price_minor":500,"sort_order":0,"active":true,)"
            R"("deleted":false,"created_at":10,"updated_at":11,"cashier_id":null})");
}

}  // namespace
