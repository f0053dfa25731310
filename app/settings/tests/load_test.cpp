// The settings load at start-up: first start, repairs and write-backs, and
// files it cannot use, which are never replaced by the defaults.

#include "settings/load.hpp"

#include <sys/stat.h>

#include "service_fixture.hpp"
#include "settings/money_scale_db.hpp"
#include "settings/persist.hpp"

#include <nlohmann/json.hpp>

namespace vs = VeradAzud::settings;
using vs::Settings;

namespace {

class Load : public vz_test::ServiceFixture {
 protected:
  veradazud_types::Result<Settings> load() { return vz_test::run_task(vs::load_settings(ctx_)); }
  // A live copy that differs from the defaults, to see whether a load replaced it.
  void mark_live() { ctx_.live->lock()->system.cafe_name = "live before"; }
  std::string live_name() { return ctx_.live->snapshot().system.cafe_name; }
};

}  // namespace

TEST_F(Load, FirstStartWritesTheDefaultsAndTheDatabaseScale) {
  auto r = load();
  ASSERT_TRUE(r) << r.error();
  auto const doc = veradazud_types::types::settings::decode_settings_text(file());
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(*doc, *r);
  EXPECT_EQ(ctx_.live->snapshot(), *r);
  EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), std::to_string(r->pricing.fraction_digits));
  ASSERT_FALSE(r->pricing.groups.empty());
  EXPECT_EQ(r->pricing.groups[0].id, "standard");
  EXPECT_FALSE(r->system.language.empty());  // regional default ("en" at least)

  // The next load finds nothing to do and writes nothing.
  auto const text = file();
  auto const mtime = std::filesystem::last_write_time(ctx_.settings_file);
  ASSERT_TRUE(load());
  EXPECT_EQ(file(), text);
  EXPECT_EQ(std::filesystem::last_write_time(ctx_.settings_file), mtime);
}

// Empty, truncated, not JSON, unreadable, or written by a newer release with
// a scale this one does not know: the file stays byte for byte, the live
// settings keep what they hold, and the server goes on.
TEST_F(Load, FilesItCannotUseAreNeverReplaced) {
  struct Case {
    std::string name;
    std::string content;  // empty name: a folder stands where the file should
    bool database_knows_scale;
    std::optional<std::string> error;  // none: the default document is returned
  };
  std::string const not_utf8 = "{\"system\": {\"cafe_name\": \"\xff\xfe\"}}";
  std::vector<Case> const cases = {
      {"empty", "", false, std::nullopt},
      {"truncated", "{\"system\": {\"autorun\": tr", false, std::nullopt},
      {"not json", "autorun = true", false, std::nullopt},
      {"not utf-8", not_utf8, false, std::nullopt},
      {"a folder", "", false, std::nullopt},
      // Once the database holds the money scale, a file whose scale cannot be
      // read stops the load instead: prices read at a wrong scale would be
      // worse than no settings.
      {"empty", "", true, "fractionDigitsRecoveryFailed"},
      {"truncated", "{\"system\": {\"autorun\": tr", true, "fractionDigitsRecoveryFailed"},
      {"not utf-8", not_utf8, true, "fractionDigitsRecoveryFailed"},
      {"newer scale", R"({"pricing": {"fraction_digits": 9}})", false, "fractionDigitsRecoveryFailed"},
      {"newer scale", R"({"pricing": {"fraction_digits": 9}})", true, "fractionDigitsRecoveryFailed"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name + (c.database_knows_scale ? " (scale known)" : ""));
    open();
    std::filesystem::remove_all(ctx_.settings_file);
    if (c.name == "a folder") {
      std::filesystem::create_directories(ctx_.settings_file);
    } else {
      write_settings(c.content);
    }
    if (c.database_knows_scale) {
      set_app_setting(vs::KEY_FRACTION_DIGITS, "2");
    } else {
      exec("DELETE FROM app_settings WHERE key = 'pricing.fraction_digits'");
    }
    mark_live();
    auto r = load();
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, Settings{});
    }
    EXPECT_EQ(live_name(), "live before");
    if (c.name == "a folder") {
      EXPECT_TRUE(std::filesystem::is_directory(ctx_.settings_file));
    } else {
      EXPECT_EQ(file(), c.content);
    }
    EXPECT_EQ(app_setting(vs::KEY_FRACTION_DIGITS), c.database_knows_scale ? std::optional<std::string>("2")
                                                                          : std::nullopt);
  }
}

