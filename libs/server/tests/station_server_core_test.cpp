// The station server object without the network: registry, settings
// comparison with the restart signal, serving milestones, the wrong-key
// lockout, snapshots, Wake-on-LAN parsing and the bounded queue.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/signal.hpp"

namespace srv = veradazud_server::models::server;
namespace client = veradazud_server::models::client;
namespace vzsync = veradazud_server::sync;
using namespace std::chrono_literals;

namespace {

srv::ClientHandle record(client::ClientStatus s) {
  client::Client c;
  c.status = s;
  return std::make_shared<vzsync::AsyncMutex<client::Client>>(std::move(c));
}

boost::asio::awaitable<void> send_three(vzsync::AsyncQueue<int>::Sender tx) {
  for (int i = 1; i <= 3; ++i) co_await tx.send(i);
}

template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> a) {
  auto f = boost::asio::co_spawn(io, std::move(a), boost::asio::use_future);
  io.restart();
  io.run();
  return f.get();
}

}  // namespace

TEST(Registry, MacIsAnExactKeyAndRecordsAreNeverReplaced) {
  srv::Server s;
  auto a = record(client::ClientStatus::Idle);
  auto b = record(client::ClientStatus::Busy);
  EXPECT_TRUE(s.add_client("02:AA:00:00:00:01", a));
  EXPECT_FALSE(s.add_client("02:AA:00:00:00:01", b));
  EXPECT_EQ(s.get_client("02:AA:00:00:00:01"), a);
  EXPECT_FALSE(s.get_client("02:aa:00:00:00:01"));
  EXPECT_EQ(s.remove_client("02:AA:00:00:00:01"), a);
  EXPECT_FALSE(s.get_client("02:AA:00:00:00:01"));
  EXPECT_FALSE(s.remove_client("02:AA:00:00:00:01"));
  EXPECT_TRUE(s.legacy_client_connected("m"));
  EXPECT_TRUE(s.legacy_client_connected("m"));
  EXPECT_EQ(s.legacy_clients.size(), 1u);
  EXPECT_TRUE(s.legacy_client_disconnected("m"));
  EXPECT_FALSE(s.legacy_client_disconnected("m"));
}

TEST(UpdateSettings, RestartOnPortKeyOrFrameRuleChange) {
  std::vector<std::string> lines;
  srv::set_console_tap([&](bool, std::string const& l) { lines.push_back(l); });
  srv::Server s;
  s.tcp_port = 5001;
  s.file_port = 5002;
  s.udp_port = 5004;
  s.connection_key = "k";
  s.require_authenticated_frames = true;
  srv::ServerSettings doc;
  doc.network.connection_key = "k";
  // No signal yet (before the first start): the generation still counts.
  EXPECT_FALSE(s.update_settings(doc));
  EXPECT_EQ(s.restart_generation, 0u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Settings Port: 5001, Self Port: 5001"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Restart: false"), lines.end());
  s.restart_signal = vzsync::Watch::create(0);
  auto rx = s.restart_signal->subscribe();
  struct Case {
    char const* name;
    std::function<void(srv::ServerSettings&)> change;
    bool key_changed;
  };
  std::vector<Case> cases{
      {"frame rule only", [](auto& d) { d.network.require_authenticated_frames = false; }, false},
      {"command port", [](auto& d) { d.network.tcp_port = 6001; }, false},
      {"key", [](auto& d) { d.network.connection_key = "k2"; }, true},
  };
  std::uint64_t gen = 0;
  for (auto const& c : cases) {
    auto d = doc;
    c.change(d);
    EXPECT_EQ(s.update_settings(d), c.key_changed) << c.name;
    EXPECT_EQ(s.restart_generation, ++gen) << c.name;
    EXPECT_TRUE(rx.has_changed()) << c.name;
    EXPECT_EQ(rx.borrow_and_mark_seen(), gen) << c.name;
  }
  // The port copy follows the document at once; key and rule copies wait for the next cycle.
  EXPECT_EQ(s.tcp_port, 5001);  // the last case restored 5001 in its copy of the document
  EXPECT_EQ(s.connection_key, "k");
  srv::set_console_tap({});
}

TEST(Milestones, TheLaterOfBindAndSessionLoadStampsTheStart) {
  srv::SERVING_MILESTONES = 0;
  srv::SERVER_STARTED_AT = 1;
  srv::mark_command_listener_bound_at(100);
  EXPECT_EQ(srv::SERVER_STARTED_AT.load(), 1u);
  srv::mark_sessions_loaded_at(200);
  EXPECT_EQ(srv::SERVER_STARTED_AT.load(), 200u);
  srv::mark_command_listener_bound_at(300);  // a rebind does not move it
  EXPECT_EQ(srv::SERVER_STARTED_AT.load(), 200u);
  srv::SERVING_MILESTONES = 0;
  srv::mark_sessions_loaded_at(400);
  srv::mark_command_listener_bound_at(500);
  EXPECT_EQ(srv::SERVER_STARTED_AT.load(), 500u);
}

