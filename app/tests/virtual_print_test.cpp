// Virtual printing against the real station server on loopback with
// simulated stations and a real database file: which stations are told the
// printer is available, and a printed job billed from the prepaid time of
// the station's running session.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "session_time_cafe.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/network/print_channel.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_server/models/server/virtual_print/availability.hpp"
#include "veradazud_server/models/server/virtual_print/billing.hpp"

using namespace session_time_cafe;
namespace vpa = veradazud_server::models::server::virtual_print;
namespace vpr = veradazud_virtual_print;

namespace {

void print_settings(bool enabled, std::string printer) {
  auto live = st::global_settings()->lock();
  live->printers.virtual_print.enabled = enabled;
  live->printers.virtual_print.system_printer_name = std::move(printer);
}

std::shared_ptr<fake_station::FakeStation> station_at(Cafe& cafe, std::string const& mac, std::string version) {
  fake_station::StationOptions o;
  o.key = e2e::KEY;
  o.mac = mac;
  o.version = std::move(version);
  auto st = cafe.h.station(std::move(o));
  if (!st) return st;
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  auto r = cafe.h.run(st->ping_with(info));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return st;
}

std::vector<bool> availability_flags(fake_station::FakeStation const& st) {
  std::vector<bool> out;
  for (auto const& c : st.received())
    if (auto const* a = c.get_if<cs::command::VirtualPrintAvailability>()) out.push_back(a->value);
  return out;
}

// A printed job of the station's running session, as the spool bills it.
vpr::Charge session_charge(std::string const& mac, std::string const& job, std::string const& session,
                           std::uint64_t pages, std::int64_t amount) {
  vpr::Charge charge;
  charge.billing_id = vpr::billing_id(mac, job);
  charge.mac = mac;
  charge.document = "Ticket.pdf";
  charge.currency = "$";
  charge.printer_job = "Office-9";
  charge.target = vpr::core::SessionTarget{session, std::nullopt};
  charge.pages = pages;
  charge.amount = amount;
  return charge;
}

}  // namespace

TEST(VirtualPrintStations, AvailabilityReachesCapableStationsOncePerConnection) {
  Cafe cafe;
  print_settings(true, "Office");
  auto capable = station_at(cafe, "02:5f:00:00:09:01", "5.3.3");
  auto old = station_at(cafe, "02:5f:00:00:09:02", "5.3.2");
  ASSERT_TRUE(capable && old);
  EXPECT_TRUE(eventually([&] { return availability_flags(*capable).size() == 1; }));
  EXPECT_EQ(availability_flags(*capable), std::vector<bool>{true});

  // A second report on the same connection sends nothing.
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  ASSERT_TRUE(cafe.h.run(capable->ping_with(info)));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(availability_flags(*capable).size(), 1u);

  // A reconnected station is told again.
  auto rec = cafe.h.record("02:5f:00:00:09:01");
  ASSERT_TRUE(rec);
  capable->close();
  ASSERT_TRUE(eventually([&] { return !(*rec)->lock_blocking()->connection; }));
  auto again = station_at(cafe, "02:5f:00:00:09:01", "5.3.3");
  ASSERT_TRUE(again);
  EXPECT_TRUE(eventually([&] { return availability_flags(*again).size() == 1; }));

  // A blank printer name turns it off for every capable station.
  print_settings(true, "   ");
  cafe.h.run(vpa::push_availability(cafe.h.server, std::nullopt));
  EXPECT_TRUE(eventually([&] { return availability_flags(*again).size() == 2; }));
  EXPECT_EQ(availability_flags(*again), (std::vector<bool>{true, false}));
  EXPECT_TRUE(availability_flags(*old).empty());
  print_settings(false, "");
}

TEST(VirtualPrintBilling, APrepaidSessionPaysFromItsTime) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:09:05";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());
  auto const charge = session_charge(mac, "job-9", sid, 2, 100);
  auto billed = cafe.h.run(srv::bill_virtual_print(cafe.h.server, charge));
  ASSERT_TRUE(billed) << billed.error();
  EXPECT_EQ(*billed, vpr::BillOutcome::Charged);
  // 100 at one unit a second: 100 seconds off the station's clock, no
  // order, and the session's start row is the only money row.
  EXPECT_EQ(received(*station, "AdjustTimeSeconds") + received(*station, "AdjustTimeSecondsInSession"), 1u);
  EXPECT_EQ(cafe.allowance(mac), 500u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE source = 'print'"), 0);
  EXPECT_EQ(cafe.ledger_rows(mac), 1);
  EXPECT_EQ(cafe.count("SELECT covered_minor FROM print_jobs WHERE job_id = ?1", charge.billing_id), 100);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM print_jobs WHERE status = 'charged'"), 1);
  auto again = cafe.h.run(srv::bill_virtual_print(cafe.h.server, charge));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, vpr::BillOutcome::AlreadyBilled);
  EXPECT_EQ(cafe.allowance(mac), 500u);
}

