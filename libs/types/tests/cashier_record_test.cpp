#include "veradazud_types/types/general/cashier.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/general/cash_register.hpp"
#include "veradazud_types/types/general/mask_string.hpp"

namespace jc = veradazud_types::json_codec;
namespace g = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

TEST(CashierRecord, JsonFormAndRoleTypes) {
  g::Cashier c;
  c.id = "id1";
  c.username = "ana";
  c.role = rt::Role{3};
  EXPECT_EQ(g::cashier_to_json_text(c),
            R"({"id":"id1","created_at":null,"updated_at":null,"username":"ana","password":null,"active":true,)"
            R"("role":{"Role":3},"email":null,"mobile":null,"fullname":null})");
  EXPECT_EQ(g::debug_text(c.role), "Role(3)");
  EXPECT_EQ(g::debug_text(g::CashierRoleType{rt::Admin{}}), "Admin");

  struct Case {
    char const* json;
    std::optional<g::CashierRoleType> role;  // nullopt: refused
    char const* error;
  };
  Case const cases[] = {
      {R"("Default")", rt::Default{}, nullptr},
      {R"({"Default":null})", rt::Default{}, nullptr},
      {R"("Admin")", rt::Admin{}, nullptr},
      {R"({"Role":4294967295})", rt::Role{4294967295u}, nullptr},
      {R"({"Role":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {R"({"Role":"3"})", std::nullopt, "invalid type: string \"3\", expected u32"},
      {R"("Role")", std::nullopt, "invalid type: unit variant, expected newtype variant"},
      {R"("Boss")", std::nullopt, "unknown variant `Boss`, expected one of `Default`, `Admin`, `Role`"},
      {R"({"Role":1,"Admin":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {R"(1)", std::nullopt, "invalid type: integer `1`, expected string or map"},
  };
  for (auto const& cs : cases) {
    auto const r = jc::from_json<g::CashierRoleType>(jc::Json::parse(cs.json));
    if (cs.role) {
      ASSERT_TRUE(r) << cs.json << ": " << r.error();
      EXPECT_EQ(*r, *cs.role) << cs.json;
    } else {
      ASSERT_FALSE(r) << cs.json;
      EXPECT_EQ(r.error(), cs.error) << cs.json;
    }
  }
  // An unknown extra key is skipped; a short array is refused.
  auto const read = jc::from_json<g::Cashier>(jc::Json::parse(R"({"id":"x","username":"u","active":false,"role":"Admin","extra":1})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->active);
  EXPECT_EQ(jc::from_json<g::Cashier>(jc::Json::parse(R"(["x",null,null,"u",null,true,"Admin",null,null])")).error(),
            "invalid length 9, expected struct Cashier with 10 elements");
  EXPECT_EQ(jc::from_json<g::Cashier>(jc::Json::parse(R"({"id":"x","username":"u","role":"Admin"})")).error(),
            "missing field `active`");
}

TEST(CashierRecord, RoleMasksTravelAsDecimalText) {
  g::CashierRole r;
  r.id = 7;
  r.name = "Night";
  r.level = 2;
  r.auth_mask = g::ALL_PERMISSION_BITS;
  r.member_mask = 4097;
  EXPECT_EQ(g::cashier_role_to_json_text(r),
            R"({"id":7,"name":"Night","level":2,"auth_mask":"18446744073709551615","member_mask":"4097",)"
            R"("console_mask":"0","log_mask":"0","report_mask":"0","payment_mask":"0","bill_mask":"0","page_mask":"0",)"
            R"("order_mask":"0","stock_mask":"0","is_system":false})");
  auto const back = jc::from_json<g::CashierRole>(jc::Json::parse(g::cashier_role_to_json_text(r)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);

  auto const nine = jc::from_json<g::CashierRole>(jc::Json::parse(R"([1,"n",0,"1"," 2 ","+3",4,5,6])"));
  ASSERT_TRUE(nine) << nine.error();
  EXPECT_EQ(nine->member_mask, 2u);
  EXPECT_EQ(nine->console_mask, 3u);
  EXPECT_EQ(nine->stock_mask, 0u);
  EXPECT_FALSE(nine->is_system);
  EXPECT_EQ(jc::from_json<g::CashierRole>(jc::Json::parse(R"([1,"n",0,1,2,3,4,5])")).error(),
            "invalid length 8, expected struct CashierRole with 14 elements");
  EXPECT_FALSE(jc::from_json<g::CashierRole>(jc::Json::parse(R"([1,"n",0,1,2,3,4,5,6,7,8,9,10,false,1])")));

  struct Case {
    char const* json;
    std::optional<std::uint64_t> mask;
    char const* error;
  };
  Case const masks[] = {
      {R"("42")", 42, nullptr},
      {R"(" 42 ")", 42, nullptr},
      {R"("+42")", 42, nullptr},
      {R"(42)", 42, nullptr},
      {R"("18446744073709551615")", g::ALL_PERMISSION_BITS, nullptr},
      {R"("18446744073709551616")", std::nullopt, "number too large to fit in target type"},
      {R"("-0")", std::nullopt, "invalid digit found in string"},
      {R"("4 2")", std::nullopt, "invalid digit found in string"},
      {R"("  ")", std::nullopt, "cannot parse integer from empty string"},
      {R"(-1)", std::nullopt, "negative permission mask"},
      {R"(42.0)", std::nullopt,
       "invalid type: floating point `42.0`, expected a u64 permission mask as a decimal string or an integer"},
      {R"(null)", std::nullopt, "invalid type: null, expected a u64 permission mask as a decimal string or an integer"},
  };
  for (auto const& m : masks) {
    auto const v = g::mask_string::read(jc::Json::parse(m.json));
    if (m.mask) {
      ASSERT_TRUE(v) << m.json << ": " << v.error();
      EXPECT_EQ(*v, *m.mask);
    } else {
      ASSERT_FALSE(v) << m.json;
      EXPECT_EQ(v.error(), m.error) << m.json;
    }
  }
}

TEST(CashRegisterRecords, OpenShiftAndZReportForms) {
  g::CashRegisterSession s;
  s.id = 3;
  s.opened_at = 100;
  s.cashier_id = "c";
  s.opening_balance = 500;
  s.status = "open";
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(s).dump(),
            R"({"id":3,"opened_at":100,"closed_at":null,"cashier_id":"c","opening_balance":500,"closing_balance":null,)"
            R"("expected_balance":null,"difference":null,"note":null,"status":"open","checkbox_z_report":null})");
  s.checkbox_z_report = veradazud_types::types::integrations::CheckboxZReport::held_by_open_tills({"ana", "bob"});
  EXPECT_NE(jc::to_json<jc::OrderedJson>(s).dump().find(R"("checkbox_z_report":{"status":"held_by_open_tills","error":"ana\nbob"})"),
            std::string::npos);
}
