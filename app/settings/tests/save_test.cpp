// Saving the settings document: who may save, what is refused, what is kept
// from the live settings, and that a refused or failed save leaves file and
// live settings as they were.

#include "settings/save.hpp"

#include "service_fixture.hpp"
#include "settings/load.hpp"

namespace vs = VeradAzud::settings;
using vs::Settings;

namespace {

// Loads the settings through the real load and keeps a copy in base_ that can be saved as it
// stands. Tests edit copies of base_, save them, and compare the file with the live settings.
class Save : public vz_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    ASSERT_TRUE(vz_test::run_task(vs::load_settings(ctx_)));
    base_ = ctx_.live->snapshot();
    // A save needs a connection key, either posted or already stored. Without this line the first
    // save of a test could be refused for a reason it does not examine.
    base_.network.connection_key = "key-1";
    ctx_.require_admin_write_access = nullptr;  // nobody signed in
  }
  // Takes the settings by value, so the caller's copy can be edited and saved again, and runs the
  // coroutine to its end before returning.
  veradazud_types::Result<void> save(Settings s) { return vz_test::run_task(vs::save_settings(ctx_, std::move(s))); }
  Settings base_;
};

}  // namespace

TEST_F(Save, RefusalsLeaveFileAndLiveSettingsAlone) {
  ASSERT_TRUE(save(base_));
  // No key stored either: a blank one is refused rather than kept.
  ctx_.live->lock()->network.connection_key.clear();
  // File and live settings are each compared with their own earlier state. They differ at this
  // point, since the key was cleared in the live settings alone.
  std::string const before = file();
  auto const live = ctx_.live->snapshot();
  struct Case {
    std::string name;
    std::function<void(Settings&)> edit;
    std::string error;
  };
  std::vector<Case> const cases = {
      {"digits", [](Settings& s) { s.pricing.fraction_digits = 3; }, "fractionDigitsChangeFailed"},
      {"blank key", [](Settings& s) { s.network.connection_key = "  \t"; }, "connectionKeyRequired"},
      {"empty key", [](Settings& s) { s.network.connection_key.clear(); }, "connectionKeyRequired"},
  };
  for (auto const& c : cases) {
    Settings s = base_;
    // Each case also carries a harmless change. If a refused save applied part of the document,
    // this name would show up in the file or the live settings.
    s.system.cafe_name = "changed";
    c.edit(s);
    auto r = save(s);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(file(), before);
    EXPECT_EQ(ctx_.live->snapshot(), live);
  }
}

