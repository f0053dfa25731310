// Selling campaign packages to members: what the member pays, the lots and
// the one ledger row the sale leaves, when the rights expire, which packages
// can be sold, and the welcome package's once-only right.

#include <gtest/gtest.h>

#include <chrono>

#include "store_fixtures.hpp"
#include "veradazud_db/local_time.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;

// The defaults describe a package that sells as it stands: 1000 of money credit for 1000, no
// bonus, no expiry, active. A test changes just the fields it is about, so a new default here
// shifts the expected numbers in the tests that rely on it.
struct PackageSpec {
  std::string base_type = "money";
  std::int64_t base_qty = 1000;
  std::string bonus_type = "none";
  std::int64_t bonus_qty = 0;
  std::int64_t pay_price = 1000;
  std::optional<std::int64_t> valid_days;
  std::string validity_mode = "days";
  std::string device_scope = "both";
  std::optional<std::string> wallet_category;
  int new_member_only = 0;
  std::optional<std::int64_t> window_days;
  // add_package pastes this text into the statement instead of binding it, so it must be a valid
  // SQL expression. That lets a test write a time relative to the database's own clock, such as
  // strftime('%s','now') - 1.
  std::string expires = "NULL";  // SQL text
  int active = 1;
};

// The expiry is SQL text joined into the statement, while active and deleted are bound. The
// returned row id is what add_package needs as its campaign, so a campaign has to be inserted
// before its packages.
std::int64_t add_campaign(Connection& c, std::string const& expires = "NULL", int active = 1, int deleted = 0) {
  must(c.exec("INSERT INTO campaigns (name, description, expires_at, active, deleted) VALUES ('Spring', '', " +
                  expires + ", ?1, ?2)",
              active, deleted));
  return c.last_insert_rowid();
}

// The bound values follow the column list, not the field order of PackageSpec: both types come
// first, then both quantities. The expiry text sits between ?12 and ?13 and takes no placeholder,
// so a new column means renumbering the placeholders and moving its argument to match.
std::int64_t add_package(Connection& c, std::int64_t campaign, PackageSpec const& p) {
  must(c.exec("INSERT INTO packages (campaign_id, name, description, base_type, bonus_type, base_qty, bonus_qty, "
              "pay_price, valid_days, validity_mode, device_scope, wallet_category, new_member_only, "
              "new_member_window_days, expires_at, active) VALUES (?1, 'Pack', 'd', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
              "?10, ?11, ?12, " + p.expires + ", ?13)",
              std::to_string(campaign), p.base_type, p.bonus_type, p.base_qty, p.bonus_qty, p.pay_price, p.valid_days,
              p.validity_mode, p.device_scope, p.wallet_category, p.new_member_only, p.window_days, p.active));
  return c.last_insert_rowid();
}

// Builds a request for member "m", which must already have a row unless the test replaces
// member_id. The discount is in basis points, 10000 being the whole price. Passing std::nullopt as
// the method differs from leaving it out, which means cash.
ms::PackagePurchaseRequest sale(std::int64_t package, std::optional<std::string> method = "cash",
                                std::int64_t bps = 0) {
  ms::PackagePurchaseRequest r;
  r.member_id = "m";
  r.package_id = package;
  r.payment_method = std::move(method);
  r.method_discount_bps = bps;
  r.currency = "TRY";
  return r;
}

// Row counts as purchases/wallet lots/time lots/transactions. A refused sale must leave them as
// they were: "0/0/0/0" on a fresh database, while one money package without a bonus gives
// "1/1/0/1".
std::string written(Connection& c) {
  return text_of(c, "SELECT (SELECT COUNT(*) FROM member_campaign_purchases) || '/' || (SELECT COUNT(*) FROM "
                    "member_wallet_lots) || '/' || (SELECT COUNT(*) FROM member_time_lots) || '/' || (SELECT "
                    "COUNT(*) FROM transactions)");
}

