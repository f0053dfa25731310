// The core of the console power service: sealed credentials, the power
// action slot, published command results, wake on session start and the
// scheduled standby, against loopback doubles of a PlayStation and a
// wake-on-LAN listener.

#include "power_fixture.hpp"
#include "veradazud_console_net/remoteplay/session.hpp"
#include "veradazud_types/json_codec.hpp"

namespace power_test {
namespace {

using Role = gen::ConsolePowerRole;
using PState = gen::ConsolePowerState;

TEST(PowerCredential, SealsAsNonceAndCiphertextInBase64AndReadsBack) {
  init_master_key();
  cp::StoredCredential c{"regist", std::string(32, 'a'), "wake", std::nullopt, std::nullopt, std::nullopt, "1234"};
  // Absent fields are written as null rather than left out, and the key order is fixed; the size
  // check below builds on this text.
  EXPECT_EQ(cp::credential_json(c),
            R"({"regist_key":"regist","rp_key":")" + std::string(32, 'a') +
                R"(","user_credential":"wake","access_token":null,"certificate_pem":null,"private_key_pem":null,"login_passcode":"1234"})");
  auto a = cp::encrypt_credential(c);
  auto b = cp::encrypt_credential(c);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // a fresh nonce each time
  auto blob = veradazud_console_net::remoteplay::session::from_base64(*a);
  ASSERT_TRUE(blob);
  // 12 bytes of nonce lie in front and the ciphertext is 16 bytes longer than the JSON, so the
  // blob has 28 bytes more than the plain text.
  EXPECT_EQ(blob->size(), 12 + cp::credential_json(c).size() + 16);
  EXPECT_EQ(cp::decrypt_credential(*a).value(), c);
  EXPECT_EQ(cp::decrypt_credential(*b).value(), c);
  // The key is text in hex: the first two characters "aa" make the byte 0xaa, and 32 characters
  // make 16 bytes.
  EXPECT_EQ(cp::rp_key_bytes(c).value()[0], 0xaa);
}

TEST(PowerCredential, UnreadableStoredTextsAreCorrupt) {
  init_master_key();
  namespace mk = veradazud_server::models::game_license::master_key;
  namespace ses = veradazud_console_net::remoteplay::session;
  // Seals any text in the stored layout, nonce first and ciphertext after it, so that bad JSON
  // gets through decryption and is turned down by the reader behind it.
  auto seal_plain = [](std::string const& plain) {
    auto s = mk::encrypt(plain).value();
    std::vector<std::uint8_t> blob = s.nonce;
    blob.insert(blob.end(), s.ciphertext.begin(), s.ciphertext.end());
    return ses::base64(blob);
  };
  auto good = cp::encrypt_credential({}).value();
  auto damaged = ses::from_base64(good).value();
  damaged.back() ^= 1;
  // name only labels a failing case. Eleven bytes are one short of the nonce. The last case
  // changes just the final character of a good text: "=" becomes "A", and any other character
  // becomes "=".
  struct Case {
    std::string name, text;
  } const cases[] = {
      {"eleven bytes", ses::base64(std::vector<std::uint8_t>(11, 7))},
      {"damaged ciphertext", ses::base64(damaged)},
      {"rp_key twice", seal_plain(R"({"rp_key":"a","rp_key":"b"})")},
      {"not json", seal_plain("{")},
      {"not base64", "***"},
      {"padding not canonical", good.substr(0, good.size() - 1) + (good.back() == '=' ? "A" : "=")},
  };
  for (auto const& c : cases) {
    auto r = cp::decrypt_credential(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), cp::ERR_CREDENTIAL_CORRUPT) << c.name;
  }
  // Lenient reading: an empty object and the positional form.
  EXPECT_EQ(cp::decrypt_credential(seal_plain("{}")).value(), cp::StoredCredential{});
  // Array items fill the fields in their order, so the second one is rp_key. A key as short as "k"
  // is accepted here, because rp_key_bytes is what checks the length.
  EXPECT_EQ(cp::decrypt_credential(seal_plain(R"(["r","k"])")).value().rp_key, "k");
  cp::StoredCredential short_key;
  short_key.rp_key = std::string(31, 'a');
  EXPECT_EQ(cp::rp_key_bytes(short_key).error(), cp::ERR_CREDENTIAL_CORRUPT);
}

TEST(PowerCredential, LoginPasscodes) {
  // ok tells whether the call succeeds, not whether there is a passcode: a missing or blank input
  // succeeds with no value. Blanks are cut only at the ends, so "12 34" is refused, and so are
  // characters outside ASCII.
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;
    bool ok;
  } const cases[] = {
      {" 1234 ", "1234", true},  {std::nullopt, std::nullopt, true}, {"   ", std::nullopt, true},
      {"12345", {}, false},      {"123", {}, false},                 {"12a4", {}, false},
      {"12 34", {}, false},      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94", {}, false},
  };
  for (auto const& c : cases) {
    auto r = cp::validate_login_passcode(c.in);
    ASSERT_EQ(r.has_value(), c.ok) << c.in.value_or("<none>");
    if (c.ok)
      EXPECT_EQ(*r, c.out);
    else
      EXPECT_EQ(r.error(), cp::ERR_PASSCODE_INVALID);
  }
}

