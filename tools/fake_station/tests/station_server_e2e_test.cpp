// The station server over loopback with simulated client PCs: admission,
// refusals with their replies and log lines, lockout, take-over, stale and
// unbound connection reaping, bind retries, restarts and request errors, and
// the thread each station message is handled on.

#include "harness.hpp"
#include "raw_peer.hpp"

#include "veradazud_server/network/message_slot.hpp"

#include <pthread.h>

#include <atomic>
#include <thread>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"

using namespace e2e;
using fake_station::StationOptions;

namespace {

// Flattens the recorded events into one line each, the event name followed by its JSON, so that a
// single find can search the whole history for a string that must not appear there.
std::string all_events_text(Harness& h) {
  std::string out;
  for (auto const& [n, p] : h.events->events()) out += n + " " + p.dump() + "\n";
  return out;
}

}  // namespace

// Sends three pings over one connection, then looks at the effect from both ends: the station's
// own connection, the server's record of the station, the window's events and the log.
TEST(StationServer, AuthenticatedPingsAreAnsweredAndTheFirstOneBindsTheStation) {
  Harness h;
  auto st = h.station("02:aa:00:00:00:01");
  for (int i = 0; i < 3; ++i) {
    auto r = h.run(st->ping());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(srv::response_ok(*r));
  }
  // The first reply switched the station to authenticated frames, and the
  // later pings travelled that way.
  EXPECT_TRUE(st->connection()->authenticated_frames_enabled());
  auto rec = h.record("02:aa:00:00:00:01");
  ASSERT_TRUE(rec);
  {
    // The inner block keeps the record's guard short-lived. It is gone before the waits further
    // down, during which the server has to go on working with its records.
    auto r = (*rec)->lock_blocking();
    ASSERT_TRUE(r->connection);
    EXPECT_TRUE(r->connection->authenticated_frames_enabled());
    EXPECT_EQ(r->connection->mac(), "02:aa:00:00:00:01");
    EXPECT_EQ(r->ip, "127.0.0.1");
    EXPECT_EQ(r->hostname, "fake-pc");
  }
  // One ClientConnected for the connection, not one per message.
  EXPECT_EQ(h.events->count("ui-command", "ClientConnected"), 1u);
  // A local copy of the events, so that the iterator and the end it is compared with belong to the
  // same container even if the server records more events meanwhile.
  auto const ev = h.events->events();
  auto it = std::find_if(ev.begin(), ev.end(), [](auto const& e) { return e.first == "ui-command"; });
  ASSERT_NE(it, ev.end());
  // Compared as parsed JSON, so the order of keys in the literal does not matter, but a missing or
  // additional field fails the test. The null data and path fields are therefore part of what is
  // checked.
  EXPECT_EQ(it->second, nlohmann::json::parse(
                            R"({"hostname":"fake-pc","cmd":"ClientConnected","data":null,"mac":"02:aa:00:00:00:01","path":null})"));
  // The window's ping arrives every tick.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-server-ping") >= 2; }));
  // The connection key appears neither in the window's events nor in the log.
  EXPECT_EQ(all_events_text(h).find(KEY), std::string::npos);
  for (auto const& l : captured().lines()) EXPECT_EQ(l.find(KEY), std::string::npos) << l;
}

// Runs each refusal against a fresh harness, so settings, records and lockouts of one case cannot
// influence the next. A refusal is checked in five places: reply code, reply text, log line,
// closed link and absent record.
TEST(StationServer, RefusalsAnswerWithTheirCodeAndLogTheirLine) {
  struct Case {
    char const* name;
    // A function rather than a value, as the loop calls it twice: once to create the station and
    // once to learn which MAC must have no record.
    std::function<StationOptions()> options;
    std::uint32_t code;
    std::string text;
    std::string log;
  };
  std::vector<Case> cases{
      {"wrong key",
       [] {
         StationOptions o;
         o.key = "wrong";
         o.mac = "02:bb:00:00:00:01";
         return o;
       },
       401, "authError",
       "auth rejected: the client's connection key does not match network.connection_key. Pair that machine again "
       "with a code, which hands it the current key. mac=02:bb:00:00:00:01"},
      {"frames required, none offered",
       [] {
         StationOptions o;
         o.key = KEY;
         o.mac = "02:bb:00:00:00:02";
         o.protocol = "1.0.1";
         return o;
       },
       426, "authenticatedFramesRequired",
       "rejected: this client does not offer authenticated frames but network.require_authenticated_frames is on "
       "mac=02:bb:00:00:00:02 protocol=1.0.1"},
      {"blank stored key",
       [] {
         StationOptions o;
         o.key = "";
         o.mac = "02:bb:00:00:00:03";
         return o;
       },
       401, "authError", "auth rejected:"},
  };
  for (auto const& c : cases) {
    Harness h;
    // The case is picked out by its name, so renaming it in the table means renaming it here too;
    // otherwise the stored key silently stays unchanged. The key must be set before the station
    // connects.
    if (std::string(c.name) == "blank stored key") h.set_network([](auto& n) { n.connection_key = "  "; });
    auto st = h.station(c.options());
    auto r = h.run(st->ping());
    // A refusal is still a completed round trip: r holds a reply whose code says no. An error in r
    // would mean that no reply came at all, which is what the lockout test expects of a dropped
    // handshake.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_FALSE(srv::response_ok(*r)) << c.name;
    EXPECT_EQ(srv::response_code(*r), c.code) << c.name;
    EXPECT_EQ(std::string(srv::response_message(*r)), c.text) << c.name;
    EXPECT_TRUE(captured().wait_for(c.log)) << c.name;
    // The refused connection is closed by the server.
    EXPECT_TRUE(eventually([&] { return st->disconnected(); })) << c.name;
    // A refused message must not register the station, not even as an offline one.
    EXPECT_FALSE(h.record(c.options().mac)) << c.name;
  }
}

