// The 'start' settlement of a prepaid session and the runtime charge override.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/prepaid_start.hpp"

using namespace vz_pricing_test;
namespace q = veradazud_db::session_pricing::queries;
namespace cs = veradazud_types::types::client_server;

namespace {

// Settles the start of a prepaid session into one database row and checks the stored amounts,
// note, author and fees. The helpers build a plain station, a guest login and a café with a card
// method; a test changes one input, settles at a fixed time and reads the row back. The author of
// an override is worked out first by a separate function and passed in. The last test covers a
// different row, the runtime one, which takes a charge override for a session already running.
class PrepaidStart : public PricingTest {};

// The session flag and the session id are separate fields, so a test can take away either one and
// get a different refusal.
sp::PrepaidStartStation station() {
  sp::PrepaidStartStation st;
  st.mac = "aa:01";
  st.has_session = true;
  st.session_id = "s-1";
  st.payment_method = "card";
  return st;
}

// Guest matters: the override author is recorded for guests and not for members.
cs::LoginData login(std::uint32_t seconds) {
  cs::LoginData l;
  l.total_seconds = seconds;
  l.user_type = cs::UserType::Guest;
  l.payment_type = cs::PaymentType::PrePaid;
  return l;
}

sp::PricingSettingsView cafe_with_card() {
  auto s = cafe();
  st::PaymentMethod card;
  card.id = "card";
  card.name = "Card";
  // 200 basis points are 2 percent, so a charge of 1200 costs 24, with the fixed 30 kept in a
  // field of its own.
  card.commission_bps = 200;
  card.commission_fixed = 30;
  s.payment_methods.methods.push_back(card);
  return s;
}

TEST_F(PrepaidStart, StartRowFromQuoteOverrideAndEquipment) {
  struct Case {
    char const* name;
    std::optional<std::int64_t> override_amount;
    std::optional<std::string> note;
    std::int64_t flat;
    // The computed amount is the quote; the charged one is the override if there is one, otherwise
    // the same quote.
    std::int64_t computed, charged;
    std::optional<std::int64_t> stored_override;
    std::optional<std::string> stored_note;
    std::optional<std::string> author;
  };
  // An hour costs 1200. Flat equipment of 500 makes it 1700, while -500 counts as 0. An override
  // of 0 is a real price and is stored as 0, not taken as missing; a blank note is stored as none.
  Case const cases[] = {
      {"plain hour", {}, {}, 0, 1200, 1200, {}, {}, {}},
      {"override of zero", 0, {}, 0, 1200, 0, 0, {}, {}},
      {"override with blank note", 900, "   ", 0, 1200, 900, 900, {}, {}},
      {"cashier's plan price", 1000, "pricing_plan", 0, 1200, 1000, 1000, "pricing_plan", "cashier-7"},
      {"flat equipment", {}, {}, 500, 1700, 1700, {}, {}, {}},
      {"negative flat equipment", {}, {}, -500, 1200, 1200, {}, {}, {}},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    // A new database per case, because the cases share session s-1 and would otherwise rewrite one
    // start row.
    auto db = schema_db();
    auto st = station();
    st.equipment_flat_minor = k.flat;
    auto l = login(3600);
    l.charged_amount_override = k.override_amount;
    l.charged_override_note = k.note;
    // Gives the cashier only in the case with the pricing_plan note; the other rows must have no
    // author.
    auto const author = sp::prepaid_override_author(l, std::string("cashier-7"));
    auto r = sp::settle_prepaid_on_start_at(*db, st, cafe_with_card(), l, author, at(0, 10));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (sp::PrepaidStartSettlement{k.computed, k.charged}));
    auto row = **q::get_settlement(*db, "s-1", "start");
    EXPECT_EQ(row.payment_type, "PrePaid");
    EXPECT_EQ(row.client_mac, "aa:01");
    EXPECT_EQ(row.computed_amount, k.computed);
    EXPECT_EQ(row.charged_amount, k.charged);
    EXPECT_EQ(row.charged_override_amount, k.stored_override);
    EXPECT_EQ(row.override_note, k.stored_note);
    EXPECT_EQ(row.override_by, k.author);
    EXPECT_EQ(row.currency, "$");
    EXPECT_EQ(row.payment_method, "card");
    EXPECT_EQ(row.commission_bps, 200);
    // Taken from the charged amount, not the quote: an override of 900 gives 18, and an override
    // of 0 gives 0.
    EXPECT_EQ(row.commission_fee, k.charged * 200 / 10000);
    // Stays 30 even when the charge is 0.
    EXPECT_EQ(row.fixed_fee, 30);
    EXPECT_NE(row.computed_timeline_snapshot, "[]");
  }
}

TEST_F(PrepaidStart, AmountBasedStartIsNotRounded) {
  auto s = cafe();
  // With a step of 500 the quote of 1200 rises to 1500. The amount_based_start note switches the
  // rounding off and leaves 1200.
  s.pricing.groups[0].rounding = 500;
  for (auto const& [note, expected] : {std::pair{std::optional<std::string>{}, std::int64_t{1500}},
                                       std::pair{std::optional<std::string>{"amount_based_start"}, std::int64_t{1200}}}) {
    auto db = schema_db();
    auto l = login(3600);
    l.charged_override_note = note;
    auto r = sp::settle_prepaid_on_start_at(*db, station(), s, l, std::nullopt, at(0, 10));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->computed_amount, expected);
  }
}