class PowerSlotTest : public PowerFixture {};

TEST_F(PowerSlotTest, ASecondNonWaitingActionIsRefusedAfterAQuarterSecondAndAWaitingOneQueues) {
  auto first = run(cp::begin_console_operation(id_, "wake", false));
  ASSERT_TRUE(first);
  // The fixture resets the counters, so the first action of a test gets 1.
  EXPECT_EQ(first->counter, 1u);
  auto const t = std::chrono::steady_clock::now();
  auto second = run(cp::begin_console_operation(id_, "test", false));
  auto const waited = std::chrono::steady_clock::now() - t;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), cp::ERR_OPERATION_IN_PROGRESS);
  EXPECT_GE(waited, std::chrono::milliseconds(240));
  // Another console is not delayed.
  auto const t2 = std::chrono::steady_clock::now();
  // Slots are kept per console id; this id has no row in the consoles table and gets a slot all
  // the same.
  auto other = run(cp::begin_console_operation(id_ + 1, "wake", false));
  ASSERT_TRUE(other);
  EXPECT_LT(std::chrono::steady_clock::now() - t2, std::chrono::milliseconds(200));
  // A waiting caller gets the slot as soon as the holder drops it.
  auto queued = asio::co_spawn(io_.io, cp::begin_console_operation(id_, "standby", true), asio::use_future);
  // 400 ms is longer than the 250 ms after which a non-waiting caller is refused, so a timeout
  // here means the caller is still queued.
  EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  first->permit.release();
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  auto got = queued.get();
  ASSERT_TRUE(got);
  // The refused call used up no number, and the other console counts for itself: 1 for the first
  // holder, 2 for this one.
  EXPECT_EQ(got->counter, 2u);
}

TEST_F(PowerSlotTest, CommandResultsFollowTheOutcomesAndEveryEventRaisesTheRevision) {
  {
    // A result is merged into a snapshot that exists already, so one is put in place here. The
    // block ends the guard before the actions use the same state.
    auto g = cp::power_state();
    gen::ConsolePowerSnapshot s;
    s.console_id = id_;
    s.devices.push_back({Role::Console, gen::ConsolePowerProtocol::PlayStation, PState::StandbyFailed});
    s.devices.push_back({Role::Display, gen::ConsolePowerProtocol::LgTv, PState::Online});
    g->snapshots[id_] = s;
  }
  auto begun = run(cp::begin_console_operation(id_, "standby", false));
  ASSERT_TRUE(begun);
  cp::mark_pending(app_, id_, begun->counter, true);
  // Ending the operation hands out a newer counter, and only that one is current; begun->counter
  // is stale from here on.
  auto const c2 = cp::finish_console_operation(id_, begun->counter);
  // A stale counter changes nothing.
  cp::publish_command_result(app_, id_, begun->counter, {});
  cp::publish_command_result(app_, id_, c2,
                             {{std::nullopt, Role::Console, std::nullopt},
                              {"consoles.power.error.timeout", Role::Display, PState::StandbyFailed}});
  auto const ev = events_->of(cp::EVENT_UPDATED);
  // mark_pending and the current result make two events; the stale call in between makes none.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["revision"], 1);
  EXPECT_TRUE(ev[0]["snapshot"]["command_pending"].get<bool>());
  EXPECT_EQ(ev[1]["revision"], 2);
  auto const& snap = ev[1]["snapshot"];
  EXPECT_FALSE(snap["command_pending"].get<bool>());
  EXPECT_EQ(snap["devices"][0]["power_state"], "Unreachable");  // failed standby without a new state
  EXPECT_EQ(snap["devices"][1]["power_state"], "StandbyFailed");
  EXPECT_EQ(snap["devices"][1]["last_error_key"], "consoles.power.error.timeout");
  EXPECT_EQ(snap["power_state"], "StandbyFailed");
  // The timeout stays with the TV: the station's own error field is empty although its state has
  // turned to StandbyFailed.
  EXPECT_TRUE(snap["last_error_key"].is_null());
}

class PowerWakeTest : public PowerFixture {};

