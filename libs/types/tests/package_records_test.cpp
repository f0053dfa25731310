// Campaigns and packages as the window sends and receives them.

#include "veradazud_types/types/general/package.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"

namespace {

namespace jc = veradazud_types::json_codec;
namespace g = veradazud_types::types::general;
using Json = nlohmann::json;

Json minimal_package() {
  return Json{{"name", "Hour"},     {"description", ""}, {"base_type", "Minutes"}, {"bonus_type", "None"},
              {"base_qty", 60},     {"bonus_qty", 0},    {"pay_price", 500}};
}

TEST(PackageRecords, WritingGivesEveryKeyAbsentOnesAsNull) {
  auto const package = jc::to_json<jc::OrderedJson>(g::Package{});
  ASSERT_EQ(package.size(), 24u);
  int nulls = 0;
  for (auto const& [k, v] : package.items()) nulls += v.is_null() ? 1 : 0;
  EXPECT_EQ(nulls, 17);
  EXPECT_EQ(package.begin().key(), "id");
  EXPECT_EQ(package["base_type"], "Minutes");
  EXPECT_EQ(package["bonus_type"], "None");

  g::Campaign campaign;
  campaign.active = 1;
  auto const written = jc::to_json<jc::OrderedJson>(campaign);
  EXPECT_EQ(written.dump(),
            R"({"id":null,"created_at":null,"expires_at":null,"name":"","description":"","deleted":null,)"
            R"("active":1,"cashier_id":null})");
}

TEST(PackageRecords, Reading) {
  struct Case {
    char const* what;
    Json in;
    char const* error;  // nullptr: reads
  };
  auto with = [](char const* key, Json v) {
    auto j = minimal_package();
    j[key] = std::move(v);
    return j;
  };
  Json twenty_two = Json::array({nullptr, nullptr, nullptr, "n", "d", "1", "Money", "Minutes", 100, 10, 90, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr});
  Json twenty_one = twenty_two;
  twenty_one.erase(21);
  Case const cases[] = {
      {"the seven required keys", minimal_package(), nullptr},
      {"a flag as a number", with("active", 1), nullptr},
      {"a flag as a boolean", with("active", true), "invalid type: boolean `true`, expected u8"},
      {"a mask above a byte", with("valid_week_mask", 256), "invalid value: integer `256`, expected u8"},
      {"a lower-case kind", with("base_type", "money"),
       "unknown variant `money`, expected one of `Minutes`, `Money`, `None`"},
      {"a kind as a one-key map", with("bonus_type", Json{{"Money", nullptr}}), nullptr},
      {"22 elements", twenty_two, nullptr},
      {"21 elements", twenty_one, "invalid length 21, expected struct Package with 24 elements"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.what);
    auto const r = jc::from_json<g::Package>(k.in);
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), k.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  auto const array_form = jc::from_json<g::Package>(twenty_two);
  ASSERT_TRUE(array_form);
  EXPECT_EQ(array_form->base_type, g::PackageType::Money);
  EXPECT_EQ(array_form->valid_week_mask, std::uint8_t{0});
  EXPECT_EQ(array_form->new_member_only, std::nullopt);

  auto const short_campaign = jc::from_json<g::Campaign>(Json::array({nullptr, nullptr, nullptr, "n", "d", 0, 1}));
  ASSERT_FALSE(short_campaign);
  EXPECT_EQ(short_campaign.error(), "invalid length 7, expected struct Campaign with 8 elements");
}

}  // namespace
