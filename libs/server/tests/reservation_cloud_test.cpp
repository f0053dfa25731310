// The cached reservation list is handed out only while it is fresh enough.

#include <gtest/gtest.h>

#include "veradazud_server/models/reservation_cloud.hpp"

namespace cloud = veradazud_server::models::reservation_cloud;

TEST(ReservationCloud, TheListIsGivenOnlyWhileItIsFreshEnough) {
  // The snapshot is shared state outside the test, so a list left by another test in the same
  // binary must go first.
  cloud::clear_snapshot();
  EXPECT_TRUE(cloud::snapshot(300).empty());

  cloud::ReservationLite r;
  r.kind = "pc";
  r.seat_label = "PC 1";
  auto const now = cloud::now_epoch();
  struct Case {
    char const* name;
    std::int64_t stored_at;
    bool given;
  };
  // Against a limit of 300 s the ages are 0, 290, 400 and -3600 s. A negative age counts as fresh.
  // The ten seconds of room at 290 absorb a slow run, because snapshot reads the clock itself.
  for (auto const& c : {Case{"just stored", now, true}, Case{"within the age limit", now - 290, true},
                        Case{"older than the limit", now - 400, false},
                        Case{"stamped in the future (clock set back)", now + 3600, true}}) {
    cloud::store_snapshot({r}, c.stored_at);
    auto const got = cloud::snapshot(300);
    EXPECT_EQ(got.size(), c.given ? 1u : 0u) << c.name;
  }
  cloud::clear_snapshot();
  EXPECT_TRUE(cloud::snapshot(300).empty());
}