// The promise holds for the whole process, not only for the load: while the
// file cannot be read, every writer leaves it alone; once a load reads it
// again (mended by hand, or removed), writers may write.
TEST_F(Load, AFileThatDoesNotReadIsHeldAgainstEveryWriterUntilItReads) {
  std::string const broken = "{\"network\": {\"connection_key\": \"owner-key\",, \"tcp_port\": 7311}}";
  write_settings(broken);
  ASSERT_TRUE(load());
  Settings other;
  other.system.cafe_name = "from the window";
  auto const refused = vs::persist_settings_atomically(ctx_.settings_file, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind(std::string(vs::ERR_SETTINGS_FILE_UNREADABLE) + ": ", 0), 0u) << refused.error();
  EXPECT_EQ(file(), broken);

  // Mended by hand: the next load reads it and writers may write again.
  write_settings(R"({"network": {"connection_key": "owner-key", "tcp_port": 7311}})");
  auto const mended = load();
  ASSERT_TRUE(mended) << mended.error();
  EXPECT_EQ(mended->network.connection_key, "owner-key");
  ASSERT_TRUE(vs::persist_settings_atomically(ctx_.settings_file, other));
  EXPECT_NE(file().find("from the window"), std::string::npos);

  // Removed by hand: the load writes a new default document.
  exec("DELETE FROM app_settings WHERE key = 'pricing.fraction_digits'");
  write_settings(broken);
  ASSERT_TRUE(load());
  EXPECT_FALSE(vs::persist_settings_atomically(ctx_.settings_file, other));
  std::filesystem::remove(ctx_.settings_file);
  ASSERT_TRUE(load());
  EXPECT_TRUE(veradazud_types::types::settings::decode_settings_text(file()));
}

TEST_F(Load, MissingFileWithAKnownScaleIsRefusedNotRecreated) {
  set_app_setting(vs::KEY_FRACTION_DIGITS, "2");
  mark_live();
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "fractionDigitsRecoveryFailed");
  EXPECT_FALSE(std::filesystem::exists(ctx_.settings_file));
  EXPECT_EQ(live_name(), "live before");
}

TEST_F(Load, RepairsAndLimitsApplyWithoutAWriteUnlessOneIsNeeded) {
  ASSERT_TRUE(load());  // a complete file
  auto doc = ctx_.live->snapshot();
  auto value = veradazud_types::types::settings::write_settings_value(doc);
  value["system"]["day_start_hour"] = 30;
  value["system"]["theme"] = "Blue";  // invalid: repaired in memory
  value["wifi_sales"]["code_letters"] = 9;
  std::string const text = value.dump(2);
  write_settings(text);
  auto r = load();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->system.day_start_hour, 23);
  EXPECT_EQ(r->wifi_sales.code_letters, 6);
  EXPECT_EQ(file(), text);  // repairs and limits alone cause no write

  // Without a connection key the file is written back at once.
  value["network"].erase("connection_key");
  write_settings(value.dump(2));
  ASSERT_TRUE(load());
  EXPECT_NE(file().find("\"connection_key\""), std::string::npos);
}

TEST_F(Load, VoiceIsSwitchedOnOnceAndTheMarkerFollowsTheFile) {
  ASSERT_TRUE(load());
  // An existing installation with voice off and no marker.
  exec("DELETE FROM app_settings WHERE key = 'communication_voice_default_on_migrated'");
  auto doc = ctx_.live->snapshot();
  doc.communication.voice_enabled = false;
  ASSERT_TRUE(vs::persist_settings_atomically(ctx_.settings_file, doc));
  auto r = load();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->communication.voice_enabled);
  EXPECT_NE(file().find("\"voice_enabled\": true"), std::string::npos);
  EXPECT_EQ(app_setting("communication_voice_default_on_migrated"), "1");

  // A cashier turns it off again: it stays off.
  doc = ctx_.live->snapshot();
  doc.communication.voice_enabled = false;
  ASSERT_TRUE(vs::persist_settings_atomically(ctx_.settings_file, doc));
  r = load();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->communication.voice_enabled);
}
