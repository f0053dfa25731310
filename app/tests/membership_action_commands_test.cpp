// The window's membership action command end to end through the dispatcher
// on a real database file: who may apply which action, the stamps the server
// puts over what the window sent, the method discount, the money taken and
// the ledger rows read back, and the audit entry of balance changes.

#include <gtest/gtest.h>

#include "money_app_support.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;

// The cafe's live settings for a test's length: its currency, 20 % VAT and
// a cash method that takes 10 % off.
class CafeSettings {
 public:
  explicit CafeSettings(std::string currency = "TL") : saved_(vs::global_settings()->snapshot()) {
    auto s = saved_;
    s.pricing.currency_symbol = std::move(currency);
    s.pricing.vat = 20;
    vs::PaymentMethod m;
    m.id = "cash10";
    m.name = "Cash ten";
    m.method_type = "cash";
    m.active = true;
    m.discount_bps = 1000;
    s.payment_methods.methods.push_back(m);
    vs::global_settings()->replace(std::move(s));
  }
  ~CafeSettings() { vs::global_settings()->replace(saved_); }

 private:
  vs::Settings saved_;
};

struct Desk : MoneyApp {
  Desk() {
    boss = add_cashier("boss", rt::Admin{});
    other = add_cashier("other", rt::Admin{});
    sign_in(boss);
    auto c = state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'm', 'Mia')"));
    EXPECT_TRUE(c->exec("INSERT INTO campaigns (name, description) VALUES ('Spring', '')"));
    auto const campaign = std::to_string(c->last_insert_rowid());
    EXPECT_TRUE(c->exec("INSERT INTO packages (campaign_id, name, description, base_type, bonus_type, base_qty, "
                        "bonus_qty, pay_price) VALUES (?1, 'Ten hours', '', 'minutes', 'money', 600, 100, 2000)",
                        campaign));
    package = c->last_insert_rowid();
    EXPECT_TRUE(c->exec("INSERT INTO packages (campaign_id, name, description, base_type, bonus_type, base_qty, "
                        "bonus_qty, pay_price, expires_at) VALUES (?1, 'Gone', '', 'minutes', 'none', 60, 0, 500, "
                        "strftime('%s','now') - 60)",
                        campaign));
    expired_package = c->last_insert_rowid();
  }

  Json apply(Json action, bool* ok = nullptr, Json extra = Json::object()) {
    extra["action"] = std::move(action);
    return call("member_apply_membership_action", std::move(extra), ok);
  }
  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->query_text(sql);
    EXPECT_TRUE(r) << sql;
    return r && *r ? **r : std::string("<none>");
  }
  // Money rows, members' lots and log lines: what a refused action must leave.
  std::string written() {
    return text("SELECT (SELECT COUNT(*) FROM transactions) || '/' || (SELECT COUNT(*) FROM member_wallet_lots) || "
                "'/' || (SELECT COUNT(*) FROM member_time_lots) || '/' || (SELECT COUNT(*) FROM "
                "member_campaign_purchases) || '/' || (SELECT COUNT(*) FROM logs WHERE action = "
                "'membershipActionApplied')");
  }

  std::string boss;
  std::string other;
  std::int64_t package = 0;
  std::int64_t expired_package = 0;
};

