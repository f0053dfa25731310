// Admitted station messages over loopback: the status report and its runtime
// sync answer, forwarded and not yet handled messages, tamper reports, and
// the claim on a running session at the first bind.

#include "harness.hpp"

#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/client_server/runtime_sync.hpp"

using namespace e2e;
using fake_station::StationOptions;
namespace cs = veradazud_types::types::client_server;
namespace wire = veradazud_types::network::wire;

namespace {

std::string text(srv::ServerResponse const& r) { return std::string(srv::response_message(r)); }

}  // namespace

TEST(Dispatcher, PingIsAnsweredWithTheRuntimeSyncRecordAndShownToTheWindow) {
  Harness h;
  auto st = h.station("02:d1:00:00:00:01");
  cs::PingInfo info;
  info.os.os = "Windows";
  info.session_info.status = cs::ClientStatus::Online;
  info.running_apps.push_back(cs::RunningAppState{});
  // The app marked active is the one expected as the record's current_app below.
  info.running_apps.back().app_name = "game.exe";
  info.running_apps.back().is_active = true;
  auto r = h.run(st->ping_with(info));
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(srv::response_ok(*r)) << text(*r);
  ASSERT_TRUE(r->data);
  // `data` holds an encoded record of its own inside the response, so it is decoded separately and
  // under the message size limit.
  auto sync = wire::decode_wire<cs::ClientRuntimeSync>(*r->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->value.server_version, "5.3.6");
  EXPECT_EQ(sync->value.product_line, "solvane");
  EXPECT_EQ(sync->value.display_name, "fake-pc");
  EXPECT_FALSE(sync->value.session);
  // The record follows the report; a report without a session leaves the station Idle.
  {
    auto rec = (*h.record("02:d1:00:00:00:01"))->lock_blocking();
    EXPECT_EQ(rec->os.os, "Windows");
    ASSERT_TRUE(rec->current_app);
    EXPECT_EQ(rec->current_app->name, "game.exe");
    EXPECT_EQ(rec->status, cs::ClientStatus::Idle);
    EXPECT_EQ(rec->mac_address, "02:d1:00:00:00:01");
  }
  // The window sees the Ping without the key, and the new tile.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "Ping") == 1; }));
  // The wait above guarantees that one Ping is in the list, so the checks inside this loop do run.
  for (auto const& [name, payload] : h.events->events()) {
    if (name == "ui-command" && payload.value("cmd", "") == "Ping") {
      EXPECT_EQ(payload["data"]["cmd"], "RequestPing");
      EXPECT_EQ(payload["data"]["client_info"]["protocol_password"], "");
    }
  }
  // At least one, since the tile may be sent again with later updates.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-client-command") >= 1; }));
}

TEST(Dispatcher, ForwardedAndAcceptedMessages) {
  Harness h;
  auto st = h.station("02:d2:00:00:00:01");
  // The first ping binds the station to its MAC, so the cases below come from a station that
  // already has a record.
  ASSERT_TRUE(h.run(st->ping()));
  struct Case {
    char const* name;
    srv::Command cmd;
    std::uint32_t code;  // 0: success
    std::string message;
  };
  std::vector<Case> const cases{
      {"forwarded", srv::Command{cs::command::SendMessage{"hello"}}, 0, ""},
      {"accepted only", srv::Command{cs::command::RunClientTaskNow{}}, 0, ""},
      {"older AI chat", srv::Command{cs::command::AiChatMessage{}}, 426, "aiChatClientUpgradeRequired"},
  };
  for (auto const& c : cases) {
    auto r = h.run(st->request(c.cmd));
    // `r` tells only whether an answer arrived. A refusal such as 426 is also an answer, and its
    // code is checked next.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(srv::response_code(*r), c.code) << c.name;
    EXPECT_EQ(text(*r), c.message) << c.name;
    if (c.code == 0) {
      // Success carries data that is present but empty, which is not the same as no data.
      ASSERT_TRUE(r->data) << c.name;
      EXPECT_TRUE(r->data->empty()) << c.name;
    }
  }
  // The forwarded message reached the window as Unknown, without the key.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "Unknown") == 1; }));
  for (auto const& [name, payload] : h.events->events()) {
    // The object check comes first because value() works only on JSON objects, and this loop looks
    // at events of every name.
    if (payload.is_object() && payload.value("cmd", "") == "Unknown") {
      EXPECT_EQ(payload["data"]["client_info"]["protocol_password"], "");
      EXPECT_EQ(payload["data"]["cmd"]["SendMessage"], "hello");
    }
  }
  // A message that is not a Ping clears the busy mark.
  (*h.record("02:d2:00:00:00:01"))->lock_blocking()->busy = true;
  // The lock taken to set the mark ended with that statement, so the server can lock the record
  // while it handles this request.
  ASSERT_TRUE(h.run(st->request(srv::Command{cs::command::RunClientTaskNow{}})));
  EXPECT_FALSE((*h.record("02:d2:00:00:00:01"))->lock_blocking()->busy);
}

