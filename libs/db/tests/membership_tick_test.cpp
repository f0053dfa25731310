// The usage tick with nothing due reads the link, the lots and the billing
// discount in one statement: its coverage must be the coverage the discount
// read on its own gives, a discount the caller hands in counts only for the
// link's member, and no discount is read where it cannot apply.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;

struct TickFixture {
  SettlementDb db;
  Connection& c = db.c();
  TickFixture() {
    add_member_row(c, "m");
    must(c.execute_batch(
        "INSERT INTO loyalty_config (id) VALUES (1);"
        "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
        "VALUES ('w', 'm', 'paid', 1000, 1000);"));
    auto r = ms::link_member_session(c, "m", "s-1", std::string_view("MAC-1"), 100, ms::MembershipDeviceScope::Client);
    if (!r) throw std::runtime_error(r.error());
    // One minute billed, so a tick at 60 s has nothing due.
    must(c.exec("UPDATE member_session_links SET billed_minutes = 1"));
  }
  std::int64_t coverable(bool apply, std::optional<std::pair<std::string, std::int64_t>> known = std::nullopt) {
    ms::MemberUsageSyncArgs a;
    a.session_id = "s-1";
    a.elapsed_seconds = 60;
    a.hourly_rate_minor = 1000;
    a.apply_member_discount = apply;
    a.now = 5000;
    a.known_session_discount = std::move(known);
    auto r = ms::sync_member_session_usage(c, a);
    if (!r) throw std::runtime_error(r.error());
    if (!*r) throw std::runtime_error("no link");
    EXPECT_EQ((*r)->covered_minutes, 0);
    return (*r)->coverable_minutes;
  }
};

// 1000 minor units at 1000 an hour less d basis points, in whole minutes.
std::int64_t minutes_at(std::int64_t discount_bps) { return 1000 * 600000 / (1000 * (10000 - discount_bps)); }

TEST(MemberUsageTick, OneStatementCoverageMatchesTheBillingDiscount) {
  struct Case {
    char const* name;
    char const* setup;
    std::int64_t discount;
  };
  for (auto const& k : std::vector<Case>{
           {"no discount", "", 0},
           {"own", "UPDATE members SET member_discount_bps = 2000;", 2000},
           // Two tiers at the threshold reached: the older one counts.
           {"tier tie", "INSERT INTO member_loyalty_tiers (id, code, name, threshold_points, discount_bps, active) "
                        "VALUES (7, 'b', 'B', 100, 900, 1), (3, 'a', 'A', 100, 500, 1), "
                        "(9, 'c', 'C', 500, 3000, 1), (1, 'z', 'Z', 100, 4000, 0);"
                        "INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta) "
                        "VALUES ('e', 'm', 'topup', 120);",
            500},
           {"manual tier", "INSERT INTO member_loyalty_tiers (code, name, threshold_points, discount_bps, active) "
                           "VALUES ('gold', 'Gold', 900, 2500, 1); UPDATE members SET manual_tier_code = 'gold';",
            2500},
           {"scope elsewhere", "UPDATE members SET member_discount_bps = 2000; "
                               "UPDATE loyalty_config SET discount_scope = 'cafeteria';",
            0},
       }) {
    SCOPED_TRACE(k.name);
    TickFixture f;
    if (*k.setup != '\0') must(f.c.execute_batch(k.setup));
    auto d = ms::billing_discount_bps(f.c, "m", "session");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, k.discount);
    EXPECT_EQ(f.coverable(true), minutes_at(k.discount));
    auto cov = ms::remaining_coverable_minutes_on_tx(f.c, "m", 5000, ms::MembershipDeviceScope::Client, 1000, true, 0);
    ASSERT_TRUE(cov) << cov.error();
    EXPECT_EQ(*cov, minutes_at(k.discount));
  }
  TickFixture f;
  must(f.c.execute_batch(
      "INSERT INTO member_loyalty_tiers (id, code, name, threshold_points, discount_bps, active) "
      "VALUES (7, 'b', 'B', 100, 900, 1), (3, 'a', 'A', 100, 500, 1);"
      "INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta) VALUES ('e', 'm', 'topup', 120);"));
  auto tier = ms::resolve_tier_code_for_member(f.c, "m");
  ASSERT_TRUE(tier) << tier.error();
  EXPECT_EQ(tier->second, "a");
}

TEST(MemberUsageTick, HandedInDiscountCountsOnlyForTheLinkMember) {
  TickFixture f;
  must(f.c.exec("UPDATE members SET member_discount_bps = 2000"));
  struct Case {
    char const* name;
    bool apply;
    std::optional<std::pair<std::string, std::int64_t>> known;
    std::int64_t minutes;
  };
  for (auto const& k : std::vector<Case>{
           {"read", true, std::nullopt, minutes_at(2000)},
           {"handed in", true, std::pair<std::string, std::int64_t>{"m", 5000}, minutes_at(5000)},
           {"another member's", true, std::pair<std::string, std::int64_t>{"other", 5000}, minutes_at(2000)},
           {"not applied", false, std::nullopt, minutes_at(0)},
           {"not applied, handed in", false, std::pair<std::string, std::int64_t>{"m", 5000}, minutes_at(0)},
       }) {
    EXPECT_EQ(f.coverable(k.apply, k.known), k.minutes) << k.name;
  }
  // Bought time switches the discount off whatever was handed in.
  must(f.c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
                "VALUES ('t', 'm', 'paid', 10, 10)"));
  EXPECT_EQ(f.coverable(true, std::pair<std::string, std::int64_t>{"m", 5000}), 10 + minutes_at(0));
  // No link: nothing, and nothing written.
  ms::MemberUsageSyncArgs none;
  none.session_id = "s-2";
  none.elapsed_seconds = 600;
  auto r = ms::sync_member_session_usage(f.c, none);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(int_of(f.c, "SELECT COUNT(*) FROM member_wallet_consumptions"), 0);
}

}  // namespace

namespace {

TEST(MemberCoverableMinutes, SeatedMemberCoverageInASnapshotOfItsOwn) {
  TickFixture f;
  must(f.c.exec("UPDATE members SET member_discount_bps = 2000"));
  auto const at = [&](bool apply) {
    auto r = ms::member_coverable_minutes(f.c, "m", 1000, ms::MembershipDeviceScope::Client, apply, 5000);
    if (!r) throw std::runtime_error(r.error());
    EXPECT_FALSE(f.c.in_transaction());
    return *r;
  };
  EXPECT_EQ(at(true), minutes_at(2000));
  EXPECT_EQ(at(false), minutes_at(0));
  // Bought time on the seat's kind of device switches the discount off;
  // console time does not count on a client seat.
  must(f.c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, device_scope, total_minutes, "
                "remaining_minutes) VALUES ('t', 'm', 'paid', 'client', 10, 10), "
                "('k', 'm', 'bonus', 'console', 99, 99)"));
  EXPECT_EQ(at(true), 10 + minutes_at(0));
  auto missing = ms::member_coverable_minutes(f.c, "ghost", 1000, ms::MembershipDeviceScope::Client, true, 5000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "memberNotFound");
  EXPECT_FALSE(f.c.in_transaction());
}

}  // namespace