TEST(StationServer, UndecodablePayloadGetsDecodeErrorReply) {
  Harness h;
  auto st = h.station("02:cc:00:00:00:01");
  // Goes through the connection directly, because ping would build a valid payload. The single
  // byte 0xFF does not decode, while the id travels in the envelope outside the payload, which is
  // how the server can still answer to "bad-1".
  auto r = h.run(st->connection()->send_with_timeout(
      veradazud_server::network::WireEnvelope{"bad-1", 0, veradazud_server::network::WireKind::Request, {0xFF}},
      std::chrono::seconds(5)));
  ASSERT_TRUE(r) << r.error();
  auto reply = srv::decode_response(r->payload);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, "bad-1");
  EXPECT_EQ(srv::response_code(*reply), 400u);
  // Only the prefix is fixed; what follows is the decoder's own description of the failure and may
  // vary.
  EXPECT_TRUE(std::string(srv::response_message(*reply)).starts_with("decodeError:")) << std::string(srv::response_message(*reply));
  EXPECT_TRUE(captured().wait_for("❌ process_event false: decode error "));
  EXPECT_TRUE(eventually([&] { return st->disconnected(); }));
}

TEST(StationServer, BoundConnectionRefusesAnotherMac) {
  Harness h;
  auto st = h.station("02:dd:00:00:00:01");
  // This ping binds the connection to the MAC. The changes below alter only what later messages
  // claim, on the same connection.
  ASSERT_TRUE(h.run(st->ping()));
  st->options().mac = "02:DD:00:00:00:01";  // the same MAC in capitals is the same station
  auto same = h.run(st->ping());
  ASSERT_TRUE(same);
  EXPECT_TRUE(srv::response_ok(*same));
  // Here the MAC really differs from the bound one. The key is still right, so the refusal can
  // only come from the comparison with the bound MAC.
  st->options().mac = "02:dd:00:00:00:99";
  auto r = h.run(st->ping());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(srv::response_code(*r), 401u);
  EXPECT_EQ(std::string(srv::response_message(*r)), "macMismatch");
  EXPECT_TRUE(captured().wait_for(
      "❌ process_event false: client mac mismatch bound=02:dd:00:00:00:01 payload=02:dd:00:00:00:99"));
  EXPECT_TRUE(eventually([&] { return st->disconnected(); }));
  // The station sees its link close before the server's disconnect steps end.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "ClientDisconnected") >= 1; }));
}

// A new connection claiming a MAC that is already bound makes the server probe the current owner.
// Here the owner answers, so the newcomer is refused; the two tests that follow cover an owner
// that stays silent and one that is already stale.
TEST(StationServer, SecondConnectionOfALiveStationIsRefusedWithMacInUse) {
  Harness h;
  auto first = h.station("02:ee:00:00:00:01");
  ASSERT_TRUE(h.run(first->ping()));
  auto second = h.station("02:ee:00:00:00:01");
  auto r = h.run(second->ping());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(srv::response_code(*r), 401u);
  EXPECT_EQ(std::string(srv::response_message(*r)), "macInUse");
  EXPECT_TRUE(captured().wait_for("client mac remains bound to responsive/newer connection mac=02:ee:00:00:00:01"));
  EXPECT_TRUE(captured().has("owner_responded=true"));
  EXPECT_GE(first->requests_answered(), 1u);  // the probe
  // The first connection keeps the station.
  auto again = h.run(first->ping());
  ASSERT_TRUE(again);
  EXPECT_TRUE(srv::response_ok(*again));
}

TEST(StationServer, SilentOwnerIsReplacedAfterTheProbeTimesOut) {
  auto t = Harness::fast_timings();
  // Bounds how long the second station's ping has to wait, since its answer depends on the outcome
  // of the probe sent to the first.
  t.probe_timeout = 300ms;
  Harness h(t);
  StationOptions o;
  o.key = KEY;
  o.mac = "02:ff:00:00:00:01";
  // The station still sends its own pings and gets them answered, so it binds normally. It only
  // ignores requests coming from the server, and the probe is such a request.
  o.answer_requests = false;
  auto first = h.station(o);
  ASSERT_TRUE(h.run(first->ping()));
  o.answer_requests = true;
  auto second = h.station(o);
  auto r = h.run(second->ping());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(srv::response_ok(*r));
  EXPECT_TRUE(captured().wait_for("unresponsive bound connection replaced mac=02:ff:00:00:00:01"));
  EXPECT_TRUE(captured().has("reason=probe_timeout"));
  EXPECT_TRUE(eventually([&] { return first->disconnected(); }));
  auto rec = h.record("02:ff:00:00:00:01");
  ASSERT_TRUE(rec);
  std::shared_ptr<veradazud_server::network::TcpConnection> now_bound;
  {
    // Read after the first link has ended, because the clean-up of the replaced connection must
    // not clear a binding that by now belongs to the second station.
    auto r = (*rec)->lock_blocking();
    now_bound = r->connection;
  }
  ASSERT_TRUE(now_bound);
  EXPECT_FALSE(now_bound->is_closed());
  auto again = h.run(second->ping());
  ASSERT_TRUE(again);
  EXPECT_TRUE(srv::response_ok(*again));
}