TEST_F(PowerWakeTest, ASessionStartWakesThePlayStationAndTheTvAndRecordsEachDevice) {
  add_link(Role::Console, playstation_input(), true,
           {"regist", std::string(32, 'b'), "creds", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  pq::PowerLinkInput tv;
  tv.protocol = gen::ConsolePowerProtocol::SamsungTv;
  tv.host_id = "tv";
  tv.ip_address = "127.0.0.1";  // no MAC address
  add_link(Role::Display, tv, true, {});
  {
    auto g = cp::power_state();
    gen::ConsolePowerSnapshot s;
    s.console_id = id_;
    s.devices.push_back({Role::Console, gen::ConsolePowerProtocol::PlayStation, PState::Standby});
    s.devices.push_back({Role::Display, gen::ConsolePowerProtocol::SamsungTv, PState::Standby});
    g->snapshots[id_] = s;
  }
  // The wake can still be running when the session start returns, so its effects are awaited
  // below.
  ASSERT_TRUE(start_session());
  ASSERT_TRUE(eventually([&] { return link(Role::Console).last_power_state == PState::Online; }));
  // The summary has the highest revision of the events checked, so once it is there the rows and
  // updates can be counted.
  ASSERT_TRUE(eventually([&] { return !events_->of(cp::EVENT_SUMMARY).empty(); }));
  EXPECT_GE(ps_.count("WAKEUP"), 1u);
  auto rows = events_rows();
  ASSERT_EQ(rows.size(), 2u);
  std::size_t ok = 0;
  for (auto const& r : rows) {
    EXPECT_EQ(r.kind, gen::ConsolePowerEventKind::Wake);
    EXPECT_EQ(r.source, "session");
    if (r.success)
      ++ok;
    else
      EXPECT_EQ(r.detail_key, cp::ERR_NO_MAC);
  }
  EXPECT_EQ(ok, 1u);
  auto const updated = events_->of(cp::EVENT_UPDATED);
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_TRUE(updated[0]["snapshot"]["command_pending"].get<bool>());
  EXPECT_EQ(updated[1]["snapshot"]["devices"][0]["power_state"], "Online");
  EXPECT_EQ(updated[1]["snapshot"]["devices"][1]["last_error_key"], cp::ERR_NO_MAC);
  EXPECT_LT(updated[0]["revision"].get<int>(), updated[1]["revision"].get<int>());
  EXPECT_GT(events_->of(cp::EVENT_SUMMARY)[0]["revision"].get<int>(), updated[1]["revision"].get<int>());
}

TEST_F(PowerWakeTest, AConsoleThatStaysInRestTimesOutAfterThirtyFiveSeconds) {
  ps_.wakes = false;
  add_link(Role::Console, playstation_input(), true, {});
  auto r = run(cp::wake_console_inner(app_, id_, "manual", false, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cp::ERR_TIMEOUT);
  // InstantClock adds up the sleeps, so the 35 seconds are virtual and the test does not wait for
  // them.
  EXPECT_GE(instant_->slept.load(), 35);
  EXPECT_EQ(link(Role::Console).last_error, cp::ERR_TIMEOUT);
  EXPECT_EQ(link(Role::Console).last_power_state, PState::Unreachable);
}

TEST_F(PowerWakeTest, AnLgTvGetsTheMagicPacketAndAnXboxIsUnsupportedWhileTheOtherDeviceWakes) {
  pq::PowerLinkInput xbox;
  xbox.protocol = gen::ConsolePowerProtocol::Xbox;
  xbox.host_id = "xb";
  add_link(Role::Console, xbox, true, {});
  pq::PowerLinkInput tv;
  tv.protocol = gen::ConsolePowerProtocol::LgTv;
  tv.host_id = "lg";
  tv.ip_address = "127.0.0.1";
  tv.mac_address = "AA:BB:CC:DD:EE:FF";
  add_link(Role::Display, tv, true, {});
  auto r = run(cp::wake_console_inner(app_, id_, "manual", false, false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cp::ERR_UNSUPPORTED_PROTOCOL);
  // UDP delivery does not hold up the sender, so the action can end before the listener has
  // recorded the packet.
  ASSERT_TRUE(eventually([&] { return !wol_.received().empty(); }));
  auto const packet = wol_.received()[0];
  // A magic packet is six 0xFF bytes and then the MAC address 16 times: 6 + 16 * 6 = 102. Index 6
  // is therefore the address's first byte.
  ASSERT_EQ(packet.size(), 102u);
  // Where char is signed, 0xAA would compare as -86, hence the cast.
  EXPECT_EQ(static_cast<unsigned char>(packet[6]), 0xAA);
  EXPECT_EQ(link(Role::Console).last_error, cp::ERR_UNSUPPORTED_PROTOCOL);
  auto rows = events_rows();
  ASSERT_EQ(rows.size(), 2u);
  for (auto const& row : rows)
    EXPECT_EQ(row.success, !row.detail_key.has_value()) << row.detail_key.value_or("");
  auto const updated = events_->of(cp::EVENT_UPDATED);
  (void)updated;  // no snapshot yet for this console: nothing is published
}

TEST_F(PowerWakeTest, PowerManagementOffSendsNothing) {
  auto s = st::global_settings()->snapshot();
  s.console_power.enabled = false;
  st::global_settings()->replace(s);
  add_link(Role::Console, playstation_input(), true, {});
  auto const before = cp::standby_generation(id_);
  ASSERT_TRUE(start_session());
  // There is no event to wait for when nothing should happen, so a stray wake gets 300 ms of real
  // time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ps_.udp.received().size(), 0u);
  EXPECT_TRUE(events_rows().empty());
  // A session start claims a generation even with power management off, so that it still calls off
  // a standby that is waiting.
  EXPECT_EQ(cp::standby_generation(id_), before + 1);
}

class PowerScheduleTest : public PowerFixture {};

TEST_F(PowerScheduleTest, AfterGraceRestsFiveMinutesLaterUnlessASessionStartsInTheGrace) {
  auto manual = std::make_shared<veradazud_server::models::ManualWorkerClock>();
  // The manual clock takes the place of InstantClock, with which the grace would pass at once.
  install(manual);
  auto s = st::global_settings()->snapshot();
  s.console_power.standby_on_time_up = st::ConsoleStandbyMode::AfterGrace;
  s.console_power.standby_grace_minutes = 5;
  st::global_settings()->replace(s);
  // The double rests: the precheck sees it and no Remote Play traffic is sent.
  add_link(Role::Console, playstation_input(), true, {"r", std::string(32, 'e'), "u"});

  auto done = asio::co_spawn(io_.io, cp::trigger_standby(app_, id_, "timeUp"), asio::use_future);
  // The wait has to be registered before the clock is moved, so that the advance counts towards
  // its 5 * 60 = 300 seconds.
  ASSERT_TRUE(eventually([&] { return manual->deadlines().size() == 1; }));
  EXPECT_EQ(manual->deadlines()[0], std::chrono::seconds(300));
  manual->advance(std::chrono::seconds(299));
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  manual->advance(std::chrono::seconds(1));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(link(Role::Console).last_power_state, PState::Standby);
  auto rows = events_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, gen::ConsolePowerEventKind::Standby);
  EXPECT_EQ(rows[0].source, "timeUp");
  EXPECT_TRUE(rows[0].success);

  // A second schedule, then a session: the wait ends cancelled.
  ASSERT_TRUE(eventually([&] { return !events_->of(cp::EVENT_SNAPSHOTS).empty(); }));  // the refresh sweep ran
  // Taken after the sweep, whose own probes would otherwise be counted against the cancelled
  // standby.
  auto probes = ps_.count("SRCH");
  auto again = asio::co_spawn(io_.io, cp::trigger_standby(app_, id_, "timeUp"), asio::use_future);
  ASSERT_TRUE(eventually([&] { return manual->deadlines().size() == 1; }));
  s.console_power.enabled = false;  // no wake traffic from the session start
  st::global_settings()->replace(s);
  ASSERT_TRUE(start_session());
  // The whole grace passes, so only the session's newer generation keeps the standby from running.
  manual->advance(std::chrono::seconds(300));
  ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(ps_.count("SRCH"), probes);
  EXPECT_EQ(events_rows().size(), 1u);
  // The cancellation marker is an internal result and must not reach the window in any event.
  for (auto const& [name, payload] : events_->all())
    EXPECT_EQ(payload.dump().find(cp::STANDBY_CANCELLED), std::string::npos);
}

TEST_F(PowerScheduleTest, ASnapshotAlreadyInStandbyIsLeftAloneAndNeverSkipsTheTrigger) {
  auto s = st::global_settings()->snapshot();
  s.console_power.standby_on_checkout = st::ConsoleStandbyMode::Immediate;
  st::global_settings()->replace(s);
  {
    auto g = cp::power_state();
    gen::ConsolePowerSnapshot snap;
    snap.console_id = id_;
    // The snapshot alone says Standby; the trigger ends on that, without asking the PlayStation.
    snap.power_state = PState::Standby;
    g->snapshots[id_] = snap;
  }
  add_link(Role::Console, playstation_input(), true, {});
  run(cp::trigger_standby(app_, id_, "bill"));
  EXPECT_TRUE(ps_.udp.received().empty());
  EXPECT_TRUE(events_rows().empty());
  // "bill" follows standby_on_checkout, as "timeUp" follows standby_on_time_up.
  s.console_power.standby_on_checkout = st::ConsoleStandbyMode::Never;
  st::global_settings()->replace(s);
  auto const g0 = cp::standby_generation(id_);
  run(cp::trigger_standby(app_, id_, "bill"));
  EXPECT_EQ(cp::standby_generation(id_), g0);  // a skipped trigger claims no generation
}

}  // namespace
}  // namespace power_test
