// Campaigns and packages: the package check, what a write stores, which
// packages are sellable, the campaign order, soft deletion and the bulk
// imports that keep all rows or none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_store_support.hpp"
#include "veradazud_db/campaigns/queries.hpp"

namespace {

using namespace vz_test;
namespace cq = veradazud_db::campaigns::queries;
namespace gen = veradazud_types::types::general;

constexpr std::int64_t DAY = 86'400;

// Unix seconds from SQLite's own clock, so the ends set relative to it are measured by the
// database and not by the test process.
std::int64_t db_now(Connection& c) { return int_of(c, "SELECT CAST(strftime('%s','now') AS INTEGER)"); }

// A refused write throws, which ends the test at the broken fixture instead of letting it run on
// with a wrong id. The id comes from last_insert_rowid, so it has to be read before anything else
// is inserted on this connection.
std::uint32_t add_campaign(Connection& c, std::string const& name, std::optional<std::int64_t> expires_at = {}) {
  gen::Campaign k;
  k.name = name;
  k.description = "d";
  k.expires_at = expires_at;
  auto r = cq::create_campaign(c, k);
  if (!r) throw std::runtime_error(r.error());
  return static_cast<std::uint32_t>(c.last_insert_rowid());
}

// A package that passes the check as it stands: 60 minutes, a money bonus of 500 and a price of
// 1000. Scope, validity mode, week mask and the flags stay absent, so a test that does not set
// them sees the store's defaults. The campaign id is carried as text.
gen::Package package(std::string name, std::uint32_t campaign) {
  gen::Package p;
  p.name = std::move(name);
  p.description = "desc";
  p.campaign_id = std::to_string(campaign);
  p.base_type = gen::PackageType::Minutes;
  p.bonus_type = gen::PackageType::Money;
  p.base_qty = 60;
  p.bonus_qty = 500;
  p.pay_price = 1000;
  p.currency = "EUR";
  return p;
}

// Works as add_campaign does: it throws on a refusal and returns the row id of the insert just
// made.
std::uint32_t add_package(Connection& c, gen::Package const& p) {
  auto r = cq::create_package(c, p);
  if (!r) throw std::runtime_error(r.error());
  return static_cast<std::uint32_t>(c.last_insert_rowid());
}

// Keeps the order of the rows, so comparing the names also compares the sorting.
template <class T>
std::vector<std::string> names(std::vector<T> const& rows) {
  std::vector<std::string> out;
  for (auto const& r : rows) out.push_back(r.name);
  return out;
}

TEST(CampaignStore, PackageCheckRefusesTheFirstBrokenRuleAndWritesNothing) {
  // A case edits a valid package, so the expected code is due to that edit alone. The edits are
  // lambdas without captures, which is what lets them convert to plain function pointers.
  struct Case {
    char const* what;
    void (*edit)(gen::Package&);
    char const* code;  // nullptr: accepted
  };
  // The second case breaks two rules at once to pin their order: the base quantity is judged
  // before the bonus. The welcome window is held from both sides, with 0 and 366 refused and 365
  // accepted, and it is not judged at all when the package is not for new members.
  Case const cases[] = {
      {"base 0 with a bonus", [](gen::Package& p) { p.base_qty = 0; }, "invalidPackageBaseQty"},
      {"base wins over a bad bonus", [](gen::Package& p) { p.base_qty = -1; p.bonus_qty = -1; },
       "invalidPackageBaseQty"},
      {"negative bonus", [](gen::Package& p) { p.bonus_qty = -1; }, "invalidPackageBonusQty"},
      {"negative price", [](gen::Package& p) { p.pay_price = -1; }, "invalidPackagePrice"},
      {"free and without bonus", [](gen::Package& p) { p.pay_price = 0; p.bonus_qty = 0; }, nullptr},
      {"scope with a capital", [](gen::Package& p) { p.device_scope = "Both"; }, "invalidDeviceScope"},
      {"scope with a blank", [](gen::Package& p) { p.device_scope = "client "; }, "invalidDeviceScope"},
      {"console_only scope", [](gen::Package& p) { p.device_scope = "console_only"; }, nullptr},
      {"unknown mode", [](gen::Package& p) { p.validity_mode = "weeks"; }, "invalidValidityMode"},
      {"business day mode", [](gen::Package& p) { p.validity_mode = "business_day_end"; }, nullptr},
      {"welcome window 366",
       [](gen::Package& p) { p.new_member_only = 1; p.new_member_window_days = 366; }, "invalidNewMemberWindowDays"},
      {"welcome window 0", [](gen::Package& p) { p.new_member_only = 1; p.new_member_window_days = 0; },
       "invalidNewMemberWindowDays"},
      {"welcome without window", [](gen::Package& p) { p.new_member_only = 1; }, "invalidNewMemberWindowDays"},
      {"welcome window 365", [](gen::Package& p) { p.new_member_only = 1; p.new_member_window_days = 365; }, nullptr},
      {"window ignored unless welcome",
       [](gen::Package& p) { p.new_member_only = 0; p.new_member_window_days = 500; }, nullptr},
  };
  auto db = schema_db();
  auto& c = *db;
  auto const campaign = add_campaign(c, "Spring");
  for (auto const& k : cases) {
    SCOPED_TRACE(k.what);
    auto p = package(k.what, campaign);
    k.edit(p);
    // Taken anew for each case, because the accepted packages stay in the table and the count
    // grows as the loop goes on.
    auto const before = int_of(c, "SELECT COUNT(*) FROM packages");
    auto const created = cq::create_package(c, p);
    if (k.code) {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error(), k.code);
      EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM packages"), before);
      // An edit runs the same check before it looks for a row. This package has no id, and an edit
      // without one succeeds when the values are valid, so the code can only come from the check.
      auto const edited = cq::edit_package(c, p);
      ASSERT_FALSE(edited);
      EXPECT_EQ(edited.error(), k.code);
    } else {
      ASSERT_TRUE(created) << created.error();
      EXPECT_TRUE(*created);
      EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM packages"), before + 1);
    }
  }
}

