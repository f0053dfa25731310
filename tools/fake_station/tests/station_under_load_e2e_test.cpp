// The station server under conditions a real cafe meets: idle stations that
// never answer their idle command beside busy ones, a storm of accept
// failures when descriptors run out, the start line in the action log on
// every start and restart, and a station that spells its MAC in capitals.

#include "harness.hpp"

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/network/server_listener.hpp"
#include "veradazud_types/time.hpp"

using namespace e2e;
using fake_station::StationOptions;
namespace cs = veradazud_types::types::client_server;

// See ubsan.supp: the sanitizer's own memory probe needs descriptors, which
// the accept-loop test takes away on purpose. Options set in the environment
// still come first.
extern "C" char const* __ubsan_default_options() { return "suppressions=" VZ_E2E_UBSAN_SUPPRESSIONS; }

namespace {

// Restores the soft open-file limit when the test ends, however it ends:
// the test binary runs many tests after this one.
struct NofileRestore {
  rlimit saved{};
  NofileRestore() { ::getrlimit(RLIMIT_NOFILE, &saved); }
  ~NofileRestore() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  void restore() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

int highest_open_fd() {
  int high = 0;
  for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    try {
      high = std::max(high, std::stoi(e.path().filename().string()));
    } catch (...) {
    }
  }
  return high;
}

// Round trips of one station's pings, and whether any failed.
struct PingLog {
  std::mutex m;
  std::vector<double> rtt_ms;
  std::atomic<int> failures{0};
  void add(double ms) {
    std::lock_guard lk(m);
    rtt_ms.push_back(ms);
  }
  double worst() {
    std::lock_guard lk(m);
    return rtt_ms.empty() ? 0.0 : *std::max_element(rtt_ms.begin(), rtt_ms.end());
  }
  std::size_t count() {
    std::lock_guard lk(m);
    return rtt_ms.size();
  }
};

// Pings every `every` until `until`, reporting `status` (no session).
asio::awaitable<void> keep_pinging(std::shared_ptr<fake_station::FakeStation> st, cs::ClientStatus status,
                                   std::chrono::milliseconds every, std::chrono::steady_clock::time_point until,
                                   std::shared_ptr<PingLog> log) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (std::chrono::steady_clock::now() < until) {
    cs::PingInfo info;
    info.session_info.status = status;
    auto const t0 = std::chrono::steady_clock::now();
    auto r = co_await st->ping_with(std::move(info), 5s);
    auto const ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (r && srv::response_ok(*r)) {
      if (log) log->add(ms);
    } else if (log) {
      ++log->failures;
    }
    t.expires_after(every);
    co_await t.async_wait(asio::use_awaitable);
  }
}

bool received_shutdown(fake_station::FakeStation const& st) {
  for (auto const& c : st.received())
    if (c.get_if<cs::command::SystemShutdown>()) return true;
  return false;
}

}  // namespace