// The access check depends on whether an administrator account exists. Once there is one, a save
// with no check installed answers cashierRequired, a failing check passes its own error on, and a
// succeeding one lets the save through.
TEST_F(Save, AnAdministratorAccountMakesTheAccessCheckApply) {
  // No administrator yet: the first set-up saves without anyone signed in.
  ASSERT_TRUE(save(base_));
  // A soft-deleted administrator still counts.
  exec("INSERT INTO cashiers (id, username, password, role_type, deleted) VALUES ('a', 'admin', 'x', 1, 1)");
  Settings s = base_;
  s.system.cafe_name = "after admin";
  auto r = save(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cashierRequired");
  ctx_.require_admin_write_access = []() -> boost::asio::awaitable<veradazud_types::Result<void>> {
    co_return veradazud_types::Result<void>(boost::system::in_place_error, "adminRequired");
  };
  r = save(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "adminRequired");
  ctx_.require_admin_write_access = []() -> boost::asio::awaitable<veradazud_types::Result<void>> {
    co_return veradazud_types::Result<void>{};
  };
  ASSERT_TRUE(save(s));
  EXPECT_EQ(ctx_.live->snapshot().system.cafe_name, "after admin");
}

// Two rules meet here: numbers out of range are moved to the nearest limit, and values that belong
// to other commands are taken from the live settings, whatever the posted document says.
TEST_F(Save, LimitsAndValuesOfOtherCommandsAreApplied) {
  {
    // The block ends the lock before the save, which needs the live settings itself.
    auto live = ctx_.live->lock();
    live->payment_methods.online_auto_activated = true;
    live->quick_messages.custom = {"kept"};
  }
  Settings s = base_;
  // An hour of 30 becomes 23. The code length is held between 2 and 6, so 1 becomes 2 here and 9
  // becomes 6 further down.
  s.system.day_start_hour = 30;
  s.wifi_sales.code_letters = 1;
  s.quick_messages.custom = {"posted"};
  s.payment_methods.online_auto_activated = false;
  ASSERT_TRUE(save(s));
  auto const saved = *veradazud_types::types::settings::decode_settings_text(file());
  // The adjusted values must reach both places: the decoded file equals the live settings, not the
  // posted document.
  EXPECT_EQ(saved, ctx_.live->snapshot());
  EXPECT_EQ(saved.system.day_start_hour, 23);
  EXPECT_EQ(saved.wifi_sales.code_letters, 2);
  // The posted message is dropped in favour of the one already live.
  EXPECT_EQ(saved.quick_messages.custom, std::vector<std::string>{"kept"});
  EXPECT_TRUE(saved.payment_methods.online_auto_activated);
  s.wifi_sales.code_letters = 9;
  ASSERT_TRUE(save(s));
  EXPECT_EQ(ctx_.live->snapshot().wifi_sales.code_letters, 6);
}

TEST_F(Save, BlankDiskProtectionPasswordsKeepTheStoredOnes) {
  Settings s = base_;
  s.disk_protection.deep_freeze_password = "df-secret";
  ASSERT_TRUE(save(s));
  // A blank password with its set flag on is how a caller that does not know the password posts
  // the section; the save has to put the stored one back.
  s.disk_protection.deep_freeze_password.clear();
  s.disk_protection.deep_freeze_password_set = true;
  ASSERT_TRUE(save(s));
  EXPECT_EQ(ctx_.live->snapshot().disk_protection.deep_freeze_password, "df-secret");
  EXPECT_EQ(file().find("df-secret"), std::string::npos) << "sealed in the file";
  // The next start opens it from the file.
  open();
  // The live settings are filled from the file again, so this shows that the sealed form can be
  // opened and not just written.
  ASSERT_TRUE(vz_test::run_task(vs::load_settings(ctx_)));
  EXPECT_EQ(ctx_.live->snapshot().disk_protection.deep_freeze_password, "df-secret");
}

TEST_F(Save, FailedWriteKeepsEverythingAndAnnouncesNothing) {
  ASSERT_TRUE(save(base_));
  auto const live = ctx_.live->snapshot();
  // The file has to go first, because no folder can be created under a name that a file still
  // holds.
  std::filesystem::remove(ctx_.settings_file);
  std::filesystem::create_directories(ctx_.settings_file / "blocker");  // the rename cannot replace a folder
  Settings s = base_;
  s.system.cafe_name = "lost";
  auto r = save(s);
  ASSERT_FALSE(r);
  // The live settings take over a document after its file is written, so the name "lost" must not
  // appear in them.
  EXPECT_EQ(ctx_.live->snapshot(), live);
}

TEST_F(Save, AuditCopiesCarryFingerprintsNotSecrets) {
  // One pair for each recorded save: the settings before it and after it, as redacted text.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> entries;
  vs::AuditLog audit;
  audit.key.fill(3);
  audit.record = [&](std::string action, std::string target, std::optional<std::string> before,
                     std::optional<std::string> after) -> boost::asio::awaitable<void> {
    EXPECT_EQ(action, "settings.save");
    EXPECT_EQ(target, "settings");
    entries.emplace_back(std::move(before), std::move(after));
    co_return;
  };
  // The context gets its own copy; the local audit stays usable for computing the expected
  // fingerprint at the end.
  ctx_.audit = audit;
  Settings s = base_;
  s.network.connection_key = "very-secret-link-key";
  s.disk_protection.shadow_defender_password = "sd-secret";
  s.legacy.key = "legacy-secret";
  s.console_power.psn_account_id = "psn-secret";
  ASSERT_TRUE(save(s));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].first && entries[0].second);
  for (auto const& secret : {"very-secret-link-key", "sd-secret", "legacy-secret", "psn-secret", "key-1"}) {
    EXPECT_EQ(entries[0].first->find(secret), std::string::npos) << secret;
    EXPECT_EQ(entries[0].second->find(secret), std::string::npos) << secret;
  }
  // Absence alone would also hold if the field were dropped. Finding the fingerprint made with the
  // same key shows that the secret was replaced.
  EXPECT_NE(entries[0].second->find(vs::fingerprint(audit.key, "very-secret-link-key")), std::string::npos);
}

