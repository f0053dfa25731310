// The window's commands of subscription plans and options, loyalty tiers and
// configuration, the top-up bonus rule and the membership views, end to end
// through the dispatcher on a real database file: who may read and who may
// change, what a saved record reads back as, and what a refused change
// leaves behind.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;

struct Desk : MoneyApp {
  Desk() {
    admin = add_cashier("boss", rt::Admin{});
    auto const viewer_role = add_role("Viewer", [](gen::CashierRole& r) { r.member_mask = 0x1; });
    viewer = add_cashier("viewer", rt::Role{viewer_role});
    auto const blind_role = add_role("Blind", [](gen::CashierRole& r) { r.member_mask = 0x8 | 0x80; });
    blind = add_cashier("blind", rt::Role{blind_role});
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'm', 'Mia')"));
  }

  // The answer's error text, or "<ok>".
  std::string error_of(std::string const& name, Json args = Json::object()) {
    bool ok = false;
    auto r = call(name, std::move(args), &ok);
    return ok ? std::string("<ok>") : r.get<std::string>();
  }
  Json ok_call(std::string const& name, Json args = Json::object()) {
    bool ok = false;
    auto r = call(name, std::move(args), &ok);
    EXPECT_TRUE(ok) << name << ": " << r;
    return r;
  }
  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->query_text(sql);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : std::string("<none>");
  }

  std::string admin;
  std::string viewer;
  std::string blind;
};

Json plan_json(std::string id = "") {
  return {{"id", std::move(id)},
          {"name", "  Gold  "},
          {"description", "Monthly hours"},
          {"billing_months", 1},
          {"price_minor", 15000},
          {"grant_mode", "monthly"},
          {"device_scope", "both"},
          {"rollover_enabled", false},
          {"rollover_months", 3},
          {"sort_order", 0},
          {"active", true},
          {"benefits",
           Json::array({{{"id", ""}, {"kind", "time"}, {"amount", 600}, {"sort_order", 7}},
                        {{"id", ""}, {"kind", "product"}, {"amount", 4}, {"product_id", 12}, {"sort_order", 3}}})}};
}

Json config_json() {
  return {{"auto_renew", true},       {"grace_days", -5},        {"reminder_days_before", {1, 7, 7, 0, -3, 14}},
          {"remind_on_end", true},    {"remind_overdue", false}, {"channel_email", false},
          {"channel_sms", true},      {"channel_client", true},  {"online_payment_enabled", false}};
}

Json tier_json(std::string code, std::string name, std::int64_t threshold) {
  return {{"code", std::move(code)}, {"name", std::move(name)}, {"threshold_points", threshold},
          {"discount_bps", 500},     {"color", "#c0c0c0"},      {"active", true}};
}

Json bonus_json(std::int64_t percent_bps) {
  return {{"enabled", true},
          {"percent_bps", percent_bps},
          {"min_amount_minor", 5000},
          {"payment_methods", {" cash", "card", "cash", ""}},
          {"apply_wallet", true},
          {"apply_time", false}};
}

Json loyalty_json() {
  return {{"minor_per_point", 0},     {"earn_on_spend", false},     {"earn_on_topup", true},
          {"earn_on_package", false}, {"discount_scope", "cafeteria"}};
}

// ---- who may call what --------------------------------------------------------------

struct AccessCase {
  char const* command;
  Json args;
  // The answers of nobody signed in, a cashier without the member view bit,
  // a cashier who may only view members, and an administrator.
  char const* nobody;
  char const* blind;
  char const* viewer;
};