TEST(StationServerUnderLoad, SilentIdleStationsNeverHoldUpBusyOnesOrNewcomers) {
  auto t = Harness::fast_timings();
  t.minute_tick = 1500ms;
  // Long enough that waiting on five silent stations in turn (5 s) would
  // starve every other station past its stale threshold.
  t.reply_timeout = 1000ms;
  t.stale_after = 2000ms;
  Harness h(t);
  h.set_network([&](auto&) {
    h.client_settings.idle_minutes = 1;
    h.client_settings.idle_action = veradazud_types::types::settings::ClientIdleAction::Shutdown;
  });
  auto const until = std::chrono::steady_clock::now() + 2 * t.minute_tick + 800ms;

  std::vector<std::shared_ptr<fake_station::FakeStation>> silent, busy;
  for (int i = 0; i < 5; ++i) {
    StationOptions o;
    o.key = KEY;
    o.mac = "02:51:00:00:00:0" + std::to_string(i);
    o.answer_requests = false;
    auto st = h.station(o);
    ASSERT_TRUE(st);
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Online;  // no session: Idle
    ASSERT_TRUE(h.run(st->ping_with(info)));
    {
      auto r = (*h.record(o.mac))->lock_blocking();
      ASSERT_EQ(r->status, cs::ClientStatus::Idle);
      r->idle_since = veradazud_types::time::now_secs() - 61;
    }
    asio::co_spawn(h.io, keep_pinging(st, cs::ClientStatus::Online, 200ms, until, nullptr), asio::detached);
    silent.push_back(st);
  }
  std::vector<std::shared_ptr<PingLog>> logs;
  for (int i = 0; i < 20; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "02:b0:00:00:00:%02x", i);
    auto st = h.station(mac);
    ASSERT_TRUE(st);
    auto log = std::make_shared<PingLog>();
    asio::co_spawn(h.io, keep_pinging(st, cs::ClientStatus::Admin, 100ms, until, log), asio::detached);
    busy.push_back(st);
    logs.push_back(log);
  }

  // The first pass reaches all five at once, not one reply time-out apart.
  ASSERT_TRUE(eventually([&] { return received_shutdown(*silent[0]) || received_shutdown(*silent[4]); }, 4000ms));
  auto const first_seen = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually(
      [&] { return std::all_of(silent.begin(), silent.end(), [](auto const& s) { return received_shutdown(*s); }); },
      400ms));
  EXPECT_LT(std::chrono::steady_clock::now() - first_seen, t.reply_timeout / 2);

  // A newcomer during the pass is admitted and answered at once.
  {
    auto const t0 = std::chrono::steady_clock::now();
    auto newcomer = h.station("02:ce:00:00:00:01");
    ASSERT_TRUE(newcomer);
    auto r = h.run(newcomer->ping());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(srv::response_ok(*r));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, t.reply_timeout / 2);
  }

  std::this_thread::sleep_until(until + 300ms);
  // Two passes ran: every silent station missed its command twice.
  for (auto const& s : silent) {
    auto const line = "idle action delivery failed action=Shutdown mac=" + s->options().mac;
    EXPECT_GE(captured().count(line), 2u) << line;
  }
  for (std::size_t i = 0; i < busy.size(); ++i) {
    auto const& mac = busy[i]->options().mac;
    EXPECT_FALSE(busy[i]->disconnected()) << mac;
    EXPECT_EQ(captured().count("reaping stale connection mac=" + mac), 0u) << mac;
    EXPECT_EQ(logs[i]->failures.load(), 0) << mac;
    EXPECT_GE(logs[i]->count(), 20u) << mac;
    // A loop that waits on the silent stations holds every ping for at least
    // one whole reply time-out (1 s). The bound stays well below that but far
    // above what a loaded machine running sanitized tests in parallel needs:
    // how fast pings are answered is the station benchmark's business.
    EXPECT_LT(logs[i]->worst(), 500.0) << mac;
  }
  std::vector<double> all;
  for (auto& l : logs) {
    std::lock_guard lk(l->m);
    all.insert(all.end(), l->rtt_ms.begin(), l->rtt_ms.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_FALSE(all.empty());
  std::printf("ping round trips during the idle passes: p99 %.2f ms of %zu pings\n", all[all.size() * 99 / 100],
              all.size());
}

TEST(StationServerUnderLoad, AcceptLoopSurvivesRunningOutOfDescriptors) {
  Harness h;
  // One station comes and goes first, so that every code path the server
  // runs for a connection has run once while descriptors were plentiful (the
  // sanitizers' first look at a type needs descriptors of its own).
  {
    auto warm = h.station("02:ef:00:00:00:00");
    ASSERT_TRUE(warm);
    ASSERT_TRUE(h.run(warm->ping()));
    warm->close();
    ASSERT_TRUE(eventually([&] { return !(*h.record("02:ef:00:00:00:00"))->lock_blocking()->connection; }));
  }
  // The server's own once-a-second work also runs for the first time before
  // the storm, however slowly a loaded machine started it.
  std::this_thread::sleep_for(2500ms);
  captured().clear();
  NofileRestore limit;
  constexpr int WAITING = 5;
  // Room for the waiting clients' own sockets only; every descriptor above
  // them is taken, so the server's accept fails with "Too many open files".
  rlimit low = limit.saved;
  low.rlim_cur = static_cast<rlim_t>(highest_open_fd() + 1 + WAITING);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> clients, fillers;
  for (int i = 0; i < WAITING; ++i) {
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
  }
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(h.port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) (void)::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);

  EXPECT_TRUE(captured().wait_for("accept failed, retrying after a short pause", 3000ms));
  // The storm goes on for a while; its kind is logged once.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(captured().count("accept failed, retrying after a short pause"), 1u);
  EXPECT_TRUE(captured().has("Too many open files"));

  for (int fd : fillers) ::close(fd);
  limit.restore();
  auto const freed = std::chrono::steady_clock::now();
  auto st = h.station("02:ef:00:00:00:01");
  ASSERT_TRUE(st);
  auto r = h.run(st->ping());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(srv::response_ok(*r));
  EXPECT_LT(std::chrono::steady_clock::now() - freed, 1s);
  EXPECT_FALSE(captured().has("accept loop ended"));
  // The connections that waited in the backlog were taken too.
  EXPECT_TRUE(eventually([&] {
    return captured().count("tcp: new connection 127.0.0.1:") >= static_cast<std::size_t>(WAITING + 1);
  }));
  for (int fd : clients) ::close(fd);
}

