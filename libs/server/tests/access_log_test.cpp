// The access-log service: completing entries, the batches of client PCs, the
// one writer task and its shutdown, and the guarded read operations.

#include "veradazud_server/models/access_log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <stdexcept>
#include <cstdio>
#include <thread>

#include "access_log_support.hpp"
#include "models/access_log/entry_queue.hpp"
#include "veradazud_access_log_core/store.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/access_log_query.hpp"

namespace {

namespace al = veradazud_server::models::access_log;
namespace core_store = veradazud_access_log_core::store;
using namespace access_log_service_test;
using al::Entry;
using al::EventKind;

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class AccessLogService : public ::testing::Test {
 protected:
  void SetUp() override {
    al::set_config(false, false, false, "");
    auto const dir = tmp_.path() / "access-logs";
    al::set_log_dir_source([dir] { return dir; });
  }
  void TearDown() override {
    rt_.run(al::shutdown());
    al::set_config(false, false, false, "");
    al::set_log_dir_source(nullptr);
  }
  fs::path dir() const { return tmp_.path() / "access-logs"; }
  void start() { al::init(rt_.tasks(), rt_.blocking()); }
  std::vector<std::string> stop_and_read() {
    rt_.run(al::shutdown());
    return all_plain_lines(dir());
  }

  TempDir tmp_;
  TestRuntime rt_;
};

TEST(AccessLogComplete, EntryCompletionTableOfCases) {
  auto const lan = +[] { return std::string("192.168.0.7"); };
  auto const no_lan = +[] { return std::string(); };
  struct Case {
    char const* what;
    std::string local_in;
    std::string remote_in;
    std::string (*lan_ip)();
    std::string local_out;
    std::string remote_out;
  } const cases[] = {
      {"IPv4 loopback", "127.0.0.1", "", lan, "192.168.0.7", ""},
      {"other loopback address", " 127.3.2.1 ", "", lan, "192.168.0.7", ""},
      {"IPv6 loopback", "::1", "", lan, "192.168.0.7", ""},
      {"IPv4 unspecified", "0.0.0.0", "", lan, "192.168.0.7", ""},
      {"IPv6 unspecified", "::", "", lan, "192.168.0.7", ""},
      {"empty", "", "", lan, "192.168.0.7", ""},
      {"blank", "  \t", "", lan, "192.168.0.7", ""},
      {"a LAN address stays", "192.168.1.20", "", lan, "192.168.1.20", ""},
      {"a host name stays", " pc-07 ", "", lan, "pc-07", ""},
      {"loopback stays without a LAN address", "127.0.0.1", "", no_lan, "127.0.0.1", ""},
      {"remote trimmed", "10.0.0.9", "  8.8.8.8 ", lan, "10.0.0.9", "8.8.8.8"},
      {"remote IPv6 in canonical form", "10.0.0.9", "2001:0DB8:0000:0000:0000:0000:0000:0001", lan, "10.0.0.9",
       "2001:db8::1"},
      {"remote IPv4-mapped", "10.0.0.9", "::FFFF:1.2.3.4", lan, "10.0.0.9", "::ffff:1.2.3.4"},
      {"remote not an address", "10.0.0.9", "example.com", lan, "10.0.0.9", ""},
      {"remote with three parts", "10.0.0.9", "1.2.3", lan, "10.0.0.9", ""},
      {"remote with a zone", "10.0.0.9", "fe80::1%eth0", lan, "10.0.0.9", ""},
      {"remote with a leading zero", "10.0.0.9", "01.2.3.4", lan, "10.0.0.9", ""},
  };
  for (auto const& c : cases) {
    Entry e;
    e.timestamp = 1000;
    e.local_ip = c.local_in;
    e.remote_ip = c.remote_in;
    auto const out = al::detail::complete_entry(e, "203.0.113.5", c.lan_ip);
    EXPECT_EQ(out.local_ip, c.local_out) << c.what;
    EXPECT_EQ(out.remote_ip, c.remote_out) << c.what;
  }
}

TEST(AccessLogComplete, TimesPublicAddressAndBounds) {
  auto const lan = +[] { return std::string("192.168.0.7"); };
  Entry e;
  e.timestamp = 0;
  e.local_ip = "10.0.0.2";
  e.hostname = std::string(300, 'h');
  e.member_name = std::string(300, 'n');
  e.session_id = std::string(300, 's');
  e.member_id = std::string(300, 'i');
  e.protocol = std::string(300, 'p');
  e.process = std::string(300, 'x');
  e.mac = std::string(300, 'm');
  e.domain = std::string(300, 'd');
  auto const before = now_secs();
  auto const out = al::detail::complete_entry(e, "203.0.113.5", lan);
  EXPECT_GE(out.timestamp, before);
  EXPECT_LE(out.timestamp, now_secs());
  EXPECT_EQ(out.public_ip, "203.0.113.5");
  for (auto const* f : {&out.hostname, &out.member_name, &out.session_id, &out.member_id, &out.protocol, &out.process})
    EXPECT_EQ(f->size(), 256u);
  // MAC, public address and domain are not cut here.
  EXPECT_EQ(out.mac.size(), 300u);
  EXPECT_EQ(out.domain.size(), 300u);

  e.timestamp = -7;
  e.public_ip = "198.51.100.1";
  auto const kept = al::detail::complete_entry(e, "203.0.113.5", lan);
  EXPECT_GE(kept.timestamp, before);
  EXPECT_EQ(kept.public_ip, "198.51.100.1");
  e.timestamp = 1;
  EXPECT_EQ(al::detail::complete_entry(e, "", lan).timestamp, 1);
}

TEST(AccessLogComplete, ServerLanAddressRanking) {
  auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) { return std::uint32_t(a << 24 | b << 16 | c << 8 | d); };
  struct Case {
    char const* what;
    std::vector<std::uint32_t> addrs;
    std::string out;
  } const cases[] = {
      {"192.168 before 10", {ip(10, 0, 0, 5), ip(192, 168, 0, 7)}, "192.168.0.7"},
      {"carrier-grade NAT and link-local never", {ip(100, 64, 1, 1), ip(169, 254, 3, 3)}, ""},
      {"loopback and unspecified never", {ip(127, 0, 0, 1), ip(0, 0, 0, 0)}, ""},
      {"172.16/12 before other addresses", {ip(8, 8, 8, 8), ip(172, 16, 5, 5)}, "172.16.5.5"},
      {"outside 172.16/12 ranks last", {ip(172, 32, 0, 1), ip(8, 8, 8, 8)}, "172.32.0.1"},
      {"10 before 172.16/12", {ip(172, 31, 255, 255), ip(10, 0, 0, 1)}, "10.0.0.1"},
      {"first of the best rank", {ip(10, 1, 1, 1), ip(10, 2, 2, 2)}, "10.1.1.1"},
      {"just outside carrier-grade NAT", {ip(100, 63, 255, 255)}, "100.63.255.255"},
      {"nothing", {}, ""},
  };
  for (auto const& c : cases) EXPECT_EQ(al::detail::pick_server_lan_ip(c.addrs), c.out) << c.what;
}