TEST(MembershipActionCommand, TopUpIsChargedInFullAndStampedByTheServer) {
  CafeSettings cafe;
  Desk d;
  bool ok = false;
  auto r = d.apply({{"action", "wallet_top_up_paid"},
                    {"member_id", "m"},
                    {"amount_minor", 1000},
                    {"payment_method", "cash"},
                    {"method_discount_bps_override", 5000},
                    {"cashier_id", d.other},
                    {"currency", "XXX"}},
                   &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["action"], "wallet_top_up_paid");
  EXPECT_EQ(r["summary"]["wallet_paid_minor"], 1000);
  EXPECT_EQ(r["fiscal_receipt_printing"], false);
  // A top-up never carries a method discount: the whole amount is booked,
  // by the signed-in cashier, in the cafe's currency.
  EXPECT_EQ(d.text("SELECT group_concat(transaction_type || ':' || gross_amount || ':' || discount_amount || ':' || "
                   "cashier_id || ':' || currency, ',') FROM transactions"),
            "member_wallet_topup:1000:0:" + d.boss + ":TL");
  EXPECT_EQ(d.text("SELECT cashier_id || ':' || currency FROM member_campaign_purchases"), d.boss + ":TL");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM logs WHERE action = 'membershipActionApplied' AND message = "
                    "'membershipActionAppliedByCashier'"),
            1);
  EXPECT_EQ(d.text("SELECT target_type || ':' || target_id || '|' || before_value || '|' || after_value || '|' || "
                   "actor_cashier_id FROM audit_log WHERE action = 'member.balance_adjust'"),
            "member:m|"
            R"({"time_bonus_minutes":0,"time_manual_minutes":0,"time_paid_minutes":0,"wallet_bonus_minor":0,)"
            R"("wallet_manual_minor":0,"wallet_paid_minor":0})"
            "|"
            R"({"time_bonus_minutes":0,"time_manual_minutes":0,"time_paid_minutes":0,"wallet_bonus_minor":0,)"
            R"("wallet_manual_minor":0,"wallet_paid_minor":1000})"
            "|" +
                d.boss);
}