TEST(SubscriptionLoyaltyCommands, ReadsNeedTheMemberViewBitAndChangesAnAdministrator) {
  Json const member = {{"memberId", "m"}};
  AccessCase const cases[] = {
      {"list_subscription_plans", Json::object(), "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"get_subscription_plan", {{"planId", "p"}}, "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"get_subscription_config", Json::object(), "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"subscription_available_units", {{"memberId", "m"}, {"productId", 12}}, "cashierRequired",
       "cashierPermissionDenied", "<ok>"},
      {"upsert_subscription_plan", {{"plan", plan_json()}}, "cashierRequired", "adminRequired", "adminRequired"},
      {"delete_subscription_plan", {{"planId", "p"}}, "cashierRequired", "adminRequired", "adminRequired"},
      {"reorder_subscription_plans", {{"ids", {"p"}}}, "cashierRequired", "adminRequired", "adminRequired"},
      {"set_subscription_config", {{"config", config_json()}}, "cashierRequired", "adminRequired", "adminRequired"},
      {"list_loyalty_tiers", Json::object(), "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"get_loyalty_config", Json::object(), "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"get_topup_bonus_config", Json::object(), "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"upsert_loyalty_tier", {{"tier", tier_json("gold", "Gold", 100)}}, "cashierRequired", "adminRequired",
       "adminRequired"},
      {"delete_loyalty_tier", {{"code", "gold"}}, "cashierRequired", "adminRequired", "adminRequired"},
      {"set_loyalty_config", {{"config", loyalty_json()}}, "cashierRequired", "adminRequired", "adminRequired"},
      {"set_topup_bonus_config", {{"config", bonus_json(1500)}}, "cashierRequired", "adminRequired", "adminRequired"},
      {"sum_member_balance_totals", Json::object(), "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"member_get_membership_summary", member, "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"member_get_active_seat_coverage", member, "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"member_get_purchase_options", member, "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"member_get_new_member_offer_status", member, "cashierRequired", "cashierPermissionDenied", "<ok>"},
      {"member_get_purchase_refund_preview", {{"memberId", "m"}, {"purchaseId", "none"}}, "cashierRequired",
       "cashierPermissionDenied", "purchaseNotFound"},
  };
  Desk d;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.command);
    d.state->server->lock_blocking()->replace_cashier(std::nullopt);
    EXPECT_EQ(d.error_of(c.command, c.args), c.nobody);
    d.sign_in(d.blind);
    EXPECT_EQ(d.error_of(c.command, c.args), c.blind);
    d.sign_in(d.viewer);
    EXPECT_EQ(d.error_of(c.command, c.args), c.viewer);
  }
  // None of the refused changes wrote anything.
  EXPECT_EQ(d.count("SELECT (SELECT COUNT(*) FROM subscription_plans) + (SELECT COUNT(*) FROM member_loyalty_tiers) + "
                    "(SELECT COUNT(*) FROM loyalty_config) + (SELECT COUNT(*) FROM member_topup_bonus_config)"),
            0);
  EXPECT_EQ(d.text("SELECT reminder_days_before FROM subscription_config WHERE id = 1"), "7,1");
}

// ---- plans and options ----------------------------------------------------------------

TEST(SubscriptionPlanCommands, SavedPlanReadsBackThroughTheListStampedByTheAdministrator) {
  Desk d;
  d.sign_in(d.admin);
  auto const id = d.ok_call("upsert_subscription_plan", {{"plan", plan_json("   ")}}).get<std::string>();
  ASSERT_EQ(id.size(), 36u);

  auto listed = d.ok_call("list_subscription_plans");
  ASSERT_EQ(listed.size(), 1u);
  auto const& p = listed[0];
  EXPECT_EQ(p["id"], id);
  EXPECT_EQ(p["name"], "Gold");
  EXPECT_EQ(p["price_minor"], 15000);
  EXPECT_EQ(p["rollover_months"], 0);  // rollover off
  EXPECT_EQ(p["currency"], nullptr);
  EXPECT_EQ(p["active_member_count"], 0);
  ASSERT_EQ(p["benefits"].size(), 2u);
  EXPECT_EQ(p["benefits"][0]["kind"], "time");
  EXPECT_EQ(p["benefits"][0]["sort_order"], 0);
  EXPECT_EQ(p["benefits"][1]["product_id"], 12);
  EXPECT_EQ(p["benefits"][1]["sort_order"], 1);
  EXPECT_EQ(d.text("SELECT cashier_id FROM subscription_plans"), d.admin);

  // Saving again under the same id changes the plan; another administrator
  // does not become its creator.
  auto const other = d.add_cashier("second", rt::Admin{});
  d.sign_in(other);
  auto again = plan_json(id);
  again["active"] = false;
  again["price_minor"] = 12000;
  again["benefits"] = Json::array();
  EXPECT_EQ(d.ok_call("upsert_subscription_plan", {{"plan", again}}), id);
  EXPECT_EQ(d.text("SELECT cashier_id || ':' || price_minor FROM subscription_plans"), d.admin + ":12000");

  // Without the flag inactive plans are listed too; with false they are not.
  EXPECT_EQ(d.ok_call("list_subscription_plans").size(), 1u);
  EXPECT_EQ(d.ok_call("list_subscription_plans", {{"includeInactive", false}}).size(), 0u);
  EXPECT_EQ(d.ok_call("get_subscription_plan", {{"planId", id}})["benefits"], Json::array());
  EXPECT_EQ(d.ok_call("get_subscription_plan", {{"planId", " " + id + " "}}), nullptr);

  EXPECT_EQ(d.ok_call("delete_subscription_plan", {{"planId", id}}), nullptr);
  EXPECT_EQ(d.ok_call("get_subscription_plan", {{"planId", id}}), nullptr);
  EXPECT_EQ(d.ok_call("delete_subscription_plan", {{"planId", id}}), nullptr);
}