TEST(CampaignStore, CreateStoresNormalisedValuesAndStartsLive) {
  auto db = schema_db();
  auto& c = *db;
  auto const campaign = add_campaign(c, "Spring");
  must(c, "INSERT INTO cashiers (id, username, password, role_type) VALUES ('cash-1', 'cash-1', 'x', 1)");

  auto plain = package("Plain", campaign);
  // Four values that create must not take over: the package still starts active, not deleted and
  // with the current time instead of 5, and the window of 500 is dropped.
  plain.active = 0;
  plain.deleted = 1;
  plain.created_at = 5;
  plain.cashier_id = "cash-1";
  // Passes the check because the package is not for new members, and is stored as absent for the
  // same reason.
  plain.new_member_window_days = 500;
  auto const plain_id = add_package(c, plain);

  auto masked = package("Masked", campaign);
  // A mask of 0 is a value and differs from an absent mask; the two packages are read back side by
  // side to keep them apart.
  masked.valid_week_mask = 0;
  masked.device_scope = "client_only";
  masked.validity_mode = "business_day_end";
  masked.valid_days = 30;
  masked.wallet_category = "drinks";
  masked.cross_category_spend = 1;
  masked.allow_member_discount_stack = 1;
  masked.new_member_only = 1;
  masked.new_member_window_days = 14;
  auto const masked_id = add_package(c, masked);

  auto const read_plain = cq::get_package(c, plain_id);
  ASSERT_TRUE(read_plain) << read_plain.error();
  auto const& p = *read_plain;
  EXPECT_EQ(p.id, plain_id);
  EXPECT_EQ(p.active, 1);
  EXPECT_EQ(p.deleted, 0);
  // The 5 seconds allow for time passing between the write and this read. A stored 5 from the
  // input would fall far short.
  EXPECT_GE(*p.created_at, db_now(c) - 5);
  EXPECT_EQ(p.cashier_id, "cash-1");
  EXPECT_EQ(p.campaign_id, std::to_string(campaign));
  EXPECT_EQ(p.base_type, gen::PackageType::Minutes);
  EXPECT_EQ(p.bonus_type, gen::PackageType::Money);
  EXPECT_EQ(p.base_qty, 60);
  EXPECT_EQ(p.bonus_qty, 500);
  EXPECT_EQ(p.pay_price, 1000);
  EXPECT_EQ(p.currency, "EUR");
  // From here on the defaults for absent input: scope "both", mode "days", the flags 0 and the
  // mask still absent.
  EXPECT_EQ(p.device_scope, "both");
  EXPECT_EQ(p.validity_mode, "days");
  EXPECT_EQ(p.valid_week_mask, std::nullopt);
  EXPECT_EQ(p.cross_category_spend, 0);
  EXPECT_EQ(p.allow_member_discount_stack, 0);
  EXPECT_EQ(p.new_member_only, 0);
  EXPECT_EQ(p.new_member_window_days, std::nullopt);
  // Reading back an absent mask is not enough, as an empty blob reads the same way; typeof shows
  // that the column holds a real null. The 0.0 is the discount's stored default as text.
  EXPECT_EQ(text_of(c, "SELECT typeof(valid_week_mask) || '/' || discount FROM packages WHERE id = " +
                           std::to_string(plain_id)),
            "null/0.0");

  auto const read_masked = cq::get_package(c, masked_id);
  ASSERT_TRUE(read_masked) << read_masked.error();
  EXPECT_EQ(read_masked->valid_week_mask, std::uint8_t{0});
  // The mask is stored as a blob of one byte. An integer 0 in the column would give "30" here,
  // since hex() works on the text of a number.
  EXPECT_EQ(text_of(c, "SELECT hex(valid_week_mask) FROM packages WHERE id = " + std::to_string(masked_id)), "00");
  EXPECT_EQ(read_masked->device_scope, "client_only");
  EXPECT_EQ(read_masked->validity_mode, "business_day_end");
  EXPECT_EQ(read_masked->valid_days, 30);
  EXPECT_EQ(read_masked->wallet_category, "drinks");
  EXPECT_EQ(read_masked->cross_category_spend, 1);
  EXPECT_EQ(read_masked->allow_member_discount_stack, 1);
  EXPECT_EQ(read_masked->new_member_only, 1);
  EXPECT_EQ(read_masked->new_member_window_days, 14);
}