TEST(PackagePurchase, MoneyPackageWithBonusBooksWhatWasPaid) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_cashier_row(c, "k");
  auto const campaign = add_campaign(c);
  PackageSpec spec;
  spec.bonus_type = "money";
  spec.bonus_qty = 250;
  spec.wallet_category = "";
  auto const pkg = add_package(c, campaign, spec);

  // 1000 at 5 bps: 5000 + 5000 over 10000 rounds to one unit off.
  auto card = sale(pkg, "card", 5);
  // The ledger check below joins cashier_id into one text, and in SQL a single NULL operand makes
  // the whole || result NULL, so this sale has to name a cashier.
  card.cashier_id = "k";
  auto sold = ms::purchase_campaign_package_discounted(c, card);
  ASSERT_TRUE(sold) << sold.error();
  EXPECT_EQ(sold->action, "purchase_campaign_package");
  ASSERT_TRUE(sold->summary);
  // The discount lowers what is paid, not what is credited: the member pays 999 and still receives
  // the full 1000 plus the 250 bonus.
  EXPECT_EQ(sold->summary->wallet_paid_minor, 1000);
  EXPECT_EQ(sold->summary->wallet_bonus_minor, 250);
  // COALESCE is needed because a NULL category would turn that lot's text into NULL, and
  // group_concat skips NULLs, so the lot would silently drop out. The descending sort puts "paid"
  // ahead of "bonus".
  EXPECT_EQ(text_of(c, "SELECT group_concat(source_kind || ':' || total_minor || ':' || COALESCE(wallet_category, "
                       "'null') || ':' || eligible_scope, ',') FROM (SELECT * FROM member_wallet_lots ORDER BY "
                       "source_kind DESC)"),
            "paid:1000:null:both,bonus:250:null:both");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_time_lots"), 0);
  // A money package is booked without VAT: it is taxed when spent.
  EXPECT_EQ(text_of(c, "SELECT transaction_type || ':' || amount || ':' || vat_amount || ':' || payment_method || "
                       "':' || member_id || ':' || cashier_id FROM transactions"),
            "member_package_sale:999:0:card:m:k");
  // The two tables are joined without a condition, so this gives a single row only while there is
  // one purchase and one transaction. It has to run before the second sale below. The comparison
  // of sale_transaction_id with t.id yields 1 when the purchase points at its ledger row.
  EXPECT_EQ(text_of(c, "SELECT p.payment_minor || ':' || p.campaign_id || ':' || p.package_id || ':' || "
                       "(p.sale_transaction_id = t.id) || ':' || p.currency || ':' || json_extract(p.snapshot_json, "
                       "'$.campaign_id') || ':' || json_extract(p.snapshot_json, '$.method_discount_minor') || ':' "
                       "|| json_extract(p.snapshot_json, '$.method_discount_bps') || ':' || "
                       "json_extract(p.snapshot_json, '$.wallet_category') || '|' FROM member_campaign_purchases p, "
                       "transactions t"),
            "999:" + std::to_string(campaign) + ":" + std::to_string(pkg) + ":1:TRY:" + std::to_string(campaign) +
                ":1:5:|");
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM logs WHERE message LIKE 'purchase_id=%'"), 1);

  // 999 at 5 bps rounds to nothing: no discount, and none recorded.
  spec.pay_price = 999;
  // 999 * 5 is 4995, plus 5000 makes 9995, and whole division by 10000 gives 0. The request still
  // asks for 5 bps, but the snapshot records 0 because nothing was taken off.
  auto const cheaper = add_package(c, campaign, spec);
  card.package_id = cheaper;
  auto second = ms::purchase_campaign_package_discounted(c, card);
  ASSERT_TRUE(second) << second.error();
  // The first purchase is still in the table, so the row is picked by its package.
  EXPECT_EQ(text_of(c, "SELECT payment_minor || ':' || json_extract(snapshot_json, '$.method_discount_bps') FROM "
                       "member_campaign_purchases WHERE package_id = " + std::to_string(cheaper)),
            "999:0");
}