TEST(SubscriptionPlanCommands, MalformedPlansAreRefusedBeforeTheAccessCheckAndStoreCodesPassThrough) {
  Desk d;  // nobody signed in: an argument error still comes first
  auto no_benefits = plan_json();
  no_benefits.erase("benefits");
  auto weekly = plan_json();
  weekly["grant_mode"] = "weekly";
  for (auto const& plan : {no_benefits, weekly}) {
    auto const e = d.error_of("upsert_subscription_plan", {{"plan", plan}});
    EXPECT_NE(e.find("invalid args `plan`"), std::string::npos) << e;
  }

  d.sign_in(d.admin);
  auto months = plan_json();
  months["billing_months"] = 61;
  EXPECT_EQ(d.error_of("upsert_subscription_plan", {{"plan", months}}), "planBillingMonthsInvalid");
  auto product = plan_json();
  product["benefits"][1].erase("product_id");
  EXPECT_EQ(d.error_of("upsert_subscription_plan", {{"plan", product}}), "planBenefitProductMissing");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM subscription_plans"), 0);
}

TEST(SubscriptionPlanCommands, ReorderNumbersThePlansInTheOrderSent) {
  Desk d;
  d.sign_in(d.admin);
  auto a = plan_json("a");
  a["name"] = "A";
  auto b = plan_json("b");
  b["name"] = "B";
  d.ok_call("upsert_subscription_plan", {{"plan", a}});
  d.ok_call("upsert_subscription_plan", {{"plan", b}});
  EXPECT_EQ(d.ok_call("reorder_subscription_plans", {{"ids", {"b", "unknown", "a"}}}), nullptr);
  auto const listed = d.ok_call("list_subscription_plans");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "b");
  EXPECT_EQ(listed[1]["id"], "a");
  EXPECT_EQ(listed[1]["sort_order"], 2);
}

TEST(SubscriptionPlanCommands, OptionsAreSavedWithTheirReminderDaysCleaned) {
  Desk d;
  d.sign_in(d.admin);
  EXPECT_EQ(d.ok_call("set_subscription_config", {{"config", config_json()}}), nullptr);
  EXPECT_EQ(d.text("SELECT reminder_days_before || '|' || grace_days FROM subscription_config"), "14,7,1|0");
  d.sign_in(d.viewer);
  auto const cfg = d.ok_call("get_subscription_config");
  EXPECT_EQ(cfg["reminder_days_before"], Json({14, 7, 1}));
  EXPECT_EQ(cfg["grace_days"], 0);
  EXPECT_EQ(cfg["auto_renew"], true);
  EXPECT_EQ(cfg["channel_sms"], true);
  EXPECT_EQ(cfg["channel_email"], false);

  auto missing = config_json();
  missing.erase("channel_client");
  d.sign_in(d.admin);
  EXPECT_NE(d.error_of("set_subscription_config", {{"config", missing}}).find("invalid args `config`"),
            std::string::npos);
}

