// The campaign and package commands through the dispatcher on a real
// database file: who may read and write, the signed-in cashier on new
// records, campaign texts trimmed and cut by characters, an audit entry for
// every deletion, imports that keep all rows or none, and package writes
// waiting for a change of the money scale.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "money_app_support.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

// The application with two administrators, the first of them signed in. The second only lends its
// id to records that claim a different author, to show that the sent id is ignored.
struct Desk : MoneyApp {
  Desk() {
    boss = add_cashier("boss", rt::Admin{});
    other = add_cashier("other", rt::Admin{});
    sign_in(boss);
  }

  static Json campaign(std::string name, std::string description = "text") {
    return Json{{"name", std::move(name)}, {"description", std::move(description)}};
  }
  // The campaign id is taken as Json so that a test can pass null as well as an id in text form.
  // The rest is a valid package, so each test changes just the field it is about.
  static Json package(std::string name, Json campaign_id) {
    return Json{{"name", std::move(name)}, {"description", "d"}, {"campaign_id", std::move(campaign_id)},
                {"base_type", "Minutes"}, {"bonus_type", "None"}, {"base_qty", 60}, {"bonus_qty", 0},
                {"pay_price", 800}};
  }
  std::int64_t new_campaign(std::string const& name) {
    bool ok = false;
    auto const r = call("create_new_campaign", {{"c", campaign(name)}}, &ok);
    EXPECT_TRUE(ok) << r;
    // The command answers with true and not with the new id, so the id is read back as the highest
    // one. That holds as long as nothing else creates a campaign in between.
    return count("SELECT MAX(id) FROM campaigns");
  }
  std::int64_t new_package(std::string const& name, std::int64_t campaign_id) {
    bool ok = false;
    auto const r = call("create_new_package", {{"p", package(name, std::to_string(campaign_id))}}, &ok);
    EXPECT_TRUE(ok) << r;
    return count("SELECT MAX(id) FROM packages");
  }
  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    // A missing value reads as "<null>", so it cannot be mistaken for an empty text.
    return c->query_text(sql)->value_or("<null>");
  }

  std::string boss;
  std::string other;
};

// Each case signs in a new cashier whose role carries exactly the mask under test. Campaign and
// package are created first by the administrator, since most of these roles could not create them.
TEST(CampaignCommands, ReadsNeedPaymentBitOneAndWritesThePackageBits) {
  Desk d;
  auto const campaign = d.new_campaign("Spring");
  auto const pkg = d.new_package("Hour", campaign);
  auto const id = std::to_string(campaign);

  struct Case {
    char const* what;
    std::uint64_t payment_mask;
    char const* command;
    Json args;
    bool allowed;
  };
  // Bits are tested one by one: 0x1 views, 0x2 creates, 0x8 changes, 0x4 deletes. Ids 997 to 999
  // have no row, so a permitted delete succeeds without removing the package that other cases use.
  // The last case is 0x83: it contains the create bit and is refused all the same, because 0x80 is
  // there without 0x40.
  Case const cases[] = {
      {"view only lists", 0x1, "get_campaigns", Json::object(), true},
      {"view only reads", 0x1, "get_package", {{"id", pkg}}, true},
      {"view only may not create", 0x1, "create_new_campaign", {{"c", Desk::campaign("X")}}, false},
      {"no payment bit may not list", 0x2, "get_packages", {{"active", true}}, false},
      {"create bit creates", 0x2, "create_new_campaign", {{"c", Desk::campaign("Y")}}, true},
      {"create bit may not pause", 0x2, "pause_campaign", {{"id", campaign}}, false},
      {"change bit pauses", 0x8, "pause_package", {{"id", pkg}}, true},
      {"change bit may not delete", 0x8, "delete_package", {{"id", 999}}, false},
      {"delete bit deletes", 0x4, "delete_package", {{"id", 998}}, true},
      {"0x80 with 0x01 and 0x40 may do anything", 0x80 | 0x40 | 0x1, "delete_campaign", {{"id", 997}}, true},
      {"0x80 with 0x01 and 0x40, import", 0x80 | 0x40 | 0x1, "bulk_import_campaigns",
       {{"campaignsList", Json::array()}}, true},
      {"0x80 without 0x40 may do nothing", 0x80 | 0x2 | 0x1, "create_new_campaign",
       {{"c", Desk::campaign("Z")}}, false},
  };
  int n = 0;
  for (auto const& k : cases) {
    SCOPED_TRACE(k.what);
    // Static, so that the lambda below can read it without a capture. It is set anew before each
    // role is made.
    static std::uint64_t mask = 0;
    mask = k.payment_mask;
    // The counter keeps role and cashier names distinct from one round to the next.
    auto const name = "role" + std::to_string(++n);
    auto const role = d.add_role(name, [](gen::CashierRole& r) { r.payment_mask = mask; });
    d.sign_in(d.add_cashier("c" + name, rt::Role{role}));
    bool ok = false;
    auto const r = d.call(k.command, k.args, &ok);
    EXPECT_EQ(ok, k.allowed) << r;
    if (!k.allowed) {
      EXPECT_EQ(r, "cashierPermissionDenied");
    }
  }

  // With nobody signed in the code differs from the one for a missing permission, for reads and
  // writes alike.
  d.state->server->lock_blocking()->replace_cashier(std::nullopt);
  EXPECT_EQ(d.call("get_campaigns"), "cashierRequired");
  EXPECT_EQ(d.call("create_new_package", {{"p", Desk::package("P", id)}}), "cashierRequired");
  // Still only the package made at the start, so none of the refused calls left a row.
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM packages"), 1);
}