TEST(PackagePurchase, MinutesPackageExpiresAndCarriesVat) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  auto const campaign = add_campaign(c);
  PackageSpec spec;
  spec.base_type = "minutes";
  spec.base_qty = 600;
  spec.bonus_qty = 30;  // "none" gives no bonus whatever the quantity
  spec.pay_price = 1200;
  spec.valid_days = 30;
  spec.device_scope = "client";
  auto const pkg = add_package(c, campaign, spec);
  auto r = sale(pkg);
  r.vat_rate = 0.2;
  // A fixed start makes the expiry exact whatever the clock says: 30 days of 86400 seconds are
  // 2592000, giving 1802592000. The time lot and the purchase row must both carry that value.
  r.starts_at = 1'800'000'000;
  auto sold = ms::purchase_campaign_package_discounted(c, r);
  ASSERT_TRUE(sold) << sold.error();
  EXPECT_EQ(sold->summary->time_paid_minutes, 600);
  EXPECT_EQ(text_of(c, "SELECT group_concat(source_kind || ':' || total_minutes || ':' || device_scope || ':' || "
                       "expires_at, ',') FROM member_time_lots"),
            "paid:600:client:" + std::to_string(1'800'000'000 + 30 * 86400));
  // VAT is contained in the price, not added to it: 1200 at 0.2 is 1000 net plus 200 VAT, and the
  // amount stays 1200.
  EXPECT_EQ(text_of(c, "SELECT amount || ':' || vat_amount FROM transactions"), "1200:200");
  EXPECT_EQ(text_of(c, "SELECT starts_at || ':' || expires_at || ':' || device_scope FROM member_campaign_purchases"),
            "1800000000:" + std::to_string(1'800'000'000 + 30 * 86400) + ":client");
}

TEST(PackagePurchase, DiscountEdges) {
  struct Case {
    std::optional<std::string> method;
    std::int64_t bps;
    std::int64_t price;
    std::string expected;  // amount paid : discount bps recorded
  };
  // With no method named, 1000 bps of 1000 is 100 off, leaving 900. The on-account case is written
  // with spaces and capitals, so it also shows that the method is matched regardless of both.
  for (auto const& k : std::vector<Case>{
           {"cash", 12000, 1000, "0:10000"},       // capped at the whole price; a zero sale is still booked
           {" On_Account ", 5000, 1000, "1000:0"},  // internal methods never get a method discount
           {std::nullopt, 1000, 1000, "900:1000"},  // no method named: the discount still applies
           {"cash", 1000, -50, "0:0"},              // a negative price is sold for nothing
       }) {
    // A fresh database for each case keeps the join below down to one sale.
    SettlementDb db;
    auto& c = db.c();
    add_member_row(c, "m");
    PackageSpec spec;
    spec.pay_price = k.price;
    auto const pkg = add_package(c, add_campaign(c), spec);
    auto sold = ms::purchase_campaign_package_discounted(c, sale(pkg, k.method, k.bps));
    ASSERT_TRUE(sold) << sold.error();
    EXPECT_EQ(text_of(c, "SELECT t.amount || ':' || json_extract(p.snapshot_json, '$.method_discount_bps') FROM "
                         "transactions t JOIN member_campaign_purchases p ON p.sale_transaction_id = t.id"),
              k.expected)
        << k.bps << " " << k.price;
  }
}

TEST(PackagePurchase, OnlySellablePackagesAreSold) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  auto const live = add_campaign(c);
  PackageSpec expired;
  expired.expires = "strftime('%s','now') - 1";
  PackageSpec paused;
  paused.active = 0;
  PackageSpec later;
  later.expires = "strftime('%s','now') + 3600";
  // Each entry has one reason to be refused. The first two sit in a live campaign, the next three
  // are default packages in an expired, an inactive and a deleted campaign, and 99999 is an id
  // that was never inserted.
  std::vector<std::int64_t> const refused{add_package(c, live, expired), add_package(c, live, paused),
                                          add_package(c, add_campaign(c, "strftime('%s','now') - 86400"), {}),
                                          add_package(c, add_campaign(c, "NULL", 0), {}),
                                          add_package(c, add_campaign(c, "NULL", 1, 1), {}), 99999};
  for (auto const id : refused) {
    auto r = ms::purchase_campaign_package_discounted(c, sale(id));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "packageNotFoundOrInactive");
    // The price lookup must refuse the same packages with the same code as the sale, so no price
    // is quoted for something that cannot be bought.
    EXPECT_EQ(ms::resolve_package_pay_price_minor(c, id).error(), "packageNotFoundOrInactive");
  }
  EXPECT_EQ(written(c), "0/0/0/0");
  // Selling from the same live campaign shows that the first two refusals came from the packages
  // themselves, and that an expiry still ahead does not block a sale.
  auto const ok = add_package(c, live, later);
  EXPECT_EQ(*ms::resolve_package_pay_price_minor(c, ok), 1000);
  EXPECT_TRUE(ms::purchase_campaign_package_discounted(c, sale(ok)));
  auto ghost = sale(ok);
  ghost.member_id = "ghost";
  EXPECT_EQ(ms::purchase_campaign_package_discounted(c, ghost).error(), "memberNotFound");
  // The counts are those of the one good sale, so the unknown member left nothing behind.
  EXPECT_EQ(written(c), "1/1/0/1");
}

TEST(PackagePurchase, BusinessDayEndFollowsTheCafesDayStart) {
  using namespace std::chrono;
  year_month_day const tenth{year{2026}, month{6}, day{10}};
  year_month_day const eleventh{year{2026}, month{6}, day{11}};
  struct Case {
    std::uint32_t start_hour;
    std::uint8_t day_start;
    year_month_day expiry_day;
    std::uint32_t expiry_hour;
  };
  // With a day starting at 6, a sale at 3 still belongs to the previous business day and ends at 6
  // on the 10th, while one at 7 runs until 6 on the 11th. With a day start of 0, a sale at 23 ends
  // at the next midnight.
  for (auto const& k : std::vector<Case>{{3, 6, tenth, 6}, {7, 6, eleventh, 6}, {23, 0, eleventh, 0}}) {
    SettlementDb db;
    auto& c = db.c();
    add_member_row(c, "m");
    PackageSpec spec;
    spec.validity_mode = "business_day_end";
    spec.valid_days = 30;  // not used while the day's end can be told
    auto const pkg = add_package(c, add_campaign(c), spec);
    auto r = sale(pkg);
    // The start and the expected expiry are both converted from local time by the same helper, so
    // the test does not depend on the machine's time zone.
    r.starts_at = veradazud_db::local_date_to_utc_timestamp(tenth, k.start_hour, 0, 0);
    r.day_start_hour = k.day_start;
    ASSERT_TRUE(ms::purchase_campaign_package_discounted(c, r));
    EXPECT_EQ(int_of(c, "SELECT expires_at FROM member_campaign_purchases"),
              *veradazud_db::local_date_to_utc_timestamp(k.expiry_day, k.expiry_hour, 0, 0))
        << k.start_hour;
  }
}

TEST(PackagePurchase, WelcomePackageOncePerLocalNewMember) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  add_member_row(c, "imported");
  must(c.exec("UPDATE members SET source = 'cloud' WHERE id = 'imported'"));
  add_member_row(c, "old");
  // 40 days lies outside the 30-day window, so this member is refused for age alone.
  must(c.exec("UPDATE members SET created_at = strftime('%s','now') - 40 * 86400 WHERE id = 'old'"));
  auto const campaign = add_campaign(c);
  PackageSpec welcome;
  welcome.new_member_only = 1;
  welcome.window_days = 30;
  welcome.pay_price = 0;
  auto const gift = add_package(c, campaign, welcome);
  // A welcome package without a window counts as closed, not as open without limit: even the newly
  // added "m" is refused it.
  welcome.window_days = std::nullopt;
  auto const no_window = add_package(c, campaign, welcome);

  struct Case {
    std::string member;
    std::int64_t package;
    std::string code;
  };
  // Being refused does not use up the right: "m" is turned away here and can still take the gift
  // below.
  for (auto const& k : std::vector<Case>{{"m", no_window, "newMemberOfferWindowClosed"},
                                         {"imported", gift, "newMemberOfferNotLocalMember"},
                                         {"old", gift, "newMemberOfferWindowClosed"}}) {
    auto r = sale(k.package);
    r.member_id = k.member;
    auto refused = ms::purchase_campaign_package_discounted(c, r);
    ASSERT_FALSE(refused) << k.member;
    EXPECT_EQ(refused.error(), k.code);
  }
  EXPECT_EQ(written(c), "0/0/0/0");
  // Given for nothing, it still uses the member's one right.
  ASSERT_TRUE(ms::purchase_campaign_package_discounted(c, sale(gift)));
  auto again = ms::purchase_campaign_package_discounted(c, sale(gift));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "newMemberOfferHasPurchase");
  // The free sale still books a purchase, a wallet lot and a ledger row, and the refused repeat
  // adds nothing to them.
  EXPECT_EQ(written(c), "1/1/0/1");
}

}  // namespace
