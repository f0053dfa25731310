// A station's own logout survives the server being killed between its
// settlement commit and the station's release. A child program serves a
// member's session on a simulated station run here; the station logs out and
// the child sends itself SIGKILL the moment the settlement is in the file
// (with the runtime row still there, or just after that row went), before
// the station is given back or answered. The test reads the ledger the kill
// left, starts the program again on the same folder and checks that:
// - the restart restores no session, and the runtime row is gone;
// - the stop was settled once: one stop settlement, one archived row whose
//   amount is the settlement's charge, the member's link closed, the minutes
//   the link billed paid once from the member's wallet;
// - the station coming back and reporting the session it still believes in
//   gets nothing back, and logging out again settles nothing more;
// - the member is free to log in at another station, and that session is
//   settled on its own.

#include <gtest/gtest.h>
#include <signal.h>

#include "../process.hpp"
#include "../session_ledger.hpp"
#include "kill_support.hpp"
#include "road.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_types/network/wire.hpp"

#ifndef VZ_LOGOUT_CHILD
#error "VZ_LOGOUT_CHILD names the station-logout kill test's child program"
#endif

namespace {

using namespace std::chrono_literals;
namespace cmd = road::cs::command;
namespace wire = veradazud_types::network::wire;
using road_kill::one;
using road_kill::StationSide;
using road_kill::wait_file;

// The member's wallet (the child pays it in) and the road's price of a minute.
constexpr std::int64_t WALLET_MINOR = 3000;
constexpr std::int64_t MINUTE_MINOR = 60;

struct Served {
  std::unique_ptr<vz_test::Process> child;
  std::uint16_t port = 0;
  std::size_t held = 0;
};

// Starts the child on the folder and waits for it to be ready.
Served serve(road::fs::path const& dir, std::string const& kill_at, std::string const& tag) {
  Served s;
  s.child = std::make_unique<vz_test::Process>(std::vector<std::string>{VZ_LOGOUT_CHILD, "serve", dir.string(), kill_at},
                                               std::map<std::string, std::string>{}, std::vector<std::string>{}, dir,
                                               tag);
  EXPECT_TRUE(s.child->started());
  if (!s.child->started()) return s;
  EXPECT_TRUE(wait_file(dir / "ready", *s.child, 120s)) << s.child->err();
  std::ifstream(dir / "ready") >> s.port >> s.held;
  road::fs::remove(dir / "ready");
  return s;
}

std::shared_ptr<fake_station::FakeStation> station(StationSide& side, std::uint16_t port, std::string const& mac) {
  fake_station::StationOptions o;
  o.key = road::KEY;
  o.mac = mac;
  o.hostname = "seat-" + mac.substr(mac.size() - 2);
  boost::asio::ip::tcp::endpoint const at{boost::asio::ip::make_address("127.0.0.1"), port};
  auto st = side.run(fake_station::FakeStation::connect(side.io.get_executor(), at, o));
  EXPECT_TRUE(st) << (st ? "" : st.error());
  if (!st) return nullptr;
  road::cs::PingInfo idle;
  idle.session_info.status = road::cs::ClientStatus::Idle;
  auto r = side.run((*st)->ping_with(idle, 30s));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return *st;
}

std::optional<road::cs::LoginData> login(StationSide& side, fake_station::FakeStation& st) {
  auto r = side.run(st.request(road::srv::Command{cmd::UserLogin{road::cs::UserLoginData{" Alice ", "s3cret!"}}}, 30s));
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return std::nullopt;
  EXPECT_TRUE(road::srv::response_ok(*r)) << road::srv::response_message(*r);
  if (!road::srv::response_ok(*r) || !r->data) return std::nullopt;
  auto d = wire::decode_wire<road::cs::LoginData>(*r->data, wire::MESSAGE_LIMIT);
  EXPECT_TRUE(d);
  if (!d || !d->value.session_id) return std::nullopt;
  return d->value;
}

// The station runs the session it was given and says so.
void report_session(StationSide& side, fake_station::FakeStation& st, road::cs::LoginData const& l,
                    std::uint32_t used) {
  road::cs::PingInfo info;
  info.session_info.status = road::cs::ClientStatus::Online;
  info.session_info.session_id = l.session_id;
  info.session_info.user_type = l.user_type;
  info.session_info.member = l.member;
  info.session_info.payment_type = l.payment_type;
  info.session_info.start_time = l.start_time;
  info.session_info.active_from = l.start_time;
  info.session_info.used_seconds = used;
  auto r = side.run(st.ping_with(info, 30s));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(road::srv::response_ok(*r)) << road::srv::response_message(*r);
}

// The station asks for a charge of its own; the server prices the session itself.
veradazud_types::Result<road::srv::ServerResponse> station_logout(StationSide& side, fake_station::FakeStation& st,
                                                 std::chrono::milliseconds limit) {
  road::cs::LogoutData out;
  out.just_logout = false;
  out.used_seconds = 60;
  out.charged_amount_override = 0;
  out.charged_override_note = "free";
  out.payment_method = "card";
  return side.run(st.request(road::srv::Command{cmd::Logout{out}}, limit));
}

// The member's side of the ledger and the stop of one session, read back.
struct Ledger {
  std::int64_t stops = 0;            // stop settlements of the session
  std::int64_t archived = 0;         // its closed archive rows
  std::int64_t archived_amount = 0;  // what its archive row keeps
  std::int64_t stop_charged = 0;     // what its stop settlement charged
  std::int64_t runtime_rows = 0;
  std::int64_t active_links = 0;
  std::int64_t billed_minutes = 0;   // what its member link billed
  std::int64_t consumed_minor = 0;   // what was taken from the member's wallet for it
  std::int64_t wallet_minor = 0;     // the member's wallet left, all sessions
  std::int64_t member_debt = 0;
  std::int64_t ledger_rows = 0;      // every row of the cafe's ledger
  bool operator==(Ledger const&) const = default;
};

Ledger read_ledger(road::fs::path const& dir, std::string const& sid) {
  auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  EXPECT_TRUE(db);
  if (!db) return {};
  auto c = (*db)->get_conn();
  Ledger l;
  l.stops = one(*c, "SELECT COUNT(*) FROM session_pricing_settlements WHERE settlement_stage = 'stop' AND "
                    "session_id = ?1", sid);
  l.archived = one(*c, "SELECT COUNT(*) FROM sessions WHERE is_open = 0 AND runtime_session_id = ?1", sid);
  l.archived_amount = one(*c, "SELECT COALESCE(SUM(amount), 0) FROM sessions WHERE runtime_session_id = ?1", sid);
  l.stop_charged = one(*c, "SELECT COALESCE(SUM(charged_amount), 0) FROM session_pricing_settlements WHERE "
                           "settlement_stage = 'stop' AND session_id = ?1", sid);
  l.runtime_rows = one(*c, "SELECT COUNT(*) FROM client_runtime_sessions WHERE session_id = ?1", sid);
  l.active_links = one(*c, "SELECT COUNT(*) FROM member_session_links WHERE status = 'active' AND session_id = ?1", sid);
  l.billed_minutes = one(*c, "SELECT COALESCE(SUM(billed_minutes), 0) FROM member_session_links WHERE session_id = ?1",
                         sid);
  l.consumed_minor = one(*c, "SELECT COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions WHERE "
                             "context_ref = ?1", sid);
  l.wallet_minor = one(*c, "SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE member_id = "
                           "(SELECT id FROM members WHERE username = ?1)", std::string("alice"));
  l.member_debt = one(*c, "SELECT COALESCE(SUM(amount_minor), 0) FROM member_debt_ledger WHERE source_entity_id = ?1",
                      sid);
  l.ledger_rows = one(*c, "SELECT COUNT(*) FROM transactions WHERE ?1 = ?1", std::string("all"));
  // Every archived session's rows agree with its bill; none is booked for no session.
  session_ledger::expect_every_session_agrees_with_its_bill(*c);
  EXPECT_EQ(one(*c, "SELECT COUNT(*) FROM pending_monetary_writes WHERE status != ?1", "indeterminate"), 0);
  return l;
}

// The settled stop of one member session, once: one settlement and one
// closed archive row keeping its charge, the link closed, the billed minutes
// paid from the member's wallet at the minute's price and nothing run up as
// debt.
void expect_settled_once(Ledger const& l) {
  EXPECT_EQ(l.stops, 1);
  EXPECT_EQ(l.archived, 1);
  EXPECT_EQ(l.archived_amount, l.stop_charged);
  EXPECT_EQ(l.active_links, 0);
  EXPECT_GE(l.billed_minutes, 1) << "the session ran for at least a minute's billing";
  EXPECT_EQ(l.consumed_minor, l.billed_minutes * MINUTE_MINOR);
  EXPECT_EQ(l.member_debt, 0);
}

// Waits until the running session's link has billed its first minute: money
// has moved before the logout.
bool billed(road::fs::path const& dir, std::string const& sid) {
  auto const end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    {
      auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
      if (db) {
        auto c = (*db)->get_conn();
        auto n = c->query_int64("SELECT billed_minutes FROM member_session_links WHERE session_id = ?1", sid);
        if (n && *n && **n >= 1) return true;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct Case {
  char const* kill_at;
  std::int64_t runtime_rows_left;  // what the kill leaves of the runtime row
};

class StationLogoutKill : public ::testing::TestWithParam<Case> {};

TEST_P(StationLogoutKill, TheStopIsSettledOnceAndNoSessionComesBack) {
  auto const& kase = GetParam();
  char tmpl[] = "/tmp/vz-logout-kill-XXXXXX";
  road::fs::path const dir = ::mkdtemp(tmpl);
  StationSide side;
  std::string const seat = "02:7e:00:00:00:01";
  std::string const other_seat = "02:7e:00:00:00:02";

  // 1. A member's session on the seat, with its first minute billed.
  auto first = serve(dir, kase.kill_at, "first");
  ASSERT_NE(first.port, 0);
  EXPECT_EQ(first.held, 0u);
  auto st = station(side, first.port, seat);
  ASSERT_TRUE(st);
  auto l = login(side, *st);
  ASSERT_TRUE(l);
  std::string const sid = *l->session_id;
  report_session(side, *st, *l, 0);
  ASSERT_TRUE(billed(dir, sid));

  // 2. The station logs out; the server dies right after the commit.
  auto answer = station_logout(side, *st, 60s);
  EXPECT_FALSE(answer && road::srv::response_ok(*answer)) << "the station was answered before the kill";
  auto const status = first.child->wait(60s);
  ASSERT_TRUE(status);
  ASSERT_EQ(*status, 128 + SIGKILL) << first.child->err();
  st->close();
  auto const at_kill = read_ledger(dir, sid);
  expect_settled_once(at_kill);
  EXPECT_EQ(at_kill.runtime_rows, kase.runtime_rows_left) << "the kill did not land where it was meant to";
  EXPECT_EQ(at_kill.wallet_minor, WALLET_MINOR - at_kill.consumed_minor);
  std::printf("station logout kill test (%s): %lld minutes billed, %lld taken from the wallet, stop charged %lld\n",
              kase.kill_at, static_cast<long long>(at_kill.billed_minutes),
              static_cast<long long>(at_kill.consumed_minor), static_cast<long long>(at_kill.stop_charged));

  // 3. The restart restores nothing and settles nothing again.
  auto second = serve(dir, "never", "second");
  ASSERT_NE(second.port, 0);
  EXPECT_EQ(second.held, 0u) << "a settled session came back";
  auto after_restart = read_ledger(dir, sid);
  EXPECT_EQ(after_restart.runtime_rows, 0);
  after_restart.runtime_rows = at_kill.runtime_rows;
  EXPECT_EQ(after_restart, at_kill);

  // 4. The station comes back still running the session and logs out again:
  // nothing is taken up and nothing settled twice.
  auto back = station(side, second.port, seat);
  ASSERT_TRUE(back);
  report_session(side, *back, *l, 90);
  auto again = station_logout(side, *back, 30s);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(road::srv::response_ok(*again)) << road::srv::response_message(*again);
  auto after_return = read_ledger(dir, sid);
  after_return.runtime_rows = at_kill.runtime_rows;
  EXPECT_EQ(after_return, at_kill);

  // 5. The member holds no seat: she logs in elsewhere, and that session is
  // settled on its own.
  auto other = station(side, second.port, other_seat);
  ASSERT_TRUE(other);
  auto l2 = login(side, *other);
  ASSERT_TRUE(l2) << "the member is still held by the killed session";
  EXPECT_NE(*l2->session_id, sid);
  report_session(side, *other, *l2, 0);
  ASSERT_TRUE(billed(dir, *l2->session_id));
  auto out = station_logout(side, *other, 30s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(road::srv::response_ok(*out)) << road::srv::response_message(*out);
  auto const second_session = read_ledger(dir, *l2->session_id);
  expect_settled_once(second_session);
  auto const first_session = read_ledger(dir, sid);
  EXPECT_EQ(first_session.stops, 1);
  EXPECT_EQ(first_session.consumed_minor, at_kill.consumed_minor);
  EXPECT_EQ(second_session.wallet_minor, WALLET_MINOR - at_kill.consumed_minor - second_session.consumed_minor);

  back->close();
  other->close();
  ASSERT_EQ(::kill(second.child->pid(), SIGKILL), 0);
  (void)second.child->wait(30s);
  if (!HasFailure()) road::fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, StationLogoutKill,
                         ::testing::Values(Case{"settled", 1}, Case{"cleaned", 0}),
                         [](auto const& info) { return std::string(info.param.kill_at); });

}  // namespace