TEST(CampaignStore, RowReadsOfTheWeekMaskAndTheKinds) {
  auto db = schema_db();
  auto& c = *db;
  // The inner call finishes its insert and reads its id first, so the row id that add_package
  // returns is the package's own.
  auto const id = add_package(c, package("P", add_campaign(c, "C")));
  auto const where = " WHERE id = " + std::to_string(id);
  // Of a longer blob the first byte counts: 2A 07 reads as 0x2A.
  must(c, "UPDATE packages SET valid_week_mask = x'2A07'" + where);
  EXPECT_EQ(cq::get_package(c, id)->valid_week_mask, std::uint8_t{0x2A});
  // An empty blob has no first byte and reads as absent, not as 0.
  must(c, "UPDATE packages SET valid_week_mask = x''" + where);
  EXPECT_EQ(cq::get_package(c, id)->valid_week_mask, std::nullopt);
  // A column of the wrong type is a read error and is not turned into a mask; the error names the
  // column, so the bad row can be traced.
  must(c, "UPDATE packages SET valid_week_mask = 3" + where);
  auto const integer_mask = cq::get_package(c, id);
  ASSERT_FALSE(integer_mask);
  EXPECT_NE(integer_mask.error().find("valid_week_mask"), std::string::npos) << integer_mask.error();

  // The kinds are the exact lower-case words; the table itself refuses others.
  EXPECT_EQ(*gen::package_type_from_column("none"), gen::PackageType::None);
  EXPECT_EQ(gen::package_type_from_column("Money").error(), "Invalid package_type value");

  // Reading by id treats a missing row as an error, whereas edit, pause and resume with an unknown
  // id succeed.
  EXPECT_EQ(cq::get_package(c, 999).error(), "Query returned no rows");
  EXPECT_EQ(cq::get_campaign(c, 999).error(), "Query returned no rows");
}

