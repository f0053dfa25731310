#include "veradazud_types/types/general/member.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"

namespace jc = veradazud_types::json_codec;
namespace g = veradazud_types::types::general;

namespace {

constexpr char REQUIRED_ONLY[] =
    R"({"username":"ana","plain_password":"","display_name":"Ana","email":"","mobile":"","active":true,)"
    R"("tier":"","memo":"","can_login":true,"max_connection":1})";

g::Member full_member() {
  g::Member m;
  m.id = "0b0c4a5e-2f1d-4c8e-9a7b-3d2e1f0a9b8c";
  m.username = "ana";
  m.display_name = "Ana \"Çelik\"\\\n";
  m.email = "ana@example.org";
  m.avatar_url = "a.png";
  m.mobile = "555";
  m.tier = "gold";
  m.memo = "note";
  m.created_at = 1700000000;
  m.updated_at = -5;
  m.max_connection = 4294967295u;
  m.cashier_id = "c1";
  m.last_seen = 0;
  m.gender = "female";
  m.member_discount_bps = -3;
  m.manual_tier_code = "vip";
  return m;
}

}  // namespace

TEST(MemberRecord, WritesNineteenKeysInOrderAndReadsBack) {
  g::Member m;
  m.username = "bob";
  auto const text = g::member_to_json_text(m);
  EXPECT_EQ(text,
            R"({"id":null,"username":"bob","plain_password":"","display_name":"","email":"","avatar_url":null,)"
            R"("mobile":"","active":true,"tier":"","memo":"","created_at":null,"updated_at":null,"can_login":true,)"
            R"("max_connection":1,"cashier_id":null,"last_seen":null,"gender":"unknown","member_discount_bps":0,)"
            R"("manual_tier_code":null})");

  auto const full = full_member();
  auto const full_text = g::member_to_json_text(full);
  EXPECT_NE(full_text.find("\\\"\xC3\x87" "elik\\\"\\\\\\n"), std::string::npos) << full_text;  // UTF-8 unescaped
  auto const back = g::member_from_json_text(full_text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
  auto const from_value = jc::from_json<g::Member>(jc::Json::parse(full_text));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, full);
}

TEST(MemberRecord, ObjectFormDefaultsAndErrors) {
  auto const minimal = g::member_from_json_text(REQUIRED_ONLY);
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->gender, "unknown");
  EXPECT_EQ(minimal->member_discount_bps, 0);
  EXPECT_FALSE(minimal->id || minimal->avatar_url || minimal->created_at || minimal->manual_tier_code);

  struct Case {
    std::string text;
    char const* error;  // nullptr: reads
  };
  std::string const base = REQUIRED_ONLY;
  auto with = [&](std::string const& extra) { return base.substr(0, base.size() - 1) + "," + extra + "}"; };
  Case const cases[] = {
      {with(R"("gender":null)"), "invalid type: null, expected a string"},
      {with(R"("id":null)"), nullptr},
      {with(R"("nationalId":"x","Username":"y","role":{"a":[1]})"), nullptr},
      {R"({"Username":"ana","plain_password":"","display_name":"Ana","email":"","mobile":"","active":true,"tier":"","memo":"","can_login":true,"max_connection":1})",
       "missing field `username`"},
      {R"({"mobile":"","plain_password":"","display_name":"A","active":true,"tier":"","memo":"","can_login":true,"max_connection":1})",
       "missing field `username`"},
      {R"({"username":"a","display_name":"A","email":"","mobile":"","active":true,"tier":"","memo":"","can_login":true,"max_connection":1})",
       "missing field `plain_password`"},
      {with(R"("username":"ana")"), "duplicate field `username`"},
      {with(R"("max_connection":4294967295)"), "duplicate field `max_connection`"},
      {base.substr(0, base.size() - 2) + "4294967296}", "invalid value: integer `4294967296`, expected u32"},
      {base.substr(0, base.size() - 2) + "-1}", "invalid value: integer `-1`, expected u32"},
      {base.substr(0, base.size() - 2) + "1.0}", "invalid type: floating point `1.0`, expected u32"},
      {"\"ana\"", "invalid type: string \"ana\", expected struct Member"},
      {"5", "invalid type: integer `5`, expected struct Member"},
  };
  for (auto const& c : cases) {
    auto const r = g::member_from_json_text(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // "active" given as 1 is no boolean.
  auto bad_active = base;
  bad_active.replace(bad_active.find("\"active\":true"), 13, "\"active\":1");
  ASSERT_FALSE(g::member_from_json_text(bad_active));
}

TEST(MemberRecord, PositionalForm) {
  auto const full = full_member();
  auto arr = jc::to_json(full);
  jc::Json positional = jc::Json::array();
  for (auto const* key : {"id", "username", "plain_password", "display_name", "email", "avatar_url", "mobile", "active",
                          "tier", "memo", "created_at", "updated_at", "can_login", "max_connection", "cashier_id",
                          "last_seen", "gender", "member_discount_bps", "manual_tier_code"}) {
    positional.push_back(arr[key]);
  }
  auto const all = jc::from_json<g::Member>(positional);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, full);

  auto sixteen = positional;
  sixteen.erase(sixteen.begin() + 16, sixteen.end());
  auto const short_form = jc::from_json<g::Member>(sixteen);
  ASSERT_TRUE(short_form) << short_form.error();
  EXPECT_EQ(short_form->gender, "unknown");
  EXPECT_EQ(short_form->member_discount_bps, 0);
  EXPECT_FALSE(short_form->manual_tier_code);

  auto fifteen = positional;
  fifteen.erase(fifteen.begin() + 15, fifteen.end());
  auto const too_short = jc::from_json<g::Member>(fifteen);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), "invalid length 15, expected struct Member with 19 elements");

  auto twenty = positional;
  twenty.push_back(1);
  EXPECT_FALSE(jc::from_json<g::Member>(twenty));
}

TEST(MemberRecord, PricingModeFromStored) {
  using M = g::MemberPricingMode;
  struct Case {
    std::optional<std::string_view> stored;
    M mode;
  };
  Case const cases[] = {{" \tfree\xE2\x80\x83", M::Free}, {"Free", M::Member}, {std::nullopt, M::Member},
                        {"", M::Member},                   {"member", M::Member}, {"custom", M::Custom},
                        {"standard", M::Standard}};
  for (auto const& c : cases) EXPECT_EQ(g::member_pricing_mode_from_stored(c.stored), c.mode) << c.stored.value_or("NULL");
  EXPECT_EQ(g::default_member_gender(), "unknown");
}

TEST(MemberRecord, ListPageKeepsTotalPastTheEnd) {
  g::MemberListResponse page;
  page.total = 42;
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(page).dump(), R"({"items":[],"total":42})");
}