TEST(Dispatcher, TamperReportsAreAdmittedOnceAndUsbEventsReachTheWindow) {
  Harness h;
  auto st = h.station("02:d3:00:00:00:01");
  ASSERT_TRUE(h.run(st->ping()));
  // Builds the envelope by hand so that the test can choose the request id, and puts the same id
  // in the message and in the envelope. Sending twice with one id then looks like a station
  // repeating its request.
  auto send = [&](cs::TamperReport rep, std::string id) {
    auto m = st->message(srv::Command{cs::command::TamperReport{std::move(rep)}});
    m.id = id;
    auto r = h.run(st->connection()->send_with_timeout(
        veradazud_server::network::WireEnvelope{id, m.t, veradazud_server::network::WireKind::Request,
                                                srv::encode_client_data(m)},
        std::chrono::seconds(5)));
    EXPECT_TRUE(r) << r.error();
    auto d = srv::decode_response(r->payload);
    EXPECT_TRUE(d);
    return *d;
  };
  auto pending = [&] {
    // Copies the shared pointer and lets go of the server lock at the end of this line, so the
    // server and the tamper queue are not locked together.
    auto state = h.server->lock_blocking()->tamper_events;
    return state->lock_blocking()->pending.size();
  };
  EXPECT_TRUE(srv::response_ok(send({"usb_attach", "Kingston", cs::TamperSeverity::Info}, "t0")));
  EXPECT_EQ(pending(), 0u);  // Info is ignored
  EXPECT_TRUE(srv::response_ok(send({"usb_attach", "Kingston", cs::TamperSeverity::Warn}, "t1")));
  // Same id as the line before: the repeat is answered as a success too, though it adds nothing to
  // the queue.
  EXPECT_TRUE(srv::response_ok(send({"usb_attach", "Kingston", cs::TamperSeverity::Warn}, "t1")));
  EXPECT_EQ(pending(), 1u);  // the repeated request is not recorded again
  EXPECT_TRUE(captured().wait_for("[tamper] duplicate report ignored mac=02:d3:00:00:00:01 request_id=t1"));
  EXPECT_TRUE(eventually([&] { return h.events->count("security://usb-event") == 1; }));
  EXPECT_TRUE(srv::response_ok(send({"USB_ATTACH", "x", cs::TamperSeverity::Critical}, "t2")));
  EXPECT_EQ(pending(), 2u);
  EXPECT_EQ(h.events->count("security://usb-event"), 1u);  // other case: recorded, not shown
  EXPECT_TRUE(captured().wait_for("⚠️  [tamper] mac=02:d3:00:00:00:01 category=USB_ATTACH severity=Critical detail=x"));
  // A full persistence queue answers with back-pressure.
  {
    // The block releases the queue before the next report is sent, as the server must lock it to
    // see that it is full.
    auto state = h.server->lock_blocking()->tamper_events;
    auto s = state->lock_blocking();
    // Fills the queue from 2 entries up to the cap with default records; only their number matters
    // here.
    s->pending.resize(srv::TamperEventState::PENDING_CAP);
  }
  auto full = send({"proc_kill", "x", cs::TamperSeverity::Warn}, "t3");
  EXPECT_EQ(srv::response_code(full), 503u);
  EXPECT_EQ(text(full), "tamperReportBackpressure");
}