TEST(AccessLogQueue, BurstIsTakenInBatchesOf512) {
  asio::io_context io;
  auto queue = std::make_shared<al::detail::EntryQueue>(io.get_executor());
  for (int i = 0; i < 1300; ++i) {
    Entry e;
    e.timestamp = i + 1;
    ASSERT_TRUE(queue->push(e));
  }
  queue->close();
  EXPECT_FALSE(queue->push(Entry{}));
  std::vector<std::size_t> sizes;
  std::int64_t last = 0;
  bool ordered = true;
  asio::co_spawn(
      io,
      [](std::shared_ptr<al::detail::EntryQueue> q, std::vector<std::size_t>& sizes, std::int64_t& last,
         bool& ordered) -> asio::awaitable<void> {
        for (;;) {
          auto batch = co_await q->pop_batch(al::WRITE_BATCH_MAX);
          if (batch.empty()) co_return;
          sizes.push_back(batch.size());
          for (auto const& e : batch) {
            ordered = ordered && e.timestamp == last + 1;
            last = e.timestamp;
          }
        }
      }(queue, sizes, last, ordered),
      asio::detached);
  io.run();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{512, 512, 276}));
  EXPECT_TRUE(ordered);
}

TEST_F(AccessLogService, EventsFromSeveralThreadsReachTheFileInOrder) {
  start();
  al::set_config(true, false, false, " 203.0.113.5 ");
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        char host[32];
        std::snprintf(host, sizeof host, "t%d-%05d", t, i);
        al::record_lifecycle(i % 2 ? EventKind::DeviceDown : EventKind::DeviceUp, "192.168.1.20", "aa:bb", host);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto const lines = stop_and_read();  // shutdown returns after everything queued is written

  ASSERT_EQ(lines.size(), std::size_t(THREADS * PER_THREAD));
  int next[THREADS] = {};
  for (auto const& line : lines) {
    auto const f = fields_of(line);
    ASSERT_EQ(f.size(), 16u);
    EXPECT_EQ(f[PUBLIC_IP], "203.0.113.5");
    int t = 0;
    int i = 0;
    ASSERT_EQ(std::sscanf(f[HOSTNAME].c_str(), "t%d-%d", &t, &i), 2);
    EXPECT_EQ(i, next[t]) << "lines of one thread out of order";
    next[t] = i + 1;
  }
  // The open day is left unsealed at shutdown.
  for (auto const& day : core_store::all_days(dir())) EXPECT_FALSE(fs::exists(core_store::seal_path(dir(), day)));
}

