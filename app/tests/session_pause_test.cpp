// Pausing, resuming and logging a station back into its session from the
// window, end to end: the dispatcher, simulated stations over loopback and a
// real database file.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "moving_cafe.hpp"

using namespace moving_cafe;

TEST(SessionPause, PauseClosesThePricingSegmentAndResumeReopensIt) {
  Cafe cafe;
  std::string const mac = "02:5e:00:00:00:01";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  ASSERT_EQ(cafe.open_segments(sid), 1);
  // The session has run for a minute (a segment is never closed in the
  // second it opened).
  cafe.exec("UPDATE session_pricing_segments SET segment_start = segment_start - 60");

  EXPECT_EQ(cafe.call("pause_session", {{"mac", mac}}), "pause_session success!");
  EXPECT_EQ(received(*station, "Pause"), 1u);
  EXPECT_EQ(cafe.status(mac), cs::ClientStatus::Paused);
  EXPECT_EQ(cafe.open_segments(sid), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1 "
                       "AND boundary_reason = 'pause'",
                       sid),
            1);

  // A second pause is sent again but closes nothing more.
  auto const segments = cafe.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", sid);
  EXPECT_EQ(cafe.call("pause_session", {{"mac", mac}}), "pause_session success!");
  EXPECT_EQ(received(*station, "Pause"), 2u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM session_pricing_segments WHERE session_id = ?1", sid), segments);

  EXPECT_EQ(cafe.call("resume_session", {{"mac", mac}}), "resume_session success!");
  EXPECT_EQ(received(*station, "Resume"), 1u);
  EXPECT_EQ(cafe.status(mac), cs::ClientStatus::Online);
  EXPECT_EQ(cafe.open_segments(sid), 1);
  EXPECT_EQ(cafe.call("resume_session", {{"mac", mac}}), "resume_session error: resumeSessionNotPaused");
}

TEST(SessionPause, RefusalsNameTheirCause) {
  Cafe cafe;
  std::string const mac = "02:5e:00:00:00:02";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());

  // The station answers the pause with an error: its code and text, and
  // the session runs on.
  station->refuse({"Pause"}, 409, "busy installing");
  EXPECT_EQ(cafe.call("pause_session", {{"mac", mac}}),
            "pause_session error: pauseSessionCommandRejected:409:busy installing");
  EXPECT_EQ(cafe.status(mac), cs::ClientStatus::Online);
  EXPECT_EQ(cafe.open_segments(sid), 1);
  station->refuse({});

  EXPECT_EQ(cafe.call("pause_session", {{"mac", "02:5e:00:00:00:99"}}),
            "pause_session error: pauseSessionClientNotFound");
  EXPECT_EQ(cafe.call("relogin_session", {{"mac", mac}}), "relogin_session error: reloginSessionNotIdle");

  // A cashier's own session is never paused; nothing is sent.
  auto const pauses = received(*station, "Pause");
  cafe.with_record(mac, [](auto& r) {
    r.user_type = cs::UserType::Cashier;
    return 0;
  });
  EXPECT_EQ(cafe.call("pause_session", {{"mac", mac}}), "pause_session error: pauseSessionAdminSession");
  EXPECT_EQ(received(*station, "Pause"), pauses);
  cafe.with_record(mac, [](auto& r) {
    r.user_type = cs::UserType::Guest;
    return 0;
  });

  // Without the right to pause: the access check's code alone.
  gen::CashierRole role;
  role.name = "floor";
  auto const clerk = cafe.add_cashier("bo", rt::Role{cafe.add_role(role)});
  cafe.sign_in(clerk);
  bool ok = true;
  auto const refused = cafe.call("pause_session", {{"mac", mac}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(refused.get<std::string>().find("pause_session error"), std::string::npos) << refused;
}

TEST(SessionPause, ReloginResumesAPausedStationAndLogsAnIdleOneBackIn) {
  Cafe cafe;
  std::string const mac = "02:5e:00:00:00:03";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());

  ASSERT_EQ(cafe.call("pause_session", {{"mac", mac}}), "pause_session success!");
  EXPECT_EQ(cafe.call("relogin_session", {{"mac", mac}}), "relogin_session success!");
  EXPECT_EQ(received(*station, "Resume"), 1u);
  EXPECT_EQ(cafe.status(mac), cs::ClientStatus::Online);

  // The station's program restarted: it is idle but the server still holds
  // the session; the relogin sends it the same session again.
  cafe.with_record(mac, [](auto& r) {
    r.status = cs::ClientStatus::Idle;
    return 0;
  });
  auto const logins = received(*station, "Login");
  EXPECT_EQ(cafe.call("relogin_session", {{"mac", mac}}), "relogin_session success!");
  EXPECT_EQ(received(*station, "Login"), logins + 1);
  auto const login = last_login(*station);
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->relogin);
  EXPECT_EQ(login->session_id, sid);
  EXPECT_EQ(login->payment_type, cs::PaymentType::PostPaid);
  EXPECT_EQ(login->hour_price, 3600);
  EXPECT_EQ(cafe.session_id(mac), sid);

  // A member session is never logged back in from here.
  cafe.with_record(mac, [](auto& r) {
    r.status = cs::ClientStatus::Idle;
    r.session->user_type = cs::UserType::Member;
    return 0;
  });
  EXPECT_EQ(cafe.call("relogin_session", {{"mac", mac}}), "relogin_session error: memberReloginNotAllowed");
  cafe.with_record(mac, [](auto& r) {
    r.session->user_type = cs::UserType::Guest;
    r.status = cs::ClientStatus::Online;
    return 0;
  });
}
