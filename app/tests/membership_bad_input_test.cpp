// Bad input to the membership, subscription and package commands, through
// the dispatcher on a real database file: fractions where whole numbers are
// wanted, numbers beyond their type, arrays of the wrong length, unknown tags
// and overrides above 100 % are refused, and none of them changes anything;
// search texts with "%" or "_" are matched as they are.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_db/subscriptions/plans.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace sub = veradazud_types::types::subscriptions;

// Sends malformed and borderline requests to the membership commands and checks both the answer
// and the database afterwards. A test starts with its own Counter, whose constructor signs in an
// administrator and seeds one member, one campaign, one package and one plan. Calls go through
// call() as command name plus JSON, and written() condenses the tables into one string, so
// comparing two of these strings shows whether a command wrote anything. The snapshot has to be
// taken after the seeding and before the first call. The last two tests also make real sales, to
// show that the same paths work when the input is good.
struct Counter : MoneyApp {
  Counter() {
    sign_in(add_cashier("boss", rt::Admin{}));
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'axb', 'Mia')"));
    EXPECT_TRUE(c->exec("INSERT INTO campaigns (name, description) VALUES ('Spring', '')"));
    // The row id belongs to the latest insert on this connection, so it has to be read before the
    // package is inserted below.
    campaign = c->last_insert_rowid();
    EXPECT_TRUE(
        c->exec("INSERT INTO packages (campaign_id, name, description, base_type, bonus_type, base_qty, "
                "bonus_qty, pay_price) VALUES (?1, 'Ten hours', '', 'minutes', 'none', 600, 0, 2000)",
                std::to_string(campaign)));
    package = c->last_insert_rowid();
    sub::SubscriptionPlan p;
    p.name = "Gold";
    p.billing_months = 1;
    p.price_minor = 900;
    p.device_scope = "both";
    p.active = true;
    sub::SubscriptionPlanBenefit time;
    time.kind = sub::SubscriptionBenefitKind::Time;
    time.amount = 60;
    p.benefits = {time};
    // The id of the stored plan is kept, because the tests name the plan by it in plan_id. At a
    // price of 900 a wallet holding 899 is one unit short, which the last test uses.
    plan = *veradazud_db::subscriptions::plans::upsert_subscription_plan(*c, p, std::nullopt);
  }

  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->query_text(sql);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : std::string("<none>");
  }
  // Everything these commands write: money rows, lots, sales, the catalogue
  // with its switches, plans, tiers, the settings rows and the log.
  std::string written() {
    // In SQL, joining text with NULL gives NULL, and group_concat over no rows is NULL. The string
    // therefore needs at least one package, one campaign and one plan, which the constructor
    // provides. Wallet and time lots are only counted: a new lot shows here, a changed balance in
    // an old one does not.
    return text(
        "SELECT (SELECT COUNT(*) FROM transactions) || '/' || (SELECT COUNT(*) FROM member_wallet_lots) || '/' || "
        "(SELECT COUNT(*) FROM member_time_lots) || '/' || (SELECT COUNT(*) FROM member_subscriptions) || '/' || "
        "(SELECT COUNT(*) FROM subscription_payments) || '/' || (SELECT COUNT(*) FROM member_campaign_purchases) || "
        "'/' || (SELECT group_concat(id || ':' || active || ':' || deleted || ':' || base_qty, ',') FROM packages) || "
        "'/' || (SELECT group_concat(id || ':' || active || ':' || deleted, ',') FROM campaigns) || '/' || "
        "(SELECT group_concat(id || ':' || sort_order || ':' || active, ',') FROM subscription_plans) || '/' || "
        "(SELECT COUNT(*) FROM member_loyalty_tiers) || '/' || (SELECT COUNT(*) FROM member_topup_bonus_config) || "
        "'/' || (SELECT COUNT(*) FROM app_settings) || '/' || "
        "(SELECT COUNT(*) FROM logs)");
  }

  // The commands take these ids in different shapes: campaign_id inside a package is sent as text,
  // while package_id in a purchase is sent as a number.
  std::int64_t campaign = 0;
  std::int64_t package = 0;
  std::string plan;
};

