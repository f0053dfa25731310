// The per-station claims, the station time rules, the prepaid expiry rule
// and the unrecorded prepaid consumption.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "pricing_test_support.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"

namespace {

namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SessionGuards, StartGuardIsPerExactMacText) {
  // The claim lasts as long as the guard object, so the result has to be kept in a variable.
  auto a = srv::SessionStartGuard::acquire("aa:bb");
  ASSERT_TRUE(a);
  EXPECT_FALSE(srv::SessionStartGuard::acquire("aa:bb"));
  // This guard is a temporary, and its claim is given back at the end of the statement.
  EXPECT_TRUE(srv::SessionStartGuard::acquire("AA:BB"));  // another text
  {
    auto moved = std::move(*a);
    a.reset();  // the moved-from guard releases nothing
    EXPECT_TRUE(srv::SessionStartGuard::held("aa:bb"));
  }
  // The end of the block destroyed the guard that the claim had moved into, and that released it.
  EXPECT_FALSE(srv::SessionStartGuard::held("aa:bb"));
  EXPECT_TRUE(srv::SessionStartGuard::acquire("aa:bb"));
}

TEST(SessionGuards, ReduceTimeClaimAndBoundedWait) {
  asio::io_context io;
  // The coroutine takes the text by value, so it does not depend on the caller's string while it
  // waits.
  auto run = [&](std::string mac, std::chrono::milliseconds wait) {
    auto f = asio::co_spawn(io, srv::reduce_time_acquire_within(std::move(mac), wait), asio::use_future);
    // An io_context that has run out of work stays stopped, and without the restart a second call
    // would return at once and leave the future waiting.
    io.restart();
    io.run();
    return f.get();
  };
  // The claim taken here ends with the statement, so the next line can take it again.
  EXPECT_TRUE(run("m1", 0ms));  // free: taken at once, even with no wait
  auto held = srv::ReduceTimeGuard::acquire("m1");
  ASSERT_TRUE(held);
  EXPECT_FALSE(srv::ReduceTimeGuard::acquire("m1"));
  EXPECT_TRUE(srv::ReduceTimeGuard::acquire("m2"));
  EXPECT_FALSE(run("m1", 0ms));  // claimed: one attempt, then none
  EXPECT_FALSE(run("m1", 60ms));

  // A claim given back while another waits is taken by the waiter.
  asio::steady_timer release(io, 80ms);
  std::optional<srv::ReduceTimeGuard> moved = std::move(held);
  // Moving out of an optional leaves it holding an emptied guard. Dropping that one must not
  // release the claim that now belongs to the other variable.
  held.reset();
  // The timer is on the same io_context as the waiter, so it fires only while run is driving both.
  // The 2000 ms limit leaves ample room after the 80 ms.
  release.async_wait([&](boost::system::error_code) { moved.reset(); });
  auto got = run("m1", 2000ms);
  ASSERT_TRUE(got);
  // The claim is held again, now through the guard in got.
  EXPECT_TRUE(srv::ReduceTimeGuard::held("m1"));
}

