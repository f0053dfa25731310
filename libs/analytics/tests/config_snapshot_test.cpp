// The configuration snapshot of the contribution reports: what the cleaners,
// hashes and the hourly-price cascade give, a snapshot of an empty and of a
// filled database file, and a hash that ignores only the moment of capture.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/telemetry/config_snapshot.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/settings.hpp"

namespace {

using namespace vz_test;
namespace tel = veradazud_server::models::telemetry;
namespace jc = veradazud_types::json_codec;
using Slot = veradazud_types::types::telemetry::TelemetryScheduleSlot;

// Checks the configuration snapshot from its parts up to the whole. The first tests run the
// cleaners, hashes and price rules on plain values; the fixture tests then fill a database file by
// SQL, build a snapshot and compare counts, lists and hashes. The last one covers the step before,
// from settings to snapshot inputs.
TEST(TelemetryCleaners, KeysTextsCurrenciesPlatformsStems) {
  // The tab becomes a space, the control character vanishes and the gap it leaves shrinks to one
  // space.
  EXPECT_EQ(tel::sanitize_key("  Play\tStation \x01 5  "), "Play Station 5");
  // Control characters and blanks, the no-break space included, leave nothing, and a key with
  // nothing left is absent.
  EXPECT_EQ(tel::sanitize_key(" \x02\x7f \u00a0"), std::nullopt);
  // Keys are cut at 64 characters; free text takes its limit from the caller.
  EXPECT_EQ(tel::sanitize_key(std::string(100, 'x'))->size(), 64u);
  // Characters, not bytes.
  EXPECT_EQ(tel::sanitize_free_text("ééé", 2), "éé");
  EXPECT_EQ(tel::sanitize_free_text(std::string(200, 'n'), 120).size(), 120u);
  EXPECT_EQ(tel::sanitize_free_text("   ", 10), "");

  // A code such as usd is trimmed and put in capitals, whereas symbols and tl must match as a
  // whole: US$ and Tl give no currency.
  struct Currency {
    std::optional<std::string> in;
    std::optional<std::string> out;
  } const currencies[] = {{" usd ", "USD"}, {"US$", std::nullopt}, {"$", "USD"},   {"€", "EUR"},
                          {"£", "GBP"},     {"₺", "TRY"},         {"tl", "TRY"},  {"Tl", std::nullopt},
                          {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (auto const& c : currencies) EXPECT_EQ(tel::normalize_currency(c.in), c.out) << c.in.value_or("(none)");

  // Darwin contains the letters win, so a plain search for them would wrongly put it under
  // windows.
  struct Platform {
    char const* in;
    char const* out;
  } const platforms[] = {{"Windows 11", "windows"}, {"win32", "windows"}, {"Darwin", "macos"},
                         {"macOS 14", "macos"},     {"Ubuntu Linux", "linux"}, {"FreeBSD", "other"}};
  for (auto const& p : platforms) EXPECT_EQ(tel::os_platform_bucket(p.in), p.out) << p.in;

  // Both kinds of slash end the folder part, and only the last extension goes: archive.tar.gz
  // keeps .tar. A name that is just an extension has no stem.
  struct Stem {
    char const* in;
    std::optional<std::string> out;
  } const stems[] = {{"C:\\Games\\Foo.EXE", "foo"},   {"/opt/game/run.sh", "run"}, {"archive.tar.gz", "archive.tar"},
                     {".hidden", std::nullopt},       {"noext", "noext"},          {"  ", std::nullopt}};
  for (auto const& s : stems) EXPECT_EQ(tel::exec_stem_lower(s.in), s.out) << s.in;
}

TEST(TelemetryHashes, LabelledDigestsOfSixteenHexDigits) {
  auto const digest16 = [](std::string const& bytes) { return veradazud_types::crypto::sha256_hex(bytes).substr(0, 16); };
  EXPECT_EQ(tel::text_id_hash("plan", "p-1"), digest16("plan:p-1"));
  // Numbers are hashed as eight bytes, lowest first. The explicit lengths, 8 + 8 here and 9 + 8
  // below, are needed because the literals contain zero bytes, which would otherwise end the
  // string early.
  EXPECT_EQ(tel::package_id_hash(1), digest16(std::string("package:\x01\0\0\0\0\0\0\0", 16)));
  EXPECT_EQ(tel::campaign_id_hash(1), digest16(std::string("campaign:\x01\0\0\0\0\0\0\0", 17)));
  // The label keeps equal numbers of different kinds apart.
  EXPECT_NE(tel::package_id_hash(7), tel::campaign_id_hash(7));
  // A negative id goes in as two's complement, so -1 is eight ff bytes.
  EXPECT_EQ(tel::package_id_hash(-1), digest16(std::string("package:") + std::string(8, '\xff')));
}

// Sources are tried in the order of the arguments, and the first one with a positive price wins;
// later ones are not mixed in.
TEST(TelemetryHourlyPrice, TheCascade) {
  // Values of zero or less are dropped before the median is taken, so here nothing remains.
  EXPECT_EQ(tel::positive_median({0, -3}), std::nullopt);
  EXPECT_EQ(tel::positive_median({5, 1, 4}), 4);
  // An even count takes the mean of the middle two, rounded down: 2.5 gives 2.
  EXPECT_EQ(tel::positive_median({1, 4}), 2);
  using Offers = std::vector<tel::MinutePackageOffer>;
  EXPECT_EQ(tel::derive_hourly_price(300, {100}, {}, {}, {}), 300);
  // The 0 is ignored, which leaves the median of 200 and 400.
  EXPECT_EQ(tel::derive_hourly_price(0, {0, 200, 400}, {}, {}, {}), 300);
  // 90 minutes for 500: 500 × 60 / 90 = 333.3 → 333.
  EXPECT_EQ(tel::derive_hourly_price(0, {0}, {{90, 500}, {0, 100}, {30, 0}}, {}, {}), 333);
  // Minutes with bonus count both; "none" only the minutes; other kinds nothing.
  EXPECT_EQ(tel::derive_hourly_price(0, {}, {}, Offers{{"minutes", 50, 10, 600}}, {}), 600);
  // 400 × 60 / 120 = 200; the money offer would give 9999 but is no price for time.
  EXPECT_EQ(tel::derive_hourly_price(0, {}, {}, Offers{{"none", 120, 0, 400}, {"money", 60, 0, 9999}}, {}), 200);
  EXPECT_EQ(tel::derive_hourly_price(0, {}, {}, Offers{{"minutes", 10, 20, 100}}, {250, 150}), 200);
  // With no source left the price is 0, not an absent value.
  EXPECT_EQ(tel::derive_hourly_price(0, {}, {}, {}, {}), 0);
}

// Each test gets its own database file. The file is declared before db, so db is released first
// and the file outlives the fixture's hold on it.
class ConfigSnapshot : public ::testing::Test {
 protected:
  SettlementDb file;
  std::shared_ptr<veradazud_db::DbConn> db;
  void SetUp() override {
    auto opened = veradazud_db::DbConn::open(file.path().string());
    ASSERT_TRUE(opened);
    db = *opened;
    auto c = db->get_conn();
    // Lets the tests insert rows without the parent rows they refer to. SQLite keeps this switch
    // per connection, not in the file.
    must(c->exec("PRAGMA foreign_keys = OFF"));
  }
  void sql(std::string const& text) {
    auto c = db->get_conn();
    must(c->exec(text));
  }
};

TEST_F(ConfigSnapshot, AnEmptyDatabaseGivesZerosAndEmptyLists) {
  tel::ConfigSnapshotInputs in;
  in.fraction_digits = 2;
  auto const s = tel::build_config_snapshot(*db, in);
  ASSERT_TRUE(s) << s.error();
  // The ordered form keeps the keys as written, which the check of the first key below depends on.
  auto const j = jc::to_json<jc::OrderedJson>(*s);
  EXPECT_EQ(j["pc_count"], 0);
  EXPECT_EQ(j["console_count"], 0);
  EXPECT_EQ(j["console_types"], jc::OrderedJson::array());
  EXPECT_EQ(j["campaigns"], jc::OrderedJson::array());
  EXPECT_EQ(j["campaign_catalog"], jc::OrderedJson::array());
  EXPECT_EQ(j["hardware"], jc::OrderedJson::array());
  EXPECT_EQ(j["pricing_plans"], jc::OrderedJson::array());
  EXPECT_TRUE(j["loyalty"].is_null());
  EXPECT_TRUE(j["currency"].is_null());
  EXPECT_EQ(j["member_count"], 0);
  EXPECT_EQ(j["active_member_count_30d"], 0);
  EXPECT_EQ(j["fraction_digits"], 2);
  EXPECT_TRUE(j["console_hourly_price_minor"].is_null());
  // Every key is written, in the record's order.
  EXPECT_EQ(j.begin().key(), "pc_count");
  // Absent values are written as null and still count, so a new field in the record changes this
  // number.
  EXPECT_EQ(j.size(), 21u);
}

TEST_F(ConfigSnapshot, ConsolesHardwareAndTheHashOfAnUnchangedSetup) {
  // Two spaces in the type shrink to one, giving PS 5 twice. The blank type still counts as a
  // console, hence 4, but gets no entry among the types.
  sql("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('a', 'PS  5', 'h', 1), "
      "('b', 'PS  5', 'h', 1), ('c', '   ', 'h', 1), ('d', 'Xbox', 'h', 1)");
  // The sizes sit on the band edges: 6 GiB, halfway between 4 and 8, goes to 8, one byte less goes
  // to 4, and 48 GiB lands in 64+. The last total is written as a floating-point number and gets
  // no band; the blank platform and the broken JSON are skipped as well, without failing the
  // snapshot.
  sql("INSERT INTO client_runtime_sessions (mac_address, status, session_info_json, ram_json, os_json) VALUES "
      "('m1', 'idle', '{}', '{\"total\":6442450944}', '{\"platform\":\"Windows 11\"}'), "
      "('m2', 'idle', '{}', '{\"total\":6442450943}', '{\"platform\":\"Ubuntu Linux\"}'), "
      "('m3', 'idle', '{}', '{\"total\":51539607552}', '{\"platform\":\"  \"}'), "
      "('m4', 'idle', '{}', '{\"total\":1.5e10}', 'not json')");
  tel::ConfigSnapshotInputs in;
  in.currency = " usd ";
  in.console_hourly_price = 900;
  in.fraction_digits = 2;
  auto const a = tel::build_config_snapshot(*db, in);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->console_count, 4);
  ASSERT_EQ(a->console_types.size(), 2u);
  EXPECT_EQ(a->console_types[0].console_type, "PS 5");
  EXPECT_EQ(a->console_types[0].count, 2);
  EXPECT_EQ(a->console_types[1].console_type, "Xbox");
  EXPECT_EQ(a->currency, "USD");
  EXPECT_EQ(a->console_hourly_price_minor, 900);
  std::vector<std::string> buckets;
  for (auto const& h : *a->hardware)
    buckets.push_back(h.bucket_kind + ":" + h.bucket_key + "=" + std::to_string(h.client_count));
  // Memory bands come before platforms, and bands are sorted as text, which puts 64+ ahead of 8.
  EXPECT_EQ(buckets, (std::vector<std::string>{"ram_band:4=1", "ram_band:64+=1", "ram_band:8=1", "os_platform:linux=1",
                                               "os_platform:windows=1"}));

  // The moment of capture is not part of the hash; the setup is.
  auto b = *a;
  b.captured_at += 60;
  EXPECT_EQ(tel::config_hash(*a), tel::config_hash(b));
  EXPECT_EQ(tel::config_hash(*a).size(), 64u);
  // One more console of a known type is enough to change the hash.
  b.console_types[1].count = 2;
  EXPECT_NE(tel::config_hash(*a), tel::config_hash(b));
  // An absent scale hashes as −1, an absent text as an empty one.
  auto c = *a, d = *a;
  c.fraction_digits.reset();
  d.fraction_digits = -1;
  EXPECT_EQ(tel::config_hash(c), tel::config_hash(d));
  c.currency.reset();
  d.currency = "";
  // c already has no scale, so d drops its own and the currency alone differs.
  d.fraction_digits.reset();
  EXPECT_EQ(tel::config_hash(c), tel::config_hash(d));
}

TEST_F(ConfigSnapshot, CatalogPlansLoyaltyAndMembers) {
  // The name is longer than its limit of 120 characters, and the description has blanks to tidy
  // up.
  sql("INSERT INTO campaigns (id, name, description) VALUES (1, '" + std::string(200, 'c') + "', ' Two  words ')");
  // The negative bonus must come out as 0 and the missing validity as absent; the description is
  // cut from 600 to 500 characters.
  sql("INSERT INTO packages (id, campaign_id, name, description, base_type, bonus_type, base_qty, bonus_qty, pay_price, "
      "valid_days) VALUES (5, '1', 'Night', '" + std::string(600, 'd') + "', 'minutes', 'none', 120, -3, 900, NULL)");
  // Inserted out of order to show that sort_order decides. Only the exact lower-case postpaid
  // counts as such; Postpaid becomes prepaid. The package above would give 900 × 60 / 120 = 450 an
  // hour, but plans come before offers in the cascade, so the plans' median is expected.
  sql("INSERT INTO pricing_plans (id, name, duration_minutes, price_minor, payment_type, sort_order) VALUES "
      "('p2', 'b', 60, 400, 'postpaid', 1), ('p1', 'a', 90, 500, 'Postpaid', 0), ('p3', 'c', 30, 100, '', 2)");
  sql("INSERT INTO loyalty_config (id, minor_per_point, earn_on_spend, earn_on_topup, earn_on_package) "
      "VALUES (1, 250, 1, 0, 1)");
  // Tiers are expected by rising threshold, although Gold is inserted first. Thresholds and
  // discounts are parallel lists, so Silver's missing discount must appear as 0 to keep Gold's 300
  // in second place.
  sql("INSERT INTO member_loyalty_tiers (code, name, threshold_points, discount_bps) VALUES "
      "('g', 'Gold', 500, 300), ('s', 'Silver', 100, NULL)");
  // The inactive m3 is in neither count; m2 is a member but was last seen in 1970, so only m1 is
  // active within 30 days.
  sql("INSERT INTO members (id, username, display_name, active, last_seen) VALUES "
      "('m1', 'm1', 'm1', 1, strftime('%s','now')), ('m2', 'm2', 'm2', 1, 0), ('m3', 'm3', 'm3', 0, 0)");
  tel::ConfigSnapshotInputs in;
  auto const s = tel::build_config_snapshot(*db, in);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->campaigns->size(), 1u);
  EXPECT_EQ((*s->campaigns)[0], (veradazud_types::types::telemetry::TelemetryCampaignDef{
                                    tel::package_id_hash(5), "minutes", 120, 0, 900, std::nullopt}));
  ASSERT_EQ(s->campaign_catalog->size(), 1u);
  auto const& cat = (*s->campaign_catalog)[0];
  EXPECT_EQ(cat.id_hash, tel::campaign_id_hash(1));
  EXPECT_EQ(cat.name.size(), 120u);
  EXPECT_EQ(cat.description, "Two words");
  ASSERT_EQ(cat.packages.size(), 1u);
  EXPECT_EQ(cat.packages[0].description.size(), 500u);
  // The insert names no device scope, and both is what it comes out as.
  EXPECT_EQ(cat.packages[0].device_scope, "both");
  std::vector<std::string> plans;
  for (auto const& p : *s->pricing_plans) plans.push_back(p.id_hash + "/" + p.payment_type);
  EXPECT_EQ(plans, (std::vector<std::string>{tel::text_id_hash("plan", "p1") + "/prepaid",
                                             tel::text_id_hash("plan", "p2") + "/postpaid",
                                             tel::text_id_hash("plan", "p3") + "/prepaid"}));
  // The plans' rates 333, 400 and 200: their median.
  EXPECT_EQ(s->hourly_price_minor, 333);
  ASSERT_TRUE(s->loyalty);
  EXPECT_EQ(*s->loyalty, (veradazud_types::types::telemetry::TelemetryLoyaltyConfig{250, true, false, true, {100, 500},
                                                                                    {0, 300}}));
  EXPECT_EQ(s->member_count, 2);
  EXPECT_EQ(s->active_member_count_30d, 1);
}

// Texts are trimmed and a blank one becomes absent, while a negative base price is raised to 0.
TEST_F(ConfigSnapshot, InputsFromTheSettings) {
  veradazud_types::types::settings::Settings s;
  s.system.country = "  TR ";
  s.system.language = "   ";
  s.pricing.currency_code = "";
  s.pricing.base_price_per_hour = -5;
  s.pricing_scheme.enabled = true;
  s.pricing_scheme.colors = veradazud_types::types::settings::PricingColors{};
  // The multiplier is stored in ten-thousandths, 1.25 as 12500, and the day mask is reduced to its
  // number of ones: 0011101 gives 4.
  s.pricing_scheme.colors.blue = {true, "b", 1.25, "0011101", std::nullopt};
  // Switched off, so it yields no slot and teal moves up to second place.
  s.pricing_scheme.colors.red = {false, "r", 2.0, "111", std::nullopt};
  // 1000 × 10000 would be 10,000,000; the expected slot shows the ceiling of 1,000,000.
  s.pricing_scheme.colors.teal = {true, "t", 1000.0, "", std::nullopt};
  auto const in = tel::config_snapshot_inputs(s);
  EXPECT_EQ(in.country, "TR");
  EXPECT_EQ(in.locale, std::nullopt);
  EXPECT_EQ(in.currency, std::nullopt);
  EXPECT_EQ(in.base_hourly_price, 0);
  EXPECT_TRUE(in.pricing_schedule.enabled);
  ASSERT_EQ(in.pricing_schedule.slots.size(), 2u);
  EXPECT_EQ(in.pricing_schedule.slots[0], (Slot{12500, 4}));
  EXPECT_EQ(in.pricing_schedule.slots[1], (Slot{1'000'000, 0}));
}

}  // namespace
