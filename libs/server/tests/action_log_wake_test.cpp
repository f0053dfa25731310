// The action log through the server handle and the wake watch: a station
// that does not come online in time is marked, logged and refreshed; only
// the newest watch of a station can report.

#include "veradazud_server/models/server/link/action_log.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "money_test_support.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace srv = veradazud_server::models::server;
namespace client = veradazud_server::models::client;
namespace ll = veradazud_server::models::live_log;
namespace vzsync = veradazud_server::sync;
namespace asio = boost::asio;
using veradazud_types::types::general::LogLevel;
using namespace std::chrono_literals;

namespace {

// Runs on the fixture's I/O thread, where the spawned watch tasks live on.
struct IoThread {
  asio::io_context io;
  // The guard keeps run() from returning while no task is queued. Without it the thread could
  // finish before the first coroutine is spawned, and run() below would then wait without end.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Declared last on purpose: the thread enters io.run() as soon as this member is initialised, so
  // io and work must already exist.
  std::thread t{[this] { io.run(); }};
  ~IoThread() {
    // stop() makes run() return even while a watch timer is still pending, so a test need not wait
    // for it. The join must happen here, because destroying a joinable std::thread ends the
    // process.
    work.reset();
    io.stop();
    t.join();
  }
};

// Blocks the calling thread until the coroutine has finished on the I/O thread, and get() rethrows
// what it threw. Called from the I/O thread itself it would deadlock, since that thread would wait
// for its own work.
template <class T>
T run(IoThread& io, asio::awaitable<T> a) {
  return asio::co_spawn(io.io, std::move(a), asio::use_future).get();
}

// Watch tasks emit on the I/O thread while the test thread reads, so both sides take the mutex and
// all() hands out a copy.
class Events : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(m_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> all() {
    std::lock_guard lk(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

struct Fixture {
  money_test::MoneyDb file;
  std::shared_ptr<veradazud_db::DbConn> db = file.open();
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  // As the last member it is destroyed first, so the thread is joined before the events, the
  // server and the database are released.
  IoThread io;

  Fixture(bool with_state = true) {
    money_test::install_sql_log_store();
    // The lock is held to the end of the constructor, so the state and the sink are both in place
    // before another holder can see the server.
    auto g = server->lock_blocking();
    if (with_state) {
      auto st = std::make_shared<veradazud_server::state::AppState>();
      st->db = db;
      g->app_state = st;
    }
    g->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
  }

  struct Row {
    std::int64_t level;
    std::string category, action;
    std::optional<std::string> pc, ip, message, member_id, cashier_id;
  };
  std::vector<Row> rows() {
    auto c = db->get_conn();
    auto st = c->prepare("SELECT level, category, action, pc, ip, message, member_id, cashier_id FROM logs ORDER BY id");
    EXPECT_TRUE(st);
    std::vector<Row> out;
    // Keeps SQL NULL apart from an empty text, which the checks for absent columns depend on.
    auto opt = [&](int i) -> std::optional<std::string> {
      if (st->column_type(i) == veradazud_db::ColumnType::Null) return std::nullopt;
      return st->text(i);
    };
    while (auto has = st->step()) {
      if (!*has) break;
      out.push_back(Row{st->int64(0), st->text(1), st->text(2), opt(3), opt(4), opt(5), opt(6), opt(7)});
    }
    return out;
  }
};

}  // namespace

TEST(ActionLog, WritesTheRowAndTheRingEntryAtTheGivenLevel) {
  Fixture f;
  run(f.io, srv::log_action(f.server, "server", "serverStarted", std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt));
  run(f.io, srv::log_action_level(f.server, "client", "wakeFailed", std::string("PC-7"), std::string("10.0.0.7"),
                                  std::string("detail"), std::string("m1"), std::string("c1"), LogLevel::Warning));
  auto const rows = f.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].level, 0);
  EXPECT_EQ(rows[0].action, "serverStarted");
  EXPECT_FALSE(rows[0].pc || rows[0].ip || rows[0].message || rows[0].member_id || rows[0].cashier_id);
  EXPECT_EQ(rows[1].level, 1);
  EXPECT_EQ(rows[1].pc, "PC-7");
  EXPECT_EQ(rows[1].ip, "10.0.0.7");
  EXPECT_EQ(rows[1].cashier_id, "c1");
  auto const ring = run(f.io, ll::snapshot());
  // The ring is read without naming a fixture and may already hold entries of other tests, so only
  // a lower bound is checked and entries are counted from the back.
  ASSERT_GE(ring.size(), 2u);
  EXPECT_EQ(ring.back().action, "wakeFailed");
  EXPECT_EQ(ring.back().level, LogLevel::Warning);
  EXPECT_EQ(ring[ring.size() - 2].action, "serverStarted");
  EXPECT_EQ(ring[ring.size() - 2].level, LogLevel::Info);
  EXPECT_FALSE(ring[ring.size() - 2].pc);
}

TEST(ActionLog, WithoutApplicationStateNothingIsWritten) {
  Fixture f(false);
  auto const before = run(f.io, ll::snapshot()).size();
  run(f.io, srv::log_action(f.server, "server", "serverStarted", std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt));
  // The fixture's own database is open even without a state, so an empty result means that nothing
  // was written, not that nothing could be read.
  EXPECT_TRUE(f.rows().empty());
  EXPECT_EQ(run(f.io, ll::snapshot()).size(), before);
}

// Two watches on a station that never connects, armed in different seconds:
// the older one ends silently, the newer one marks the station, writes one
// action-log line and refreshes the tile.
TEST(WakeWatch, OnlyTheNewestWatchMarksAStationThatStaysOffline) {
  Fixture f;
  client::Client c;
  c.mac_address = "02:AA:00:00:00:07";
  c.hostname = "PC-7";
  c.ip = "10.0.0.7";
  // Set beforehand so that the check after arming proves the reset and does not just see a
  // default.
  c.wake_failed = true;  // cleared by arming a watch
  // The test keeps a pointer to the record it gives the server, and so sees the marks the watch
  // makes.
  auto rec = std::make_shared<vzsync::AsyncMutex<client::Client>>(std::move(c));
  f.server->lock_blocking()->add_client("02:AA:00:00:00:07", rec);

  auto const unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  auto const first_armed = std::chrono::steady_clock::now();
  run(f.io, srv::watch_wake(f.server, "02:AA:00:00:00:07", 1500ms));
  // The loop below waits at most about 1 s for the next second. The second watch then ends by
  // about 1300 ms, still ahead of the first one's 1500 ms.
  auto const first_at = unix_now();
  {
    // The inner scope releases the record before the wait, as the watch needs it to set its mark.
    auto r = rec->lock_blocking();
    EXPECT_FALSE(r->wake_failed);
    EXPECT_TRUE(r->wake_sent_at);
  }
  while (unix_now() == first_at) std::this_thread::sleep_for(10ms);
  run(f.io, srv::watch_wake(f.server, "02:AA:00:00:00:07", 300ms));
  // 100 ms of the second watch's 300 ms have passed, so no watch may have reported yet.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(rec->lock_blocking()->wake_failed);
  EXPECT_TRUE(f.rows().empty());
  // One limit of 5 s covers both waiting loops, the one for the mark and the one for the tile.
  auto const deadline = std::chrono::steady_clock::now() + 5s;
  while (!rec->lock_blocking()->wake_failed && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(rec->lock_blocking()->wake_failed);
  // The log line and the tile follow the mark.
  auto const tile_events = [&] {
    int n = 0;
    for (auto const& [name, payload] : f.events->all()) n += name == srv::EVENT_UI_CLIENT_COMMAND ? 1 : 0;
    return n;
  };
  while (tile_events() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Reading the rows once a tile has been seen relies on the log line being written before the
  // tile is sent.
  auto const rows = f.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].category, "client");
  EXPECT_EQ(rows[0].action, "wakeFailed");
  EXPECT_EQ(rows[0].pc, "PC-7");
  EXPECT_EQ(rows[0].ip, "10.0.0.7");
  EXPECT_FALSE(rows[0].message || rows[0].member_id || rows[0].cashier_id);
  int tiles = 0;
  for (auto const& [name, payload] : f.events->all()) {
    if (name != srv::EVENT_UI_CLIENT_COMMAND) continue;
    ++tiles;
    // The default of false makes a payload without the key fail as well.
    EXPECT_EQ(payload.value("wake_failed", false), true);
    EXPECT_EQ(payload.value("mac_address", ""), "02:AA:00:00:00:07");
  }
  EXPECT_EQ(tiles, 1);
  // The older watch's time is up too: it stays silent.
  std::this_thread::sleep_until(first_armed + 1800ms);
  // 1800 ms after the first arming is 300 ms past the older watch's end, so a second line would
  // have shown up by now.
  EXPECT_EQ(f.rows().size(), 1u);

  // An unknown MAC is ignored.
  run(f.io, srv::watch_wake(f.server, "02:AA:00:00:00:99", 10ms));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(f.rows().size(), 1u);
}