// A time change waits out only a momentary claim; a momentary claim whose
// holder goes on to change the session refuses it like any change.
TEST(SessionGuards, ATimeChangeWaitsOutOnlyAMomentaryClaim) {
  asio::io_context io;
  auto run = [&] {
    auto f = asio::co_spawn(io, srv::reduce_time_acquire_past_tick("t1"), asio::use_future);
    io.restart();
    io.run();
    return f.get();
  };
  using H = srv::ReduceTimeGuard::Holder;
  EXPECT_EQ(srv::ReduceTimeGuard::holder("t1"), H::None);
  {
    auto tick = srv::ReduceTimeGuard::acquire_momentary("t1");
    ASSERT_TRUE(tick);
    EXPECT_EQ(srv::ReduceTimeGuard::holder("t1"), H::Momentary);
    // A momentary claim shuts out a plain acquire just like a lasting one; the difference is only
    // in whether a time change waits for it.
    EXPECT_FALSE(srv::ReduceTimeGuard::acquire("t1"));
    // The claim moves into a variable that the timer's handler can empty, which plays the holder
    // finishing its short work.
    std::optional<srv::ReduceTimeGuard> held = std::move(tick);
    asio::steady_timer release(io, 80ms);
    release.async_wait([&](boost::system::error_code) { held.reset(); });
    auto const a = std::chrono::steady_clock::now();
    auto got = run();
    ASSERT_TRUE(got);
    EXPECT_GE(std::chrono::steady_clock::now() - a, 80ms);
    // The waiter ends up with a lasting claim, not with a momentary one like that it waited for.
    EXPECT_EQ(srv::ReduceTimeGuard::holder("t1"), H::Change);
  }
  EXPECT_EQ(srv::ReduceTimeGuard::holder("t1"), H::None);
  {
    auto tick = srv::ReduceTimeGuard::acquire_momentary("t1");
    ASSERT_TRUE(tick);
    // This changes the kind of the claim in place, with no gap in which another caller could take
    // it.
    tick->make_lasting();
    EXPECT_EQ(srv::ReduceTimeGuard::holder("t1"), H::Change);
    auto const a = std::chrono::steady_clock::now();
    EXPECT_FALSE(run());
    // The refusal comes before the full wait has passed, so a lasting claim is not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - a, srv::MOMENTARY_CLAIM_WAIT);
  }
  EXPECT_TRUE(run());
}

// The id carries spaces on purpose, so that the tests below show it comes back trimmed.
// active_from is in the same seconds as the now that the tests pass in.
cs::SessionInfo session(std::uint32_t total, std::uint32_t used, cs::ClientStatus status,
                        std::optional<std::uint64_t> active_from = {}) {
  cs::SessionInfo s;
  s.session_id = " sess-1 ";
  s.total_seconds = total;
  s.used_seconds = used;
  s.status = status;
  s.active_from = active_from;
  s.payment_type = cs::PaymentType::PrePaid;
  s.user_type = cs::UserType::Guest;
  return s;
}

// The session is paused, so its used seconds are the stored ones and no running time is added. A
// total of 0 stands for a session without a time limit.
srv::StationTimeState prepaid_guest(std::uint32_t total, std::uint32_t used) {
  srv::StationTimeState st;
  st.total_seconds = total;
  st.time_limited = total != 0;
  st.payment_type = cs::PaymentType::PrePaid;
  st.user_type = cs::UserType::Guest;
  st.payment_method = "cash";
  st.equipment_flat_minor = 300;
  st.version = "5.0.9";
  st.session = session(total, used, cs::ClientStatus::Paused);
  return st;
}

TEST(SessionTime, ReducibleMinutes) {
  struct Case {
    std::uint32_t total, used, asked;
    std::optional<std::uint32_t> minutes;  // none: refused
    char const* error;
  };
  // One second has to stay, so the reducible time is total - used - 1, cut down to whole minutes
  // and capped at the minutes asked for. With 3540 used, 59 s remain reducible and the request is
  // refused; with 3539 it is 60 s, one minute. With 186 s left, 185 / 60 gives 3.
  Case const cases[] = {
      {3600, 3540, 10, {}, "noRemainingTime"},  // 59 reducible seconds
      {3600, 3539, 10, 1u, ""},                 // 60
      {3600, 3600 - 186, 10, 3u, ""},           // 185 reducible: 3 minutes
      {3600, 0, 5, 5u, ""},
      {0, 0, 5, {}, "noTimedSessionToReduce"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(std::to_string(k.total) + "/" + std::to_string(k.used));
    auto r = srv::reduce_time_seat(prepaid_guest(k.total, k.used), k.asked, 10'000);
    if (!k.minutes) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), k.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->minutes, *k.minutes);
    EXPECT_EQ(r->session_id, "sess-1");
    ASSERT_TRUE(r->refund_seat);
    // The seat carries the total from before the reduction, along with the trimmed id.
    EXPECT_EQ(*r->refund_seat, (srv::PrepaidRefundSeat{"sess-1", "cash", 300, k.total}));
  }
}

