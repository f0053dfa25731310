// The app_settings key-value store: text, integer and boolean spellings.

#include "veradazud_db/app_settings.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "schema/store_tables.hpp"
#include "schema_test_support.hpp"

namespace settings = veradazud_db::app_settings;
using vz_test::must;

namespace {

// Each test gets a new in-memory database, since gtest builds a fresh fixture object per test. c()
// dereferences a pointer that SetUp fills, so it must not be used in a constructor or member
// initialiser.
class AppSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = vz_test::memory_db();
    must(*db_, veradazud_db::schema::tables::MAIN_STORES);
  }
  veradazud_db::Connection& c() { return *db_; }
  // Stores a raw value the way an outside writer would.
  void put_raw(std::string_view key, std::string_view value) {
    // Writes past the settings functions, so spellings their setters would not produce can be
    // stored. REPLACE lets the table-driven tests reuse one key in a loop.
    ASSERT_TRUE(c().exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)", key, value));
  }
  std::unique_ptr<veradazud_db::Connection> db_;
};

}  // namespace

TEST_F(AppSettings, SetReplacesTheValueAndRefreshesUpdatedAt) {
  ASSERT_TRUE(settings::set(c(), "db.backup.directory", " /srv/Backups "));
  // Sets the time far back, because two writes in quick succession could carry the same time and a
  // missing refresh would go unseen.
  must(c(), "UPDATE app_settings SET updated_at = 5");
  ASSERT_TRUE(settings::set(c(), "db.backup.directory", "/srv/other"));
  EXPECT_EQ(vz_test::int_of(c(), "SELECT COUNT(*) FROM app_settings"), 1);
  EXPECT_GT(vz_test::int_of(c(), "SELECT updated_at FROM app_settings"), 5);
  auto v = settings::get(c(), "db.backup.directory");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, std::optional<std::string>("/srv/other"));

  // Unchanged value: still a write that refreshes the time.
  must(c(), "UPDATE app_settings SET updated_at = 5");
  ASSERT_TRUE(settings::set(c(), "db.backup.directory", "/srv/other"));
  EXPECT_GT(vz_test::int_of(c(), "SELECT updated_at FROM app_settings"), 5);
}

TEST_F(AppSettings, TextIsKeptExactlyAndAbsentKeysReadAsNone) {
  // Outer spaces, letter case and the line break all have to survive; the store does not tidy text
  // for its callers.
  ASSERT_TRUE(settings::set(c(), "k", "  Mixed Case\n"));
  EXPECT_EQ(*settings::get(c(), "k"), std::optional<std::string>("  Mixed Case\n"));
  // An absent key is a successful read holding nullopt, so callers can tell it from a failed one.
  EXPECT_EQ(*settings::get(c(), "absent"), std::nullopt);
  ASSERT_TRUE(settings::delete_(c(), "k"));
  EXPECT_EQ(*settings::get(c(), "k"), std::nullopt);
  EXPECT_TRUE(settings::delete_(c(), "k"));  // deleting an absent key is no error
}

TEST_F(AppSettings, ANonTextValueIsAnError) {
  must(c(), "INSERT INTO app_settings (key, value) VALUES ('blob', x'00ff')");
  // A stored value that is not text must not look like an absent key, which would read as nullopt
  // without an error.
  EXPECT_FALSE(settings::get(c(), "blob"));
}