// An owner that has been silent beyond stale_after loses the station at once, without the delay of
// a probe.
TEST(StationServer, StaleOwnerIsReplacedWithoutProbe) {
  auto t = Harness::fast_timings();
  t.stale_after = 200ms;
  t.second_tick = 60s;  // keep the reaper away: the take-over itself must judge
  Harness h(t);
  auto first = h.station("02:11:00:00:00:01");
  ASSERT_TRUE(h.run(first->ping()));
  // 300 ms of silence exceeds the 200 ms threshold, so the first station already counts as stale
  // when the second one's ping arrives.
  std::this_thread::sleep_for(300ms);
  auto second = h.station("02:11:00:00:00:01");
  auto r = h.run(second->ping());
  ASSERT_TRUE(r);
  EXPECT_TRUE(srv::response_ok(*r));
  EXPECT_TRUE(captured().wait_for("reason=stale_threshold"));
  EXPECT_EQ(first->requests_answered(), 0u);  // no probe was sent
}

TEST(StationServer, WrongKeyLocksTheMacOutForItsWindow) {
  // The second argument is the lockout window. At 600 ms it is long enough for the second attempt
  // to fall inside it and short enough to wait out.
  Harness h(Harness::fast_timings(), 600ms);
  StationOptions bad;
  bad.key = "wrong";
  bad.mac = "02:22:00:00:00:01";
  auto r1 = h.run(h.station(bad)->ping());
  ASSERT_TRUE(r1);
  EXPECT_EQ(std::string(srv::response_message(*r1)), "authError");
  EXPECT_TRUE(h.lockout->is_auth_blocked("02:22:00:00:00:01"));
  // The lockout applies to the exact MAC: a string that merely starts with the locked one is not
  // blocked.
  EXPECT_FALSE(h.lockout->is_auth_blocked("02:22:00:00:00:01" + std::string("x")));
  // Inside the lockout: dropped without an answer.
  auto r2 = h.run(h.station(bad)->ping(2s));
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "client_disconnected");
  EXPECT_TRUE(captured().wait_for("handshake dropped: this station is inside its wrong-key lockout mac=02:22:00:00:00:01"));
  // After the window: refused with an answer again, the warning not repeated within 60 s.
  std::this_thread::sleep_for(700ms);
  auto r3 = h.run(h.station(bad)->ping());
  ASSERT_TRUE(r3);
  EXPECT_EQ(std::string(srv::response_message(*r3)), "authError");
  // Two attempts, r1 and r3, were refused with authError, but only one warning was logged.
  EXPECT_EQ(captured().count("auth rejected:"), 1u);
  // The right key is admitted at any time and lifts the lockout.
  StationOptions good = bad;
  good.key = KEY;
  // Follows the latest wrong key without a pause, so admission must not depend on the window
  // having run out.
  auto r4 = h.run(h.station(good)->ping());
  ASSERT_TRUE(r4);
  EXPECT_TRUE(srv::response_ok(*r4));
  EXPECT_FALSE(h.lockout->is_auth_blocked("02:22:00:00:00:01"));
}