TEST(SessionTime, OnlyPlainPrepaidGuestsGetARefundSeat) {
  struct Case {
    char const* name;
    // A plain function pointer is enough because the changes capture nothing. Each one is applied
    // to a fresh prepaid guest, so a case differs from the first in a single respect.
    void (*change)(srv::StationTimeState&);
    bool seat;
  };
  // A sign of a member on the station or on its session is enough to rule the seat out, and so is
  // a ticket. The session's own payment type counts even while the station still says prepaid.
  Case const cases[] = {
      {"prepaid guest", [](srv::StationTimeState&) {}, true},
      {"member", [](srv::StationTimeState& s) { s.has_member = true; }, false},
      {"session member", [](srv::StationTimeState& s) { s.session->member = veradazud_types::types::general::Member{}; },
       false},
      {"ticket", [](srv::StationTimeState& s) { s.ticket_id = "t"; }, false},
      {"post-paid", [](srv::StationTimeState& s) { s.session->payment_type = cs::PaymentType::PostPaid; }, false},
      {"member user", [](srv::StationTimeState& s) { s.user_type = cs::UserType::Member; }, false},
      {"blank id", [](srv::StationTimeState& s) { s.session->session_id = "  "; }, false},
      {"session method", [](srv::StationTimeState& s) {
         s.payment_method.reset();
         s.session->payment_method = "card";
       },
       true},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto st = prepaid_guest(3600, 0);
    k.change(st);
    EXPECT_EQ(srv::prepaid_refund_seat(st).has_value(), k.seat);
  }
  auto st = prepaid_guest(3600, 0);
  // With no method on the station the one of the session is used.
  st.payment_method.reset();
  st.session->payment_method = "card";
  EXPECT_EQ(srv::prepaid_refund_seat(st)->payment_method, "card");
}