TEST_F(AccessLogService, DisabledLoggingWritesAndPrintsNothing) {
  start();
  ConnBatch<ConnEntryV3> batch;
  batch.mac_address = "aa:bb";
  batch.entries.resize(12000);
  ::testing::internal::CaptureStderr();
  al::record_lifecycle(EventKind::SessionStart, "192.168.1.20", "aa:bb", "pc", "m", "Ann", "s1");
  al::record_connections_v3(batch, "pc", "m", "Ann", "", true, true);
  al::record_connections(ConnBatch<ConnEntryV1>{}, "pc", "m", "Ann", "");
  auto const lines = stop_and_read();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(AccessLogService, OversizedBatchesKeepTheirFirst10000Entries) {
  start();
  al::set_config(true, true, true, "");
  ConnBatch<ConnEntryV3> v3;
  v3.mac_address = "aa:bb:cc";
  v3.generated_at = now_secs();
  v3.entries.resize(12000);
  for (std::size_t i = 0; i < v3.entries.size(); ++i) v3.entries[i].remote_port = std::uint16_t(i % 60000);
  ConnBatch<ConnEntryV1> v1;
  v1.mac_address = "dd:ee:ff";
  v1.generated_at = now_secs();
  v1.entries.resize(12000);

  ::testing::internal::CaptureStderr();
  al::record_connections_v3(v3, "pc", "", "", "", true, true);
  al::record_connections(v1, "pc", "", "", "");
  auto const lines = stop_and_read();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\u26A0\uFE0F access log: batch from mac=aa:bb:cc carried 12000 entries, keeping 10000\n");
  std::size_t from_v3 = 0;
  std::size_t from_v1 = 0;
  for (auto const& line : lines) {
    auto const f = fields_of(line);
    (f[MAC] == "aa:bb:cc" ? from_v3 : from_v1)++;
  }
  EXPECT_EQ(from_v3, 10000u);
  EXPECT_EQ(from_v1, 10000u);
  EXPECT_EQ(fields_of(lines[9999])[REMOTE_PORT], "9999");
}

TEST_F(AccessLogService, ConnectionLinesFromTheThreeBatchVersions) {
  start();
  al::set_config(true, true, true, "203.0.113.5");
  // Every line must fall on one local day: a day change seals the first day.
  auto day_of = [](std::int64_t t) {
    Entry e;
    e.timestamp = t;
    return e.day();
  };
  while (day_of(now_secs() - 110) != day_of(now_secs() + 10)) std::this_thread::sleep_for(std::chrono::seconds(1));
  auto const generated = now_secs() - 100;

  ConnBatch<ConnEntryV3> v3{"sess-1", "aa:bb", "127.0.0.1", generated, {}};
  ConnEntryV3 a;
  a.observed_at = generated + 5;
  a.protocol = "TCP";
  a.remote_ip = " 2001:db8:0:0::1 ";
  a.remote_port = 443;
  a.local_port = 50123;
  a.domain = "  WWW.Example.COM.. ";
  a.process = "  browser.exe \t";
  ConnEntryV3 b;  // observed_at 0: the batch's time; an invalid address
  b.protocol = "UDP";
  b.remote_ip = "nope";
  b.domain = "bücher.de";
  v3.entries = {a, b};
  al::record_connections_v3(v3, "PC-01", "m-7", "Ann", "", true, true);

  // Flags off: domain and process are not kept, even when sent.
  al::record_connections_v3(ConnBatch<ConnEntryV3>{"s", "cc:dd", "10.0.0.3", generated, {a}}, "PC-02", "", "", "",
                            false, false);
  ConnBatch<ConnEntryV2> v2{"s2", "ee:ff", "10.0.0.4", 0, {}};  // both times 0: now
  ConnEntryV2 c;
  c.protocol = "TCP";
  c.remote_ip = "9.9.9.9";
  c.domain = "dns.quad9.net";
  v2.entries = {c};
  auto const before = now_secs();
  al::record_connections_v2(v2, "PC-03", "", "", "198.51.100.9", true);

  auto const lines = stop_and_read();
  ASSERT_EQ(lines.size(), 4u);
  auto const l0 = fields_of(lines[0]);
  auto const lan = al::resolve_server_lan_ip();
  EXPECT_EQ(l0[KIND], "CONNECTION");
  EXPECT_EQ(l0[TIMESTAMP], std::to_string(generated + 5));
  EXPECT_EQ(l0[LOCAL_IP], lan.empty() ? "127.0.0.1" : lan);
  EXPECT_EQ(l0[MAC], "aa:bb");
  EXPECT_EQ(l0[HOSTNAME], "PC-01");
  EXPECT_EQ(l0[MEMBER_ID], "m-7");
  EXPECT_EQ(l0[MEMBER_NAME], "Ann");
  EXPECT_EQ(l0[SESSION_ID], "sess-1");
  EXPECT_EQ(l0[REMOTE_IP], "2001:db8::1");
  EXPECT_EQ(l0[REMOTE_PORT], "443");
  EXPECT_EQ(l0[LOCAL_PORT], "50123");
  EXPECT_EQ(l0[PROTOCOL], "TCP");
  EXPECT_EQ(l0[PUBLIC_IP], "203.0.113.5");
  EXPECT_EQ(l0[DOMAIN], "www.example.com");
  EXPECT_EQ(l0[PROCESS], "browser.exe");

  auto const l1 = fields_of(lines[1]);
  EXPECT_EQ(l1[TIMESTAMP], std::to_string(generated));
  EXPECT_EQ(l1[REMOTE_IP], "");
  EXPECT_EQ(l1[DOMAIN], "");

  auto const l2 = fields_of(lines[2]);
  EXPECT_EQ(l2[LOCAL_IP], "10.0.0.3");
  EXPECT_EQ(l2[DOMAIN], "");
  EXPECT_EQ(l2[PROCESS], "");

  auto const l3 = fields_of(lines[3]);
  EXPECT_GE(std::stoll(l3[TIMESTAMP]), before);
  EXPECT_EQ(l3[DOMAIN], "dns.quad9.net");
  EXPECT_EQ(l3[PROCESS], "");
  EXPECT_EQ(l3[PUBLIC_IP], "198.51.100.9");
}

TEST_F(AccessLogService, NothingIsQueuedWithoutAWriter) {
  al::set_config(true, false, false, "");
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "pc");
  start();
  al::record_lifecycle(EventKind::DeviceDown, "192.168.1.20", "aa:bb", "pc");
  auto const lines = stop_and_read();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fields_of(lines[0])[KIND], "DEVICE_DOWN");
  // After shutdown the entries are dropped until the next init.
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "pc");
  rt_.run(al::shutdown());
  EXPECT_EQ(all_plain_lines(dir()).size(), 1u);
}