TEST(CampaignCommands, NewRecordsCarryTheSignedInCashierAndCampaignTextsAreCut) {
  Desk d;
  // 300 two-byte characters: cut to 255 characters (510 bytes), not bytes.
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";
  std::string const long_description(2500, 'd');
  // Trimming has to come before cutting. In the other order the two leading spaces would use up
  // part of the 255 characters, and the stored name would be shorter than the 510 bytes expected.
  auto sent = Desk::campaign("  " + long_name + "  ", "\t" + long_description + " ");
  // Claims another author; the stored record must name the signed-in cashier instead.
  sent["cashier_id"] = d.other;
  bool ok = false;
  EXPECT_EQ(d.call("create_new_campaign", {{"c", sent}}, &ok), true);
  ASSERT_TRUE(ok);
  auto const campaign = d.count("SELECT MAX(id) FROM campaigns");
  auto const stored = d.call("get_campaign", {{"id", campaign}}, &ok);
  ASSERT_TRUE(ok) << stored;
  EXPECT_EQ(stored["name"].get<std::string>().size(), 510u);
  EXPECT_EQ(stored["name"].get<std::string>(), long_name.substr(0, 510));
  // The description has its own limit: 2500 characters are sent and 2000 are kept.
  EXPECT_EQ(stored["description"].get<std::string>(), long_description.substr(0, 2000));
  EXPECT_EQ(stored["cashier_id"], d.boss);
  EXPECT_EQ(stored["active"], 1);

  // 255 two-byte characters stay whole; a name of spaces is stored empty.
  auto whole = Desk::campaign(long_name.substr(0, 510), "  kept  ");
  whole["id"] = campaign;
  auto const echoed = d.call("edit_campaign", {{"c", whole}}, &ok);
  ASSERT_TRUE(ok) << echoed;
  EXPECT_EQ(echoed["name"].get<std::string>(), long_name.substr(0, 510));
  EXPECT_EQ(echoed["description"], "kept");
  auto blank = Desk::campaign("    ");
  blank["id"] = campaign;
  // An edit takes a name that is empty after trimming, while the import in a later test refuses
  // one with campaignNameRequired.
  EXPECT_EQ(d.call("edit_campaign", {{"c", blank}})["name"], "");
  // The name is empty, so the joined text starts with the separator; "text" is the helper's
  // default description.
  EXPECT_EQ(d.text("SELECT name || '|' || description FROM campaigns WHERE id = " + std::to_string(campaign)), "|text");

  // Sends a foreign cashier and an inactive flag. The package is still found in the list of active
  // ones under the signed-in cashier, so neither value is taken from the caller.
  auto pkg = Desk::package("Hour", std::to_string(campaign));
  pkg["cashier_id"] = d.other;
  pkg["active"] = 0;
  EXPECT_EQ(d.call("create_new_package", {{"p", pkg}}, &ok), true);
  auto const listed = d.call("get_packages", {{"active", true}}, &ok);
  ASSERT_TRUE(ok) << listed;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["cashier_id"], d.boss);
  EXPECT_EQ(listed[0]["device_scope"], "both");
  EXPECT_EQ(listed[0]["campaign_id"], std::to_string(campaign));

  // The store's refusals and its no-row text come back as they are.
  pkg["base_qty"] = 0;
  EXPECT_EQ(d.call("create_new_package", {{"p", pkg}}), "invalidPackageBaseQty");
  EXPECT_EQ(d.call("get_package", {{"id", 4242}}, &ok), "Query returned no rows");
  EXPECT_FALSE(ok);
  // Pausing answers true even for an id without a row; callers cannot tell from it whether
  // anything changed.
  EXPECT_EQ(d.call("pause_campaign", {{"id", 4242}}), true);
  // For packages the active argument has to be present, whereas the campaign list accepts null, as
  // the last line shows.
  d.call("get_packages", Json::object(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(d.call("get_campaigns", {{"active", nullptr}}).size(), 1u);
}

// Deletes one campaign twice, an unknown one and a single package, then compares the whole audit
// log. Every attempt leaves an entry, including those that changed nothing.
TEST(CampaignCommands, DeletionsLeaveAnAuditEntryWithTheirSnapshot) {
  Desk d;
  auto const campaign = d.new_campaign("Spring");
  auto const kept = d.new_campaign("Kept");
  for (auto const* n : {"a", "b", "c"}) d.new_package(n, campaign);
  auto const single = d.new_package("single", kept);
  auto const cid = std::to_string(campaign);

  EXPECT_EQ(d.call("delete_campaign", {{"id", campaign}}), true);
  // Deleting is only a mark: the three packages of the campaign keep their rows, flagged as
  // deleted and inactive.
  EXPECT_EQ(d.count(("SELECT COUNT(*) FROM packages WHERE deleted = 1 AND active = 0 AND campaign_id = '" + cid + "'")
                        .c_str()),
            3);
  // The second delete finds the campaign already marked and answers false. Its row still exists,
  // so its audit entry carries the snapshot again, while 4242 has none to show.
  EXPECT_EQ(d.call("delete_campaign", {{"id", campaign}}), false);
  EXPECT_EQ(d.call("delete_campaign", {{"id", 4242}}), false);
  EXPECT_EQ(d.call("delete_package", {{"id", single}}), true);

  auto c = d.state->db->get_conn();
  // In SQL, joining with a NULL gives NULL for the whole text, hence the COALESCE on both values.
  // Ordering by id gives the entries in the order they were written.
  auto st = c->prepare(
      "SELECT action || '|' || target_type || '|' || target_id || '|' || COALESCE(before_value, '<none>') || '|' || "
      "COALESCE(after_value, '<none>') || '|' || actor_cashier_id FROM audit_log ORDER BY id");
  ASSERT_TRUE(st);
  std::vector<std::string> rows;
  while (*st->step()) rows.push_back(st->text(0));
  // The text is compared exactly, so the order of the keys counts. The campaign's id is a number
  // here, but a package's snapshot holds its campaign_id as a quoted text.
  auto const snapshot = "{\"id\":" + cid + ",\"name\":\"Spring\"}";
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "campaign.delete|campaign|" + cid + "|" + snapshot + "|<none>|" + d.boss,
                      "campaign.delete|campaign|" + cid + "|" + snapshot + "|<none>|" + d.boss,
                      "campaign.delete|campaign|4242|<none>|<none>|" + d.boss,
                      "package.delete|package|" + std::to_string(single) + "|{\"campaign_id\":\"" +
                          std::to_string(kept) + "\",\"id\":" + std::to_string(single) +
                          ",\"name\":\"single\"}|<none>|" + d.boss,
                  }));
}