TEST(SubscriptionPlanCommands, UnitsLeftOfAProductComeFromLiveSubscriptionsOnly) {
  Desk d;
  d.sign_in(d.viewer);
  EXPECT_EQ(d.ok_call("subscription_available_units", {{"memberId", "m"}, {"productId", 12}}), 0);
  {
    auto c = d.state->db->get_conn();
    for (auto const& [id, status] : {std::pair{"live", "active"}, std::pair{"over", "expired"}}) {
      EXPECT_TRUE(c->exec("INSERT INTO member_subscriptions (id, member_id, starts_at, ends_at, status, "
                          "plan_name_snapshot) VALUES (?1, 'm', 0, strftime('%s','now') + 86400, ?2, 'Gold')",
                          std::string(id), std::string(status)));
      EXPECT_TRUE(c->exec("INSERT INTO member_subscription_periods (id, subscription_id, member_id, period_index, "
                          "starts_at, ends_at) VALUES (?1, ?1, 'm', 0, 0, strftime('%s','now') + 86400)",
                          std::string(id)));
      EXPECT_TRUE(c->exec("INSERT INTO member_subscription_benefits (id, period_id, subscription_id, member_id, "
                          "kind, product_id, total_qty, remaining_qty, status) VALUES (?1, ?2, ?2, 'm', 'product', "
                          "12, 4, 3, 'active')",
                          std::string(id) + "-b", std::string(id)));
    }
  }
  EXPECT_EQ(d.ok_call("subscription_available_units", {{"memberId", "m"}, {"productId", 12}}), 3);
  EXPECT_EQ(d.ok_call("subscription_available_units", {{"memberId", "m"}, {"productId", 13}}), 0);
}

// ---- loyalty and top-up bonus -----------------------------------------------------------

TEST(LoyaltyCommands, FreshDatabaseAnswersTheDefaults) {
  Desk d;
  d.sign_in(d.viewer);
  EXPECT_EQ(d.ok_call("get_loyalty_config"), Json({{"minor_per_point", 100},
                                                    {"earn_on_spend", true},
                                                    {"earn_on_topup", true},
                                                    {"earn_on_package", true},
                                                    {"discount_scope", "session"}}));
  EXPECT_EQ(d.ok_call("get_topup_bonus_config"), Json({{"enabled", false},
                                                        {"percent_bps", 1000},
                                                        {"min_amount_minor", 0},
                                                        {"payment_methods", Json::array()},
                                                        {"apply_wallet", true},
                                                        {"apply_time", true}}));
  EXPECT_EQ(d.ok_call("list_loyalty_tiers"), Json::array());
}

TEST(LoyaltyCommands, TopUpBonusIsCheckedAndItsMethodsNormalised) {
  Desk d;
  d.sign_in(d.admin);
  EXPECT_EQ(d.ok_call("set_topup_bonus_config", {{"config", bonus_json(10000)}}), nullptr);
  EXPECT_EQ(d.text("SELECT payment_methods_json || '|' || percent_bps FROM member_topup_bonus_config"),
            R"(["card","cash"]|10000)");
  auto const read = d.ok_call("get_topup_bonus_config");
  EXPECT_EQ(read["payment_methods"], Json({"card", "cash"}));
  EXPECT_EQ(read["min_amount_minor"], 5000);
  EXPECT_EQ(read["apply_time"], false);

  struct Refused {
    std::int64_t percent;
    std::int64_t minimum;
    char const* code;
  };
  for (auto const& r : {Refused{10001, 0, "invalidTopUpBonusPercent"}, Refused{-1, 0, "invalidTopUpBonusPercent"},
                        Refused{500, -1, "invalidTopUpBonusMinimum"}}) {
    auto cfg = bonus_json(r.percent);
    cfg["min_amount_minor"] = r.minimum;
    EXPECT_EQ(d.error_of("set_topup_bonus_config", {{"config", cfg}}), r.code);
  }
  EXPECT_EQ(d.ok_call("get_topup_bonus_config"), read);
}