TEST(StationServer, FrameRefusalsEndTheConnectionWithTheirLogLine) {
  struct Case {
    char const* name;
    // Plays the client's side by hand. RawPeer writes bytes and frames directly, which lets a case
    // break rules that the simulated station keeps.
    std::function<void(RawPeer&)> act;
    std::string log;
  };
  // The first two cases send nothing but the four length bytes, highest byte first. {0, 0x10, 0,
  // 1} is 0x00100001, or 1048577, one more than the limit of 1048576, so the frame must be
  // rejected from its length alone, before a body arrives.
  std::vector<Case> cases{
      {"length 0", [](RawPeer& p) { p.send_bytes({0, 0, 0, 0}); },
       "tcp: frame rejected, dropping connection: Gecersiz frame boyutu: 0 bytes (max 1048576)"},
      {"first frame larger than a first message needs", [](RawPeer& p) { p.send_bytes({0, 0x10, 0, 1}); },
       "tcp: frame rejected, dropping connection: Gecersiz frame boyutu: 1048577 bytes (max 1048576)"},
      {"second plain frame while authentication is required",
       [](RawPeer& p) {
         // Protocol 1.0.1 without "+auth1" does not offer authenticated frames, so this connection
         // stays in the negotiation state, where one plain frame is accepted.
         auto m = RawPeer::message(KEY, "02:33:00:00:00:01", "1.0.1");
         auto both = RawPeer::framed(m);
         auto second = RawPeer::framed(RawPeer::message(KEY, "02:33:00:00:00:01", "1.0.1", "req-2"));
         // Both frames go out in one write, so the second is already on its way before the first
         // has been answered.
         both.insert(both.end(), second.begin(), second.end());
         p.send_bytes(both);
       },
       "tcp: frame rejected, dropping connection: legacy frame accepted only for negotiation"},
      {"plain frame after authentication",
       [](RawPeer& p) {
         p.send_body(RawPeer::message(KEY, "02:33:00:00:00:02", "1.0.1+auth1"));
         auto reply = p.read_body();
         ASSERT_TRUE(reply);
         ASSERT_TRUE(net::decode_frame(*reply, &p.auth));  // authenticated: adopts the nonce
         // A correct key does not help here: once the connection has switched to authenticated
         // frames, a plain one is taken as a downgrade and ends it.
         p.send_body(RawPeer::message(KEY, "02:33:00:00:00:02", "1.0.1+auth1", "req-2"));
       },
       "tcp: frame rejected, dropping connection: authenticated frame downgrade rejected"},
      {"replayed authenticated frame",
       [](RawPeer& p) {
         p.send_body(RawPeer::message(KEY, "02:33:00:00:00:03", "1.0.1+auth1"));
         auto reply = p.read_body();
         ASSERT_TRUE(reply);
         ASSERT_TRUE(net::decode_frame(*reply, &p.auth));
         auto env = net::decode_envelope(RawPeer::message(KEY, "02:33:00:00:00:03", "1.0.1+auth1", "req-2"));
         // Encoded once and sent twice, so the second copy repeats the first byte for byte,
         // including whatever marks its place in the sequence.
         auto body = p.auth.encode_envelope_frame(*env);
         p.send_body(body);
         // The reply proves that the first copy was accepted, so the rejection that follows must
         // be due to the repetition and not to a badly built frame.
         ASSERT_TRUE(p.read_body());
         p.send_body(body);
       },
       "tcp: frame rejected, dropping connection: authenticated frame replay or sequence gap"},
      {"authenticated frame under another key",
       [](RawPeer& p) {
         p.send_body(RawPeer::message(KEY, "02:33:00:00:00:04", "1.0.1+auth1"));
         auto reply = p.read_body();
         ASSERT_TRUE(reply);
         ASSERT_TRUE(net::decode_frame(*reply, &p.auth));
         net::FrameAuth other("not-the-key", false, true, net::DIRECTION_TO_SERVER, net::DIRECTION_TO_STATION);
         // Takes over the nonce of the live connection, so that the foreign key is what makes the
         // frame fail and the check gets as far as the signature.
         other.set_nonce(p.auth.nonce());
         auto env = net::decode_envelope(RawPeer::message(KEY, "02:33:00:00:00:04", "1.0.1+auth1", "req-2"));
         p.send_body(other.encode_envelope_frame(*env));
       },
       "tcp: frame rejected, dropping connection: authenticated frame signature invalid"},
  };
  // One server takes all the cases in turn, which also shows that a rejected peer does not disturb
  // the next. Each case expects a different log line, so one left by an earlier case cannot
  // satisfy a later one.
  Harness h;
  for (auto const& c : cases) {
    RawPeer p(h.endpoint(), KEY);
    c.act(p);
    EXPECT_TRUE(captured().wait_for(c.log)) << c.name;
    EXPECT_TRUE(p.ends_stream()) << c.name;
  }
}

TEST(StationServer, ServerRequestsFailWithTimeoutAndDisconnect) {
  Harness h;
  StationOptions o;
  o.key = KEY;
  o.mac = "02:44:00:00:00:01";
  o.answer_requests = false;
  auto st = h.station(o);
  ASSERT_TRUE(h.run(st->ping()));
  // The guard is a temporary and ends with this statement, while the shared pointer keeps the
  // connection object usable after the server has dropped it from the record. The later steps need
  // it in just that state.
  auto conn = (*h.record("02:44:00:00:00:01"))->lock_blocking()->connection;
  ASSERT_TRUE(conn);
  // Builds an Ack request whose id is the same in the message and in the envelope. Each call below
  // passes a new id, so a late reply cannot be taken for the answer to another request.
  auto ack = [&](std::string id) {
    srv::ClientServerData m;
    m.id = id;
    m.client_info = veradazud_types::types::client_server::server_identity("qorbluven", "02:44:00:00:00:01");
    m.cmd = srv::Command{veradazud_types::types::client_server::command::Ack{}};
    return net::WireEnvelope{id, 0, net::WireKind::Request, srv::encode_client_data(m)};
  };
  auto r = h.run(conn->send_with_timeout(ack("a1"), 200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "client_response_timeout");
  // A request that timed out must also leave the table of waiting requests, or a mute station
  // would make that table grow with each request.
  EXPECT_EQ(conn->pending_requests(), 0u);
  // The probe answers false for the same reason, true for an answering station.
  EXPECT_FALSE(h.run(srv::bound_connection_responds_to_probe(conn, o.mac, 200ms, "qorbluven")));
  // The option takes effect on the running connection, so the same link can be shown failing and
  // then passing the probe.
  st->options().answer_requests = true;
  EXPECT_TRUE(h.run(srv::bound_connection_responds_to_probe(conn, o.mac, 2s, "qorbluven")));
  st->options().answer_requests = false;
  // The station goes while a request waits: it fails at once, not after its time-out.
  auto fut = asio::co_spawn(h.io, conn->send_with_timeout(ack("a2"), 10s), asio::use_future);
  // Gives the request time to be sent and to start waiting. Closing earlier would test the case of
  // a3 instead.
  std::this_thread::sleep_for(100ms);
  auto const t0 = std::chrono::steady_clock::now();
  st->close();
  auto r2 = fut.get();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "client_disconnected");
  // The bound of 5 s lies well below the request's own 10 s, so passing it shows that the closed
  // link ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // A request made after the station went fails at once as well.
  auto r3 = h.run(conn->send_with_timeout(ack("a3"), 10s));
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error(), "client_disconnected");
  // Once closed, nothing can be queued any more.
  conn->close();
  EXPECT_TRUE(eventually([&] { return conn->is_closed(); }));
  auto r4 = h.run(conn->send_with_timeout(ack("a4"), 1s));
  ASSERT_FALSE(r4);
  EXPECT_EQ(r4.error(), "client_writer_closed");
  EXPECT_FALSE(h.run(srv::bound_connection_responds_to_probe(conn, o.mac, 1s, "qorbluven")));
}