// One bad row anywhere must undo the entire import, whereas a duplicate is only skipped and
// counted.
TEST(CampaignCommands, ImportsKeepEveryRowOrNone) {
  Desk d;
  auto const campaign = std::to_string(d.new_campaign("Spring"));
  // The faulty row comes last on purpose: the two valid rows before it must not remain, which the
  // count of 0 confirms.
  auto third = Desk::package("third", nullptr);
  bool ok = false;
  EXPECT_EQ(d.call("bulk_import_packages",
                   {{"packages", {Desk::package("first", campaign), Desk::package("second", campaign), third}}}, &ok),
            "packageCampaignRequired");
  EXPECT_FALSE(ok);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM packages"), 0);

  // Once trimmed, this name equals the second row's "first". So the first row goes in, the second
  // is skipped as a duplicate and "second" goes in: inserted 2, skipped 1.
  auto sent = Desk::package(" first ", campaign);
  sent["cashier_id"] = d.other;
  auto const done = d.call("bulk_import_packages",
                           {{"packages", {sent, Desk::package("first", campaign), Desk::package("second", campaign)}}},
                           &ok);
  ASSERT_TRUE(ok) << done;
  EXPECT_EQ(done.dump(), R"({"errors":[],"inserted":2,"skipped":1})");
  EXPECT_EQ(d.count(("SELECT COUNT(*) FROM packages WHERE cashier_id = '" + d.boss + "'").c_str()), 2);

  EXPECT_EQ(d.call("bulk_import_campaigns", {{"campaignsList", {Desk::campaign("A"), Desk::campaign("  ")}}}),
            "campaignNameRequired");
  EXPECT_EQ(d.call("bulk_import_campaigns", {{"campaignsList", Json::array()}}).dump(),
            R"({"errors":[],"inserted":0,"skipped":0})");
  // Only "Spring" is there, so the valid campaign "A" was not kept next to the blank one.
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM campaigns"), 1);
  // A list that does not read as records imports nothing.
  d.call("bulk_import_campaigns", {{"campaignsList", Json::array({Json{{"name", 5}}})}}, &ok);
  EXPECT_FALSE(ok);
}

