// The sealed credentials keep exactly the bytes and hints they were given,
// one row per service, and never write them to a log.

#include "veradazud_db/integrations/credentials.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::integrations::queries;
using q::Bytes;

Bytes bytes(std::initializer_list<int> v) {
  Bytes out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

q::StoredOdealCredentials odeal(std::string env, std::string hint) {
  return {bytes({1, 2, 3}), Bytes(12, 7), bytes({4, 5}), Bytes(12, 9), std::move(env), std::move(hint), "***cret"};
}

q::StoredCheckboxCredentials checkbox(bool uses_pin) {
  return {bytes({1}), Bytes(12, 1), bytes({2}), Bytes(12, 2), bytes({3}), Bytes(12, 3), bytes({4}), Bytes(12, 4),
          uses_pin,   "***ABCD",    "cashier1"};
}

TEST(IntegrationCredentials, EmptyTablesReadAsAbsent) {
  money_test::TempDb t;
  auto c = t.conn();
  EXPECT_EQ(*q::get_odeal_credentials(*c), std::nullopt);
  EXPECT_EQ(*q::get_checkbox_credentials(*c), std::nullopt);
  EXPECT_EQ(*q::get_facturapi_credentials(*c), std::nullopt);
  EXPECT_EQ(*q::get_checkbox_terminal(*c), std::nullopt);
}

TEST(IntegrationCredentials, ASecondSaveReplacesTheRowAndStampsIt) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::save_odeal_credentials(*c, odeal("stage", "***1111")));
  ASSERT_TRUE(c->execute("UPDATE odeal_credentials SET updated_at = 1000"));
  auto second = odeal("prod", "***2222");
  ASSERT_TRUE(q::save_odeal_credentials(*c, second));
  EXPECT_EQ(*q::get_odeal_credentials(*c), second);
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM odeal_credentials"), 1);
  EXPECT_GT(**c->query_int64("SELECT updated_at FROM odeal_credentials"), 1000);

  q::StoredFacturapiCredentials f{bytes({9}), Bytes(12, 5), "live", "***wxyz"};
  ASSERT_TRUE(q::save_facturapi_credentials(*c, f));
  EXPECT_EQ(*q::get_facturapi_credentials(*c), f);
}

TEST(IntegrationCredentials, UsesPinIsStoredAsOneOrZero) {
  for (bool pin : {true, false}) {
    money_test::TempDb t;
    auto c = t.conn();
    ASSERT_TRUE(q::save_checkbox_credentials(*c, checkbox(pin)));
    EXPECT_EQ(**c->query_int64("SELECT uses_pin FROM checkbox_credentials"), pin ? 1 : 0);
    EXPECT_EQ(*q::get_checkbox_credentials(*c), checkbox(pin));
  }
}

TEST(IntegrationCredentials, ClearingTwiceSucceedsBothTimes) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::save_checkbox_credentials(*c, checkbox(false)));
  ASSERT_TRUE(q::save_facturapi_credentials(*c, {bytes({9}), Bytes(12, 5), "test", "****"}));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(q::clear_checkbox_credentials(*c));
    EXPECT_TRUE(q::clear_facturapi_credentials(*c));
  }
  EXPECT_EQ(*q::get_checkbox_credentials(*c), std::nullopt);
  EXPECT_EQ(*q::get_facturapi_credentials(*c), std::nullopt);
}

TEST(IntegrationCredentials, RefusedEnvironmentKeepsTheOldRow) {
  money_test::TempDb t;
  auto c = t.conn();
  auto good = odeal("stage", "***1111");
  ASSERT_TRUE(q::save_odeal_credentials(*c, good));
  auto r = q::save_odeal_credentials(*c, odeal("production", "***2222"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("CHECK constraint failed"), std::string::npos) << r.error();
  EXPECT_EQ(*q::get_odeal_credentials(*c), good);

  auto f = q::save_facturapi_credentials(*c, {bytes({9}), Bytes(12, 5), "prod", "****"});
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().find("CHECK constraint failed"), std::string::npos) << f.error();
  EXPECT_EQ(*q::get_facturapi_credentials(*c), std::nullopt);
}

TEST(IntegrationCredentials, TextWhereSealedBytesBelongFailsTheRead) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::save_odeal_credentials(*c, odeal("stage", "***1111")));
  ASSERT_TRUE(c->execute("UPDATE odeal_credentials SET secret_key_nonce = 'not bytes'"));
  auto r = q::get_odeal_credentials(*c);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("secret_key_nonce"), std::string::npos) << r.error();
}

TEST(IntegrationCredentials, NoSecretNonceOrHintReachesTheOutput) {
  money_test::TempDb t;
  auto c = t.conn();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  q::StoredOdealCredentials v{bytes({'C', 'I', 'P', 'H'}), bytes({'N', 'O', 'N', 'C'}), bytes({'S'}), bytes({'T'}),
                              "stage", "HINT-merchant", "HINT-secret"};
  (void)q::save_odeal_credentials(*c, v);
  (void)q::save_odeal_credentials(*c, odeal("production", "HINT-refused"));
  (void)q::get_odeal_credentials(*c);
  auto const out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  for (char const* secret : {"CIPH", "NONC", "HINT-"}) EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST(IntegrationCredentials, TerminalSelectionIsSetChangedAndRemoved) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::set_checkbox_terminal(*c, q::CheckboxTerminalSelection{"T-1", "Front"}));
  ASSERT_TRUE(q::set_checkbox_terminal(*c, q::CheckboxTerminalSelection{"T-1", "Bar"}));
  EXPECT_EQ(*q::get_checkbox_terminal(*c), (q::CheckboxTerminalSelection{"T-1", "Bar"}));
  ASSERT_TRUE(q::set_checkbox_terminal(*c, std::nullopt));
  EXPECT_EQ(*q::get_checkbox_terminal(*c), std::nullopt);
  ASSERT_TRUE(q::set_checkbox_terminal(*c, q::CheckboxTerminalSelection{"T-2", ""}));
  EXPECT_EQ(*q::get_checkbox_terminal(*c), (q::CheckboxTerminalSelection{"T-2", ""}));
}

}  // namespace
