// The sweep of the game-account pool with its own clock: what it frees,
// whom it tells, how many revocations it has in flight, and the accounts it
// passes to waiting members even when part of the sweep fails.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/game_license/suspension_worker.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"

namespace {

namespace asio = boost::asio;
namespace sw = veradazud_server::models::game_license::suspension_worker;
namespace cs = veradazud_types::types::client_server;
using veradazud_server::models::ui_handle::UiHandle;

// Keeps the names of emitted events and drops their payloads, so a test can tell how often an
// event went out but not what it carried. Both methods take the mutex, so emit may come from
// another thread than the count.
class Events : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const&) override {
    std::lock_guard lk(m_);
    names_.emplace_back(name);
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lk(m_);
    return static_cast<std::size_t>(std::count(names_.begin(), names_.end(), name));
  }

 private:
  std::mutex m_;
  std::vector<std::string> names_;
};

// A game-account pool on a database file in a temporary folder. Tests insert rows directly, then
// call sweep with a time of their choosing; all times are plain numbers of seconds, so no test has
// to wait for a timeout.
struct Pool {
  std::filesystem::path dir;
  std::shared_ptr<veradazud_server::state::AppState> app = std::make_shared<veradazud_server::state::AppState>();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  asio::io_context io;

  Pool() {
    // mkdtemp writes the made-up name over the X characters, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/vz-game-sweep-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
    if (!db) throw std::runtime_error(db.error());
    app->db = *db;
    if (!veradazud_db::schema::create_tables(*app->db->get_conn())) throw std::runtime_error("schema");
    app->server = veradazud_server::models::server::Server::new_shared();
    app->ui = UiHandle::sink(events);
    // From here on the provider rows come from the tests alone, so a lookup by a key such as steam
    // finds the row that provider() inserted.
    exec("DELETE FROM game_license_providers");
  }
  ~Pool() {
    // Drops the fixture's hold on the state, and with it on the database, before the folder with
    // the database file is deleted.
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void exec(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->execute_batch(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().message);
  }
  std::int64_t scalar(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_int64(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().message);
    // A query without a value reads as -1, which matches no count or time the tests expect; a
    // query that fails throws with its SQL text.
    return r->value_or(-1);
  }
  std::string text(std::string const& sql) {
    auto c = app->db->get_conn();
    auto r = c->query_text(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().message);
    return r->value_or("<none>");
  }
  // A suspension timeout of 0 makes a stale lease go straight back to free; a positive one first
  // suspends the account for that many seconds. With the default heartbeat timeout of 60, a lease
  // last heard from at 1000 is stale at 1061.
  std::int64_t provider(std::string const& key, int suspension_timeout, int heartbeat_timeout = 60) {
    exec("INSERT INTO game_license_providers (provider_key, display_name, suspension_timeout_seconds, "
         "heartbeat_timeout_seconds) VALUES ('" + key + "', '" + key + "', " + std::to_string(suspension_timeout) +
         ", " + std::to_string(heartbeat_timeout) + ")");
    return scalar("SELECT id FROM game_license_providers WHERE provider_key = '" + key + "'");
  }
  // An account of the provider, lent to the station (or to none) with its
  // last heartbeat at `beat`.
  std::int64_t lent(std::int64_t provider, std::optional<std::string> const& mac, std::int64_t beat) {
    // Adds the station unless its mac is already known, so several accounts can be lent to one
    // station.
    if (mac)
      exec("INSERT OR IGNORE INTO clients (mac, display_name, last_seen, add_time) VALUES ('" + *mac + "', '" + *mac +
           "', 0, 0)");
    // The username comes from the current row count (u0, u1 and so on), so accounts added one
    // after another never share a name.
    exec("INSERT INTO game_licenses (provider_id, username, password_ciphertext, password_nonce, status, "
         "assigned_client_mac, lease_token, last_heartbeat_at) VALUES (" + std::to_string(provider) +
         ", 'u' || (SELECT COUNT(*) FROM game_licenses), x'00', x'00', 'busy', " + (mac ? "'" + *mac + "'" : "NULL") +
         ", 'tok', " + std::to_string(beat) + ")");
    return scalar("SELECT MAX(id) FROM game_licenses");
  }
  // An account already in suspension since time 0, with no station and no lease, that comes due at
  // `ends_at`.
  std::int64_t suspended(std::int64_t provider, std::int64_t ends_at) {
    exec("INSERT INTO game_licenses (provider_id, username, password_ciphertext, password_nonce, status, "
         "suspension_started_at, suspension_expires_at) VALUES (" + std::to_string(provider) +
         ", 'u' || (SELECT COUNT(*) FROM game_licenses), x'00', x'00', 'suspended', 0, " + std::to_string(ends_at) + ")");
    return scalar("SELECT MAX(id) FROM game_licenses");
  }
  // Queues the member for an account of the provider; the lowest `queued_at` is served first,
  // whatever the order of insertion.
  void waiting(std::int64_t provider, std::string const& member, std::int64_t queued_at) {
    exec("INSERT OR IGNORE INTO members (id, username, display_name) VALUES ('" + member + "', '" + member + "', '" +
         member + "')");
    exec("INSERT INTO game_license_pending_reservations (provider_id, member_id, queued_at) VALUES (" +
         std::to_string(provider) + ", '" + member + "', " + std::to_string(queued_at) + ")");
  }
  sw::SweepResult sweep(std::int64_t now, sw::Sender send = {}) {
    // co_spawn only queues the coroutine; it starts to run inside io.run(), which returns once no
    // work is left. The future then holds the result, or rethrows what the sweep threw.
    auto f = asio::co_spawn(io, sw::sweep_once(app, now, std::move(send)), asio::use_future);
    // A finished run leaves the io_context stopped. Without the restart a second sweep in the same
    // test would never run, and f.get() would wait forever.
    io.restart();
    io.run();
    return f.get();
  }
};

// A station double that takes a while to answer and counts the round
// trips in flight.
struct CountingSender {
  // The counters sit behind shared pointers because sender() copies this struct: the copy in the
  // lambda and the object in the test then see the same numbers.
  std::shared_ptr<std::atomic<int>> now = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> peak = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::mutex> m = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, std::int64_t>>> sent =
      std::make_shared<std::vector<std::pair<std::string, std::int64_t>>>();

