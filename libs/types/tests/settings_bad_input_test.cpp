// Hostile input never crashes or hangs the readers: the strict reader fails
// with a clear error, the lenient one repairs what is JSON.
#include "veradazud_types/types/settings.hpp"

#include <gtest/gtest.h>

namespace vs = veradazud_types::types::settings;
namespace vr = veradazud_types::types::settings_repair;

TEST(SettingsBadInput, DeepNesting) {
  std::size_t const depth = 1'000'000;
  // Under an unrecognised key the strict reader skips any depth without recursion.
  std::string const skipped = "{\"zz\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(vs::decode_settings_text(skipped));
  // The lenient reader builds a value first and stops at its nesting limit.
  auto const lenient = vr::parse_settings_lenient(skipped);
  ASSERT_FALSE(lenient);
  EXPECT_EQ(lenient.error(), "recursion limit exceeded at line 1 column 133");

  std::string const unclosed = "{\"zz\":" + std::string(depth, '[');
  auto const strict = vs::decode_settings_text(unclosed);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error(), "EOF while parsing a value at line 1 column " + std::to_string(depth + 6));

  // Nested records of a known section: rejected at the first wrong kind.
  auto const nested = vs::decode_settings_text("{\"view\":" + std::string(depth, '['));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "invalid type: sequence, expected a boolean at line 1 column 9");
  auto const objects = vs::decode_settings_text(std::string(depth, '{'));
  ASSERT_FALSE(objects);
  EXPECT_EQ(objects.error(), "key must be a string at line 1 column 2");
}

TEST(SettingsBadInput, HugeNumbers) {
  struct Case {
    std::string text;
    std::string strict;
    std::string lenient;  // repaired path, or the reader's error
  };
  std::string const many_digits(100000, '9');
  Case const cases[] = {
      {R"({"communication":{"voice_max_seconds":1e400}})", "number out of range at line 1 column 43",
       "number out of range at line 1 column 43"},
      {R"({"communication":{"voice_max_seconds":99999999999999999999999}})",
       "invalid type: floating point `100000000000000000000000.0`, expected u16 at line 1 column 61",
       "communication.voice_max_seconds"},
      {R"({"communication":{"voice_max_seconds":-99999999999999999999}})",
       "invalid type: floating point `-100000000000000000000.0`, expected u16 at line 1 column 59",
       "communication.voice_max_seconds"},
      {R"({"communication":{"voice_max_seconds":18446744073709551616}})",
       "invalid type: floating point `18446744073709552000.0`, expected u16 at line 1 column 58",
       "communication.voice_max_seconds"},
      {R"({"communication":{"voice_max_seconds":)" + many_digits + "}}",
       "number out of range at line 1 column " + std::to_string(38 + many_digits.size()),
       "number out of range at line 1 column " + std::to_string(38 + many_digits.size())},
      // Out of range where it is only skipped: the strict reader passes over it,
      // the lenient one reads every value and fails.
      {R"({"zz":1e99999999999999999999,"communication":{}})", "", "number out of range at line 1 column 28"},
  };
  for (auto const& c : cases) {
    auto const strict = vs::decode_settings_text(c.text);
    EXPECT_EQ(strict ? std::string() : strict.error(), c.strict) << c.text.substr(0, 80);
    auto const lenient = vr::parse_settings_lenient(c.text);
    if (!lenient) {
      EXPECT_EQ(lenient.error(), c.lenient) << c.text.substr(0, 80);
    } else {
      EXPECT_EQ(lenient->repair.fields.empty() ? std::string() : lenient->repair.fields.front(), c.lenient);
      EXPECT_EQ(lenient->settings.communication.voice_max_seconds, 30);
    }
  }
}

TEST(SettingsBadInput, InvalidUtf8) {
  struct Case {
    std::string text;
    std::string error;
  };
  Case const cases[] = {
      {"{\"system\":{\"font\":\"\xff\"}}", "invalid unicode code point at line 1 column 20"},
      {"{\"zz\":\"ok \xC3\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"\xE2\x82\":1}", "invalid unicode code point at line 1 column 3"},
      {"{\xff:1}", "key must be a string at line 1 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is not JSON
      {std::string("{\"zz\":\"a\0b\"}", 12), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
  };
  for (auto const& c : cases) {
    auto const strict = vs::decode_settings_text(c.text);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), c.error);
    auto const lenient = vr::parse_settings_lenient(c.text);
    ASSERT_FALSE(lenient);
    EXPECT_EQ(lenient.error(), c.error);
  }
  // Escaped, a NUL is fine and survives the round trip.
  auto const ok = vs::decode_settings_text(R"({"zz":"\u0000","communication":{}})");
  EXPECT_TRUE(ok);
}

