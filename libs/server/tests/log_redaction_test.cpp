/*
 * Pins down, as pairs of input and expected output, what sanitize_line hides in a log line and the
 * smaller set that mask_secrets hides.
 */
#include "veradazud_server/models/log_redaction.hpp"

#include <gtest/gtest.h>

namespace lr = veradazud_server::models::log_redaction;

TEST(LogRedaction, SanitizeLineTable) {
  struct Case {
    char const* in;
    char const* out;
  };
  // A MAC keeps its first two groups, and dashes become colons; an IPv4 address keeps its first
  // two numbers and its port. JSON keeps its shape, while a plain "key: value" comes out as
  // "key=***". A bearer value of six letters is masked but one of five is not, and tokens_used
  // survives although it begins with a secret word.
  Case const cases[] = {
      {"mac=AA-BB-CC-DD-EE-FF up", "mac=AA:BB:**:**:**:** up"},
      {"mac aa:bb:cc:dd:ee:ff", "mac aa:bb:**:**:**:**"},
      {R"({"password":"hunter2","name":"x"})", R"({"password":"***","name":"x"})"},
      {R"({"Token": "abc", "api-key":"k1"})", R"({"Token": "***", "api-key":"***"})"},
      {"Authorization: Bearer abcdefghijk", "Authorization=***"},
      {"token=abc", "token=***"},
      {"bearer abcdef", "bearer ***"},
      {"bearer abcde", "bearer abcde"},
      {"password_hash: \"0123456789abcdef0123\"", "password_hash=***"},
      {"qr_token=XYZ123 next", "qr_token=*** next"},
      {"mail john.doe@example.com now", "mail [email] now"},
      {"from 192.168.1.20:5001", "from 192.168.***.***:5001"},
      {"path /home/alice/docs/a.txt", "path /home/***/docs/a.txt"},
      {"path /Users/bob/x", "path /Users/***/x"},
      {R"(path C:\Users\carol\AppData)", R"(path C:\Users\***\AppData)"},
      // Compound secret names are masked as well.
      {R"({"protocol_password":"s3cret","connection_key":"ck"})", R"({"protocol_password":"***","connection_key":"***"})"},
      {"protocol_password=s3cret connection_key: abc", "protocol_password=*** connection_key=***"},
      {"held_back=3 tokens_used=5", "held_back=3 tokens_used=5"},
  };
  for (auto const& c : cases) EXPECT_EQ(lr::sanitize_line(c.in), c.out) << c.in;
}

TEST(LogRedaction, MaskSecretsKeepsAddresses) {
  // The MAC and IP address pass unchanged here, where sanitize_line would shorten both.
  EXPECT_EQ(lr::mask_secrets("pc aa:bb:cc:dd:ee:ff ip 10.0.0.5 password=x"), "pc aa:bb:cc:dd:ee:ff ip 10.0.0.5 password=***");
}
