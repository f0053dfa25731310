// The cloud's session commands against a live station server: time the owner
// sells from the phone reaches the seated station once and is booked once,
// however often the cloud delivers the command, and a command for a station
// that is not there books nothing.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include "session_time_cafe.hpp"
#include "veradazud_server/models/cloud_link/incoming.hpp"
#include "veradazud_types/types/cloud/messages.hpp"

using namespace session_time_cafe;
namespace cl = veradazud_server::models::cloud_link;
namespace cloud = veradazud_types::types::cloud_link;

namespace {

cloud::CloudCommand add_credit(std::string const& key, std::string const& mac, int minutes, std::int64_t charge) {
  cloud::CloudCommand c;
  c.id = "cmd-" + key;
  c.command_type = cloud::CloudCommandType::SessionAddCredit;
  c.params.value = nlohmann::json{{"mac", mac}, {"minutes", minutes}, {"charge_minor", charge}, {"fraction_digits", 2}};
  c.idempotency_key = key;
  return c;
}

cloud::CloudCommand session_control(std::string const& key, std::string const& mac, std::string const& action) {
  cloud::CloudCommand c;
  c.id = "cmd-" + key;
  c.command_type = cloud::CloudCommandType::SessionControl;
  c.params.value = nlohmann::json{{"mac", mac}, {"action", action}};
  c.idempotency_key = key;
  return c;
}

}  // namespace

TEST(CloudSessionCommands, TimeSoldFromTheCloudReachesTheStationAndIsBookedOnce) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:0c:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
  ASSERT_FALSE(sid.empty());
  auto const allowance_before = cafe.allowance(mac);
  auto const total_before = cafe.ledger_total(mac);
  auto const rows_before = cafe.ledger_rows(mac);

  // Five minutes for 300, delivered twice under one key (the cloud's retry
  // after a lost answer): one AddTime, one row of 300.
  for (int delivery = 0; delivery < 2; ++delivery) {
    auto const ack = cafe.h.run(cl::handle_command_execute(add_credit("k-credit-1", mac, 5, 300), cafe.h.app->db,
                                                           cafe.h.server));
    EXPECT_EQ(ack, cloud::AckStatus::Success) << "delivery " << delivery;
  }
  EXPECT_EQ(received(*station, "AddTime"), 1u);
  EXPECT_EQ(cafe.allowance(mac), allowance_before + 300u);
  EXPECT_EQ(cafe.ledger_rows(mac), rows_before + 1);
  EXPECT_EQ(cafe.ledger_total(mac), total_before + 300);
  EXPECT_EQ(cafe.journal(), 0);
  EXPECT_TRUE(money::pending_monetary_transactions_snapshot().empty());

  // The same key with another amount is another command: refused, nothing
  // sent or booked.
  auto const other =
      cafe.h.run(cl::handle_command_execute(add_credit("k-credit-1", mac, 5, 900), cafe.h.app->db, cafe.h.server));
  EXPECT_EQ(other, cloud::AckStatus::Failed);
  EXPECT_EQ(received(*station, "AddTime"), 1u);
  EXPECT_EQ(cafe.ledger_total(mac), total_before + 300);

  // A station that is not connected: the command fails and no money is
  // booked for time nobody got.
  auto const absent = cafe.h.run(
      cl::handle_command_execute(add_credit("k-credit-2", "02:5f:00:00:0c:99", 5, 300), cafe.h.app->db, cafe.h.server));
  EXPECT_EQ(absent, cloud::AckStatus::Failed);
  EXPECT_EQ(cafe.ledger_rows("02:5f:00:00:0c:99"), 0);
  EXPECT_EQ(cafe.journal(), 0);

  // Without a live station server the command waits for the cloud's retry.
  auto const later = cafe.h.run(cl::handle_command_execute(add_credit("k-credit-3", mac, 5, 300), cafe.h.app->db,
                                                           std::nullopt));
  EXPECT_EQ(later, cloud::AckStatus::Retry);
  EXPECT_EQ(cafe.ledger_total(mac), total_before + 300);

  // The stop bills what the rows hold (the café's destructor checks each
  // session's rows against its bill).
  cs::LogoutData logout;
  logout.currency = "$";
  logout.payment_method = "cash";
  bool ok = false;
  auto const answer = cafe.call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}}, &ok);
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1", sid), total_before + 300);
}

TEST(CloudSessionCommands, TimeSoldForAPostPaidSessionIsAPartPaymentOfIt) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:0c:03";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  auto const ack = cafe.h.run(cl::handle_command_execute(add_credit("k-post-1", mac, 10, 500), cafe.h.app->db,
                                                         cafe.h.server));
  EXPECT_EQ(ack, cloud::AckStatus::Success);
  EXPECT_EQ(received(*station, "AddTime"), 1u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE note = ?1 AND gross_amount = 500",
                       "partial_payment:" + sid),
            1);
  EXPECT_EQ(cafe.call("get_session_partial_paid_total", {{"mac", mac}}), 500);
  EXPECT_EQ(cafe.ledger_total(mac), 500);
  EXPECT_EQ(cafe.journal(), 0);
}

TEST(CloudSessionCommands, SessionControlLogsOutTheStationOnceAndRefusesAnUnknownAction) {
  Cafe cafe;
  std::string const mac = "02:5f:00:00:0c:02";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);

  auto const logout = cafe.h.run(cl::handle_command_execute(session_control("k-ctl-1", mac, "logout"),
                                                            cafe.h.app->db, cafe.h.server));
  EXPECT_EQ(logout, cloud::AckStatus::Success);
  EXPECT_EQ(received(*station, "SystemShutdown"), 1u);
  // Delivered again under its key: not sent twice.
  auto const again = cafe.h.run(cl::handle_command_execute(session_control("k-ctl-1", mac, "logout"),
                                                           cafe.h.app->db, cafe.h.server));
  EXPECT_EQ(again, cloud::AckStatus::Success);
  EXPECT_EQ(received(*station, "SystemShutdown"), 1u);

  auto const bad = cafe.h.run(cl::handle_command_execute(session_control("k-ctl-2", mac, "Reboot"), cafe.h.app->db,
                                                         cafe.h.server));
  EXPECT_EQ(bad, cloud::AckStatus::Failed);
  EXPECT_EQ(received(*station, "SystemShutdown"), 1u);
}
