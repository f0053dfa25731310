// USB copies of a prepaid session billed from the session's time against
// the real station server on loopback, with a fault between the steps of
// the time take: the time is taken once and the part it covered is never
// billed again.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "logs_in_table.hpp"
#include "session_time_cafe.hpp"
#include "veradazud_server/models/server/sessions/usage_charges.hpp"

using namespace session_time_cafe;

namespace {

void usb_pricing(bool enabled) {
  auto live = st::global_settings()->lock();
  live->pricing.usb_copy_pricing_enabled = enabled;
  live->pricing.usb_copy_price_per_mb = 100;
  live->pricing.usb_copy_round_mb = 1;
}

std::size_t time_pushes(fake_station::FakeStation const& st) {
  std::size_t n = 0;
  for (auto const& c : st.received())
    if (c.get_if<cs::command::AdjustTimeSeconds>() || c.get_if<cs::command::AdjustTimeSecondsInSession>()) ++n;
  return n;
}

}  // namespace

TEST(UsbCopyCharges, APrepaidTakeInterruptedBetweenItsStepsIsNeitherRepeatedNorBilledAgain) {
  struct Case {
    char const* name;
    char const* fault;        // when the copy's row write fails
    std::size_t taken_first;  // time pushes before the report is sent again
  };
  Case const cases[] = {
      {"the journal before the take", "OLD.prepaid_done = 0 AND NEW.prepaid_done = 2", 0},
      {"the record after the take", "OLD.prepaid_done = 2 AND NEW.prepaid_done = 1", 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Cafe cafe;
    LogsInTable const logs;
    usb_pricing(true);
    std::string const mac = "02:5f:00:00:0a:01";
    auto station = cafe.reporting_station(mac);
    ASSERT_TRUE(station);
    auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
    ASSERT_FALSE(sid.empty());
    // Ten megabytes at 100 each: 1000, above the ten minutes (600) the
    // session holds at one unit a second.
    cs::UsbCopyReport const copy{"t-cut", "photos", 10 * 1048576};
    cafe.exec(std::string("CREATE TRIGGER cut BEFORE UPDATE ON usb_transfers WHEN ") + c.fault +
              " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    cafe.h.run(srv::handle_usb_copy_report(cafe.h.server, mac, copy, sid));
    EXPECT_EQ(time_pushes(*station), c.taken_first);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE source = 'usb_copy'"), 0);
    cafe.exec("DROP TRIGGER cut");

    cafe.h.run(srv::handle_usb_copy_report(cafe.h.server, mac, copy, sid));
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM usb_transfers WHERE status = 'charged'"), 1);
    EXPECT_EQ(time_pushes(*station), 1u);
    // The seconds still left but one cover as much, taken once off the
    // clock; the station's open order holds the rest; no money row besides
    // the session's start.
    std::int64_t const prepaid = cafe.count("SELECT covered_minor FROM usb_transfers WHERE transfer_id = 't-cut'");
    std::int64_t const ordered = cafe.count(
        "SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE source = 'usb_copy' AND status = 'open' AND mac = ?1",
        mac);
    EXPECT_GT(prepaid, 500);
    EXPECT_LT(prepaid, 600);
    EXPECT_EQ(cafe.allowance(mac), 600u - static_cast<std::uint32_t>(prepaid));
    EXPECT_EQ(prepaid + ordered, 1000);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE source = 'usb_copy'"), 1);
    EXPECT_EQ(cafe.ledger_rows(mac), 1);
    // The interruption after the take is told to a person.
    EXPECT_TRUE(eventually([&] {
      return cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'usb_copy_prepaid_unconfirmed'") ==
             static_cast<std::int64_t>(c.taken_first);
    }));

    cafe.h.run(srv::handle_usb_copy_report(cafe.h.server, mac, copy, sid));
    EXPECT_EQ(time_pushes(*station), 1u);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE source = 'usb_copy'"), 1);
    usb_pricing(false);
  }
}