// Requests waiting together on one connection share its reply timer: each
// still times out at its own deadline, a shorter one after a longer one
// included, and an answered request is not touched by the others' deadlines.
TEST(StationServer, RequestsWaitingTogetherTimeOutEachAtItsOwnDeadline) {
  Harness h;
  StationOptions o;
  o.key = KEY;
  o.mac = "02:44:00:00:00:02";
  auto st = h.station(o);
  ASSERT_TRUE(h.run(st->ping()));
  auto conn = (*h.record(o.mac))->lock_blocking()->connection;
  ASSERT_TRUE(conn);
  auto ack = [&](std::string id) {
    srv::ClientServerData m;
    m.id = id;
    m.client_info = veradazud_types::types::client_server::server_identity("qorbluven", o.mac);
    m.cmd = srv::Command{veradazud_types::types::client_server::command::Ack{}};
    return net::WireEnvelope{id, 0, net::WireKind::Request, srv::encode_client_data(m)};
  };
  st->options().answer_requests = false;
  // Taken before the first request starts, so each time measured from here is at least as long as
  // that request's own time-out, and the lower bounds below hold whatever the scheduling.
  auto const t0 = std::chrono::steady_clock::now();
  auto longer = asio::co_spawn(h.io, conn->send_with_timeout(ack("b1"), 3s), asio::use_future);
  // Lets b1 set the shared timer to 3 s first. b2 must then bring it forward to about 350 ms after
  // t0, and b3 follows at about 1050 ms.
  std::this_thread::sleep_for(50ms);
  auto shorter = asio::co_spawn(h.io, conn->send_with_timeout(ack("b2"), 300ms), asio::use_future);
  auto middle = asio::co_spawn(h.io, conn->send_with_timeout(ack("b3"), 1s), asio::use_future);
  auto r2 = shorter.get();
  auto const t2 = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "client_response_timeout");
  EXPECT_GE(t2, 300ms);
  // A zero wait only asks whether the result is there; the status timeout means that b1 is still
  // pending.
  EXPECT_EQ(longer.wait_for(0s), std::future_status::timeout) << "the longer request ended with the shorter";
  auto r3 = middle.get();
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error(), "client_response_timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(longer.wait_for(0s), std::future_status::timeout) << "the longer request ended with the middle one";
  // Answered while the longest still waits: the reply comes, not a time-out.
  st->options().answer_requests = true;
  // Sent about 1 s after t0 and answered while b1 waits until 3 s, so a reply must end only the
  // request it belongs to.
  auto answered = h.run(conn->send_with_timeout(ack("b4"), 2s));
  ASSERT_TRUE(answered) << answered.error();
  // Silence again for the rest of the test. b1 was ignored when it arrived and is not answered
  // afterwards, so it has to run to its deadline.
  st->options().answer_requests = false;
  auto r1 = longer.get();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "client_response_timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);
}

TEST(StationServer, DisconnectKeepsTheStationRegisteredAndOffline) {
  Harness h;
  auto st = h.station("02:55:00:00:00:01");
  ASSERT_TRUE(h.run(st->ping()));
  st->close();
  // Closing is asynchronous, so the record is read only after the event has shown that the server
  // noticed. The count must be exactly one: a single disconnect is announced once.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "ClientDisconnected") == 1; }));
  auto rec = h.record("02:55:00:00:00:01");
  ASSERT_TRUE(rec);
  // This guard is held to the end of the test. It is declared after the harness and so released
  // before the harness is torn down.
  auto r = (*rec)->lock_blocking();
  EXPECT_FALSE(r->connection);
  EXPECT_EQ(r->status, veradazud_server::models::client::ClientStatus::Offline);
  EXPECT_TRUE(r->offline_since.has_value());
}

// The station pings once and then stays silent with its socket open, so nothing but the server's
// periodic check can end the connection.
TEST(StationServer, SilentConnectionIsReapedAfterTheStaleThreshold) {
  auto t = Harness::fast_timings();
  // Less than a second, which is why the expected line reads silent_secs=0: the silence is logged
  // in whole seconds.
  t.stale_after = 400ms;
  Harness h(t);
  auto st = h.station("02:66:00:00:00:01");
  ASSERT_TRUE(h.run(st->ping()));
  EXPECT_TRUE(captured().wait_for(
      "reaping stale connection mac=02:66:00:00:00:01 silent_secs=0 (no traffic despite 1s ping cadence; socket "
      "likely half-open)"));
  EXPECT_TRUE(eventually([&] { return st->disconnected(); }));
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "ClientDisconnected") == 1; }));
}