TEST_F(AccessLogService, FailedWritesAreReportedAndTheWriterGoesOn) {
  { std::ofstream(tmp_.path() / "blocker") << "x"; }
  // The folder is asked once per batch, inside the job that writes it.
  std::atomic<int> asked{0};
  std::atomic<bool> broken{true};
  auto const good = dir();
  auto const bad = tmp_.path() / "blocker" / "logs";
  al::set_log_dir_source([&asked, &broken, good, bad] {
    ++asked;
    return broken.load() ? bad : good;
  });
  start();
  al::set_config(true, false, false, "");
  ::testing::internal::CaptureStderr();
  // Counted from here: the writer may have asked for the folder already.
  int const before = asked.load();
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "lost");
  while (asked.load() == before) std::this_thread::yield();
  // That batch is now in its job and fails; the next one finds the folder.
  broken = false;
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "kept");
  auto const lines = stop_and_read();
  auto const err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[access-log] write failed: Not a directory\n"), std::string::npos) << err;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fields_of(lines[0])[HOSTNAME], "kept");
}

TEST_F(AccessLogService, AFailedJobIsReportedAndAFreshWriterTakesOver) {
  std::atomic<bool> fail{true};
  auto const good = dir();
  std::atomic<int> asked{0};
  al::set_log_dir_source([&fail, &asked, good]() -> fs::path {
    ++asked;
    if (fail.exchange(false)) throw std::runtime_error("folder lookup crashed");
    return good;
  });
  start();
  al::set_config(true, false, false, "");
  ::testing::internal::CaptureStderr();
  // Counted from here: the writer may have asked for the folder already.
  int const before = asked.load();
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "lost");
  while (asked.load() == before) std::this_thread::yield();
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "kept");
  auto const lines = stop_and_read();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[access-log] writer task failed: folder lookup crashed\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fields_of(lines[0])[HOSTNAME], "kept");
}