TEST(CampaignStore, EditEchoesTheRecordAndKeepsWhatItDoesNotOwn) {
  auto db = schema_db();
  auto& c = *db;
  auto const first = add_campaign(c, "First");
  auto const second = add_campaign(c, "Second");
  auto original = package("Old", first);
  original.cashier_id = std::nullopt;
  auto const id = add_package(c, original);
  // Paused before the edit, so the active = 1 sent below has something to overwrite if the edit
  // were to write it.
  ASSERT_TRUE(cq::pause_package(c, id));
  auto const created_at = int_of(c, "SELECT created_at FROM packages WHERE id = " + std::to_string(id));

  // The edit is asked to change both what it owns (name, campaign, kinds, quantities, price, mask)
  // and what it does not (the active flag and the cashier). The reads below sort out which of them
  // reached the row.
  auto changed = package("New", second);
  changed.id = id;
  changed.base_type = gen::PackageType::Money;
  changed.bonus_type = gen::PackageType::None;
  changed.base_qty = 2000;
  changed.bonus_qty = 0;
  changed.pay_price = 1500;
  changed.valid_week_mask = 0x7F;
  changed.active = 1;
  changed.cashier_id = "someone";
  auto const echoed = cq::edit_package(c, changed);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, changed);  // the scope stays absent in the answer
  auto const stored = *cq::get_package(c, id);
  EXPECT_EQ(stored.name, "New");
  EXPECT_EQ(stored.campaign_id, std::to_string(second));
  EXPECT_EQ(stored.base_type, gen::PackageType::Money);
  EXPECT_EQ(stored.bonus_type, gen::PackageType::None);
  EXPECT_EQ(stored.base_qty, 2000);
  EXPECT_EQ(stored.pay_price, 1500);
  // The row gets the default scope although the echoed record carries none, so the answer of an
  // edit is not a fresh read of the row.
  EXPECT_EQ(stored.device_scope, "both");
  EXPECT_EQ(stored.valid_week_mask, std::uint8_t{0x7F});
  // Pausing and resuming have calls of their own; an edit does not wake a paused package.
  EXPECT_EQ(stored.active, 0);
  EXPECT_EQ(stored.cashier_id, std::nullopt);
  EXPECT_EQ(stored.created_at, created_at);

  // An unknown or absent id changes nothing and still succeeds.
  for (auto const unknown : {std::optional<std::uint32_t>{999}, std::optional<std::uint32_t>{}}) {
    auto other = package("Other", first);
    other.id = unknown;
    EXPECT_TRUE(cq::edit_package(c, other));
  }
  // One row with the edited name shows that the two edits without a match neither inserted a
  // package nor touched this one.
  EXPECT_EQ(rows_of(c, "SELECT name FROM packages"), std::vector<std::string>{"New"});

  gen::Campaign renamed;
  renamed.id = first;
  renamed.name = "Renamed";
  renamed.description = "new text";
  // Larger than a signed 32-bit number can hold (2,147,483,647), so a narrowed column or binding
  // would show.
  renamed.expires_at = 4'000'000'000;
  renamed.cashier_id = "ignored";
  EXPECT_EQ(*cq::edit_campaign(c, renamed), renamed);
  auto const campaign = *cq::get_campaign(c, first);
  EXPECT_EQ(campaign.name, "Renamed");
  EXPECT_EQ(campaign.description, "new text");
  EXPECT_EQ(campaign.expires_at, 4'000'000'000);
  // The cashier sent with the edit is echoed above but not stored, as with packages.
  EXPECT_EQ(campaign.cashier_id, std::nullopt);
}