// Takes the amount as raw JSON so that a case can pass 1.5, a number beyond 64 bits or a text. The
// outer "action" is the name of the command's argument, the inner one is the tag that picks the
// kind of action.
Json top_up(Json amount) {
  return {{"action", {{"action", "wallet_top_up_paid"}, {"member_id", "m"}, {"amount_minor", std::move(amount)}}}};
}

// One Counter and one snapshot serve the whole table. That works because a refused command leaves
// the database as it was, so the next case starts from the same state.
TEST(MembershipBadInput, RefusedAndNothingChanges) {
  Counter t;
  auto const before = t.written();
  // A complete package, so that the copy below differs from it in base_qty alone and the error can
  // only be about that field. In the import case it stands before the fractional copy, and the
  // unchanged database shows that the good row is not stored on its own.
  auto const pkg = Json{{"name", "P"},
                        {"description", "d"},
                        {"campaign_id", std::to_string(t.campaign)},
                        {"base_type", "Minutes"},
                        {"bonus_type", "None"},
                        {"base_qty", 60},
                        {"bonus_qty", 0},
                        {"pay_price", 800}};
  auto fractional_pkg = pkg;
  fractional_pkg["base_qty"] = 1.5;
  // One more than the largest signed 64-bit number, 9223372036854775807. It is parsed from text
  // because the JSON library then keeps it as an unsigned integer, and the refusal can name it as
  // an integer and not as a rounded fraction.
  Json const big = Json::parse("9223372036854775808");  // 2^63
  struct Case {
    char const* name;
    char const* command;
    Json args;
    char const* code;  // the exact answer, or a part of the argument error
  };
  // Built at run time because some rows need the ids from the fixture. The JSON library turns a
  // braced list of pairs that start with a string into an object, so real arrays are spelled out
  // with Json::array. An override of 10001 basis points is 100.01 %, the first value above the
  // limit.
  std::vector<Case> const cases = {
      {"fractional top-up", "member_apply_membership_action", top_up(1.5), "floating point `1.5`, expected i64"},
      {"top-up beyond 64 bits", "member_apply_membership_action", top_up(big),
       "integer `9223372036854775808`, expected i64"},
      {"top-up as text", "member_apply_membership_action", top_up("100"), "expected i64"},
      {"fractional cash tendered", "member_apply_membership_action",
       [] {
         auto a = top_up(100);
         // cashTendered is an argument of its own beside "action", not a field inside it. The
         // amount of 100 is a whole number, so only the tendered cash can be refused.
         a["cashTendered"] = 100.5;
         return a;
       }(),
       "floating point `100.5`, expected i64"},
      {"action array one value short",
       "member_apply_membership_action",
       {{"action", Json::array({"charge_member_debt", "m", 500})}},
       "invalid length 2, expected struct variant MembershipActionRequest::ChargeMemberDebt with 5 elements"},
      {"action array one value too many",
       "member_apply_membership_action",
       {{"action", Json::array({"charge_member_debt", "m", 500, nullptr, nullptr, nullptr, nullptr})}},
       "invalid length 6, expected fewer elements in array"},
      {"unknown tag",
       "member_apply_membership_action",
       {{"action", {{"action", "gift"}, {"member_id", "m"}}}},
       "unknown variant `gift`"},
      {"package override above 10000",
       "member_apply_membership_action",
       {{"action",
         {{"action", "purchase_campaign_package"},
          {"member_id", "m"},
          {"package_id", t.package},
          {"method_discount_bps_override", 10001}}}},
       "invalidDiscount"},
      {"fractional override",
       "member_apply_membership_action",
       {{"action",
         {{"action", "purchase_campaign_package"},
          {"member_id", "m"},
          {"package_id", t.package},
          {"method_discount_bps_override", 50.5}}}},
       "floating point `50.5`, expected i64"},
      {"subscription override above 10000",
       "purchase_subscription",
       {{"request",
         {{"member_id", "m"}, {"plan_id", t.plan}, {"method", "cash"}, {"method_discount_bps_override", 10001}}}},
       "invalidDiscount"},
      {"fractional start",
       "purchase_subscription",
       {{"request", {{"member_id", "m"}, {"plan_id", t.plan}, {"method", "cash"}, {"starts_at", 1.5}}}},
       "floating point `1.5`, expected i64"},
      {"unknown payment method",
       "purchase_subscription",
       {{"request", {{"member_id", "m"}, {"plan_id", t.plan}, {"method", "gold_coins"}}}},
       "unknown variant `gold_coins`"},
      {"fractional custom refund",
       "cancel_subscription",
       {{"request", {{"subscription_id", "s"}, {"refund_mode", "custom"}, {"refund_amount_minor", 0.5}}}},
       "floating point `0.5`, expected i64"},
      {"negative campaign id", "delete_campaign", {{"id", -1}}, "integer `-1`, expected u32"},
      {"campaign id beyond 32 bits", "delete_campaign", {{"id", 4294967296LL}}, "integer `4294967296`, expected u32"},
      {"fractional package id", "pause_package", {{"id", 1.5}}, "floating point `1.5`, expected u32"},
      {"package id as text", "delete_package", {{"id", std::to_string(t.package)}}, "expected u32"},
      {"fractional base quantity", "create_new_package", {{"p", fractional_pkg}}, "floating point `1.5`, expected i64"},
      {"package as a short array",
       "create_new_package",
       {{"p", Json::array({nullptr, nullptr, nullptr})}},
       "invalid length 3, expected struct Package with 24 elements"},
      {"import with one fractional row",
       "bulk_import_packages",
       {{"packages", Json::array({pkg, fractional_pkg})}},
       "floating point `1.5`, expected i64"},
      {"plan order not a list", "reorder_subscription_plans", {{"ids", t.plan}}, "expected a sequence"},
      {"plan order of numbers",
       "reorder_subscription_plans",
       {{"ids", Json::array({1, 2})}},
       "integer `1`, expected a string"},
      {"fractional bonus",
       "set_topup_bonus_config",
       {{"config",
         {{"enabled", true},
          {"percent_bps", 10.5},
          {"min_amount_minor", 0},
          {"payment_methods", Json::array()},
          {"apply_wallet", true},
          {"apply_time", false}}}},
       "floating point `10.5`, expected i64"},
      {"bonus above 100 %",
       "set_topup_bonus_config",
       {{"config",
         {{"enabled", true},
          {"percent_bps", 10001},
          {"min_amount_minor", 0},
          {"payment_methods", Json::array()},
          {"apply_wallet", true},
          {"apply_time", false}}}},
       "invalidTopUpBonusPercent"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    // Starts as true, so the check below passes only if the call itself reports the failure.
    bool ok = true;
    auto const answer = t.call(k.command, k.args, &ok);
    EXPECT_FALSE(ok) << answer;
    // Stops the test here when the answer is not text, since get<std::string>() throws on another
    // JSON type.
    ASSERT_TRUE(answer.is_string()) << answer;
    auto const text = answer.get<std::string>();
    // Two kinds of refusal arrive as text. One begins with "invalid args" and carries more than
    // the table spells out, so a part of it is searched for. The other is a bare code such as
    // "invalidDiscount" and has to match in full.
    if (text.rfind("invalid args", 0) == 0) {
      EXPECT_NE(text.find(k.code), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, k.code);
    }
    // Compared inside the loop, so a stray write is reported under the name of the case that
    // caused it.
    EXPECT_EQ(t.written(), before);
  }
}

// Only the refusal is checked here, not its wording. The rows cover a number in place of a switch,
// fractions in place of whole numbers, also one level down inside "filter", and a status name that
// does not exist.
TEST(MembershipBadInput, ReadsRefuseMalformedArgumentsToo) {
  Counter t;
  struct Case {
    char const* command;
    Json args;
  };
  for (auto const& k : std::vector<Case>{
           {"get_packages", {{"active", 1}}},
           {"get_campaign", {{"id", 1.5}}},
           {"list_active_subscriptions", {{"withinDays", 1.5}}},
           {"list_subscriptions", {{"filter", {{"limit", 2.5}}}}},
           {"list_subscriptions", {{"filter", {{"statuses", Json::array({"live"})}}}}},
           {"subscription_available_units", {{"memberId", "m"}, {"productId", 1.5}}},
       }) {
    bool ok = true;
    auto const answer = t.call(k.command, k.args, &ok);
    EXPECT_FALSE(ok) << k.command << " " << k.args << " -> " << answer;
  }
}

// In an SQL LIKE pattern "_" stands for any one character and "%" for any run of them. Passed on
// as they are, "a_b" would match "axb" and "%" would match every sale, so the zero rows show that
// they are escaped or compared literally.
TEST(MembershipBadInput, SearchesMatchPercentAndUnderscoreAsThemselves) {
  Counter t;
  bool ok = false;
  // The sale gives the searches a row to find; without it the expected zeros would prove nothing.
  auto const sold = t.call("purchase_subscription",
                           {{"request", {{"member_id", "m"}, {"plan_id", t.plan}, {"method", "cash"}}}}, &ok);
  ASSERT_TRUE(ok) << sold;
  // The member's user name is "axb": "a_b" and "%" find nothing, "axb" and
  // "Gold" find the sale.
  for (auto const& [search, rows] :
       std::vector<std::pair<std::string, std::size_t>>{{"a_b", 0}, {"%", 0}, {"_", 0}, {"axb", 1}, {"gold", 1}}) {
    // "gold" finds the plan named "Gold", so the search ignores letter case and looks at the plan
    // as well as the member.
    auto const list = t.call("list_subscriptions", {{"filter", {{"search", search}}}}, &ok);
    ASSERT_TRUE(ok) << list;
    EXPECT_EQ(list.size(), rows) << search;
  }
}

// Goes through a refused request id, a refused wallet payment and then two cash sales. The
// refusals come first so that the final look at the transactions can show that only the two sales
// left a row.
TEST(MembershipBadInput, SaleRequestIdsAndTheWalletThroughTheDispatcher) {
  Counter t;
  auto sale = [&](Json extra) {
    Json r{{"member_id", "m"}, {"plan_id", t.plan}, {"method", "cash"}};
    // A key in extra replaces the default of the same name, so sale({{"method", "wallet"}}) asks
    // for the wallet and not for cash, while request_id is simply added.
    for (auto& [k, v] : extra.items()) r[k] = v;
    return Json{{"request", r}};
  };
  auto const before = t.written();
  // 129 characters are refused and 128 are accepted further down, which puts the limit at exactly
  // 128.
  EXPECT_EQ(t.call("purchase_subscription", sale({{"request_id", std::string(129, 'r')}})), "requestIdTooLong");
  {
    auto c = t.state->db->get_conn();
    EXPECT_TRUE(
        c->exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor, "
                "status) VALUES ('w', 'm', 'paid', 899, 899, 'active')"));
  }
  auto const with_wallet = t.written();
  // Shows that written() notices the new lot, so the equal strings after the refused sale mean
  // something.
  EXPECT_NE(with_wallet, before);
  // One unit short of the 900 price: nothing is written, the wallet keeps
  // its money.
  EXPECT_EQ(t.call("purchase_subscription", sale({{"method", "wallet"}})), "insufficientWalletBalance");
  EXPECT_EQ(t.written(), with_wallet);
  // written() counts the lots without their amounts, so the balance is read by itself.
  EXPECT_EQ(t.text("SELECT remaining_minor FROM member_wallet_lots"), "899");

  bool ok = false;
  auto first = t.call("purchase_subscription", sale({{"request_id", std::string(128, 'r')}}), &ok);
  ASSERT_TRUE(ok) << first;
  // Bought again while the first runs: the renewal starts where it ends.
  auto renewal = t.call("purchase_subscription", sale({{"request_id", "renew"}}), &ok);
  ASSERT_TRUE(ok) << renewal;
  EXPECT_EQ(t.text("SELECT (r.starts_at = f.ends_at) || ':' || (r.renewed_from_id = f.id) FROM member_subscriptions "
                   "r JOIN member_subscriptions f ON f.id = '" +
                   first["subscription_id"].get<std::string>() + "' WHERE r.id = '" +
                   renewal["subscription_id"].get<std::string>() + "'"),
            "1:1");
  // Two sales at 900 and nothing from the refused attempts. The two entries are the same text, so
  // the order in which they are joined does not matter.
  EXPECT_EQ(t.text("SELECT group_concat(transaction_type || ':' || gross_amount, ',') FROM transactions"),
            "member_subscription_sale:900,member_subscription_sale:900");
}

}  // namespace
