// The memory that station input may take stays bounded: the remembered
// answers of station orders, per station and in total, and the table of
// wrong-key warnings, whatever MACs and order ids a peer makes up.

#include <gtest/gtest.h>

#include <string>

#include "models/server/link/auth_warn.hpp"
#include "models/server/requests/order_replay.hpp"

namespace {

using veradazud_server::models::server::detail::AuthWarnTable;
using veradazud_server::models::server::requests::PlaceOrderReplay;
using namespace std::chrono_literals;

std::string mac_of(int i) { return "02:00:00:" + std::to_string(i / 65536) + ":" + std::to_string(i % 65536); }

TEST(OrderReplay, TheSameOrderIdFindsItsCellAndAnotherStationGetsItsOwn) {
  PlaceOrderReplay r;
  auto const t0 = PlaceOrderReplay::Clock::now();
  auto a = r.slot("mac-a", "c-1", t0);
  auto again = r.slot("mac-a", "c-1", t0 + 599s);
  auto other = r.slot("mac-b", "c-1", t0 + 1s);
  EXPECT_EQ(a.cell, again.cell);
  EXPECT_NE(a.cell, other.cell);
  EXPECT_FALSE(a.evicted || again.evicted || other.evicted);
  // 600 s after its first request the id is forgotten.
  auto later = r.slot("mac-a", "c-1", t0 + 600s);
  EXPECT_NE(later.cell, a.cell);
  EXPECT_EQ(r.size(), 2u);
}

TEST(OrderReplay, FreshIdsOfOneStationKeepOnlyItsNewestAndOthersUntouched) {
  PlaceOrderReplay r;
  auto const t0 = PlaceOrderReplay::Clock::now();
  auto honest = r.slot("honest", "o-1", t0);
  bool evicted = false;
  for (int i = 0; i < 100000; ++i) evicted |= r.slot("flood", "id-" + std::to_string(i), t0 + 1s).evicted;
  EXPECT_TRUE(evicted);
  EXPECT_EQ(r.size_of("flood"), PlaceOrderReplay::PER_STATION);
  EXPECT_EQ(r.size(), PlaceOrderReplay::PER_STATION + 1);
  // The newest ids are the ones kept; the other station's order is still known.
  auto newest = r.slot("flood", "id-99999", t0 + 2s);
  EXPECT_FALSE(newest.evicted);
  EXPECT_EQ(r.slot("honest", "o-1", t0 + 2s).cell, honest.cell);
}

TEST(OrderReplay, ManyStationsTogetherStayWithinTheTotal) {
  PlaceOrderReplay r;
  auto const t0 = PlaceOrderReplay::Clock::now();
  for (int i = 0; i < static_cast<int>(PlaceOrderReplay::TOTAL) + 5000; ++i) (void)r.slot(mac_of(i), "o", t0);
  EXPECT_EQ(r.size(), PlaceOrderReplay::TOTAL);
  // The oldest went first.
  EXPECT_EQ(r.size_of(mac_of(0)), 0u);
  EXPECT_EQ(r.size_of(mac_of(static_cast<int>(PlaceOrderReplay::TOTAL) + 4999)), 1u);
  // All of them expire together.
  (void)r.slot("late", "o", t0 + 600s);
  EXPECT_EQ(r.size(), 1u);
}

TEST(AuthWarnTable, OneWarningPerMacPerMinute) {
  AuthWarnTable t;
  auto const t0 = AuthWarnTable::Clock::now();
  struct Case {
    char const* mac;
    std::chrono::milliseconds at;
    bool warns;
  };
  Case const cases[] = {
      {"aa", 0ms, true},     {"aa", 30000ms, false}, {"bb", 30000ms, true},
      {"aa", 59900ms, false}, {"aa", 60000ms, true},  {"bb", 70000ms, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.mac) + " at " + std::to_string(c.at.count()));
    auto const w = t.should_warn(c.mac, t0 + c.at);
    EXPECT_EQ(w.has_value(), c.warns);
    if (w) EXPECT_EQ(*w, 0u);
  }
}

TEST(AuthWarnTable, AFloodOfMadeUpMacsTakesConstantMemoryAndFewLines) {
  AuthWarnTable t;
  auto const t0 = AuthWarnTable::Clock::now();
  int warned = 0;
  for (int i = 0; i < 100000; ++i) warned += t.should_warn(mac_of(i), t0 + std::chrono::microseconds(i)).has_value();
  EXPECT_EQ(t.size(), AuthWarnTable::CAPACITY);
  // Each MAC until the table is full, then one line for the rest of the minute.
  EXPECT_EQ(warned, static_cast<int>(AuthWarnTable::CAPACITY) + 1);
  // A minute on the table has emptied, and the next line says how many
  // warnings the flood held back.
  auto const next = t.should_warn("another", t0 + 61s);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 100000u - AuthWarnTable::CAPACITY - 1);
  EXPECT_EQ(t.size(), 1u);
}

}  // namespace