TEST(LoyaltyCommands, ConfigurationIsSavedWithAtLeastOneMinorPerPoint) {
  Desk d;
  d.sign_in(d.admin);
  EXPECT_EQ(d.ok_call("set_loyalty_config", {{"config", loyalty_json()}}), nullptr);
  auto expected = loyalty_json();
  expected["minor_per_point"] = 1;
  EXPECT_EQ(d.ok_call("get_loyalty_config"), expected);
  auto bad = loyalty_json();
  bad["discount_scope"] = "everything";
  EXPECT_NE(d.error_of("set_loyalty_config", {{"config", bad}}).find("invalid args `config`"), std::string::npos);
}

TEST(LoyaltyCommands, TiersAreKeyedByTheirTrimmedCodeAndListedByThreshold) {
  Desk d;
  d.sign_in(d.admin);
  EXPECT_EQ(d.ok_call("upsert_loyalty_tier", {{"tier", tier_json(" gold ", "Gold", 500)}}), nullptr);
  EXPECT_EQ(d.ok_call("upsert_loyalty_tier", {{"tier", tier_json("silver", "Silver", 100)}}), nullptr);
  auto renamed = tier_json("gold", " Golden ", 400);
  renamed["discount_bps"] = -20;
  renamed["color"] = nullptr;
  renamed["active"] = false;
  EXPECT_EQ(d.ok_call("upsert_loyalty_tier", {{"tier", renamed}}), nullptr);

  auto const tiers = d.ok_call("list_loyalty_tiers");
  ASSERT_EQ(tiers.size(), 2u);
  EXPECT_EQ(tiers[0]["code"], "silver");
  EXPECT_EQ(tiers[1], Json({{"code", "gold"},
                            {"name", "Golden"},
                            {"threshold_points", 400},
                            {"discount_bps", 0},
                            {"color", nullptr},
                            {"active", false}}));

  EXPECT_EQ(d.error_of("upsert_loyalty_tier", {{"tier", tier_json("  ", "Name", 1)}}), "tierCodeEmpty");
  EXPECT_EQ(d.error_of("upsert_loyalty_tier", {{"tier", tier_json("x", " \t", 1)}}), "tierNameEmpty");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM member_loyalty_tiers"), 2);
}

TEST(LoyaltyCommands, DeletingATierReleasesItsMembersAndItsProfilePolicy) {
  Desk d;
  d.sign_in(d.admin);
  d.ok_call("upsert_loyalty_tier", {{"tier", tier_json("gold", "Gold", 500)}});
  {
    auto c = d.state->db->get_conn();
    EXPECT_TRUE(c->exec("UPDATE members SET manual_tier_code = 'gold' WHERE id = 'm'"));
    EXPECT_TRUE(c->exec("INSERT INTO profile_layer_policies (scope, scope_ref, enabled) VALUES ('tier', 'gold', 1), "
                        "('tier', 'silver', 1)"));
  }
  EXPECT_EQ(d.ok_call("delete_loyalty_tier", {{"code", "gold"}}), nullptr);
  EXPECT_EQ(d.text("SELECT COALESCE(manual_tier_code, '<null>') FROM members WHERE id = 'm'"), "<null>");
  EXPECT_EQ(d.text("SELECT group_concat(scope_ref) FROM profile_layer_policies"), "silver");
  EXPECT_EQ(d.ok_call("list_loyalty_tiers"), Json::array());
  EXPECT_EQ(d.ok_call("delete_loyalty_tier", {{"code", "nothing"}}), nullptr);
}

// ---- membership views -------------------------------------------------------------------

TEST(MembershipViewCommands, BalanceTotalsCountOnlyMembersWhoOwe) {
  Desk d;
  {
    auto c = d.state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('n', 'n', 'Nia')"));
    EXPECT_TRUE(c->exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor, "
                        "status) VALUES ('w1', 'm', 'paid', 1000, 700, 'active'), ('w2', 'n', 'bonus', 300, 0, "
                        "'consumed'), ('w3', 'n', 'paid', 500, 250, 'expired')"));
    EXPECT_TRUE(c->exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, "
                        "remaining_minutes) VALUES ('t1', 'm', 'paid', 120, 90), ('t2', 'n', 'bonus', 60, 15)"));
    // m owes 500 - 200 + 50 = 350; n is 100 in credit and hides none of it.
    EXPECT_TRUE(c->exec("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor) VALUES ('d1', 'm', "
                        "'debit', 500), ('d2', 'm', 'credit', 200), ('d3', 'm', 'adjustment', 50), ('d4', 'n', "
                        "'credit', 100)"));
  }
  d.sign_in(d.viewer);
  EXPECT_EQ(d.ok_call("sum_member_balance_totals"),
            Json({{"wallet_minor", 950}, {"time_minutes", 105}, {"debt_minor", 350}}));
}