TEST(StationServer, ConnectionWithoutAnAdmittedMessageIsClosedAtItsDeadline) {
  auto t = Harness::fast_timings();
  t.first_frame_deadline = 300ms;
  Harness h(t);
  // Connects and sends nothing, so it never reaches admission and the first-frame deadline is what
  // closes it.
  RawPeer p(h.endpoint(), KEY);
  EXPECT_TRUE(p.ends_stream());
  EXPECT_TRUE(captured().wait_for("closing a connection that sent no admitted message in time"));
}

TEST(StationServer, BindIsRetriedUntilThePortIsFree) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port, which this acceptor then occupies. The io_context
  // needs no run call, as holding the port involves no asynchronous work.
  boost::asio::ip::tcp::acceptor blocker(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  auto const port = blocker.local_endpoint().port();
  // The harness gets the occupied port and, through the last argument, does not start the server
  // itself. The next line does, and a second start would be refused as already running.
  Harness h(Harness::fast_timings(), 15s, port, false);
  // Starting succeeds although the port is taken: binding goes on in the background, and failed
  // attempts show up only in the log.
  ASSERT_TRUE(h.run(srv::start_server_socket(h.server, h.io.get_executor())));
  EXPECT_TRUE(captured().wait_for("command port bind failed, retrying until it binds"));
  // Waiting for attempt 20 first means that the earlier attempts are over, so the checks after it
  // can look at the log once without waiting.
  EXPECT_TRUE(captured().wait_for("attempt=20"));
  // The trailing space keeps "attempt=1" from matching attempt=10 or attempt=11.
  EXPECT_TRUE(captured().has("attempt=1 "));
  EXPECT_TRUE(captured().has("attempt=10"));
  // Only attempts 1 to 10 and every tenth are logged.
  EXPECT_FALSE(captured().has("attempt=11 "));
  EXPECT_FALSE(captured().has("attempt=19 "));
  blocker.close();
  h.wait_bound();
  EXPECT_EQ(h.port, port);
  auto st = h.station("02:77:00:00:00:01");
  ASSERT_TRUE(h.run(st->ping()));
}

// The harness has already started the server, so this is the second start on the same handle.
TEST(StationServer, SecondStartRequestIsRefused) {
  Harness h;
  auto r = h.run(srv::start_server_socket(h.server, h.io.get_executor()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "already_running");
}

TEST(StationServer, KeyChangeRestartsTheListenerAndStationsReconnectWithTheNewKey) {
  Harness h;
  auto st = h.station("02:88:00:00:00:01");
  ASSERT_TRUE(h.run(st->ping()));
  // Remembered before the restart, so that the wait below can tell the new listener from the old
  // one.
  auto const old_port = h.port;
  h.set_network([](auto& n) { n.connection_key = "new-key"; });
  bool key_changed = false;
  {
    // The block releases the server's lock before the waits below, since the restart has to use
    // the server as well. update_settings reports whether the connection key changed, and that
    // change is what triggers the restart.
    auto g = h.server->lock_blocking();
    auto s = g->settings();
    key_changed = g->update_settings(s);
  }
  EXPECT_TRUE(key_changed);
  EXPECT_TRUE(captured().wait_for("network restart signalled, stopping accept loop"));
  h.wait_bound(old_port);
  EXPECT_TRUE(eventually([&] { return st->disconnected(); }));
  StationOptions o;
  o.mac = "02:88:00:00:00:01";
  o.key = KEY;
  // The old key must now fail like any wrong one. The same MAC is then admitted at once with the
  // new key, although it has just sent a wrong one.
  auto old_key = h.run(h.station(o)->ping());
  ASSERT_TRUE(old_key);
  EXPECT_EQ(std::string(srv::response_message(*old_key)), "authError");
  o.key = "new-key";
  auto r = h.run(h.station(o)->ping());
  ASSERT_TRUE(r);
  EXPECT_TRUE(srv::response_ok(*r));
}

TEST(StationServer, WakeOnLanPacketReachesPorts9And7) {
  // Sent to the loopback address instead of the LAN broadcast: nothing leaves
  // the machine.
  boost::asio::io_context io;
  // Both sockets are bound before the packet is sent, so the datagrams wait in their queues until
  // received. Ports below 1024 often need extra privileges on Linux; without them the constructor
  // throws and the test fails here.
  boost::asio::ip::udp::socket p9(io, {boost::asio::ip::make_address("127.0.0.1"), 9});
  boost::asio::ip::udp::socket p7(io, {boost::asio::ip::make_address("127.0.0.1"), 7});
  auto r = srv::send_wol_packet_to("00-1a-2b-3c-4d-5e", boost::asio::ip::make_address_v4("127.0.0.1"));
  ASSERT_TRUE(r) << r.error();
  for (auto* s : {&p9, &p7}) {
    // Larger than the expected packet, so that a packet that is too long shows in n instead of
    // being cut to fit.
    std::array<std::uint8_t, 200> buf{};
    auto const n = s->receive(boost::asio::buffer(buf));
    // Six bytes of 0xFF and sixteen copies of the six-byte MAC: 6 + 16 * 6 = 102. The first copy
    // fills bytes 6 to 11 and the last one ends at byte 101, so both ends of the repetition are
    // checked.
    ASSERT_EQ(n, 102u);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[5], 0xFF);
    EXPECT_EQ(buf[6], 0x00);
    EXPECT_EQ(buf[7], 0x1A);
    EXPECT_EQ(buf[11], 0x5E);
    EXPECT_EQ(buf[101], 0x5E);
  }
  // Five groups instead of six are refused. The call above shows that dashes and lower-case digits
  // are accepted.
  EXPECT_EQ(srv::send_wol_packet_to("00:1A:2B:3C:4D").error(), "invalid mac address");
}

