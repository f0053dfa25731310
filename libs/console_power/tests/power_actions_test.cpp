// The power actions the window's commands call: the login passcode, the
// connection test and the cashier's standby; and a scheduled standby called
// off half-way.

#include "power_fixture.hpp"

namespace power_test {
namespace {

using Role = gen::ConsolePowerRole;
using PState = gen::ConsolePowerState;

class PowerActionsTest : public PowerFixture {};

TEST_F(PowerActionsTest, ThePasscodeIsStoredSealedAndARefusalOnTheLinkIsCleared) {
  add_link(Role::Console, playstation_input(), true, {"r", std::string(32, 'd'), "u"});
  {
    auto c = db_->get_conn();
    // Puts a refusal on the link by hand, so that the missing last_error after the store proves
    // the action removed it. The block lets go of the connection before the action needs its own.
    ASSERT_TRUE(pq::set_power_error_reason(*c, id_, Role::Console, "consoles.power.error.passcodeRequired"));
  }
  ASSERT_TRUE(run(cp::set_login_passcode(app_, id_, " 1234 ")));
  EXPECT_TRUE(cp::login_passcode_set(app_, id_).value());
  // The blanks around the digits are cut off before storing: " 1234 " comes back as "1234".
  EXPECT_EQ(cp::load_credential_checked(app_, id_, Role::Console).value().login_passcode, "1234");
  EXPECT_FALSE(link(Role::Console).last_error);
  {
    auto c = db_->get_conn();
    auto sealed = pq::get_power_credential(*c, id_, Role::Console).value().value();
    EXPECT_EQ(sealed.find("1234"), std::string::npos);
  }
  // Five digits are refused before the slot is asked for.
  auto held = run(cp::begin_console_operation(id_, "wake", false));
  // held keeps the station's slot until its permit is released, so both calls below meet a taken
  // slot.
  ASSERT_TRUE(held);
  auto const t = std::chrono::steady_clock::now();
  auto bad = run(cp::set_login_passcode(app_, id_, "12345"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), cp::ERR_PASSCODE_INVALID);
  // Waiting for a taken slot lasts about 250 ms before the refusal, so an answer in under 200 ms
  // shows that the digits were checked first.
  EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(200));
  auto busy = run(cp::set_login_passcode(app_, id_, "4321"));
  EXPECT_EQ(busy.error(), cp::ERR_OPERATION_IN_PROGRESS);
  // held lives to the end of the test, so without this release the next call would be refused too.
  held->permit.release();
  // Blank input means no passcode and succeeds by removing the stored one.
  ASSERT_TRUE(run(cp::set_login_passcode(app_, id_, " ")));
  EXPECT_FALSE(cp::login_passcode_set(app_, id_).value());
}

TEST_F(PowerActionsTest, TheTestRecordsWhatAnswersAndADisplayOnlyStationNeedsItsTv) {
  add_link(Role::Console, playstation_input(), true, {});
  auto r = run(cp::test_console(app_, id_));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(link(Role::Console).last_power_state, PState::Standby);
  auto rows = events_rows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().kind, gen::ConsolePowerEventKind::Test);
  EXPECT_TRUE(rows.back().success);
  EXPECT_FALSE(events_->of(cp::EVENT_SNAPSHOTS).empty());  // the closing sweep

  // A station with only a TV that does not answer.
  {
    auto c = db_->get_conn();
    // No role is named, so the console's link goes and the TV added below is the station's only
    // device.
    ASSERT_TRUE(pq::delete_power_link(*c, id_, std::nullopt));
  }
  pq::PowerLinkInput tv;
  tv.protocol = gen::ConsolePowerProtocol::AndroidTv;
  tv.host_id = "atv";
  tv.ip_address = "127.0.0.1";
  add_link(Role::Display, tv, true, {});
  auto rt = cp::runtime();
  // rt is a copy: the port counts only once install_runtime puts it in force. Connecting to a
  // closed loopback port is refused at once instead of running into a timeout.
  rt.ports.android_reachability = {closed_port()};
  cp::install_runtime(rt);
  auto silent = run(cp::test_console(app_, id_));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), cp::ERR_DISPLAY_NOT_ANSWERING);
  // The call fails, yet the silent TV is recorded as Standby: the returned error and the stored
  // state are set apart.
  EXPECT_EQ(link(Role::Display).last_power_state, PState::Standby);
}