// The edit changes nothing, so the call reports success and the file keeps its bytes.
TEST_F(Save, WebFilterChangeThatNormalisesBackWritesNothing) {
  ASSERT_TRUE(save(base_));
  std::string const before = file();
  auto r = vz_test::run_task(vs::save_web_filter_section(ctx_, [](auto&) {}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(file(), before);
}

// The save asks whether the entry exists and calls enable or disable when that differs from the
// autorun setting.
TEST_F(Save, TheStartAtLogInEntryFollowsAutorun) {
  // Stands in for the system's entry. The first callback reports it and enable switches it on; the
  // failing disable leaves it on.
  bool entry = false;
  std::vector<std::string> calls;
  ctx_.autostart = vs::Autostart{
      [&] { return veradazud_types::Result<bool>(boost::system::in_place_value, entry); },
      [&]() -> veradazud_types::Result<void> {
        calls.push_back("enable");
        entry = true;
        return {};
      },
      [&]() -> veradazud_types::Result<void> {
        calls.push_back("disable");
        return {veradazud_types::in_error, "read-only"};  // printed, the save still succeeds
      }};
  Settings s = base_;
  s.system.autorun = true;
  ASSERT_TRUE(save(s));
  ASSERT_TRUE(save(s));  // already on: nothing to do
  s.system.autorun = false;
  ASSERT_TRUE(save(s));
  // Three saves make two calls: one enable for the first two, and one attempt to disable.
  EXPECT_EQ(calls, (std::vector<std::string>{"enable", "disable"}));
  // The setting is saved as off although the entry could not be removed, so the two may disagree
  // after a failure.
  EXPECT_FALSE(ctx_.live->snapshot().system.autorun);
}

// A window shown the settings with their secrets withheld sends them back
// empty: the save keeps what is stored. Secrets it sends filled replace them.
TEST_F(Save, SecretsSentBackEmptyStayAsStored) {
  Settings stored = base_;
  stored.client_settings.admin_password_hash = "hash-1";
  stored.client_settings.admin_password_enc = "sealed-1";
  // The key first, so that the sealed password is not sealed again.
  ASSERT_TRUE(save(base_));
  ASSERT_TRUE(save(stored));
  struct Case {
    std::string name;
    std::function<void(Settings&)> edit;
    // The values expected in the live settings after the save, whether kept or replaced.
    std::string key, hash, enc;
  };
  std::vector<Case> const cases = {
      {"all withheld",
       [](Settings& s) {
         s.network.connection_key.clear();
         s.client_settings.admin_password_hash.clear();
         s.client_settings.admin_password_enc.clear();
       },
       "key-1", "hash-1", "sealed-1"},
      {"blank key only", [](Settings& s) { s.network.connection_key = " "; }, "key-1", "hash-1", "sealed-1"},
      {"a new client pair",
       [](Settings& s) {
         s.client_settings.admin_password_hash = "hash-2";
         s.client_settings.admin_password_enc = "sealed-2";
       },
       "key-1", "hash-2", "sealed-2"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the stored secrets back before each case, so that no case builds on what an earlier one
    // saved.
    ASSERT_TRUE(save(stored));
    Settings s = stored;
    // The changed name proves that the save took effect; without it, a save that did nothing would
    // also keep the secrets.
    s.system.cafe_name = "after " + c.name;
    c.edit(s);
    ASSERT_TRUE(save(s));
    auto const live = ctx_.live->snapshot();
    EXPECT_EQ(live.system.cafe_name, "after " + c.name);
    EXPECT_EQ(live.network.connection_key, c.key);
    EXPECT_EQ(live.client_settings.admin_password_hash, c.hash);
    EXPECT_EQ(live.client_settings.admin_password_enc, c.enc);
    // The kept key must be in the file as well, or the next load would come up without it.
    EXPECT_NE(file().find(c.key), std::string::npos);
  }
}