TEST(StationServerUnderLoad, UnboundConnectionCapStaysBelowTheOpenFileLimit) {
  NofileRestore limit;
  struct Case {
    rlim_t soft;
    std::size_t most;
    std::size_t cap;
  };
  for (auto const& c : std::vector<Case>{{1024, 8192, 512}, {200000, 8192, 8192}, {1, 8192, 1}}) {
    rlimit r = limit.saved;
    r.rlim_cur = std::min(c.soft, limit.saved.rlim_max);
    if (r.rlim_cur != c.soft) continue;  // this machine's hard limit is lower
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);
    EXPECT_EQ(veradazud_server::network::unbound_connection_cap(c.most), c.cap) << c.soft;
  }
  limit.restore();
  // At start the soft limit goes up to the hard one.
  rlimit r = limit.saved;
  r.rlim_cur = std::min<rlim_t>(1024, r.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &r), 0);
  auto const now = veradazud_server::network::raise_open_file_limit();
  ASSERT_TRUE(now);
  rlimit after{};
  ::getrlimit(RLIMIT_NOFILE, &after);
  EXPECT_EQ(after.rlim_cur, after.rlim_max);
}

TEST(StationServerUnderLoad, AcceptErrorsThatPassKeepTheLoopAndOthersEndIt) {
  namespace err = boost::asio::error;
  struct Case {
    boost::system::error_code ec;
    bool transient;
  };
  auto sys = [](int e) { return boost::system::error_code(e, boost::system::system_category()); };
  for (auto const& c : std::vector<Case>{{sys(EMFILE), true},
                                         {sys(ENFILE), true},
                                         {sys(ENOBUFS), true},
                                         {sys(ENOMEM), true},
                                         {err::connection_aborted, true},
                                         {err::operation_aborted, false},
                                         {err::bad_descriptor, false},
                                         {sys(EINVAL), false}}) {
    EXPECT_EQ(veradazud_server::network::accept_error_is_transient(c.ec), c.transient) << c.ec.message();
  }
}