TEST(MembershipViewCommands, PurchaseOptionsListWhatCanStillBeRefundedNewestFirst) {
  Desk d;
  d.sign_in(d.viewer);
  EXPECT_EQ(d.ok_call("member_get_purchase_options", {{"memberId", "m"}}), Json::array());
  EXPECT_EQ(d.error_of("member_get_purchase_options", {{"memberId", "ghost"}}), "memberNotFound");
  {
    auto c = d.state->db->get_conn();
    EXPECT_TRUE(c->exec(
        "INSERT INTO member_campaign_purchases (id, member_id, purchased_at, status, snapshot_json) VALUES "
        "('p-old', 'm', 100, 'partially_used', '{\"kind\":\"package_purchase\",\"name\":\"Ten hours\"}'), "
        "('p-blank', 'm', 300, 'active', '{\"kind\":\"wallet_topup\",\"name\":\"  \"}'), "
        "('p-debt', 'm', 400, 'active', '{\"kind\":\"debt_charge\",\"name\":\"Debt\"}'), "
        "('p-refunded', 'm', 500, 'refunded_full', '{\"kind\":\"package_purchase\",\"name\":\"Gone\"}')"));
    EXPECT_TRUE(c->exec("INSERT INTO member_subscriptions (id, member_id, created_at, starts_at, ends_at, status, "
                        "plan_name_snapshot) VALUES ('s-live', 'm', 300, 300, 9999999999, 'grace', 'Gold'), "
                        "('s-over', 'm', 600, 600, 700, 'expired', 'Old')"));
  }
  auto const options = d.ok_call("member_get_purchase_options", {{"memberId", "m"}});
  EXPECT_EQ(options, Json::parse(R"([
    {"purchase_id":"p-blank","package_name":"Package","purchased_at":300,"status":"active","kind":"package"},
    {"purchase_id":"s-live","package_name":"Gold","purchased_at":300,"status":"grace","kind":"subscription"},
    {"purchase_id":"p-old","package_name":"Ten hours","purchased_at":100,"status":"partially_used","kind":"package"}
  ])"));
}

TEST(MembershipViewCommands, WelcomeOfferStatusTellsEachLivePackageWhy) {
  Desk d;
  std::int64_t created = 0;
  {
    auto c = d.state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name, source) VALUES ('imp', 'imp', 'Imported', "
                        "'legacy')"));
    created = c->query_int64("SELECT created_at FROM members WHERE id = 'm'")->value_or(0);
    EXPECT_TRUE(c->exec("INSERT INTO campaigns (name, description) VALUES ('Welcome', '')"));
    auto const campaign = std::to_string(c->last_insert_rowid());
    EXPECT_TRUE(c->exec("INSERT INTO campaigns (name, description, active) VALUES ('Paused', '', 0)"));
    auto const paused = std::to_string(c->last_insert_rowid());
    auto const add = [&](std::string const& camp, std::optional<std::int64_t> days, std::int64_t only) {
      EXPECT_TRUE(c->exec("INSERT INTO packages (campaign_id, name, description, base_type, bonus_type, base_qty, "
                          "bonus_qty, pay_price, new_member_only, new_member_window_days) VALUES (?1, 'W', '', "
                          "'minutes', 'none', 60, 0, 0, ?2, ?3)",
                          camp, only, days));
      return static_cast<std::int64_t>(c->last_insert_rowid());
    };
    add(campaign, 7, 1);
    add(campaign, std::nullopt, 1);
    add(campaign, 7, 0);  // not a welcome package
    add(paused, 7, 1);    // its campaign is paused
  }
  d.sign_in(d.viewer);
  auto const fresh = d.ok_call("member_get_new_member_offer_status", {{"memberId", "m"}});
  ASSERT_EQ(fresh.size(), 2u) << fresh;
  EXPECT_EQ(fresh[0]["eligible"], true);
  EXPECT_EQ(fresh[0]["reason"], nullptr);
  EXPECT_EQ(fresh[0]["eligible_until"], created + 7 * 86400);
  EXPECT_EQ(fresh[1]["eligible"], false);
  EXPECT_EQ(fresh[1]["reason"], "newMemberOfferWindowClosed");
  EXPECT_EQ(fresh[1]["eligible_until"], created);

  auto const imported = d.ok_call("member_get_new_member_offer_status", {{"memberId", "imp"}});
  ASSERT_EQ(imported.size(), 2u);
  EXPECT_EQ(imported[0]["reason"], "newMemberOfferNotLocalMember");
  EXPECT_EQ(d.error_of("member_get_new_member_offer_status", {{"memberId", "ghost"}}), "memberNotFound");
}