TEST(StationServer, CommandRoundTripToOneStation) {
  auto t = Harness::fast_timings();
  t.reply_timeout = 300ms;
  Harness h(t);
  auto st = h.station("02:9a:00:00:00:01");
  ASSERT_TRUE(h.run(st->ping()));
  srv::Command const ack{veradazud_types::types::client_server::command::Ack{}};
  // Answered by the station.
  auto ok = h.run(srv::send_command(h.server, "02:9a:00:00:00:01", ack));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(srv::response_ok(*ok));
  // Only the fixed start of the line is compared, as the measured durations after it vary.
  EXPECT_TRUE(captured().wait_for("command=Ack mac=02:9a:00:00:00:01 map_ms="));
  // Unknown, or written in another letter case: answered here with 404, a fresh id each time.
  auto a = h.run(srv::send_command(h.server, "02:9a:00:00:00:02", ack));
  // Unlike admission, where a bound station may repeat its MAC in capitals, this lookup takes the
  // MAC exactly as written.
  auto b = h.run(srv::send_command(h.server, "02:9A:00:00:00:01", ack));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(srv::response_code(*a), 404u);
  EXPECT_EQ(std::string(srv::response_message(*a)), "clientNotConnected");
  EXPECT_EQ(srv::response_code(*b), 404u);
  EXPECT_NE(a->id, b->id);
  // No answer: the reply time-out.
  st->options().answer_requests = false;
  auto late = h.run(srv::send_command(h.server, "02:9a:00:00:00:01", ack));
  // A connected station that does not answer gives an error, whereas one that is not connected
  // gives a 404 response. Callers have to handle both.
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "client_response_timeout");
  // Known but not connected any more: 404 as well.
  st->close();
  // Waits until the server has finished the disconnect. Sent earlier, the command could still find
  // the old connection and end in another error instead of the 404.
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "ClientDisconnected") == 1; }));
  auto gone = h.run(srv::send_command(h.server, "02:9a:00:00:00:01", ack));
  ASSERT_TRUE(gone);
  EXPECT_EQ(srv::response_code(*gone), 404u);
}

namespace {

// Which thread handled each station message, by its command label.
struct HandlerThreads {
  // Guards seen, which handlers append to from different threads while the test reads it from its
  // own.
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> seen;
};
// The replacement handler is a free function with fixed parameters, so it reaches the test's data
// through this pointer. It has to be set before the handler can receive a message.
HandlerThreads* g_handler_threads = nullptr;

asio::awaitable<veradazud_types::Result<srv::ServerResponse>> noting_thread(srv::ServerHandle h,
                                                                           srv::ClientServerData const& msg,
                                                                           std::string ip) {
  char name[32] = {};
  // Read before the first co_await of this coroutine, since it may resume on another thread after
  // one. Linux limits thread names to 16 bytes with the terminator, so the buffer is large enough.
  pthread_getname_np(pthread_self(), name, sizeof name);
  {
    // The block ends the lock before the co_await below. A mutex held across a suspension could be
    // released on a different thread, which std::mutex does not allow.
    std::lock_guard lk(g_handler_threads->m);
    g_handler_threads->seen.emplace_back(srv::command_label(msg.cmd), name);
  }
  co_return co_await srv::handle_client_data(std::move(h), msg, std::move(ip));
}

}  // namespace

TEST(StationServer, BoundStationsReportsAreHandledOnTheLinkThreadAndOtherMessagesOnTheRuntime) {
  HandlerThreads threads;
  g_handler_threads = &threads;
  Harness h;
  {
    // The handler is replaced before the station connects, so its very first message is recorded
    // too.
    auto g = h.server->lock_blocking();
    g->handler = noting_thread;
  }
  auto st = h.station("02:9b:00:00:00:01");
  ASSERT_TRUE(st);
  // The first report binds the station; the next ones, and a request of
  // another kind, come from its bound connection.
  for (int i = 0; i < 3; ++i) {
    auto r = h.run(st->ping());
    ASSERT_TRUE(r && srv::response_ok(*r)) << i;
  }
  auto other = h.run(st->request(srv::Command{veradazud_types::types::client_server::command::Ack{}}));
  ASSERT_TRUE(other) << other.error();
  auto again = h.run(st->ping());
  ASSERT_TRUE(again && srv::response_ok(*again));
  std::lock_guard lk(threads.m);
  // Three pings, one Ack and a last ping. A message handled twice or passing by the handler would
  // change the count.
  ASSERT_EQ(threads.seen.size(), 5u);
  std::vector<std::pair<std::string, bool>> on_link;
  // Reduces the thread name to whether it is the link thread, as the names of the runtime's
  // threads do not matter.
  for (auto const& [label, thread] : threads.seen) on_link.emplace_back(label, thread == "station-link");
  // The first Ping comes before the binding and so runs on the runtime. The Ack runs there despite
  // the binding, and the Ping after it shows that the connection's reports still go to the link
  // thread.
  std::vector<std::pair<std::string, bool>> const expected{
      {"Ping", false}, {"Ping", true}, {"Ping", true}, {"Ack", false}, {"Ping", true}};
  EXPECT_EQ(on_link, expected);
  g_handler_threads = nullptr;
}