// A fault between the steps of the prepaid take (a trigger making one row
// write fail), then the retry: the time is taken once and the part it
// covered is never billed again.
TEST(VirtualPrintBilling, APrepaidTakeInterruptedBetweenItsStepsIsNeitherRepeatedNorBilledAgain) {
  struct Case {
    char const* name;
    char const* fault;        // when the row write fails
    std::size_t taken_first;  // time pushes before the retry
  };
  Case const cases[] = {
      {"the journal before the take", "OLD.prepaid_done = 0 AND NEW.prepaid_done = 2", 0},
      {"the record after the take", "OLD.prepaid_done = 2 AND NEW.prepaid_done = 1", 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Cafe cafe;
    std::string const mac = "02:5f:00:00:09:06";
    auto station = cafe.reporting_station(mac);
    ASSERT_TRUE(station);
    auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
    ASSERT_FALSE(sid.empty());
    auto pushes = [&] { return received(*station, "AdjustTimeSeconds") + received(*station, "AdjustTimeSecondsInSession"); };
    auto const charge = session_charge(mac, "job-cut", sid, 50, 1000);
    cafe.exec(std::string("CREATE TRIGGER cut BEFORE UPDATE ON print_jobs WHEN ") + c.fault +
              " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    auto first = cafe.h.run(srv::bill_virtual_print(cafe.h.server, charge));
    EXPECT_FALSE(first);
    EXPECT_EQ(pushes(), c.taken_first);
    cafe.exec("DROP TRIGGER cut");

    auto retry = cafe.h.run(srv::bill_virtual_print(cafe.h.server, charge));
    ASSERT_TRUE(retry) << retry.error();
    EXPECT_EQ(*retry, vpr::BillOutcome::Charged);
    // Ten minutes at one unit a second: the seconds still left but one
    // cover as much, taken once off the clock; the open order on the
    // station holds the rest; no money row besides the session's start.
    EXPECT_EQ(pushes(), 1u);
    std::int64_t const prepaid = cafe.count("SELECT covered_minor FROM print_jobs WHERE job_id = ?1", charge.billing_id);
    std::int64_t const ordered =
        cafe.count("SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE source = 'print' AND status = 'open' "
                   "AND mac = ?1",
                   mac);
    EXPECT_GT(prepaid, 500);
    EXPECT_LT(prepaid, 600);
    EXPECT_EQ(cafe.allowance(mac), 600u - static_cast<std::uint32_t>(prepaid));
    EXPECT_EQ(prepaid + ordered, charge.amount);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE source = 'print'"), 1);
    EXPECT_EQ(cafe.ledger_rows(mac), 1);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM print_jobs WHERE status = 'charged'"), 1);
    auto again = cafe.h.run(srv::bill_virtual_print(cafe.h.server, charge));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, vpr::BillOutcome::AlreadyBilled);
    EXPECT_EQ(pushes(), 1u);
  }
}

TEST(VirtualPrintStations, OpenSyncAndDecideOverTheClientLink) {
  Cafe cafe;
  print_settings(true, "Office");
  std::string const mac = "02:5f:00:00:09:07";
  auto st = station_at(cafe, mac, "5.3.3");
  ASSERT_TRUE(st);
  namespace wire = veradazud_types::network::wire;
  namespace dc = veradazud_types::network::datagram_crypto;
  namespace pc = veradazud_types::network::print_channel;
  pc::Key32 secret{};
  ASSERT_TRUE(dc::random_bytes(secret));
  auto const pub = *dc::x25519_public(secret);
  cs::VirtualPrintOpenRequest req;
  req.job_id = "job-e2e";
  req.total_size = 1000;
  req.setup.copies = 1;
  req.client_public.assign(pub.begin(), pub.end());
  auto answered = cafe.h.run(st->request(srv::Command{cs::command::VirtualPrintOpen{req}}));
  ASSERT_TRUE(answered && srv::response_ok(*answered));
  auto opened = wire::decode_wire<cs::VirtualPrintOpened>(*answered->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->value.accepted);
  EXPECT_EQ(opened->value.state, cs::VirtualPrintState::Quoted);
  // The station trusts the server's key only after checking the signature
  // with the server identity it holds.
  EXPECT_TRUE(pc::station_finish(secret, veradazud_server::models::admin_reset::public_key_bytes(), mac, "job-e2e",
                                 1000, opened->value.server_public, opened->value.signature));

  auto synced = cafe.h.run(st->request(srv::Command{cs::command::VirtualPrintSync{{"job-e2e", "job-none"}}}));
  ASSERT_TRUE(synced && srv::response_ok(*synced));
  auto states = wire::decode_wire<std::vector<cs::VirtualPrintStatus>>(*synced->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(states);
  EXPECT_EQ(states->value, (std::vector<cs::VirtualPrintStatus>{{"job-e2e", cs::VirtualPrintState::Busy},
                                                                {"job-none", cs::VirtualPrintState::Failed}}));

  // A decision from another station finds no job.
  auto other = station_at(cafe, "02:5f:00:00:09:08", "5.3.3");
  ASSERT_TRUE(other);
  auto decided = cafe.h.run(other->request(srv::Command{cs::command::VirtualPrintDecide{{"job-e2e", "q", true, false}}}));
  ASSERT_TRUE(decided && srv::response_ok(*decided));
  auto reply = wire::decode_wire<cs::VirtualPrintDecisionReply>(*decided->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value.state, cs::VirtualPrintState::Rejected);
  print_settings(false, "");
}