TEST(CampaignStore, SellableIsThePackageAndItsCampaignLive) {
  auto db = schema_db();
  auto& c = *db;
  auto const now = db_now(c);
  // One campaign is left live, and the other three each fail in one way: its end has passed, it is
  // paused or it is deleted. A package that drops out can then be traced to a single cause.
  auto const live = add_campaign(c, "Live", now + DAY);
  auto const expired = add_campaign(c, "Expired", now - DAY);
  auto const paused = add_campaign(c, "Paused");
  ASSERT_TRUE(cq::pause_campaign(c, paused));
  auto const gone = add_campaign(c, "Gone");

  add_package(c, package("b live", live));
  auto const paused_pkg = add_package(c, package("c paused", live));
  ASSERT_TRUE(cq::pause_package(c, paused_pkg));
  auto own_end = package("d own end passed", live);
  // The package's own end has passed while its campaign still runs a day, so the package's date
  // alone keeps it from being sellable.
  own_end.expires_at = now - 10;
  add_package(c, own_end);
  add_package(c, package("e campaign expired", expired));
  add_package(c, package("f campaign paused", paused));
  add_package(c, package("g campaign deleted", gone));
  // Set directly, because delete_campaign would mark the package as deleted too and it would then
  // vanish from both lists. This way the package itself stays live and just its campaign is gone.
  must(c, "UPDATE campaigns SET deleted = 1 WHERE id = " + std::to_string(gone));
  auto const deleted_pkg = add_package(c, package("h deleted", live));
  ASSERT_TRUE(*cq::delete_package(c, deleted_pkg));
  // Written last, but its name sorts first, which shows that the lists go by name.
  auto future_end = package("a own end ahead", live);
  future_end.expires_at = now + DAY;
  add_package(c, future_end);

  // The two lists share out the packages that are not deleted: 2 sellable and 5 not, from 8
  // written. The eighth, "h deleted", is in neither.
  EXPECT_EQ(names(*cq::get_packages(c, true)), (std::vector<std::string>{"a own end ahead", "b live"}));
  EXPECT_EQ(names(*cq::get_packages(c, false)),
            (std::vector<std::string>{"c paused", "d own end passed", "e campaign expired", "f campaign paused",
                                      "g campaign deleted"}));

  // Resuming a deleted row only flips its flag; it never comes back.
  ASSERT_TRUE(cq::resume_package(c, deleted_pkg));
  // The flag does change in the row, yet the sizes 2 and 5 below stay the same, because the lists
  // leave deleted rows out whatever their active flag says.
  EXPECT_EQ(int_of(c, "SELECT active FROM packages WHERE id = " + std::to_string(deleted_pkg)), 1);
  EXPECT_EQ(cq::get_packages(c, true)->size(), 2u);
  EXPECT_EQ(cq::get_packages(c, false)->size(), 5u);
  // Unknown ids are no error.
  EXPECT_TRUE(*cq::pause_package(c, 999));
  EXPECT_TRUE(*cq::resume_campaign(c, 999));
}

TEST(CampaignStore, CampaignListsFilterAndPutLaterEndsFirst) {
  auto db = schema_db();
  auto& c = *db;
  auto const now = db_now(c);
  // Written in mixed order, so the expected lists cannot come from the order of insertion.
  add_campaign(c, "ends later", now + 2 * DAY);
  add_campaign(c, "open ended");
  add_campaign(c, "ended", now - DAY);
  add_campaign(c, "ends sooner", now + DAY);
  auto const paused = add_campaign(c, "paused open ended");
  ASSERT_TRUE(cq::pause_campaign(c, paused));
  auto const deleted = add_campaign(c, "deleted");
  ASSERT_TRUE(*cq::delete_campaign(c, deleted));

  // Live campaigns come first, the nearer end before the farther and the open-ended one after
  // both. The paused and the ended one follow, and the deleted one is absent.
  EXPECT_EQ(names(*cq::get_campaigns(c, std::nullopt)),
            (std::vector<std::string>{"ends sooner", "ends later", "open ended", "paused open ended", "ended"}));
  EXPECT_EQ(names(*cq::get_campaigns(c, true)),
            (std::vector<std::string>{"ends sooner", "ends later", "open ended"}));
  // A campaign whose end has passed counts as not active here although nobody paused it.
  EXPECT_EQ(names(*cq::get_campaigns(c, false)), (std::vector<std::string>{"paused open ended", "ended"}));
}