TEST_F(AccessLogService, DayKeysFromOutsideTouchNoOtherFile) {
  auto const yesterday_files = [&] {
    fs::create_directories(dir());
    core_store::DayWriter w(dir());
    Entry e;
    e.timestamp = now_secs() - 86400;
    e.kind = EventKind::DeviceUp;
    EXPECT_TRUE(w.write(std::vector{e}));
    return e.day();
  }();
  { std::ofstream(tmp_.path() / "access-secret.log") << "secret\n"; }

  for (std::string const key : {"../access-secret", "2026-03-05/../../x", "2026-3-5", "2026-02-30", "abcd-ef-gh",
                                "+2026-03-05", "", "2026-03-05 "}) {
    auto const info = al::day_info(key);
    EXPECT_FALSE(info.exists) << key;
    EXPECT_EQ(info.date, key);
    EXPECT_EQ(info.file_path, "") << key;
    auto const dest = tmp_.path() / "out.txt";
    auto const r = al::export_day(key, dest);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().text, core_store::DAY_MISSING);
    EXPECT_FALSE(fs::exists(dest)) << key;
  }
  auto const info = al::day_info(yesterday_files);
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.line_count, 1u);
  EXPECT_TRUE(al::export_day(yesterday_files, tmp_.path() / "day.txt"));
  EXPECT_EQ(al::available_days(10), std::vector{yesterday_files});
}

