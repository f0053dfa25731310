#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/snapshot.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;
namespace q = veradazud_db::session_pricing::queries;
using namespace vz_pricing_test;
using namespace std::chrono_literals;

namespace {
class Snapshot : public PricingTest {};
}  // namespace

TEST_F(Snapshot, RuntimeRowKeepsTheRecordAndReplacesItsNetAmount) {
  auto db = schema_db();
  sp::ClientSnapshot snap;
  snap.mac_address = "aa";
  snap.status = sp::ClientStatus::Paused;
  snap.ram_json = "null";
  sp::SessionRecord rec;
  rec.session_id = "s1";
  rec.net_amount = 750;
  rec.json = R"({"mac_address":"aa","session_id":"s1","net_amount":10,"currency":"$"})";
  ASSERT_TRUE(sp::upsert_runtime_row(*db, snap, rec, 900, 800, "bulk_discount", "orange",
                                     st::PrepaidPricingMode::LiveSchedule));
  auto row = **q::get_runtime_session(*db, "aa");
  EXPECT_EQ(row.session_info_json, R"({"mac_address":"aa","session_id":"s1","net_amount":750,"currency":"$"})");
  EXPECT_EQ(row.status, "Paused");
  EXPECT_EQ(row.ram_json, "null");  // a station without memory record
  EXPECT_EQ(row.computed_amount, 900);
  EXPECT_EQ(row.charged_amount_override, 800);
  EXPECT_EQ(row.active_pricing_slot_id, "orange");
  EXPECT_EQ(row.prepaid_pricing_mode, "live_schedule");

  rec.json = "[1]";
  auto bad = sp::upsert_runtime_row(*db, snap, rec, 1, std::nullopt, std::nullopt, std::nullopt,
                                    st::PrepaidPricingMode::LockAtPurchase);
  ASSERT_FALSE(bad);
  EXPECT_EQ((**q::get_runtime_session(*db, "aa")).computed_amount, 900);  // nothing written
}

TEST_F(Snapshot, TickSettingsAreSharedForLessThanASecond) {
  auto const t0 = sp::MonotonicTime{} + 100s;
  auto copy = std::make_shared<sp::PricingSettingsView const>(cafe());
  std::optional<sp::TickSettingsEntry> const entry = sp::TickSettingsEntry{t0, 2, copy};
  EXPECT_EQ(sp::reusable_tick_settings(std::nullopt, t0, 2), nullptr);
  EXPECT_EQ(sp::reusable_tick_settings(entry, t0 + 400ms, 2), copy);   // two ticks 0.4 s apart share it
  EXPECT_EQ(sp::reusable_tick_settings(entry, t0 + 400ms, 3), nullptr);  // the money scale changed
  EXPECT_EQ(sp::reusable_tick_settings(entry, t0 + 1s, 2), nullptr);    // a whole second old
  EXPECT_EQ(sp::reusable_tick_settings(entry, t0 - 5s, 2), copy);       // a clock before the entry counts as 0

  sp::TickSettingsCache cache;
  int copies = 0;
  auto make = [&] {
    ++copies;
    return std::make_shared<sp::PricingSettingsView const>(cafe());
  };
  auto a = cache.get(t0, 2, make);
  auto b = cache.get(t0 + 400ms, 2, make);
  EXPECT_EQ(a, b);
  auto c = cache.get(t0 + 500ms, 3, make);
  EXPECT_NE(c, a);
  auto d = cache.get(t0 + 1600ms, 3, make);
  EXPECT_NE(d, c);
  EXPECT_EQ(copies, 3);
}

TEST_F(Snapshot, PrepaidRemainder) {
  auto s = cafe();
  using P = sp::PaymentType;
  EXPECT_EQ(sp::prepaid_remainder(P::PrePaid, 600, 3600, 1500, s), (std::pair<std::uint32_t, std::int64_t>{3000, 1500}));
  // An hour price of -1 (none yet) falls back to the standard group's 1,200.
  EXPECT_EQ(sp::prepaid_remainder(P::PrePaid, 0, 3600, -1, s), (std::pair<std::uint32_t, std::int64_t>{3600, 1200}));
  EXPECT_EQ(sp::prepaid_remainder(P::PrePaid, 5000, 3600, 1500, s)->first, 0u);
  EXPECT_FALSE(sp::prepaid_remainder(P::PostPaid, 0, 3600, 1500, s));
  s.pricing.base_price_per_hour = 0;
  EXPECT_FALSE(sp::prepaid_remainder(P::PrePaid, 0, 3600, 0, s));
}