constexpr std::size_t HUNDRED_MB = 100u << 20;

TEST(SettingsBadInput, HundredMegabyteString) {
  std::size_t const size = HUNDRED_MB;
    // A huge value under an unrecognised key: skipped by the strict reader,
    // kept and passed over by the lenient one.
    std::string text = "{\"zz\":\"";
    text.append(size, 'a');
    text += "\",\"system\":null}";
    auto const strict = vs::decode_settings_text(text);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "invalid type: null, expected struct SystemSettings at line 1 column " +
                                  std::to_string(text.size() - 1));
    auto const lenient = vr::parse_settings_lenient(text);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->repair.fields, std::vector<std::string>{"system"});
    EXPECT_EQ(lenient->settings.system, vs::Settings{}.system);
}

TEST(SettingsBadInput, HundredMegabytesOfWhitespace) {
  std::size_t const size = HUNDRED_MB;
  {
    // 100 MB of whitespace and line breaks around a document.
    std::string text(size, '\n');
    text += "{\"communication\":{\"chat_enabled\":false}}";
    text.append(size / 2, ' ');
    auto const strict = vs::decode_settings_text(text);
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_FALSE(strict->communication.chat_enabled);
    auto const bad = vs::decode_settings_text(text + "x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "trailing characters at line " + std::to_string(size + 1) + " column " +
                               std::to_string(40 + size / 2 + 1));
  }
}

TEST(SettingsBadInput, HundredMegabyteLists) {
  std::size_t const size = HUNDRED_MB;
  {
    // A flat list of 50 million numbers under an unrecognised key, not closed.
    std::string text = "{\"zz\":[";
    text.reserve(text.size() + size);
    while (text.size() < size) text += "1,1,1,1,1,1,1,1,";
    auto const strict = vs::decode_settings_text(text);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "EOF while parsing a value at line 1 column " + std::to_string(text.size()));
  }
  {
    // 100 MB of opening brackets: skipped without recursion by the strict
    // reader; the lenient reader stops at its nesting limit.
    std::string const text = "{\"zz\":" + std::string(size, '[');
    auto const strict = vs::decode_settings_text(text);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "EOF while parsing a value at line 1 column " + std::to_string(text.size()));
    auto const lenient = vr::parse_settings_lenient(text);
    ASSERT_FALSE(lenient);
    EXPECT_EQ(lenient.error(), "recursion limit exceeded at line 1 column 133");
  }
}

TEST(SettingsBadInput, DamagedDocumentsNeverBreakTheReaders) {
  // Random damage to a full document: bytes replaced, inserted, removed, or
  // the text cut short. The strict reader gives a record or an error; the
  // lenient one an error or a record that, written again, reads back strictly
  // as the same record.
  vs::Settings changed;
  changed.system.font = "Fira \"Sans\"";
  changed.pricing.presets = {1.5f, 2.5f, 0.1f, 7.0f, 9.0f};
  changed.view.classic_layout = {{"pc-1", {1.5f, 2.0f}}};
  std::string const base = *vs::write_settings_text(changed);
  std::uint32_t state = 12345;
  auto const next = [&](std::uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % n;
  };
  char const alphabet[] = "{}[],:\"\\ 0123456789-.eE+truefalsnl\n\x01\xff\xc3";
  int repaired = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = base;
    for (std::uint32_t edits = 1 + next(4); edits > 0; --edits) {
      std::size_t const at = next(static_cast<std::uint32_t>(text.size() + 1));
      char const c = alphabet[next(sizeof alphabet - 1)];
      switch (next(4)) {
        case 0:
          if (at < text.size()) text[at] = c;
          break;
        case 1: text.insert(at, 1, c); break;
        case 2: text.erase(at, 1); break;
        default: text.resize(at); break;
      }
    }
    auto const strict = vs::decode_settings_text(text);
    if (strict) {
      EXPECT_EQ(vs::decode_settings_text(*vs::write_settings_text(*strict)).value(), *strict);
    }
    auto const lenient = vr::parse_settings_lenient(text);
    if (!lenient) continue;
    ++repaired;
    auto const written = vs::write_settings_text(lenient->settings);
    ASSERT_TRUE(written) << text;
    auto const back = vs::decode_settings_text(*written);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    EXPECT_EQ(*back, lenient->settings) << text;
    // What the strict reader takes, the lenient one takes unchanged.
    if (strict) {
      EXPECT_TRUE(lenient->repair.fields.empty()) << text;
      EXPECT_EQ(lenient->settings, *strict) << text;
    }
  }
  EXPECT_GT(repaired, 0);
}