  sw::Sender sender() const {
    // The parameters are taken by value and so live in the coroutine frame, but the captured copy
    // lives in the lambda itself. The Sender therefore has to outlive each awaitable it returns.
    return [c = *this](std::string mac, cs::Command cmd) -> asio::awaitable<void> {
      auto const n = ++*c.now;
      // Raises the peak to n unless it is already as high. A failed exchange reloads p: with n = 5
      // and a peak that has meanwhile gone from 3 to 7, the loop ends and 7 stays.
      for (int p = c.peak->load(); n > p && !c.peak->compare_exchange_weak(p, n);) {
      }
      if (auto const* r = cmd.get_if<cs::command::GameLicenseRevoked>()) {
        std::lock_guard lk(*c.m);
        c.sent->emplace_back(mac, r->value.license_id);
      }
      // The pause keeps this round trip open while others start. Without it each call would finish
      // before the next one began on the single thread, and the peak would stay at 1.
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
      --*c.now;
    };
  }
};

constexpr char EVENT[] = "game-license-runtime-changed";

TEST(GameLicenseSweep, FortyLeasesTakenBackAtOnceAreRevokedAtMost32AtATime) {
  Pool pool;
  auto const p = pool.provider("steam", 0);
  std::map<std::string, std::int64_t> lent;
  for (int i = 0; i < 40; ++i) {
    // Adding 10 keeps the last part at two digits, 10 to 49, so the forty macs differ and each has
    // its own entry in the map.
    auto const mac = "02:c0:00:00:00:" + std::to_string(10 + i);
    lent[mac] = pool.lent(p, mac, 1000);
  }
  CountingSender send;
  // 1061 is 61 seconds after the last heartbeat, one more than the timeout of 60.
  auto const r = pool.sweep(1061, send.sender());
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.stale.size(), 40u);
  EXPECT_EQ(r.revocations_sent, 40u);
  ASSERT_EQ(send.sent->size(), 40u);
  // The map would hide a station told twice, so the size check above comes first: forty messages
  // that fill forty distinct entries mean one for each lease.
  std::map<std::string, std::int64_t> revoked(send.sent->begin(), send.sent->end());
  EXPECT_EQ(revoked, lent);
  EXPECT_LE(send.peak->load(), 32);
  EXPECT_EQ(send.peak->load(), 32);  // forty to send, so the limit is reached
  // One event covers the whole sweep, however many accounts it frees.
  EXPECT_EQ(pool.events->count(EVENT), 1u);
  EXPECT_TRUE(r.announced);
  EXPECT_EQ(pool.scalar("SELECT COUNT(*) FROM game_licenses WHERE status = 'free'"), 40);
}

