// Small charges paid out of a prepaid session's remaining time
// (`cover_from_prepaid_time`), end to end on a simulated station and a real
// database file: the station is told first, the allowance follows, the
// consumption is recorded on the start settlement, and no money row moves.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "session_time_cafe.hpp"
#include "veradazud_server/models/server/sessions/prepaid_cover.hpp"

using namespace session_time_cafe;

TEST(PrepaidCover, AChargeIsTakenFromTheTimeLeftAndNeverTheLastSecond) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:06:01";
  std::string const postpaid_mac = "02:5f:00:00:06:02";
  auto station = cafe.reporting_station(mac);
  auto postpaid = cafe.reporting_station(postpaid_mac);
  ASSERT_TRUE(station && postpaid);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  auto const postpaid_sid = cafe.start(postpaid_mac, cs::PaymentType::PostPaid);
  auto cover = [&](std::string const& m, std::int64_t amount, std::optional<std::string> s) {
    return cafe.h.run(srv::cover_from_prepaid_time(cafe.h.server, m, amount, std::move(s)));
  };

  // Nothing is covered for nothing, another session or a post-paid one.
  EXPECT_EQ(cover(mac, 0, sid), 0);
  EXPECT_EQ(cover(mac, 100, std::nullopt), 0);
  EXPECT_EQ(cover(mac, 100, "another"), 0);
  EXPECT_EQ(cover(postpaid_mac, 100, postpaid_sid), 0);
  EXPECT_EQ(received(*station, "AdjustTimeSeconds"), 0u);

  // 100 at one unit a second: 100 seconds off the station's clock first,
  // then off the allowance, recorded as goods drawn from the time.
  EXPECT_EQ(cover(mac, 100, sid), 100);
  EXPECT_EQ(received(*station, "AdjustTimeSeconds"), 1u);
  EXPECT_EQ(cafe.allowance(mac), 500u);
  EXPECT_EQ(cafe.count("SELECT prepaid_consumed_seconds FROM session_pricing_settlements WHERE session_id = ?1 "
                       "AND settlement_stage = 'start'",
                       sid),
            100);
  EXPECT_EQ(cafe.count("SELECT prepaid_goods_minor FROM session_pricing_settlements WHERE session_id = ?1 "
                       "AND settlement_stage = 'start'",
                       sid),
            100);

  // More than is left: all but the last second is covered.
  auto const before = cafe.allowance(mac);
  auto const covered = cover(mac, 100000, sid);
  EXPECT_GT(covered, 0);
  EXPECT_LT(covered, 500);
  EXPECT_EQ(cafe.allowance(mac), before - static_cast<std::uint32_t>(covered));
  EXPECT_GE(cafe.with_record(mac, [](auto const& r) { return r.get_remaining_seconds(); }), 1u);

  // A station that cannot take the seconds off leaves everything as it was.
  station->refuse_requests(true);
  auto const allowance = cafe.allowance(mac);
  EXPECT_EQ(cover(mac, 1, sid), 0);
  EXPECT_EQ(cafe.allowance(mac), allowance);
  station->refuse_requests(false);

  // No money moved: the start's 600 is the session's only row.
  EXPECT_EQ(cafe.ledger_total(mac), 600);
  EXPECT_EQ(cafe.ledger_rows(mac), 1);
}