TEST(AuthLockout, FifteenSecondsFromTheLastCountedRejection) {
  srv::AuthLockout t;
  auto const t0 = srv::AuthLockout::Clock::now();
  auto const ip = boost::asio::ip::make_address("192.0.2.7");
  t.note_auth_rejected_at("AA", ip, t0);
  EXPECT_TRUE(t.is_auth_blocked_at("AA", t0 + 14900ms));
  EXPECT_FALSE(t.is_auth_blocked_at("AA", t0 + 15000ms));
  EXPECT_FALSE(t.is_auth_blocked_at("aa", t0 + 1s));
  t.note_auth_rejected_at("AA", ip, t0 + 20s);
  EXPECT_TRUE(t.is_auth_blocked_at("AA", t0 + 34s));
  EXPECT_FALSE(t.is_auth_blocked_at("AA", t0 + 35s));
  t.clear_auth_block("nobody");
  t.clear_auth_block("AA");
  EXPECT_FALSE(t.is_auth_blocked_at("AA", t0 + 21s));
}

TEST(AuthLockout, ClearForIpLiftsEveryMacOfThatAddressOnly) {
  srv::AuthLockout t;
  auto const now = srv::AuthLockout::Clock::now();
  auto const a = boost::asio::ip::make_address("192.0.2.1");
  t.note_auth_rejected_at("M1", a, now);
  t.note_auth_rejected_at("M2", a, now);
  t.note_auth_rejected_at("M3", boost::asio::ip::make_address("192.0.2.2"), now);
  t.note_auth_rejected_at("M4", boost::asio::ip::make_address("::ffff:192.0.2.1"), now);
  t.clear_auth_block_for_ip(a);
  EXPECT_FALSE(t.is_auth_blocked_at("M1", now));
  EXPECT_FALSE(t.is_auth_blocked_at("M2", now));
  EXPECT_TRUE(t.is_auth_blocked_at("M3", now));
  EXPECT_TRUE(t.is_auth_blocked_at("M4", now));  // the mapped form is another address
}

TEST(Snapshots, StatusesOfAllStationsAndOnlineOnes) {
  boost::asio::io_context io;
  auto h = srv::Server::new_shared();
  EXPECT_TRUE(run(io, srv::client_statuses_shared(h)).empty());
  {
    auto g = h->lock_blocking();
    g->add_client("a", record(client::ClientStatus::Online));
    g->add_client("b", record(client::ClientStatus::Idle));
    g->add_client("c", record(client::ClientStatus::Offline));
    g->add_client("d", record(client::ClientStatus::Online));
  }
  auto statuses = run(io, srv::client_statuses_shared(h));
  EXPECT_EQ(statuses.size(), 4u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), client::ClientStatus::Online), 2);
  EXPECT_EQ(run(io, srv::get_online_clients_shared(h)).size(), 2u);
}

TEST(WakeOnLan, MacTextsAndPacket) {
  struct Case {
    char const* text;
    bool valid;
  };
  for (auto const& c : {Case{"00:1A:2B:3C:4D:5E", true}, Case{"00-1a-2b-3c-4d-5e", true}, Case{"001a.2b3c.4d5e", true},
                        Case{"00:1A:2B:3C:4D", false}, Case{"00:1A:2B:3C:4D:5E:6F", false},
                        Case{"0G:1A:2B:3C:4D:5E", false}}) {
    auto m = srv::parse_wol_mac(c.text);
    EXPECT_EQ(m.has_value(), c.valid) << c.text;
    if (m) {
      EXPECT_EQ(*m, (std::array<std::uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E})) << c.text;
    }
  }
  auto const p = srv::wol_packet({1, 2, 3, 4, 5, 6});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
  for (int r = 0; r < 16; ++r) EXPECT_EQ(p[6 + 6 * r + 5], 6);
}

TEST(AsyncQueue, EndsInBandAfterEveryQueuedItemAndSendersWaitWhenFull) {
  boost::asio::io_context io;
  auto q = vzsync::AsyncQueue<int>::create(2);
  auto got = run(io, [](std::shared_ptr<vzsync::AsyncQueue<int>> q) -> boost::asio::awaitable<std::vector<int>> {
    {
      auto tx = q->sender();
      // Three sends into a queue of two: the third waits until the receiver takes one.
      boost::asio::co_spawn(co_await boost::asio::this_coro::executor, send_three(tx), boost::asio::detached);
    }
    std::vector<int> out;
    for (;;) {
      auto [r, v] = co_await q->receive();
      if (r != vzsync::AsyncQueue<int>::Recv::Item) break;
      out.push_back(*v);
    }
    co_return out;
  }(q));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  // A queue whose receiver is gone refuses at once.
  auto q2 = vzsync::AsyncQueue<int>::create(1);
  auto tx = q2->sender();
  q2->close_receiver();
  int v = 1;
  EXPECT_FALSE(tx.try_send(v));
}

#include "veradazud_server/models/server/link/listener_backoff.hpp"

TEST(ListenerBackoff, DoublesToSixtySecondsAndStartsOverAfterALongRun) {
  srv::ListenerBackoff b;
  auto t = srv::ListenerBackoff::Clock::now();
  b.mark_started_at(t);
  std::vector<long> pauses;
  for (int i = 0; i < 9; ++i) pauses.push_back(b.next_delay_at(t).count());
  EXPECT_EQ(pauses, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  b.mark_started_at(t);
  EXPECT_FALSE(b.ran_long_at(t + 59s));
  EXPECT_EQ(b.next_delay_at(t + 59s).count(), 60);  // 59 s: the doubling goes on
  EXPECT_TRUE(b.ran_long_at(t + 60s));
  EXPECT_EQ(b.next_delay_at(t + 60s).count(), 1);  // a run that lasted: 1 s, then 2 s
  b.mark_started_at(t + 61s);
  EXPECT_EQ(b.next_delay_at(t + 62s).count(), 2);
}
