#include <gtest/gtest.h>

#include "veradazud_remote/chat/rules.hpp"

using namespace veradazud_remote::chat;
using namespace std::chrono_literals;

namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace

TEST(ChatRules, BodyIsTrimmedAndCountedInCharacters) {
  struct Case {
    std::string in;
    std::optional<std::string> body;
    std::optional<ChatFailure> failure;
  };
  std::string const e_acute = "\xC3\xA9";
  Case const cases[] = {
      {"  hi  ", "hi", std::nullopt},
      {"\t line one\nline two \r\n", "line one\nline two", std::nullopt},
      {" \t\r\n \xE3\x80\x80", std::nullopt, ChatFailure{400, "communicationEmptyMessage"}},
      {"", std::nullopt, ChatFailure{400, "communicationEmptyMessage"}},
      {repeat("a", 1000), repeat("a", 1000), std::nullopt},
      {repeat("a", 1001), std::nullopt, ChatFailure{413, "communicationMessageTooLong"}},
      {repeat(e_acute, 1000), repeat(e_acute, 1000), std::nullopt},
      {repeat("\xE2\x82\xAC", 1000), repeat("\xE2\x82\xAC", 1000), std::nullopt},
      {repeat(e_acute, 1001), std::nullopt, ChatFailure{413, "communicationMessageTooLong"}},
      {"  " + repeat("a", 1000) + "  ", repeat("a", 1000), std::nullopt},
  };
  for (auto const& c : cases) {
    auto const r = validate_body(c.in);
    EXPECT_EQ(r.body, c.body) << c.in.size();
    EXPECT_EQ(r.failure, c.failure) << c.in.size();
  }
}

TEST(ChatRules, MessageIdsInTheStandardFormsOnly) {
  struct Case {
    std::string id;
    bool valid;
  };
  Case const cases[] = {
      {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", true},
      {"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B", true},
      {"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}", true},
      {"6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", true},
      {"urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4g", false},
      {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b ", false},
      {" 6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", false},
      {"6f1c2a3b-4d5e-4f60-8a7b9c0d1e2f3a4b-", false},
      {"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b)", false},
      {"urn:uuix:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", false},
      {"", false},
      {"hello", false},
  };
  for (auto const& c : cases) EXPECT_EQ(valid_message_id(c.id), c.valid) << '"' << c.id << '"';
}

TEST(ChatRules, PeerKeysAndNames) {
  EXPECT_EQ(peer_key(" AA:bb:CC ", " s1 "), (PeerKey{"aa:bb:cc", "s1"}));
  std::map<PeerKey, std::string> names{{peer_key("aa:bb", "s1"), "Front desk"}, {PeerKey{"", ""}, "nobody"}};
  EXPECT_EQ(peer_display_name(std::nullopt, "", names), "Server");
  EXPECT_EQ(peer_display_name(std::string_view("AA:BB"), "s1", names), "Front desk");
  EXPECT_EQ(peer_display_name(std::string_view("AA:BB"), "s2", names), "AA:BB");
}

TEST(ChatRules, EightSendsInTenSecondsPerStation) {
  RateLimiter r;
  auto const t0 = RateLimiter::Clock::time_point{} + 1000s;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(r.admit("AA:01", t0 + std::chrono::milliseconds(i))) << i;
  EXPECT_FALSE(r.admit("aa:01", t0 + 9s)) << "the key ignores letter case";
  EXPECT_TRUE(r.admit("aa:02", t0 + 9s)) << "another station has its own window";
  EXPECT_TRUE(r.admit("AA:01", t0 + 10s)) << "the oldest send has aged out";
  EXPECT_FALSE(r.admit("AA:01", t0 + 10s));
}