TEST(CampaignStore, DeletingACampaignTakesItsPackagesOnce) {
  auto db = schema_db();
  auto& c = *db;
  auto const doomed = add_campaign(c, "Doomed");
  auto const kept = add_campaign(c, "Kept");
  for (auto const* n : {"one", "two", "three"}) add_package(c, package(n, doomed));
  add_package(c, package("other", kept));

  EXPECT_TRUE(*cq::delete_campaign(c, doomed));
  // The two digits are deleted and active: "10" is deleted and switched off, "01" is live. The
  // package of the other campaign must keep "01".
  EXPECT_EQ(rows_of(c, "SELECT name || ':' || deleted || active FROM packages ORDER BY id"),
            (std::vector<std::string>{"one:10", "two:10", "three:10", "other:01"}));
  // The same pair of flags as a number: 1 * 10 + 0 for a deleted campaign that is also switched
  // off.
  EXPECT_EQ(int_of(c, "SELECT deleted * 10 + active FROM campaigns WHERE id = " + std::to_string(doomed)), 10);
  // False means that no live row was there to delete. A second delete and an unknown id give the
  // same answer, and neither is an error.
  EXPECT_FALSE(*cq::delete_campaign(c, doomed));
  EXPECT_FALSE(*cq::delete_campaign(c, 999));
  // Still readable by id after the delete.
  EXPECT_EQ(cq::get_campaign(c, doomed)->deleted, 1);

  // Deleting a single package follows the same rule: true once, then false.
  auto const pkg = add_package(c, package("single", kept));
  EXPECT_TRUE(*cq::delete_package(c, pkg));
  EXPECT_FALSE(*cq::delete_package(c, pkg));
  EXPECT_FALSE(*cq::delete_package(c, 999));
}

TEST(CampaignStore, DatabaseRefusalsComeBackAsTheirText) {
  auto db = schema_db();
  auto& c = *db;
  // The package check does not look at the campaign, so a missing one gets as far as the table and
  // comes back as SQLite's own text. The bulk import below has a code of its own for it.
  auto no_campaign = package("orphan", 1);
  no_campaign.campaign_id.reset();
  auto const missing = cq::create_package(c, no_campaign);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "NOT NULL constraint failed: packages.campaign_id");
  // No campaign 77 exists. SQLite enforces foreign keys only on connections where they are
  // switched on, so this also holds the connection's setup in place.
  auto const unknown = cq::create_package(c, package("orphan", 77));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
  auto none_base = package("none base", add_campaign(c, "C"));
  none_base.base_type = gen::PackageType::None;
  // The refusal is what counts here; the text is left open. Together with the count below it shows
  // that none of the three attempts left a row.
  EXPECT_FALSE(cq::create_package(c, none_base));
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM packages"), 0);
}