TEST(MembershipViewCommands, SummaryAndRefundPreviewComeFromTheLedger) {
  Desk d;
  {
    auto c = d.state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
                        "VALUES ('w1', 'm', 'paid', 1000, 700), ('w2', 'm', 'bonus', 200, 200)"));
  }
  d.sign_in(d.viewer);
  auto const summary = d.ok_call("member_get_membership_summary", {{"memberId", "m"}});
  EXPECT_EQ(summary["member_id"], "m");
  EXPECT_EQ(summary["wallet_paid_minor"], 700);
  EXPECT_EQ(summary["wallet_bonus_minor"], 200);
  EXPECT_EQ(d.error_of("member_get_purchase_refund_preview", {{"memberId", "m"}, {"purchaseId", "nope"}}),
            "purchaseNotFound");
}

TEST(MembershipViewCommands, SeatCoverageIsWhatTheBalancesPayAtTheSeatsRate) {
  namespace client = veradazud_server::models::client;
  namespace spr = veradazud_server::models::session_pricing;
  Desk d;
  {
    auto server = d.state->server->lock_blocking();
    server->pricing_settings = [] {
      auto v = std::make_shared<spr::PricingSettingsView>();
      v->pricing.base_price_per_hour = 600;
      return std::shared_ptr<spr::PricingSettingsView const>(v);
    };
  }
  auto const seat = [&](std::string const& mac, std::optional<std::string> session_id, std::string const& member) {
    client::Client c;
    c.mac_address = mac;
    client::SessionInfo s;
    s.mac_address = mac;
    s.session_id = std::move(session_id);
    gen::Member m;
    m.id = member;
    s.member = m;
    c.session = s;
    d.state->server->lock_blocking()->add_client(
        mac, std::make_shared<veradazud_server::sync::AsyncMutex<client::Client>>(std::move(c)));
  };
  {
    auto c = d.state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
                        "VALUES ('w1', 'm', 'paid', 1000, 1000)"));
    EXPECT_TRUE(c->exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, "
                        "remaining_minutes) VALUES ('t1', 'm', 'paid', 30, 30)"));
  }
  d.sign_in(d.viewer);
  Json const args = {{"memberId", "m"}};
  // A station whose session has no id is no seat.
  seat("AA:AA", std::nullopt, "m");
  EXPECT_EQ(d.ok_call("member_get_active_seat_coverage", args), nullptr);

  // A station without a directory row is labelled by its MAC; 1000 minor at
  // 600 an hour is 100 minutes, after the 30 of the time lot.
  seat("BB:BB", "s-1", " m");
  EXPECT_EQ(d.ok_call("member_get_active_seat_coverage", args),
            Json({{"device_label", "BB:BB"},
                  {"device_scope", "client"},
                  {"coverable_minutes", 130},
                  {"rate_minor_per_hour", 600}}));
  {
    auto c = d.state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO clients (mac, display_name, last_seen, add_time) VALUES ('BB:BB', 'PC 7', 0, 0)"));
  }
  EXPECT_EQ(d.ok_call("member_get_active_seat_coverage", args)["device_label"], "PC 7");
}

}  // namespace
