// The per-second pricing pass of the station server: every running billed
// session of every ticking station is priced in one transaction, only the
// runtime rows whose figures moved are written, and the figures go back into
// the station records. Sessions claimed by a stop, member sessions and
// stations whose usage timer is stopped are left alone.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdio>

#include "money_test_support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/session_pricing/repricing.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/time.hpp"

namespace srv = veradazud_server::models::server;
namespace client = veradazud_server::models::client;
namespace sp = veradazud_server::models::session_pricing;
namespace vzsync = veradazud_server::sync;
namespace asio = boost::asio;

namespace {

constexpr int SESSIONS = 2000;

int count_commit(void* n) {
  ++*static_cast<int*>(n);
  return 0;
}

struct Cafe {
  money_test::MoneyDb file;
  std::shared_ptr<veradazud_db::DbConn> db = file.open();
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<sp::PricingSettingsView const> live;
  std::vector<srv::ClientHandle> recs;
  asio::io_context io;
  int commits = 0;

  Cafe() {
    sp::PricingSettingsView s;
    s.pricing.fraction_digits = 2;
    s.pricing.base_price_per_hour = 3600;  // one minor unit a second
    s.pricing.rounding = 50;               // so that an amount stays put for many seconds
    live = std::make_shared<sp::PricingSettingsView const>(s);
    auto st = std::make_shared<veradazud_server::state::AppState>();
    st->db = db;
    auto g = server->lock_blocking();
    g->app_state = st;
    g->pricing_settings = [l = live] { return l; };
  }
  ~Cafe() { server->lock_blocking()->app_state.reset(); }

  // A station whose session began `ago` seconds before now, with its
  // segment and runtime row written as its start wrote them.
  srv::ClientHandle station(int i, client::PaymentType payment, std::int64_t ago, bool ticking = true) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:7d:00:00:%02x:%02x", i / 256, i % 256);
    client::Client c;
    c.mac_address = mac;
    c.status = client::ClientStatus::Online;
    c.payment_type = payment;
    c.total_seconds = payment == client::PaymentType::PrePaid ? 7200 : 0;
    client::SessionInfo info;
    info.session_id = "tick-" + std::to_string(i);
    std::int64_t const start = veradazud_types::time::now_secs() - ago;
    info.start_time = static_cast<std::uint64_t>(start);
    info.total_seconds = c.total_seconds;
    c.session = info;
    c.timer_stop = std::make_shared<std::atomic<bool>>(!ticking);
    auto rec = std::make_shared<vzsync::AsyncMutex<client::Client>>(std::move(c));
    server->lock_blocking()->add_client(mac, rec);
    if (payment != client::PaymentType::Member) {
      auto snap = srv::pricing_snapshot_of(*rec->lock_blocking());
      auto conn = db->get_conn();
      auto r = sp::sync_session_pricing_at(*conn, snap, *live, sp::PricingSyncReason::SessionStart, start);
      EXPECT_TRUE(r) << (r ? "" : r.error());
    }
    recs.push_back(rec);
    return rec;
  }

  srv::TickPricingPass tick() {
    {
      auto c = db->get_conn();
      sqlite3_commit_hook(c->raw(), count_commit, &commits);
    }
    auto pass = asio::co_spawn(io, srv::price_sessions_on_tick(server), asio::use_future);
    io.restart();
    io.run();
    auto out = pass.get();
    auto c = db->get_conn();
    sqlite3_commit_hook(c->raw(), nullptr, nullptr);
    return out;
  }
  int total_changes() {
    auto c = db->get_conn();
    return sqlite3_total_changes(c->raw());
  }
  std::int64_t row_amount(std::string const& session_id) {
    auto c = db->get_conn();
    auto v = c->query_int64("SELECT computed_amount FROM client_runtime_sessions WHERE session_id = ?1", session_id);
    return v && *v ? **v : -1;
  }
};

}  // namespace

TEST(TickPricingPass, TwoThousandSessionsAreWrittenInOneTransactionPerTickAndUnchangedRowsAreNotWritten) {
  Cafe cafe;
  for (int i = 0; i < SESSIONS; ++i)
    cafe.station(i, i % 2 ? client::PaymentType::PostPaid : client::PaymentType::PrePaid, 610);
  // Every station's record still shows 0; the runtime rows were written at the start.
  {
    auto c = cafe.db->get_conn();
    ASSERT_TRUE(c->execute("UPDATE client_runtime_sessions SET computed_amount = 0"));
  }

  int const before = cafe.total_changes();
  auto first = cafe.tick();
  EXPECT_EQ(first.priced, std::size_t(SESSIONS));
  EXPECT_EQ(first.failed, 0u);
  EXPECT_EQ(cafe.commits, 1);
  EXPECT_EQ(cafe.total_changes() - before, SESSIONS);  // every row's amount moved from 0
  for (int i : {0, 1, SESSIONS - 1}) {
    auto const& rec = cafe.recs[std::size_t(i)];
    auto r = rec->lock_blocking();
    EXPECT_GE(r->computed_amount, 600) << i;
    EXPECT_EQ(r->session->net_amount, r->computed_amount) << i;
    EXPECT_EQ(cafe.row_amount(*r->session->session_id), r->computed_amount) << i;
  }

  // The next tick finds the same figures: one transaction, nothing written.
  cafe.commits = 0;
  int const settled = cafe.total_changes();
  auto second = cafe.tick();
  EXPECT_EQ(second.priced, std::size_t(SESSIONS));
  EXPECT_EQ(cafe.commits, 1);
  EXPECT_EQ(cafe.total_changes() - settled, 0);

  // A row whose figures someone else moved is written back alone.
  {
    auto c = cafe.db->get_conn();
    ASSERT_TRUE(c->execute("UPDATE client_runtime_sessions SET computed_amount = 1 WHERE session_id = 'tick-7'"));
  }
  cafe.commits = 0;
  int const poked = cafe.total_changes();
  (void)cafe.tick();
  EXPECT_EQ(cafe.commits, 1);
  EXPECT_EQ(cafe.total_changes() - poked, 1);
  EXPECT_EQ(cafe.row_amount("tick-7"), cafe.recs[7]->lock_blocking()->computed_amount);
}

TEST(TickPricingPass, ClaimedMemberAndStoppedStationsAreLeftAlone) {
  Cafe cafe;
  auto running = cafe.station(0, client::PaymentType::PostPaid, 610);
  auto claimed = cafe.station(1, client::PaymentType::PostPaid, 610);
  auto member = cafe.station(2, client::PaymentType::Member, 610);
  auto stopped = cafe.station(3, client::PaymentType::PostPaid, 610, false);
  auto claim = srv::ReduceTimeGuard::acquire(claimed->lock_blocking()->mac_address);
  ASSERT_TRUE(claim);

  auto pass = cafe.tick();
  EXPECT_EQ(pass.priced, 1u);
  EXPECT_EQ(pass.skipped, 1u);
  EXPECT_EQ(cafe.commits, 1);
  EXPECT_GE(running->lock_blocking()->computed_amount, 600);
  for (auto const& rec : {claimed, member, stopped}) EXPECT_EQ(rec->lock_blocking()->computed_amount, 0);
  EXPECT_EQ(cafe.row_amount("tick-1"), cafe.row_amount("tick-3"));  // both as their start wrote them

  // Without a session to price nothing is committed at all.
  claim.reset();
  for (auto const& rec : {running, claimed}) rec->lock_blocking()->timer_stop->store(true);
  cafe.commits = 0;
  auto idle = cafe.tick();
  EXPECT_EQ(idle.priced, 0u);
  EXPECT_EQ(cafe.commits, 0);
}