TEST(CampaignStore, BulkCampaignsAreAllOrNothingAndSkipLiveNames) {
  auto db = schema_db();
  auto& c = *db;
  must(c, "INSERT INTO cashiers (id, username, password, role_type) VALUES ('imp', 'imp', 'x', 1)");
  add_campaign(c, "Summer");
  // Deleted right away, so that its name is in the table but no longer belongs to a live campaign.
  auto const old = add_campaign(c, "Winter");
  ASSERT_TRUE(*cq::delete_campaign(c, old));

  // The blanks around the description are to be trimmed, and the row's own cashier is to give way
  // to the one passed to the import.
  auto row = [](std::string name) {
    gen::Campaign k;
    k.name = std::move(name);
    k.description = "  text  ";
    k.cashier_id = "someone else";
    return k;
  };
  // A name made of a blank and a tab counts as empty. It stands between two good rows, so the
  // unchanged count of 2 (Summer and the deleted Winter) shows that neither neighbour was kept.
  auto const refused = cq::bulk_create_campaigns(c, {row("A"), row(" \t "), row("B")}, "imp");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "campaignNameRequired");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM campaigns"), 2);

  // " Summer " is trimmed and matches a live campaign, so it is skipped. "Winter" matches just a
  // deleted one and is created. The first "New" is created and the second is skipped because of
  // it. That makes 2 created and 2 skipped.
  auto const done = cq::bulk_create_campaigns(c, {row(" Summer "), row("Winter"), row("New"), row("New")}, "imp");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (gen::BulkImportResult{2, 2, {}}));
  // The Summer from the fixture has no cashier, so the condition on cashier_id leaves the imported
  // rows alone in the result.
  EXPECT_EQ(rows_of(c, "SELECT name || '|' || description || '|' || cashier_id FROM campaigns WHERE deleted = 0 "
                       "AND cashier_id IS NOT NULL ORDER BY id"),
            (std::vector<std::string>{"Winter|text|imp", "New|text|imp"}));

  // An empty import is a success with nothing created.
  EXPECT_EQ(*cq::bulk_create_campaigns(c, {}, "imp"), (gen::BulkImportResult{0, 0, {}}));
}

TEST(CampaignStore, BulkPackagesAreAllOrNothingAndStoredAsCreated) {
  auto db = schema_db();
  auto& c = *db;
  must(c, "INSERT INTO cashiers (id, username, password, role_type) VALUES ('imp', 'imp', 'x', 1)");
  auto const a = add_campaign(c, "A");
  auto const b = add_campaign(c, "B");

  struct Case {
    char const* what;
    void (*edit)(gen::Package&);
    char const* code;
  };
  // The import requires a campaign and a name in addition to the package check, and looks at the
  // name first, as the third case shows. An unknown campaign passes these checks and is refused by
  // the foreign key.
  Case const refusals[] = {
      {"no campaign", [](gen::Package& p) { p.campaign_id.reset(); }, "packageCampaignRequired"},
      {"blank campaign", [](gen::Package& p) { p.campaign_id = "  "; }, "packageCampaignRequired"},
      {"blank name before campaign", [](gen::Package& p) { p.name = " "; p.campaign_id.reset(); },
       "packageNameRequired"},
      {"bad scope", [](gen::Package& p) { p.device_scope = "tv"; }, "invalidDeviceScope"},
      {"zero base", [](gen::Package& p) { p.base_qty = 0; }, "invalidPackageBaseQty"},
      {"unknown campaign", [](gen::Package& p) { p.campaign_id = "999"; }, "FOREIGN KEY constraint failed"},
  };
  for (auto const& k : refusals) {
    SCOPED_TRACE(k.what);
    auto third = package("third", a);
    k.edit(third);
    // The faulty package comes third, after two good ones in different campaigns, so the count of
    // 0 shows that those were not kept either.
    auto const r = cq::bulk_create_packages(c, {package("first", a), package("second", b), third}, "imp");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.code);
    EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM packages"), 0);
  }

  // Sets nearly every optional field, so a column left out of the import's insert would show when
  // the row is read back.
  auto rich = package("  Rich  ", a);
  rich.description = " lots ";
  rich.device_scope = "console";
  rich.validity_mode = "business_day_end";
  rich.valid_days = 30;
  rich.valid_week_mask = 0x1F;
  rich.wallet_category = "games";
  rich.cross_category_spend = 1;
  rich.new_member_only = 1;
  rich.new_member_window_days = 7;
  rich.cashier_id = "someone else";
  // Names are compared after trimming and within one campaign. "  Rich  " is stored in A, the
  // second "Rich" in A is skipped, and "Rich" in B and "Plain" are created: 3 created, 1 skipped.
  auto const done = cq::bulk_create_packages(
      c, {rich, package("Rich", a), package("Rich", b), package("Plain", b)}, "imp");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, (gen::BulkImportResult{3, 1, {}}));

  EXPECT_EQ(names(*cq::get_packages(c, true)), (std::vector<std::string>{"Plain", "Rich", "Rich"}));
  // Id 1 is the first row of this import, because the refused imports above left the table empty.
  auto const first = *cq::get_package(c, 1);
  EXPECT_EQ(first.name, "Rich");
  EXPECT_EQ(first.description, "lots");
  // The cashier passed to the import replaces the one named in the row.
  EXPECT_EQ(first.cashier_id, "imp");
  EXPECT_EQ(first.campaign_id, std::to_string(a));
  EXPECT_EQ(first.device_scope, "console");
  EXPECT_EQ(first.validity_mode, "business_day_end");
  EXPECT_EQ(first.valid_days, 30);
  EXPECT_EQ(first.valid_week_mask, std::uint8_t{0x1F});
  EXPECT_EQ(first.wallet_category, "games");
  EXPECT_EQ(first.cross_category_spend, 1);
  // Left unset in the input, so it comes back as the default 0 and not as absent.
  EXPECT_EQ(first.allow_member_discount_stack, 0);
  EXPECT_EQ(first.new_member_only, 1);
  EXPECT_EQ(first.new_member_window_days, 7);
  EXPECT_EQ(first.pay_price, 1000);
  EXPECT_EQ(first.base_qty, 60);
  EXPECT_EQ(first.bonus_qty, 500);
}