TEST(MembershipActionCommand, BlankCurrencyIsRemoved) {
  CafeSettings cafe("  ");
  Desk d;
  bool ok = false;
  auto r = d.apply({{"action", "wallet_top_up_paid"}, {"member_id", "m"}, {"amount_minor", 300}, {"currency", "XXX"}},
                   &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(d.text("SELECT '[' || currency || ']:' || gross_amount || ':' || payment_method FROM transactions"),
            "[]:300:cash");
}

TEST(MembershipActionCommand, PackageSaleAtTheMethodDiscount) {
  CafeSettings cafe;
  Desk d;
  bool ok = false;
  auto r = d.apply({{"action", "purchase_campaign_package"},
                    {"member_id", "m"},
                    {"package_id", d.package},
                    {"payment_method", "cash10"}},
                   &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["summary"]["time_paid_minutes"], 600);
  EXPECT_EQ(r["summary"]["wallet_bonus_minor"], 100);
  // 2000 less the method's 10 %: 1800, of which 300 is VAT at 20 % (a time
  // package).
  EXPECT_EQ(d.text("SELECT transaction_type || ':' || gross_amount || ':' || vat_amount || ':' || payment_method FROM "
                   "transactions"),
            "member_package_sale:1800:300:cash10");
  EXPECT_EQ(d.text("SELECT payment_minor || ':' || json_extract(snapshot_json, '$.method_discount_bps') FROM "
                   "member_campaign_purchases"),
            "1800:1000");
  // Package sales are logged but not audited as a balance adjustment.
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM audit_log WHERE action = 'member.balance_adjust'"), 0);

  // A sale paid "on account" takes no money: it is refused, whatever
  // discount it asks for.
  EXPECT_EQ(d.apply({{"action", "purchase_campaign_package"},
                     {"member_id", "m"},
                     {"package_id", d.package},
                     {"payment_method", "on_account"},
                     {"method_discount_bps_override", 5000}}),
            "invalidPaymentMethod");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM transactions WHERE payment_method = 'on_account'"), 0);
}

TEST(MembershipActionCommand, MoneyInIsPaidOnlyByTheCafesOwnMethods) {
  CafeSettings cafe;
  Desk d;
  auto const before = d.written();
  auto top_up = [](char const* method) {
    return Json{{"action", "wallet_top_up_paid"}, {"member_id", "m"}, {"amount_minor", 1000},
                {"payment_method", method}};
  };
  // The internal methods move value already in the system, an unknown or
  // switched-off one has no till: none of them may create wallet money,
  // time or a package.
  std::vector<Json> const refused{
      top_up("member_wallet"),
      top_up("on_account"),
      top_up(" Prepaid_Time "),
      top_up("bitcoin"),
      top_up("iban_transfer"),  // configured but switched off
      top_up("   "),
      {{"action", "sell_time_paid"}, {"member_id", "m"}, {"minutes", 60}, {"hourly_rate_minor", 1000},
       {"payment_method", "prepaid_time"}},
      {{"action", "purchase_campaign_package"}, {"member_id", "m"}, {"package_id", d.package},
       {"payment_method", "member_wallet"}},
  };
  for (auto const& action : refused) {
    EXPECT_EQ(d.apply(action), "invalidPaymentMethod") << action;
    EXPECT_EQ(d.written(), before) << action;
  }
  EXPECT_EQ(d.count("SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots"), 0);

  // A method of the cafe's, written loosely, is booked under its own id.
  bool ok = false;
  auto const paid = d.apply(top_up("  CASH10  "), &ok);
  ASSERT_TRUE(ok) << paid;
  EXPECT_EQ(paid["summary"]["wallet_paid_minor"], 1000);
  EXPECT_EQ(d.text("SELECT transaction_type || ':' || gross_amount || ':' || payment_method FROM transactions"),
            "member_wallet_topup:1000:cash10");
}

TEST(MembershipActionCommand, RefusalsLeaveNothingBehind) {
  CafeSettings cafe;
  Desk d;
  auto const before = d.written();
  struct Case {
    Json action;
    std::string code;
  };
  for (auto const& k : std::vector<Case>{
           // Only sessions and sweeps draw balances down or expire them.
           {{{"action", "consume_session_time"},
             {"member_id", "m"},
             {"requested_minutes", 5},
             {"standard_rate_minor_per_hour", 600},
             {"device_scope", "client"},
             {"apply_member_discount", false}},
            "cashierPermissionDenied"},
           {{{"action", "consume_wallet_spend"},
             {"member_id", "m"},
             {"requested_minor", 5},
             {"device_scope", "client"},
             {"cross_category_spend", false}},
            "cashierPermissionDenied"},
           {{{"action", "expire_rights"}}, "cashierPermissionDenied"},
           {{{"action", "purchase_campaign_package"}, {"member_id", "m"}, {"package_id", d.expired_package}},
            "packageNotFoundOrInactive"},
           // The whole price discounted: nothing is left to collect by QR.
           {{{"action", "sell_time_paid"},
             {"member_id", "m"},
             {"minutes", 60},
             {"hourly_rate_minor", 1000},
             {"payment_method", "online_qr"},
             {"method_discount_bps_override", 10000}},
            "onlinePayNothingToCharge"},
           {{{"action", "sell_time_paid"},
             {"member_id", "m"},
             {"minutes", 60},
             {"hourly_rate_minor", 1000},
             {"method_discount_bps_override", 10001}},
            "invalidDiscount"},
           {{{"action", "sell_time_paid"}, {"member_id", "m"}, {"minutes", 60}, {"hourly_rate_minor", 1000},
             {"payment_method", "online_qr"}},
            "onlinePayDisabled"},
           {{{"action", "pay_member_debt"}, {"member_id", "m"}, {"amount_minor", 100}}, "memberHasNoDebt"},
           {{{"action", "wallet_top_up_paid"}, {"member_id", "ghost"}, {"amount_minor", 100}}, "memberNotFound"},
       }) {
    EXPECT_EQ(d.apply(k.action), k.code) << k.action;
    EXPECT_EQ(d.written(), before) << k.action;
  }
  // A tag the window made up is refused by the reader.
  auto unknown = d.apply({{"action", "gift_money"}, {"member_id", "m"}});
  ASSERT_TRUE(unknown.is_string());
  EXPECT_EQ(unknown.get<std::string>().rfind(
                "invalid args `action` for command `member_apply_membership_action`: unknown variant `gift_money`", 0),
            0u)
      << unknown;
  EXPECT_EQ(d.written(), before);
}

TEST(MembershipActionCommand, RightsPerKindOfAction) {
  CafeSettings cafe;
  Desk d;
  // A cashier who may pay out but not handle debt: a withdrawal never goes
  // beyond the wallet, whatever the window asks.
  auto const payer = d.add_role("Payer", [](gen::CashierRole& r) { r.member_mask = 0x1 | 2048 | 128; });
  d.sign_in(d.add_cashier("payer", rt::Role{payer}));
  bool ok = false;
  ASSERT_TRUE((d.apply({{"action", "wallet_top_up_paid"}, {"member_id", "m"}, {"amount_minor", 100}}, &ok), ok));
  EXPECT_EQ(d.apply({{"action", "withdraw_wallet_cash"}, {"member_id", "m"}, {"amount_minor", 150},
                     {"allow_advance", true}}),
            "insufficientWalletBalance");
  EXPECT_EQ(d.apply({{"action", "grant_manual_time"}, {"member_id", "m"}, {"minutes", 30}, {"device_scope", "both"}}),
            "cashierPermissionDenied");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM member_debt_ledger"), 0);

  // With the debt bit the same withdrawal pays out the wallet and the rest as
  // debt.
  auto const lender = d.add_role("Lender", [](gen::CashierRole& r) { r.member_mask = 0x1 | 2048 | 1024; });
  d.sign_in(d.add_cashier("lender", rt::Role{lender}));
  auto out = d.apply({{"action", "withdraw_wallet_cash"}, {"member_id", "m"}, {"amount_minor", 150},
                      {"allow_advance", false}},
                     &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(d.count("SELECT COALESCE(SUM(amount_minor), 0) FROM member_debt_ledger WHERE entry_type = 'debit'"), 50);
  EXPECT_EQ(d.text("SELECT group_concat(transaction_type || ':' || gross_amount || ':' || is_refund, ',') FROM "
                   "(SELECT * FROM transactions ORDER BY id)"),
            "member_wallet_topup:100:0,member_wallet_topup:100:1,member_cash_advance:50:1");

  // Nobody signed in.
  d.state->server->lock_blocking()->replace_cashier(std::nullopt);
  EXPECT_EQ(d.apply({{"action", "wallet_top_up_paid"}, {"member_id", "m"}, {"amount_minor", 100}}), "cashierRequired");
}

TEST(MembershipActionCommand, PartialRefundOfAPackage) {
  CafeSettings cafe;
  Desk d;
  bool ok = false;
  auto sold = d.apply({{"action", "purchase_campaign_package"}, {"member_id", "m"}, {"package_id", d.package}}, &ok);
  ASSERT_TRUE(ok) << sold;
  auto refund = d.apply({{"action", "refund_purchase_partial"},
                         {"member_id", "m"},
                         {"purchase_id", sold["purchase_id"]},
                         {"full", true}},
                        &ok);
  ASSERT_TRUE(ok) << refund;
  // Nothing of the package was used: the whole price comes back, once.
  EXPECT_EQ(refund["refund_minor"], 2000);
  EXPECT_EQ(d.text("SELECT group_concat(transaction_type || ':' || gross_amount || ':' || is_refund || ':' || "
                   "cashier_id, ',') FROM (SELECT * FROM transactions ORDER BY id)"),
            "member_package_sale:2000:0:" + d.boss + ",member_package_sale:2000:1:" + d.boss);
  EXPECT_EQ(d.apply({{"action", "refund_purchase_partial"}, {"member_id", "m"}, {"purchase_id", sold["purchase_id"]}}),
            "nothingRefundable");
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM transactions"), 2);
}

}  // namespace