TEST(Dispatcher, FirstBindRefusesAClaimOnAnotherRunningSession) {
  Harness h;
  // A session started at the server for the station while it was away.
  {
    // Puts the record in place directly, with session S1 running and no station connected, so that
    // the next ping is the first bind.
    veradazud_server::models::client::Client c;
    c.mac_address = "02:d4:00:00:00:01";
    cs::SessionInfo s;
    s.session_id = "S1";
    s.status = cs::ClientStatus::Busy;
    c.session = s;
    auto g = h.server->lock_blocking();
    g->add_client("02:d4:00:00:00:01", std::make_shared<veradazud_server::sync::AsyncMutex<veradazud_server::models::client::Client>>(std::move(c)));
  }
  // Each claim opens a new connection for the same MAC. The station is returned with the answer so
  // that it outlives the call and the test can watch its connection.
  auto claim = [&](std::optional<std::string> id) {
    auto st = h.station("02:d4:00:00:00:01");
    cs::PingInfo info;
    info.session_info.session_id = std::move(id);
    info.session_info.status = cs::ClientStatus::Online;
    auto r = h.run(st->ping_with(info));
    EXPECT_TRUE(r) << r.error();
    return std::pair{*r, st};
  };
  auto [refused, st1] = claim("S2");
  EXPECT_EQ(srv::response_code(refused), 401u);
  EXPECT_EQ(text(refused), "macSessionClaimRequired");
  EXPECT_TRUE(captured().wait_for("❌ process_event false: unverified active-session mac claim mac=02:d4:00:00:00:01 addr=127.0.0.1:"));
  // A refused claim also costs the station its connection; the second claim starts once that has
  // closed.
  EXPECT_TRUE(eventually([&] { return st1->disconnected(); }));
  // The blanks around S1 must not make it a different session.
  auto [accepted, st2] = claim(" S1 ");
  EXPECT_TRUE(srv::response_ok(accepted)) << text(accepted);
}

TEST(PeriodicChecks, IdleStationsGetTheIdleActionAndUnreachableOnesAreRetired) {
  auto t = Harness::fast_timings();
  // Shortens the periodic check from a minute to 150 ms, and the wait for a reply likewise, so the
  // whole course fits in a short test.
  t.minute_tick = std::chrono::milliseconds(150);
  t.reply_timeout = std::chrono::milliseconds(150);
  Harness h(t);
  h.set_network([&](auto&) {
    h.client_settings.idle_minutes = 1;
    h.client_settings.idle_action = veradazud_types::types::settings::ClientIdleAction::Reboot;
  });
  auto idle_station = [&](std::string mac, bool answers) {
    StationOptions o;
    o.key = KEY;
    o.mac = mac;
    // A silent station still sends its own ping but leaves the server's requests unanswered, which
    // leads to the reply timeout.
    o.answer_requests = answers;
    auto st = h.station(o);
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Online;  // no session: the station counts as Idle
    EXPECT_TRUE(h.run(st->ping_with(info)));
    auto r = (*h.record(mac))->lock_blocking();
    EXPECT_EQ(r->status, cs::ClientStatus::Idle);
    // Sets the idle start back by 61 seconds, just past the limit of one minute, so a following
    // check finds the station due without a real wait. The record stays locked from the status
    // check until the lambda returns.
    r->idle_since = veradazud_types::time::now_secs() - 61;
    return st;
  };
  auto answering = idle_station("02:e1:00:00:00:01", true);
  auto silent = idle_station("02:e1:00:00:00:02", false);
  EXPECT_TRUE(captured().wait_for("idle action dispatched action=Reboot mac=02:e1:00:00:00:01"));
  EXPECT_TRUE(captured().wait_for("idle action delivery failed action=Reboot mac=02:e1:00:00:00:02 error=client_response_timeout"));
  EXPECT_TRUE(captured().wait_for("idle action retired stale connection action=Reboot mac=02:e1:00:00:00:02"));
  // At least one, as further checks may send the action again before this line is reached.
  EXPECT_GE(answering->requests_answered(), 1u);
  EXPECT_EQ((*h.record("02:e1:00:00:00:02"))->lock_blocking()->status, cs::ClientStatus::Offline);
  // The station that answered must not be retired along with the silent one.
  EXPECT_EQ(captured().count("idle action retired stale connection action=Reboot mac=02:e1:00:00:00:01"), 0u);
}