TEST_F(AppSettings, IntegerReads) {
  // Both integer reads run over the same stored text. The lenient one gives nullopt for text it
  // cannot parse, the same as for an absent key, while the strict one returns an error with the
  // reason. The limits are tried exactly and one step beyond: 9223372036854775807 is read, and
  // ...808 is too large unless it is negative.
  struct Case {
    char const* stored;
    std::optional<std::int64_t> lenient;
    char const* strict_reason;  // nullptr: the strict read gives `lenient`
  } const cases[] = {
      {"5", 5, nullptr},
      {"+5", 5, nullptr},
      {"-0", 0, nullptr},
      {"-12", -12, nullptr},
      {"007", 7, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
      {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
      {"abc", std::nullopt, "invalid digit found in string"},
      {" 5", std::nullopt, "invalid digit found in string"},
      {"5 ", std::nullopt, "invalid digit found in string"},
      {"1.5", std::nullopt, "invalid digit found in string"},
      {"+", std::nullopt, "invalid digit found in string"},
      {"-", std::nullopt, "invalid digit found in string"},
      {"+-5", std::nullopt, "invalid digit found in string"},
      {"", std::nullopt, "cannot parse integer from empty string"},
  };
  for (auto const& t : cases) {
    SCOPED_TRACE(std::string("stored \"") + t.stored + "\"");
    put_raw("n", t.stored);
    auto lenient = settings::get_i64(c(), "n");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(*lenient, t.lenient);
    auto strict = settings::get_i64_strict(c(), "n");
    if (t.strict_reason == nullptr) {
      ASSERT_TRUE(strict);
      EXPECT_EQ(*strict, t.lenient);
    } else {
      ASSERT_FALSE(strict);
      // Looks for the reason as a part of the message, so other text around it does not break the
      // test.
      EXPECT_NE(strict.error().message.find(t.strict_reason), std::string::npos) << strict.error().message;
    }
  }
  EXPECT_EQ(*settings::get_i64(c(), "absent"), std::nullopt);
  // Strictness concerns bad text only: an absent key is no error here either.
  EXPECT_EQ(*settings::get_i64_strict(c(), "absent"), std::nullopt);
}

TEST_F(AppSettings, IntegerAndBooleanWritesUseTheirTextForms) {
  ASSERT_TRUE(settings::set_i64(c(), "n", -12));
  EXPECT_EQ(*settings::get(c(), "n"), std::optional<std::string>("-12"));
  // The smallest value has no positive counterpart in 64 bits, so a conversion that negated it
  // first would overflow.
  ASSERT_TRUE(settings::set_i64(c(), "n", INT64_MIN));
  EXPECT_EQ(*settings::get(c(), "n"), std::optional<std::string>("-9223372036854775808"));
  ASSERT_TRUE(settings::set_i64(c(), "one", 1));
  // Integers and booleans share their text form, so a 1 written as an integer reads as true.
  EXPECT_EQ(*settings::get_bool(c(), "one"), true);
  ASSERT_TRUE(settings::set_bool(c(), "b", true));
  EXPECT_EQ(*settings::get(c(), "b"), std::optional<std::string>("1"));
  ASSERT_TRUE(settings::set_bool(c(), "b", false));
  EXPECT_EQ(*settings::get(c(), "b"), std::optional<std::string>("0"));
}

TEST_F(AppSettings, BooleanReads) {
  // Only "1", "true" and "TRUE" count as true. Mixed case, "yes" and surrounding spaces read as
  // false, and none of them is an error.
  struct Case {
    char const* stored;
    bool expected;
  } const cases[] = {
      {"1", true},     {"true", true},   {"TRUE", true}, {"True", false}, {"yes", false},
      {"0", false},    {"", false},      {" 1", false},  {"1 ", false},   {"false", false},
  };
  for (auto const& t : cases) {
    put_raw("b", t.stored);
    auto v = settings::get_bool(c(), "b");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, t.expected) << "stored \"" << t.stored << "\"";
  }
  // Unlike the text and integer reads, a boolean read has no empty state: an absent key is false,
  // the same as a stored "0".
  EXPECT_EQ(*settings::get_bool(c(), "absent"), false);
}

TEST(AppSettingsErrors, AMissingTableIsReturnedAsTheDatabaseError) {
  // The database is opened without creating any tables, so every statement on app_settings fails.
  auto db = vz_test::memory_db();
  auto r = settings::get(*db, "k");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no such table"), std::string::npos);
  EXPECT_FALSE(settings::set_bool(*db, "k", true));
  // The read must report the failure; falling back to false would make a broken database look like
  // a setting that is switched off.
  EXPECT_FALSE(settings::get_bool(*db, "k"));
}
