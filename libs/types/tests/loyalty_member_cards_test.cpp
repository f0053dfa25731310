// Loyalty settings and the top-up bonus; member cards and their identifiers.
#include <gtest/gtest.h>

#include "commerce_test_support.hpp"
#include "veradazud_types/types/loyalty.hpp"
#include "veradazud_types/types/member_cards.hpp"

namespace lo = veradazud_types::types::loyalty;
namespace mc = veradazud_types::types::member_cards;
using commerce_test::read;
using commerce_test::read_error;
using commerce_test::written;

namespace {

TEST(Loyalty, BonusForFollowsTheRateMinimumAndMethodList) {
  lo::TopUpBonusConfig open;  // 1000 bps, minimum 0, every method
  open.enabled = true;
  lo::TopUpBonusConfig listed = open;
  listed.payment_methods = {"Cash", " card"};
  lo::TopUpBonusConfig prefix = open;
  prefix.payment_methods = {"cash-drawer"};
  lo::TopUpBonusConfig accented = open;
  accented.payment_methods = {"\xC3\xA9tal"};  // é
  lo::TopUpBonusConfig floor = open;
  floor.min_amount_minor = 500;
  lo::TopUpBonusConfig capped = open;
  capped.percent_bps = 25000;
  lo::TopUpBonusConfig negative = open;
  negative.percent_bps = -5;
  lo::TopUpBonusConfig full = open;
  full.percent_bps = 10000;
  lo::TopUpBonusConfig off = open;
  off.enabled = false;

  struct Case {
    char const* name;
    lo::TopUpBonusConfig const& cfg;
    std::int64_t base;
    std::int64_t paid;
    std::optional<std::string_view> method;
    std::int64_t expected;
  };
  std::vector<Case> const cases{
      {"10 % of 12345", open, 12345, 12345, "card", 1234},
      {"10 % of 999 rounds down", open, 999, 999, "card", 99},
      {"10 % of 9 is nothing", open, 9, 9, "card", 0},
      {"listed with capital, method in capitals and blanks", listed, 1000, 1000, "  CASH\t", 100},
      {"listed with a leading blank", listed, 1000, 1000, "card", 100},
      {"a method the list does not hold", listed, 1000, 1000, "wallet", 0},
      {"no prefix matching", prefix, 1000, 1000, "cash", 0},
      {"non-ASCII letters are not folded", accented, 1000, 1000, "\xC3\x89tal", 0},
      {"paid exactly the minimum", floor, 1000, 500, "cash", 100},
      {"one below the minimum", floor, 1000, 499, "cash", 0},
      {"25000 bps is the whole base", capped, 777, 777, "cash", 777},
      {"-5 bps is nothing", negative, 777, 777, "cash", 0},
      {"the product overflows", full, 1000000000000000000, 1, "cash", 922337203685477},
      {"no method", open, 1000, 1000, std::nullopt, 0},
      {"a blank method", open, 1000, 1000, " \t ", 0},
      {"an empty method", open, 1000, 1000, "", 0},
      {"disabled", off, 1000, 1000, "cash", 0},
      {"nothing paid", open, 1000, 0, "cash", 0},
      {"no base", open, 0, 1000, "cash", 0},
  };
  for (auto const& c : cases) EXPECT_EQ(c.cfg.bonus_for(c.base, c.paid, c.method), c.expected) << c.name;
}

TEST(Loyalty, StoredScopeReadsLenientlyButTheArgumentExactly) {
  EXPECT_EQ(lo::from_db("all"), lo::LoyaltyDiscountScope::All);
  EXPECT_EQ(lo::from_db("cafeteria"), lo::LoyaltyDiscountScope::Cafeteria);
  for (auto const* other : {"ALL", "cafeteria ", "", "session", "everything"})
    EXPECT_EQ(lo::from_db(other), lo::LoyaltyDiscountScope::Session) << other;
  EXPECT_EQ(read_error<lo::LoyaltyDiscountScope>(R"("ALL")"),
            "unknown variant `ALL`, expected one of `session`, `cafeteria`, `all`");
}

TEST(Loyalty, RecordsReadAndWriteEveryKey) {
  auto const cfg = read<lo::LoyaltyConfig>(
      R"({"minor_per_point":250,"earn_on_spend":true,"earn_on_topup":false,"earn_on_package":true})");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(written(*cfg),
            R"({"minor_per_point":250,"earn_on_spend":true,"earn_on_topup":false,"earn_on_package":true,"discount_scope":"session"})");
  auto const tier = read<lo::LoyaltyTier>(R"(["gold","Gold",5000,750,null,true])");
  ASSERT_TRUE(tier) << tier.error();
  EXPECT_EQ(written(*tier),
            R"({"code":"gold","name":"Gold","threshold_points":5000,"discount_bps":750,"color":null,"active":true})");
  EXPECT_EQ(written(lo::TopUpBonusConfig{}),
            R"({"enabled":false,"percent_bps":1000,"min_amount_minor":0,"payment_methods":[],"apply_wallet":true,"apply_time":true})");

  struct Bad {
    char const* json;
    std::string error;
  };
  for (auto const& c : std::vector<Bad>{
           {R"(["gold","Gold",5000,750,null])", "invalid length 5, expected struct LoyaltyTier with 6 elements"},
           {R"("gold")", "invalid type: string \"gold\", expected struct LoyaltyTier"},
           {R"({"code":"gold","name":"Gold","threshold_points":1,"discount_bps":1,"color":7,"active":true})",
            "invalid type: integer `7`, expected a string"}})
    EXPECT_EQ(read_error<lo::LoyaltyTier>(c.json), c.error) << c.json;
  for (auto const& c : std::vector<Bad>{
           {R"([100,true,true])", "invalid length 3, expected struct LoyaltyConfig with 5 elements"},
           {R"({"minor_per_point":1.5,"earn_on_spend":true,"earn_on_topup":true,"earn_on_package":true})",
            "invalid type: floating point `1.5`, expected i64"},
           {R"({"minor_per_point":9223372036854775808,"earn_on_spend":true,"earn_on_topup":true,"earn_on_package":true})",
            "invalid value: integer `9223372036854775808`, expected i64"},
           {R"({"minor_per_point":1,"earn_on_spend":1,"earn_on_topup":true,"earn_on_package":true})",
            "invalid type: integer `1`, expected a boolean"},
           {R"({"minor_per_point":1,"earn_on_spend":true,"earn_on_topup":true,"earn_on_package":true,"discount_scope":null})",
            "invalid type: null, expected string or map"}})
    EXPECT_EQ(read_error<lo::LoyaltyConfig>(c.json), c.error) << c.json;
  for (auto const& c : std::vector<Bad>{
           {R"({"enabled":true,"percent_bps":1,"min_amount_minor":0,"payment_methods":null,"apply_wallet":true,"apply_time":true})",
            "invalid type: null, expected a sequence"},
           {R"([true,1,0,[],true])", "invalid length 5, expected struct TopUpBonusConfig with 6 elements"}})
    EXPECT_EQ(read_error<lo::TopUpBonusConfig>(c.json), c.error) << c.json;
}

TEST(MemberCards, UidRules) {
  struct Norm {
    std::string in;
    std::string out;
  };
  for (auto const& c : std::vector<Norm>{{"04:a3:1B:ff:02:9c:80", "04A31BFF029C80"},
                                         {"04A31BFF\r\n", "04A31BFF"},
                                         {" -:;.,!? ", ""},
                                         {"04\xC3\xA9" "a3", "04A3"},  // é dropped
                                         {"zz-09", "ZZ09"}})
    EXPECT_EQ(mc::normalize_card_uid(c.in), c.out) << c.in;

  struct Plausible {
    std::string uid;
    bool ok;
  };
  for (auto const& c : std::vector<Plausible>{{std::string(7, 'A'), false},
                                              {std::string(8, 'A'), true},
                                              {std::string(32, 'A'), true},
                                              {std::string(33, 'A'), false},
                                              {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true}})
    EXPECT_EQ(mc::is_plausible_card_uid(c.uid), c.ok) << c.uid;

  struct Mask {
    std::string uid;
    std::string masked;
  };
  for (auto const& c : std::vector<Mask>{{"04A31BFF", "...1BFF"},
                                         {"1BFF", "..."},
                                         {"", "..."},
                                         {"01BFF", "...1BFF"},
                                         {"04A3\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "...\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}})
    EXPECT_EQ(mc::mask_card_uid_tail(c.uid), c.masked) << c.uid;

  EXPECT_EQ(mc::from_str_or_default("assigned"), mc::MemberCardStatus::Assigned);
  for (auto const* other : {"ASSIGNED", "lost ", ""})
    EXPECT_EQ(mc::from_str_or_default(other), mc::MemberCardStatus::InStock) << other;
}

TEST(MemberCards, WritersKeepEveryKey) {
  mc::MemberCard card;
  card.id = 3;
  card.uid = "04A31BFF";
  card.ever_staff = true;
  card.created_at = 1700000000;
  EXPECT_EQ(written(card),
            R"({"id":3,"uid":"04A31BFF","label":null,"status":"in_stock","member_id":null,"member_name":null,)"
            R"("member_username":null,"staff_id":null,"ever_staff":true,"staff_name":null,"staff_username":null,)"
            R"("created_at":1700000000,"assigned_at":null,"released_at":null,"last_used_at":null,"use_count":0})");
  EXPECT_EQ(written(mc::MemberCardStats{4, 1, 1, 1, 1}),
            R"({"total":4,"in_stock":1,"assigned":1,"lost":1,"disabled":1})");

  mc::CardHolderLookup cashier{mc::CardHolderLookup::CashierHolder{"c-1", "ana", std::nullopt}};
  EXPECT_EQ(written(cashier), R"({"kind":"cashier","id":"c-1","username":"ana","display_name":null})");
  veradazud_types::types::general::Member member;
  member.id = "m-9";
  mc::CardHolderLookup held{mc::CardHolderLookup::MemberHolder{member}};
  auto const text = written(held);
  EXPECT_EQ(text.rfind(R"({"kind":"member","member":{)", 0), 0u) << text;
  EXPECT_EQ(text, R"({"kind":"member","member":)" + written(member) + "}");
}

}  // namespace
