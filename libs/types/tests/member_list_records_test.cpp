// The member list's filter and sort, the import rows and the import result
// as the window sends and receives them.

#include "veradazud_types/types/general/member_list.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"

namespace {

namespace jc = veradazud_types::json_codec;
namespace g = veradazud_types::types::general;
using Json = nlohmann::json;

template <class T>
std::string read(Json const& j, T& out) {
  auto r = jc::decode(j, out);
  return r ? std::string("ok") : r.error();
}

TEST(MemberListRecords, FilterReading) {
  struct Case {
    Json in;
    std::string outcome;
  };
  std::string const list =
      "one of `all`, `online`, `with_balance`, `zero_balance`, `with_debit`, `with_time`, `no_time`, `passive`, "
      "`login_disabled`, `never_seen`, `dormant`, `missing_email`, `missing_phone`";
  for (auto const& k : std::vector<Case>{{"all", "ok"},
                                         {{{"all", nullptr}}, "ok"},
                                         {"missing_phone", "ok"},
                                         {"ALL", "unknown variant `ALL`, expected " + list},
                                         {{{"all", 1}}, "invalid type: integer `1`, expected unit"},
                                         {Json::object(), "invalid value: map, expected map with a single key"},
                                         {{{"all", nullptr}, {"online", nullptr}},
                                          "invalid value: map, expected map with a single key"},
                                         {3, "invalid type: integer `3`, expected string or map"}}) {
    g::MemberListFilter f{};
    EXPECT_EQ(read(k.in, f), k.outcome) << k.in;
  }
  g::MemberListFilter f{};
  ASSERT_EQ(read(Json("with_debit"), f), "ok");
  EXPECT_EQ(f, g::MemberListFilter::WithDebit);
}

TEST(MemberListRecords, SortReading) {
  struct Case {
    Json in;
    std::string outcome;
  };
  for (auto const& k : std::vector<Case>{
           {{{"key", "balance"}, {"dir", "desc"}}, "ok"},
           {Json::array({"balance", "desc"}), "ok"},
           {{{"key", "balance"}, {"dir", "desc"}, {"extra", {1, 2}}}, "ok"},
           {{{"key", "balance"}}, "missing field `dir`"},
           {Json::object(), "missing field `key`"},
           {Json::array({"balance"}), "invalid length 1, expected struct MemberSort with 2 elements"},
           {Json::array({"balance", "desc", 1}), "invalid length 3, expected fewer elements in array"},
           {{{"key", "size"}, {"dir", "asc"}}, "unknown variant `size`, expected one of `name`, `last_seen`, `balance`"},
       }) {
    g::MemberSort s{};
    EXPECT_EQ(read(k.in, s), k.outcome) << k.in;
  }
  g::MemberSort s{};
  ASSERT_EQ(read(Json::array({"last_seen", "asc"}), s), "ok");
  EXPECT_EQ(s, (g::MemberSort{g::MemberSortKey::LastSeen, g::MemberSortDir::Asc}));
}

TEST(MemberListRecords, ImportRowsAndResult) {
  Json const member{{"username", "ana"}, {"plain_password", ""}, {"display_name", "Ana"}, {"email", ""},
                    {"mobile", ""},      {"active", true},       {"tier", ""},             {"memo", ""},
                    {"can_login", true}, {"max_connection", 1}};
  g::MemberImportRow r{};
  ASSERT_EQ(read(Json{{"member", member}, {"bonus_minutes", 15}, {"other", "x"}}, r), "ok");
  EXPECT_EQ(r.bonus_minutes, 15);
  EXPECT_EQ(r.wallet_amount_minor, 0);
  EXPECT_EQ(r.member.username, "ana");
  // The positional form with its trailing columns left off.
  ASSERT_EQ(read(Json::array({member, 500}), r), "ok");
  EXPECT_EQ(r.wallet_amount_minor, 500);
  EXPECT_EQ(r.remain_minutes, 0);
  struct Bad {
    Json in;
    std::string error;
  };
  for (auto const& k : std::vector<Bad>{
           {{{"wallet_minutes", 1}}, "missing field `member`"},
           {{{"member", member}, {"wallet_minutes", 1.5}}, "invalid type: floating point `1.5`, expected i32"},
           {{{"member", member}, {"wallet_minutes", 3000000000LL}},
            "invalid value: integer `3000000000`, expected i32"},
           {{{"member", 5}}, "invalid type: integer `5`, expected struct Member"},
       }) {
    g::MemberImportRow row{};
    auto const got = read(k.in, row);
    EXPECT_NE(got.find(k.error), std::string::npos) << got;
  }
  auto const result = jc::to_json(g::BulkImportResult{4, 1, {{2, "bad"}}});
  EXPECT_EQ(result, (Json{{"inserted", 4}, {"skipped", 1}, {"errors", Json::array({{{"row", 2}, {"reason", "bad"}}})}}));
}

}  // namespace