TEST(StationServerUnderLoad, ServerStartedIsLoggedOncePerStartAndPerPortRestart) {
  namespace ll = veradazud_server::models::live_log;
  ll::install_store(ll::database_store());
  Harness h(Harness::fast_timings(), 15s, 0, false);
  auto count_rows = [&] {
    auto c = h.app->db->get_conn();
    auto n = c->query_int64("SELECT COUNT(*) FROM logs WHERE category = 'server' AND action = 'serverStarted'");
    return n && *n ? **n : -1;
  };
  auto count_live = [&] {
    auto entries = h.run(ll::snapshot());
    return std::count_if(entries.begin(), entries.end(),
                         [](auto const& e) { return e.category == "server" && e.action == "serverStarted"; });
  };
  auto const live_before = count_live();
  EXPECT_EQ(count_rows(), 0);
  h.start();
  EXPECT_TRUE(eventually([&] { return count_rows() == 1; }));
  EXPECT_EQ(count_live(), live_before + 1);

  // A new command port restarts the listener: one more start line.
  std::uint16_t free_port = 0;
  {
    asio::ip::tcp::acceptor probe(h.io, {asio::ip::make_address("127.0.0.1"), 0});
    free_port = probe.local_endpoint().port();
  }
  auto const old_port = h.port;
  h.set_network([&](auto& n) { n.tcp_port = free_port; });
  {
    auto g = h.server->lock_blocking();
    (void)g->update_settings(g->settings());
  }
  h.wait_bound(old_port);
  EXPECT_EQ(h.port, free_port);
  EXPECT_TRUE(eventually([&] { return count_rows() == 2; }));
  EXPECT_EQ(count_live(), live_before + 2);
  // Nothing else restarts it: the count stays.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_rows(), 2);
}

TEST(StationServerUnderLoad, MacInCapitalsKeepsOneStationRecord) {
  Harness h;
  std::string const lower = "02:ab:cd:ef:00:01";
  std::string const upper = "02:AB:CD:EF:00:01";
  auto st = h.reporting_station(lower);
  ASSERT_TRUE(st);
  // The bound station now names its MAC in capitals.
  st->options().mac = upper;
  for (int i = 0; i < 2; ++i) {
    auto r = h.run(st->ping());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(srv::response_ok(*r));
  }
  // A new connection spelling it in capitals from the start takes over the
  // same record.
  st->close();
  ASSERT_TRUE(eventually([&] {
    auto r = (*h.record(lower))->lock_blocking();
    return !r->connection;
  }));
  auto again = h.station(upper);
  ASSERT_TRUE(again);
  auto r = h.run(again->ping());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(srv::response_ok(*r));

  EXPECT_FALSE(h.record(upper));
  auto rec = h.record(lower);
  ASSERT_TRUE(rec);
  {
    auto g = h.server->lock_blocking();
    EXPECT_EQ(g->client_list().size(), 1u);
  }
  {
    auto rl = (*rec)->lock_blocking();
    ASSERT_TRUE(rl->connection);
    EXPECT_EQ(rl->connection->mac(), lower);
  }
  // The window never hears of a second station.
  for (auto const& [name, payload] : h.events->events()) {
    if (payload.is_object() && payload.contains("mac") && payload["mac"].is_string()) {
      EXPECT_EQ(payload["mac"].get<std::string>(), lower) << name << " " << payload.dump();
    }
  }
}