TEST(SessionTime, TimeDeltaSaturatesAndCarriesIntoSession) {
  auto st = prepaid_guest(3000, 100);
  st.session->status = cs::ClientStatus::Online;
  st.session->active_from = 9'900;  // 100 s active at now = 10'000
  // 3000 + 600 = 3600 in total. The remaining time also takes off the stretch now running: 3600 -
  // 100 stored - 100 active = 3400. The stored used seconds stay at 100, because the running
  // stretch is still counted from active_from and would otherwise be counted twice.
  srv::apply_time_delta(st, 600, 10'000);
  EXPECT_EQ(st.total_seconds, 3600u);
  EXPECT_EQ(st.session->total_seconds, 3600u);
  EXPECT_EQ(st.session->remaining_seconds, 3400u);
  EXPECT_EQ(st.session->used_seconds, 100u);
  // 3600 - 5000 stops at 0 and does not wrap around to a huge unsigned value. A total of 0 also
  // switches the time limit off.
  srv::apply_time_delta(st, -5000, 10'000);
  EXPECT_EQ(st.total_seconds, 0u);
  EXPECT_FALSE(st.time_limited);
  EXPECT_EQ(st.session->remaining_seconds, 0u);
  // Only 295 more seconds fit below the 32-bit maximum, so adding 10,000 stops there. The limit is
  // switched on again because the total is no longer 0.
  st.total_seconds = 4'294'967'000u;
  srv::apply_time_delta(st, 10'000, 10'000);
  EXPECT_EQ(st.total_seconds, 4'294'967'295u);
  EXPECT_TRUE(st.time_limited);
}

TEST(SessionTime, CommandFitsClientVersion) {
  namespace cmd = cs::command;
  std::optional<std::string> const id = "s-1";
  // The spaces, the leading v and the suffix do not hinder the version check. From 5.1.0 on, a
  // change can name its session, and it is sent in seconds.
  auto in_session = srv::session_time_command(" v5.1.0-beta ", -90, id);
  ASSERT_TRUE(in_session.get_if<cmd::AdjustTimeSecondsInSession>());
  EXPECT_EQ(in_session.get_if<cmd::AdjustTimeSecondsInSession>()->delta_seconds, -90);
  EXPECT_EQ(in_session.get_if<cmd::AdjustTimeSecondsInSession>()->session_id, "s-1");
  // An older client gets whole minutes where the change divides evenly, 1200 / 60 = 20. 90 s does
  // not, so the next one goes out in seconds.
  EXPECT_EQ(srv::session_time_command("5.0.9", 1200, id), cs::Command{cmd::AddTime{20}});
  EXPECT_EQ(srv::session_time_command("5.0.9", 90, id), cs::Command{cmd::AdjustTimeSeconds{90}});
  // Without a session id even a 5.1.0 client gets the older form: -120 / 60 = -2.
  EXPECT_EQ(srv::session_time_command("5.1.0", -120, std::nullopt), cs::Command{cmd::AddTime{-2}});
}

TEST(SessionTime, DeliveryOfATimeCommand) {
  using D = srv::TimeCommandDelivery;
  auto ok_reply = [] {
    cs::ServerResponse r;
    r.id = "1";
    return r;
  };
  EXPECT_EQ(srv::time_command_delivery(ok_reply()), D::Accepted);
  // An error reply and a closed writer both mean that the client did not carry out the command, so
  // the change can be treated as not made.
  EXPECT_EQ(srv::time_command_delivery(cs::ServerResponse::fail("1", 500, "nope")), D::NotApplied);
  EXPECT_EQ(srv::time_command_delivery(veradazud_types::Result<cs::ServerResponse>{veradazud_types::in_error,
                                                                                 "client_writer_closed"}),
            D::NotApplied);
  // After a timeout the client may have applied the command and only its reply be lacking, so
  // neither outcome may be assumed.
  EXPECT_EQ(srv::time_command_delivery(veradazud_types::Result<cs::ServerResponse>{veradazud_types::in_error,
                                                                                 "client_response_timeout"}),
            D::Undetermined);
}

TEST(PrepaidExpiry, Rule) {
  struct Case {
    char const* name;
    cs::SessionInfo s;
    bool expired;
  };
  // Both of these sessions are idle and fully used, so it is the payment type alone that keeps
  // them from expiring.
  auto post = session(3600, 3600, cs::ClientStatus::Idle);
  post.payment_type = cs::PaymentType::PostPaid;
  auto member = session(3600, 3600, cs::ClientStatus::Idle);
  member.payment_type = cs::PaymentType::Member;
  // An idle session is expired with 10 s still left, while an offline one with 15 s left is not.
  // An online session gets no such allowance: 3590 + 5 = 3595 is not enough, 3590 + 10 = 3600 is.
  // For the paused one active_from is ignored, or its 3599 s would grow far past the total. A
  // total of 0 means no limit, so 5000 used seconds do not end it.
  std::vector<Case> const cases = {
      {"idle with 10 s left", session(3600, 3590, cs::ClientStatus::Idle), true},
      {"offline with 15 s left", session(3600, 3585, cs::ClientStatus::Offline), false},
      {"online 5 s after 3590 used", session(3600, 3590, cs::ClientStatus::Online, 9'995), false},
      {"online 10 s after 3590 used", session(3600, 3590, cs::ClientStatus::Online, 9'990), true},
      {"paused counts stored seconds only", session(3600, 3599, cs::ClientStatus::Paused, 1), false},
      {"no total", session(0, 5000, cs::ClientStatus::Idle), false},
      {"post-paid", post, false},
      {"member", member, false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto const id = srv::expired_prepaid_session_id(k.s, 10'000);
    EXPECT_EQ(id.has_value(), k.expired);
    if (id) {
      EXPECT_EQ(*id, "sess-1");
    }
  }
  // No session is a normal state of a station and gives no id.
  EXPECT_FALSE(srv::expired_prepaid_session_id(std::nullopt, 10'000));
}

TEST(PrepaidExpiry, LogoutRecordAndSinglePass) {
  // A blank currency is replaced by a placeholder, so the record does not carry an empty one;
  // other texts are just trimmed.
  EXPECT_EQ(srv::expiry_logout_record("  ").currency, "---");
  auto const rec = srv::expiry_logout_record(" € ");
  EXPECT_EQ(rec.currency, "€");
  EXPECT_EQ(rec.paid_amount, 0);
  EXPECT_FALSE(rec.just_logout);
  EXPECT_FALSE(rec.charged_override_note);
  {
    // One pass can run at a time. The second try is turned away, not queued, and the end of the
    // block lets the next one in.
    auto pass = srv::ExpiryPassGuard::try_start();
    ASSERT_TRUE(pass);
    EXPECT_FALSE(srv::ExpiryPassGuard::try_start());
  }
  EXPECT_TRUE(srv::ExpiryPassGuard::try_start());
}

TEST(PrepaidConsumption, RecordedOrListedUntilForgotten) {
  auto db = vz_pricing_test::schema_db();
  namespace q = veradazud_db::session_pricing::queries;
  // This puts in the one settlement row that the consumption is written to. The queries below have
  // no filter and rely on it being the only row.
  q::PricingSettlementInput start;
  start.session_id = "s-1";
  start.payment_type = "PrePaid";
  start.settlement_stage = "start";
  start.currency = "EUR";
  ASSERT_TRUE(q::upsert_settlement(*db, start));
  srv::record_prepaid_consumption(*db, "mac-1", std::string(" s-1 "), 3600, 120, 0);
  // Negative seconds and amounts are stored as 0. The call also replaces what the previous one
  // wrote: 120 does not remain, and nothing is added up.
  srv::record_prepaid_consumption(*db, "mac-1", std::string("s-1"), 3600, -500, -10);
  EXPECT_EQ(vz_pricing_test::int_of(*db, "SELECT prepaid_consumed_seconds FROM session_pricing_settlements"), 0);
  EXPECT_EQ(vz_pricing_test::int_of(*db, "SELECT prepaid_goods_minor FROM session_pricing_settlements"), 0);
  srv::record_prepaid_consumption(*db, "mac-1", std::string("s-1"), 3600, 120, 0);
  EXPECT_EQ(vz_pricing_test::int_of(*db, "SELECT prepaid_consumed_seconds FROM session_pricing_settlements"), 120);
  EXPECT_EQ(vz_pricing_test::int_of(*db, "SELECT prepaid_goods_seconds FROM session_pricing_settlements"), 0);
  // A write that succeeded leaves no entry in the list of unrecorded sessions.
  EXPECT_FALSE(srv::has_unrecorded_consumption("s-1"));

  // Without the table the next write must fail. The call hands no error to its caller; the session
  // is put on the list instead, under its trimmed id.
  vz_pricing_test::must(*db, "DROP TABLE session_pricing_settlements");
  srv::record_prepaid_consumption(*db, "mac-1", std::string("s-1"), 3600, 60, 100);
  EXPECT_TRUE(srv::has_unrecorded_consumption(" s-1"));
  srv::record_prepaid_consumption(*db, "mac-1", std::string("  "), 3600, 60, 100);  // nothing to record
  // The list does not live in the database, so the entry would outlast this test if it were not
  // removed.
  srv::forget_unrecorded_consumption("s-1 ");
  EXPECT_FALSE(srv::has_unrecorded_consumption("s-1"));
}

TEST(PrepaidConsumption, FirstLoadMilestone) {
  // The milestones are shared by the whole process, so the test first sets them back to none
  // reached.
  srv::SERVING_MILESTONES = 0;
  EXPECT_FALSE(srv::first_session_load_in_progress());
  // The load counts as in progress only between this mark and the loaded one, so it is false both
  // before the start and after the end.
  srv::mark_session_load_started();
  EXPECT_TRUE(srv::first_session_load_in_progress());
  srv::mark_sessions_loaded_at(50);
  EXPECT_FALSE(srv::first_session_load_in_progress());
}

}  // namespace