TEST_F(PowerActionsTest, AConsoleWithoutLinksCannotBeTestedOrRested) {
  auto t = run(cp::test_console(app_, id_));
  EXPECT_EQ(t.error(), cp::ERR_NOT_PAIRED);
  auto s = run(cp::standby_console_inner(app_, id_, "manual", std::nullopt));
  EXPECT_EQ(s.error(), cp::ERR_NOT_PAIRED);
  EXPECT_TRUE(events_->power_names().empty());
  auto rows = events_rows();  // the standby's audit row of the failed resolution
  // One row for two calls: the refused connection test writes none.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail_key, cp::ERR_NOT_PAIRED);
}

TEST_F(PowerActionsTest, DisplayInputs) {
  EXPECT_EQ(run(cp::set_display_input(app_, id_, "HDMI_1")).error(), cp::ERR_NOT_PAIRED);
  EXPECT_EQ(run(cp::display_inputs(app_, id_)).error(), cp::ERR_NOT_PAIRED);
  pq::PowerLinkInput tv;
  tv.protocol = gen::ConsolePowerProtocol::SamsungTv;
  tv.host_id = "sam";
  tv.ip_address = "127.0.0.1";
  tv.mac_address = "AA:BB:CC:DD:EE:01";
  add_link(Role::Display, tv, true, {});
  auto inputs = run(cp::display_inputs(app_, id_));
  ASSERT_TRUE(inputs);
  // For this Samsung link an empty list is a success, not an error.
  EXPECT_TRUE(inputs->empty());
  ASSERT_TRUE(run(cp::set_display_input(app_, id_, "HDMI_2")));
  EXPECT_EQ(link(Role::Display).input_id, "HDMI_2");
  // Storing an input must leave the other link fields as they are; waking the TV needs the MAC
  // address.
  EXPECT_EQ(link(Role::Display).mac_address, "AA:BB:CC:DD:EE:01");
  ASSERT_TRUE(run(cp::set_display_input(app_, id_, std::nullopt)));
  EXPECT_EQ(link(Role::Display).input_id, "HDMI_2");  // none keeps the stored input
}

TEST_F(PowerActionsTest, AScheduledStandbyCalledOffAfterTheConsoleLeavesTheTvAlone) {
  add_link(Role::Console, playstation_input(), true, {"r", std::string(32, 'd'), "u"});
  pq::PowerLinkInput tv;
  tv.protocol = gen::ConsolePowerProtocol::LgTv;
  tv.host_id = "lg";
  tv.ip_address = "127.0.0.1";
  tv.mac_address = "AA:BB:CC:DD:EE:01";
  add_link(Role::Display, tv, true, {});
  auto const display_before = link(Role::Display);
  // The run below carries this number; a newer one for the same console makes it out of date.
  auto const generation = cp::next_standby_generation(id_);
  // The console is found resting; a newer trigger (a session being
  // started) arrives while it answers.
  vz_console_doubles::UdpDouble ps{[this](std::string const& req) -> std::vector<std::string> {
    if (req.rfind("SRCH", 0) != 0) return {};
    // Every probe claims a newer generation, so the run's number is out of date before the first
    // answer is sent, and the run ends before it gets to the TV.
    cp::next_standby_generation(id_);
    return {"HTTP/1.1 620 Server Standby\r\nhost-id:" + ps_.host_id +
            "\r\nhost-type:PS5\r\nhost-name:Den\r\nsystem-version:07020001\r\n"};
  }};
  auto rt = cp::runtime();
  rt.ports.playstation = {ps.port(), ps.port()};
  cp::install_runtime(rt);
  auto r = run(cp::standby_console_inner(app_, id_, "time_up", generation));
  ASSERT_TRUE(r) << r.error();  // called off, not failed
  EXPECT_EQ(link(Role::Console).last_power_state, PState::Standby);
  auto const rows = events_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].success);
  EXPECT_EQ(rows[0].kind, gen::ConsolePowerEventKind::Standby);
  // The TV was not contacted and nothing was written for it.
  auto const display = link(Role::Display);
  EXPECT_EQ(display.last_power_state, display_before.last_power_state);
  EXPECT_EQ(display.last_error, display_before.last_error);
}

}  // namespace
}  // namespace power_test
