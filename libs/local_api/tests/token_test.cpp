/*
 * Checks that fresh tokens have the accepted form, do not repeat and use the whole alphabet, and
 * that the form check rejects a wrong length or character. The last test covers the link between
 * an ApiHandle and the ShutdownSignal it is given.
 */
#include "veradazud_local_api/api_handle.hpp"
#include "veradazud_local_api/token.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string_view>

using namespace veradazud_local_api;

TEST(LocalApiToken, FortyLettersAndDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto const t = generate_token();
    EXPECT_TRUE(is_token_form(t)) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LocalApiToken, EveryCharacterOccurs) {
  // 250 tokens are 10,000 draws; each of the 62 characters is expected about
  // 161 times, so missing one would mean a broken mapping.
  std::array<int, 128> counts{};
  for (int i = 0; i < 250; ++i)
    for (char c : generate_token()) ++counts[static_cast<unsigned char>(c)];
  std::string_view const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (char c : alphabet) EXPECT_GT(counts[static_cast<unsigned char>(c)], 60) << c;
}

TEST(LocalApiToken, FormCheck) {
  EXPECT_FALSE(is_token_form(""));
  EXPECT_FALSE(is_token_form(std::string(39, 'a')));
  // Forty characters long, so the hyphen alone makes it fail.
  EXPECT_FALSE(is_token_form(std::string(39, 'a') + "-"));
  EXPECT_TRUE(is_token_form(std::string(40, 'Z')));
}

TEST(ApiHandle, DestroyingTheHandleSignalsShutdown) {
  auto sig = std::make_shared<ShutdownSignal>();
  {
    // The test keeps its own shared pointer, so the signal can still be read after the handle is
    // gone.
    ApiHandle h(sig);
    EXPECT_FALSE(sig->is_set());
  }
  EXPECT_TRUE(sig->is_set());
  sig->wait();  // returns at once
}