TEST_F(PrepaidStart, RefusedWithoutSessionAndRewrittenForTheSameSession) {
  auto db = schema_db();
  auto st = station();
  st.session_id.reset();
  auto r = sp::settle_prepaid_on_start_at(*db, st, cafe(), login(3600), std::nullopt, at(0, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sessionIdMissing");
  // The id is still missing as well, so the changed error shows that the session itself is checked
  // before its id.
  st.has_session = false;
  r = sp::settle_prepaid_on_start_at(*db, st, cafe(), login(3600), std::nullopt, at(0, 10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "sessionMissing");
  // Neither refusal may leave a row behind.
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM session_pricing_settlements"), 0);

  ASSERT_TRUE(sp::settle_prepaid_on_start_at(*db, station(), cafe(), login(3600), std::nullopt, at(0, 10)));
  // The same session started again with two hours replaces the row: still one row, now 2 x 1200 =
  // 2400.
  ASSERT_TRUE(sp::settle_prepaid_on_start_at(*db, station(), cafe(), login(7200), std::nullopt, at(0, 10)));
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM session_pricing_settlements"), 1);
  EXPECT_EQ(int_of(*db, "SELECT charged_amount FROM session_pricing_settlements"), 2400);
}

TEST_F(PrepaidStart, StationGroupPricesTheStart) {
  auto db = schema_db();
  auto s = cafe();
  st::PricingGroup vip;
  vip.id = "vip";
  vip.name = "VIP";
  vip.base_hourly_price = 3000;
  s.pricing.groups.push_back(vip);
  // The stored text is VIP while the group's id is vip, and the group must still be found.
  must(*db, "INSERT INTO clients (mac, display_name, last_seen, add_time, pricing_group_id) VALUES ('aa:01', 'PC-1', 0, 0, 'VIP')");
  auto r = sp::settle_prepaid_on_start_at(*db, station(), s, login(1800), std::nullopt, at(0, 10));
  ASSERT_TRUE(r) << r.error();
  // Half an hour at 3000 is 1500; the café's own price of 1200 would give 600.
  EXPECT_EQ(r->computed_amount, 1500);
}

TEST(PrepaidOverrideAuthor, OnlyGuestStartsWithACashierNote) {
  auto l = login(60);
  // These three notes name the cashier as author; another note such as bulk does not.
  for (auto const* note : {"pricing_plan", "cashier_manual_collection", "amount_based_start"}) {
    l.charged_override_note = note;
    EXPECT_EQ(sp::prepaid_override_author(l, std::string("c")), "c") << note;
  }
  l.charged_override_note = "bulk";
  EXPECT_FALSE(sp::prepaid_override_author(l, std::string("c")));
  l.charged_override_note = "pricing_plan";
  // The note is one that counts, so the missing author comes from the user type alone.
  l.user_type = cs::UserType::Member;
  EXPECT_FALSE(sp::prepaid_override_author(l, std::string("c")));
}

TEST_F(PrepaidStart, ChargeOverrideOnTheRuntimeRow) {
  auto db = schema_db();
  sp::ClientSnapshot snap;
  snap.mac_address = "aa:01";
  // The snapshot has no session yet: the call succeeds, but no row may appear.
  ASSERT_TRUE(sp::persist_runtime_charge_override_at(*db, snap, st::PrepaidPricingMode::LockAtPurchase, 500,
                                                     std::string("x")));
  EXPECT_FALSE(*q::get_runtime_session(*db, "aa:01"));  // no session: nothing written

  sp::SessionRecord rec;
  rec.session_id = "s-1";
  // Differs from the 0 in the JSON text on purpose: the stored computed amount of 1200 must come
  // from this field.
  rec.net_amount = 1200;
  rec.json = R"({"session_id":"s-1","net_amount":0})";
  snap.session_info = rec;
  struct Case {
    std::optional<std::string> note;
    std::optional<std::string> stored;
  };
  // A cancelled_session note and a blank one are stored as none, while the override of 800 is kept
  // in each case.
  for (auto const& k : {Case{"cancelled_session", {}}, Case{"  ", {}}, Case{"bulk discount", "bulk discount"}}) {
    // Clears the row of the previous case, so the values read below were written by this one.
    must(*db, "DELETE FROM client_runtime_sessions");
    ASSERT_TRUE(sp::persist_runtime_charge_override_at(*db, snap, st::PrepaidPricingMode::LiveSchedule, 800, k.note));
    auto row = **q::get_runtime_session(*db, "aa:01");
    EXPECT_EQ(row.charged_amount_override, 800);
    EXPECT_EQ(row.charged_override_note, k.stored);
    EXPECT_EQ(row.computed_amount, 1200);
    EXPECT_EQ(row.prepaid_pricing_mode, "live_schedule");
  }
}

}  // namespace