TEST_F(AccessLogService, TheWindowsSearchReadsSealedAndOpenDaysWrittenByTheService) {
  start();
  al::set_config(true, true, false, "");
  Entry yesterday;
  yesterday.timestamp = now_secs() - 86400;
  yesterday.kind = EventKind::SessionStart;
  yesterday.hostname = "desk-7";
  yesterday.member_name = "Ann Lee";
  al::record(yesterday);
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "desk-7");
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.21", "aa:cc", "desk-8");
  rt_.run(al::shutdown());
  al::seal_pending_and_prune(30);
  auto const day_before = yesterday.day();
  ASSERT_TRUE(fs::exists(core_store::compressed_path(dir(), day_before)));

  veradazud_types::types::access_log::AccessLogQuery q;
  q.date_from = day_before;
  q.date_to = core_store::today_key();
  q.kind = veradazud_types::types::access_log::AccessLogKind::All;
  q.query = "DESK-7";
  auto const page = al::query(q);
  EXPECT_EQ(page.total, 2u);
  EXPECT_EQ(page.scanned_days, 2u);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].event, veradazud_types::types::access_log::AccessLogEvent::DeviceUp);
  EXPECT_EQ(page.items[1].event, veradazud_types::types::access_log::AccessLogEvent::SessionStart);
  EXPECT_EQ(page.items[1].member_name, "Ann Lee");
  EXPECT_EQ(page.items[1].line, 0u);

  q.event = veradazud_types::types::access_log::AccessLogEvent::SessionStart;
  q.query.clear();
  EXPECT_EQ(al::query(q).total, 1u);
}

TEST_F(AccessLogService, ScheduledPassAppliesSettingsAndSealsWhenEnabled) {
  fs::create_directories(dir());
  Entry e;
  e.timestamp = now_secs() - 2 * 86400;
  e.kind = EventKind::DeviceUp;
  {
    core_store::DayWriter w(dir());
    ASSERT_TRUE(w.write(std::vector{e}));
  }
  veradazud_types::types::settings::AccessLogSettings s;
  s.enabled = false;
  s.log_connections = true;
  s.public_ip = "  203.0.113.7 ";
  rt_.run(al::scheduled_pass(s, rt_.blocking()));
  EXPECT_FALSE(al::is_enabled());
  EXPECT_FALSE(fs::exists(core_store::seal_path(dir(), e.day())));

  s.enabled = true;
  rt_.run(al::scheduled_pass(s, rt_.blocking()));
  EXPECT_TRUE(al::is_enabled());
  EXPECT_TRUE(al::day_info(e.day()).verified);

  struct Case {
    bool log_connections, log_domains, log_processes;
    bool domains_out, processes_out;
  } const cases[] = {
      {true, true, true, true, true},
      {false, true, true, false, false},
      {true, false, true, false, true},
      {true, true, false, true, false},
  };
  for (auto const& c : cases) {
    s.log_connections = c.log_connections;
    s.log_domains = c.log_domains;
    s.log_processes = c.log_processes;
    al::apply_settings(s);
    EXPECT_EQ(al::domains_enabled(), c.domains_out);
    EXPECT_EQ(al::processes_enabled(), c.processes_out);
  }
  // The public address is applied trimmed.
  start();
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "pc");
  auto const lines = stop_and_read();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fields_of(lines[0])[PUBLIC_IP], "203.0.113.7");
}

// The start-up pass (its timing is the shell's background timetable): after
// init, a pass hands the section to the writer.
TEST_F(AccessLogService, APassAfterInitAppliesTheSettings) {
  veradazud_types::types::settings::AccessLogSettings s;
  s.enabled = true;
  s.public_ip = "203.0.113.9";
  start();
  rt_.run(al::scheduled_pass(s, rt_.blocking()));
  ASSERT_TRUE(al::is_enabled());
  al::record_lifecycle(EventKind::DeviceUp, "192.168.1.20", "aa:bb", "pc");
  auto const lines = stop_and_read();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fields_of(lines[0])[PUBLIC_IP], "203.0.113.9");
}

}  // namespace