// A report batch that waits for the database (another writer holds the main
// connection) holds up no station's status report, its own station's
// included; the batch is acknowledged only once its rows are stored, and a
// report that changes the station's directory row is written once the
// connection is free.
TEST(StationServerUnderLoad, StatusReportsAreAnsweredWhileAReportBatchWaitsForTheDatabase) {
  // The first-contact pushes would wait for the held connection too; they
  // are not what this test is about.
  srv::set_first_contact_delay(std::chrono::hours(1));
  struct RestoreDelay {
    ~RestoreDelay() { srv::set_first_contact_delay(srv::FIRST_CONTACT_DELAY); }
  } restore;
  Harness h;
  std::string const mac = "02:5e:00:00:00:01";
  auto st = h.reporting_station(mac);
  auto other = h.reporting_station("02:5e:00:00:00:02");
  ASSERT_TRUE(st && other);
  auto count = [&](std::string const& sql) -> std::int64_t {
    auto c = h.app->db->get_conn();
    auto r = c->query_int64(sql);
    return r && *r ? **r : -1;
  };
  {
    // As if the row had last been refreshed long ago, under another name.
    auto c = h.app->db->get_conn();
    ASSERT_TRUE(c->exec("UPDATE clients SET hostname = 'old-name', last_seen = 1 WHERE mac = ?1", mac));
  }
  cs::AppUsageBatchPayload batch;
  batch.kind = cs::AppUsageBatchKind::Delta;
  for (int i = 0; i < 3; ++i) {
    cs::AppUsageEntryPayload e;
    e.app_name = "Program " + std::to_string(i);
    e.app_exec = "p" + std::to_string(i) + ".exe";
    e.used_time = 5;
    batch.entries.push_back(e);
  }
  cs::PingInfo idle;
  idle.session_info.status = cs::ClientStatus::Idle;
  std::future<veradazud_types::Result<srv::ServerResponse>> stored;
  {
    auto held = h.app->db->get_conn();
    stored = asio::co_spawn(h.io, st->request(srv::Command{cs::command::AppUsageBatch{batch}}, 30s), asio::use_future);
    for (auto* s : {other.get(), st.get()}) {
      auto r = h.run(s->ping_with(idle));
      ASSERT_TRUE(r && srv::response_ok(*r)) << (r ? std::string(srv::response_message(*r)) : r.error());
    }
    // Not told stored while its rows cannot be written.
    EXPECT_EQ(stored.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(*held->query_int64("SELECT COUNT(*) FROM app_usage"), std::optional<std::int64_t>{0});
  }
  auto ack = stored.get();
  ASSERT_TRUE(ack && srv::response_ok(*ack)) << (ack ? std::string(srv::response_message(*ack)) : ack.error());
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_usage WHERE mac_address = '" + mac + "' AND used_time = 5"), 3);
  EXPECT_TRUE(eventually([&] {
    return count("SELECT COUNT(*) FROM clients WHERE mac = '" + mac + "' AND hostname = 'fake-pc' AND last_seen > 1") == 1;
  }));
}

TEST(StationServerUnderLoad, StatusReportsOfKnownStationsAreAnsweredWhileTheServerObjectIsHeld) {
  Harness h;
  std::string const known = "02:5f:00:00:00:01";
  std::string const newcomer = "02:5f:00:00:00:02";
  auto st = h.reporting_station(known);
  auto fresh = h.station(newcomer);
  ASSERT_TRUE(st && fresh);
  auto const pings_shown = [&] { return h.events->count("ui-command", "Ping"); };
  auto const shown_before = pings_shown();
  cs::PingInfo online;
  online.os.os = "Windows";
  online.session_info.status = cs::ClientStatus::Idle;
  std::future<veradazud_types::Result<srv::ServerResponse>> first;
  {
    // As during a crowd of logins: the lock is taken, with others queued.
    auto held = h.server->lock_blocking();
    auto r = h.run(st->ping_with(online));
    ASSERT_TRUE(r && srv::response_ok(*r)) << (r ? std::string(srv::response_message(*r)) : r.error());
    // The report was applied to the station's record and shown to the window.
    EXPECT_EQ((*held->get_client(known))->lock_blocking()->os.os, "Windows");
    EXPECT_EQ(pings_shown(), shown_before + 1);
    // A station the server has never heard of is registered under the lock:
    // its first report waits for it.
    first = asio::co_spawn(h.io, fresh->ping_with(online, 30s), asio::use_future);
    EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(held->get_client(newcomer));
  }
  auto r = first.get();
  ASSERT_TRUE(r && srv::response_ok(*r)) << (r ? std::string(srv::response_message(*r)) : r.error());
  // Registered once, and found by the next report.
  ASSERT_TRUE(h.record(newcomer));
  auto again = h.run(fresh->ping_with(online));
  ASSERT_TRUE(again && srv::response_ok(*again));
  EXPECT_EQ(h.server->lock_blocking()->client_list().size(), 2u);
}