// Holds the money scale lock while a create command is in flight, and shows that the command
// neither answers nor writes until the lock is given up.
TEST(CampaignCommands, PackageWritesWaitWhileTheMoneyScaleChanges) {
  Desk d;
  auto const campaign = d.new_campaign("Spring");
  auto const pkg = d.new_package("Hour", campaign);
  // Kept in an optional so that reset() can release the lock in the middle of the test.
  auto change = std::make_optional(veradazud_server::money::money_scale_transition_lock().write_blocking());
  std::promise<vz_test::CommandAnswer> answered;
  VeradAzud::dispatch::UiCommandCall call;
  call.name = "create_new_package";
  call.body = Json{{"p", Desk::package("Later", std::to_string(campaign))}};
  // Dispatched by hand because the usual call helper waits for the answer, which cannot come while
  // this thread holds the lock. The reply writes to a promise on the stack, so the test must not
  // end before the answer is in.
  call.reply = VeradAzud::dispatch::Reply("create_new_package", [&answered](bool success, std::string text) {
    answered.set_value({success, Json::parse(text)});
  });
  ASSERT_TRUE(d.dispatcher.dispatch(call));
  auto waiting = answered.get_future();
  // Pausing writes no amount and runs meanwhile.
  EXPECT_EQ(d.call("pause_package", {{"id", pkg}}), true);
  // The timeout is the expected result; the row count after it shows that nothing was written
  // ahead of the lock either.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM packages"), 1);
  change.reset();
  // Blocks until the released command has answered, so the count that follows already includes its
  // row.
  auto const done = waiting.get();
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM packages"), 2);
}

}  // namespace