TEST(CampaignStore, TelemetryTakesPricedMinutePackagesForPcsWhateverTheCampaign) {
  auto db = schema_db();
  auto& c = *db;
  auto const campaign = add_campaign(c, "C");
  ASSERT_TRUE(cq::pause_campaign(c, campaign));  // the campaign is not looked at
  // Adds the standard package (60 minutes, price 1000) after one edit, so a package missing from
  // the result is missing because of that edit.
  auto p = [&](std::string name, void (*edit)(gen::Package&)) {
    auto k = package(std::move(name), campaign);
    edit(k);
    return add_package(c, k);
  };
  // Stays in with a scope left at "both"; the bonus of 30 minutes is reported beside the base of
  // 120 and not added to it.
  p("kept", [](gen::Package& k) { k.base_qty = 120; k.bonus_type = gen::PackageType::Minutes; k.bonus_qty = 30; });
  p("money", [](gen::Package& k) { k.base_type = gen::PackageType::Money; });
  p("free", [](gen::Package& k) { k.pay_price = 0; });
  p("console", [](gen::Package& k) { k.device_scope = "console"; });
  // One second before the time 100 that is passed below, so it is out. The next package ends at
  // exactly 100 and stays in.
  p("ended", [](gen::Package& k) { k.expires_at = 99; });
  p("ends at", [](gen::Package& k) { k.expires_at = 100; k.device_scope = "client_only"; k.bonus_type = gen::PackageType::None; k.bonus_qty = 0; });
  ASSERT_TRUE(cq::pause_package(c, p("paused", [](gen::Package&) {})));

  // The time is a parameter, which is why the small ends 99 and 100 work without the real clock.
  auto const rows = cq::list_telemetry_minute_package_inputs(c, 100);
  ASSERT_TRUE(rows) << rows.error();
  // Base minutes, bonus kind, bonus quantity and price. Left out are the money base, the price of
  // 0, the console scope, the passed end and the paused package, while the paused campaign makes
  // no difference.
  EXPECT_EQ(*rows, (std::vector<cq::TelemetryMinutePackageInput>{{120, "minutes", 30, 1000}, {60, "none", 0, 1000}}));
}

}  // namespace