TEST(GameLicenseSweep, WhatIsAnnouncedAndWhatIsRevoked) {
  Pool pool;
  auto const keeps = pool.provider("steam", 300);
  auto const frees = pool.provider("gog", 0);
  struct Case {
    char const* name;
    std::function<void(Pool&)> setup;
    std::size_t revocations;
    std::size_t events;
  };
  // All cases are swept at 2000. A heartbeat at 5000 is not stale, one at 1000 is; `keeps` then
  // suspends the account and tells no station, while `frees` takes it back and revokes it if a
  // station is known.
  std::vector<Case> const cases{
      {"nothing due", [&](Pool& pl) { pl.lent(frees, "02:c1:00:00:00:01", 5000); }, 0, 0},
      {"suspended, not revoked", [&](Pool& pl) { pl.lent(keeps, "02:c1:00:00:00:02", 1000); }, 0, 1},
      {"no station known", [&](Pool& pl) { pl.lent(frees, std::nullopt, 1000); }, 0, 1},
      {"taken back at its station", [&](Pool& pl) { pl.lent(frees, "02:c1:00:00:00:03", 1000); }, 1, 1},
      {"suspension ran out", [&](Pool& pl) { pl.suspended(keeps, 1500); }, 0, 1},
  };
  for (auto const& c : cases) {
    // Removes what the last case left behind but keeps the providers, whose ids the setups have
    // captured.
    pool.exec("DELETE FROM game_license_events; DELETE FROM game_licenses");
    c.setup(pool);
    // The sink lives as long as the pool and keeps counting across cases, so each case is judged
    // by the difference.
    auto const before = pool.events->count(EVENT);
    CountingSender send;
    auto const r = pool.sweep(2000, send.sender());
    EXPECT_TRUE(r.error.empty()) << c.name << ": " << r.error;
    EXPECT_EQ(send.sent->size(), c.revocations) << c.name;
    EXPECT_EQ(pool.events->count(EVENT) - before, c.events) << c.name;
  }
}

TEST(GameLicenseSweep, ExpiredSuspensionGoesToTheWaitingMemberInTheSameSweep) {
  Pool pool;
  auto const p = pool.provider("steam", 300);
  auto const acc = pool.suspended(p, 1500);
  // The later member is inserted first, so the test fails if the queue is served by row order
  // instead of `queued_at`.
  pool.waiting(p, "m-late", 20);
  pool.waiting(p, "m-first", 10);
  auto const r = pool.sweep(2000, CountingSender{}.sender());
  EXPECT_EQ(r.expired, std::vector<std::int64_t>{acc});
  EXPECT_EQ(pool.text("SELECT member_id FROM game_license_reservations WHERE license_id = " + std::to_string(acc)),
            "m-first");
  // One account serves one member; m-late is still in the queue.
  EXPECT_EQ(pool.scalar("SELECT COUNT(*) FROM game_license_pending_reservations"), 1);
}

TEST(GameLicenseSweep, AFailedStaleQueryStillPassesTheExpiredAccountsOn) {
  Pool pool;
  auto const p = pool.provider("steam", 300);
  auto const acc = pool.suspended(p, 1500);
  pool.waiting(p, "m-first", 10);
  // The stale-lease query reads this table; without it that query fails.
  pool.exec("DROP TABLE client_runtime_sessions");
  CountingSender send;
  auto const r = pool.sweep(2000, send.sender());
  // The error does not wipe the result: the ids that expired before the failing query are still
  // reported beside it.
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.expired, std::vector<std::int64_t>{acc});
  // The account just freed is offered now: no later sweep sees it expire again.
  EXPECT_EQ(pool.text("SELECT member_id FROM game_license_reservations WHERE license_id = " + std::to_string(acc)),
            "m-first");
  EXPECT_EQ(pool.text("SELECT status FROM game_licenses WHERE id = " + std::to_string(acc)), "free");
  EXPECT_TRUE(send.sent->empty());
  // A sweep that ends in an error sends no event, even though an account was freed and reserved.
  EXPECT_FALSE(r.announced);
  EXPECT_EQ(pool.events->count(EVENT), 0u);
}

TEST(GameLicenseSweep, AfterARestartATimedOutSuspensionRunsItsFullPeriodAgain) {
  Pool pool;
  auto const p = pool.provider("steam", 300);
  pool.lent(p, "02:c2:00:00:00:01", 1000);
  ASSERT_EQ(pool.sweep(1061).stale.size(), 1u);  // suspended until 1361
  // The old end, 1361, is long past at 9000. The restart counts the full 300 seconds anew, to
  // 9300, instead of letting the account go at once.
  sw::restart_clocks(*pool.app, 9000);
  EXPECT_EQ(pool.scalar("SELECT suspension_expires_at FROM game_licenses"), 9300);
  // The end is inclusive: at 9299 the suspension still holds, at 9300 it is over.
  EXPECT_TRUE(pool.sweep(9299).expired.empty());
  EXPECT_EQ(pool.sweep(9300).expired.size(), 1u);
}

}  // namespace