namespace {

// How many of a station's messages are being handled at once.
struct InFlightProbe {
  // now counts the Acks currently held, most is the highest value now has reached, seen counts the
  // Acks that have arrived, and release opens the gate. They are atomic because handlers and the
  // test use them from different threads.
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> seen{0};
  std::atomic<bool> release{false};
};
InFlightProbe* g_in_flight = nullptr;

// Holds every Ack until the test releases them.
asio::awaitable<veradazud_types::Result<srv::ServerResponse>> holding_acks(srv::ServerHandle h,
                                                                          srv::ClientServerData const& msg,
                                                                          std::string ip) {
  if (msg.cmd.get_if<veradazud_types::types::client_server::command::Ack>()) {
    // Uses the value returned by the increment, which belongs to this handler; a separate load
    // could already include others.
    int const n = ++g_in_flight->now;
    int most = g_in_flight->most.load();
    // Raises most to n unless it is already as high. With most at 2 and n at 3 the exchange stores
    // 3. If another handler stored 4 first, the exchange fails, loads 4 into the local value, and
    // 3 > 4 ends the loop. A spurious failure just tries again.
    while (n > most && !g_in_flight->most.compare_exchange_weak(most, n)) {
    }
    // Counted after most is updated, so a test that sees this arrival in seen also finds it
    // included in the peak.
    ++g_in_flight->seen;
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (!g_in_flight->release.load()) {
      // Waits in steps of 5 ms on a timer instead of blocking, so the thread stays free for other
      // stations while Acks are held.
      t.expires_after(std::chrono::milliseconds(5));
      auto wait = t.async_wait(asio::use_awaitable);
      co_await std::move(wait);
    }
    --g_in_flight->now;
  }
  co_return co_await srv::handle_client_data(std::move(h), msg, std::move(ip));
}

asio::awaitable<veradazud_types::Result<void>> notify_acks(std::shared_ptr<fake_station::FakeStation> st, int n) {
  // Sends one message after another and stops at the first failure. notify does not wait for a
  // reply, so the sends can complete while the handlers are still holding their Acks.
  for (int i = 0; i < n; ++i) {
    auto sent = st->notify(srv::Command{veradazud_types::types::client_server::command::Ack{}});
    auto r = co_await std::move(sent);
    if (!r) co_return r;
  }
  co_return veradazud_types::Result<void>{};
}

}  // namespace

// A station that sends message after message has only a few of them handled
// at once: its reader waits for the handlers beyond that, every message is
// still handled in turn, and another station's reports are answered meanwhile.
TEST(StationServer, AFloodingStationHasOnlyAFewMessagesHandledAtOnce) {
  // Declared before the harness and therefore destroyed after it, so the counters still exist
  // while the server is being torn down.
  InFlightProbe probe;
  g_in_flight = &probe;
  Harness h;
  {
    auto g = h.server->lock_blocking();
    g->handler = holding_acks;
  }
  auto flood = h.station("02:9b:00:00:00:11");
  auto calm = h.station("02:9b:00:00:00:12");
  ASSERT_TRUE(flood && calm);
  // These pings pass the replacement handler without being held, as it stops only Acks. They bind
  // both stations before the flood begins.
  ASSERT_TRUE(h.run(flood->ping()));
  ASSERT_TRUE(h.run(calm->ping()));
  // Has to exceed FRAMES_IN_FLIGHT, or the limit would not be reached and the test would prove
  // nothing about it.
  constexpr int SENT = 40;
  auto sent = h.run(notify_acks(flood, SENT));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(eventually([&] { return probe.seen.load() >= static_cast<int>(net::FRAMES_IN_FLIGHT); }));
  // Reaching the limit is not enough: the pause gives further messages time to arrive, so that the
  // equality below shows that the reader really stopped there.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(probe.seen.load(), static_cast<int>(net::FRAMES_IN_FLIGHT));
  // Asked while the flooding station is at its limit, so the answer shows that the limit counts
  // for each connection separately.
  auto other = h.run(calm->ping());
  ASSERT_TRUE(other && srv::response_ok(*other));
  probe.release = true;
  // All 40 arrive once the gate is open, so the messages beyond the limit were delayed and not
  // dropped.
  EXPECT_TRUE(eventually([&] { return probe.seen.load() == SENT; }));
  EXPECT_LE(probe.most.load(), static_cast<int>(net::FRAMES_IN_FLIGHT));
  // The flooded connection itself must still work afterwards: its reader has resumed and answers a
  // normal report.
  auto after = h.run(flood->ping());
  ASSERT_TRUE(after && srv::response_ok(*after));
  g_in_flight = nullptr;
}
