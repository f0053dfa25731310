/*
 * Runs the power service's coroutines on a background io thread while the test thread blocks on
 * their results. The fixture's constructor resets settings and power state that outlive a test,
 * adds the station, loads it into the container and installs a runtime whose PlayStation and
 * wake-on-LAN ports lead to loopback doubles. A test then adds links, runs an action or starts a
 * session, and checks the database rows, the captured events and the datagrams the doubles
 * received. Virtual time is a fixed start plus the seconds slept, so long waits cost no real time.
 */
#pragma once
// A cafe with one console station for the power tests: a real database
// file, the console registry, captured window events, the installation key,
// an io thread for the power tasks and a clock the test moves.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "loopback_doubles.hpp"
#include "money_test_support.hpp"
#include "power_test_support.hpp"
#include "test_env.hpp"
#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_server/models/game_license/master_key.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace power_test {

namespace asio = boost::asio;
namespace cp = veradazud_server::models::console_power;
namespace gen = veradazud_types::types::general;
namespace pq = veradazud_db::consoles::power_queries;
namespace cc = veradazud_server::models::console_container;
namespace st = veradazud_types::types::settings;
using Json = nlohmann::json;

inline constexpr std::int64_t T0 = 1'800'000'000;

// Member order matters: t starts running io as soon as it is constructed, so io and the guard have
// to exist before it.
struct IoThread {
  asio::io_context io;
  // Keeps run() from returning while there is nothing to do; without it the thread could end
  // before the first co_spawn.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~IoThread() {
    work.reset();
    // Handlers still pending are not run after this, and the join has to come before io is
    // destroyed.
    io.stop();
    t.join();
  }
};

// Sleeps return at once and move the virtual time on by their length.
class InstantClock final : public veradazud_server::models::WorkerClock {
 public:
  asio::awaitable<void> sleep(std::chrono::seconds d) override {
    slept += d.count();
    co_return;
  }
  std::atomic<std::int64_t> slept{0};
};

// A loopback TCP port nobody listens on.
inline std::uint16_t closed_port() {
  asio::io_context io;
  // Port 0 lets the system choose a free port; the acceptor closes on return, after which the port
  // refuses connections.
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// A PlayStation on loopback: in rest until it gets a WAKEUP (when
// `wakes`), then awake; answers every SRCH with its state.
struct PlayStationDouble {
  std::atomic<bool> awake{false};
  // A plain bool that the callback reads: set it before any traffic starts.
  bool wakes = true;
  std::string host_id = "PS5HOST";
  // The callback reads the fields above through this, so udp comes last: it is built after them
  // and destroyed before them.
  vz_console_doubles::UdpDouble udp{[this](std::string const& req) -> std::vector<std::string> {
    if (req.rfind("WAKEUP", 0) == 0) {
      if (wakes) awake = true;
      return {};
    }
    if (req.rfind("SRCH", 0) != 0) return {};
    std::string const head = awake ? "HTTP/1.1 200 Ok\r\n" : "HTTP/1.1 620 Server Standby\r\n";
    return {head + "host-id:" + host_id + "\r\nhost-type:PS5\r\nhost-name:Den\r\nsystem-version:07020001\r\n"};
  }};
  std::size_t count(std::string_view prefix) {
    std::size_t n = 0;
    for (auto const& r : udp.received())
      if (r.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

class PowerFixture : public ::testing::Test {
 protected:
  PowerFixture() {
    init_master_key();
    money_test::install_sql_log_store();
    auto s = st::global_settings()->snapshot();
    s.pricing.base_console_price_per_hour = 600;
    s.pricing.console_startup_fee = 0;
    s.pricing.rounding = 0;
    s.pricing.groups.clear();
    s.pricing.equipment_items.clear();
    s.pricing.fraction_digits = 2;
    s.sessions.enable_member_postpaid = false;
    s.console_power = {};
    s.console_power.enabled = true;
    st::global_settings()->replace(s);
    // These three live outside the fixture and would carry over from the test before; the slot
    // test, for one, expects a first counter of 1.
    cp::reset_power_state_for_tests();
    cp::forget_auto_standbys_for_tests();
    cp::forget_samsung_lockouts_for_tests();
    app_.db = db_;
    app_.server = veradazud_server::models::server::Server::new_shared();
    app_.ui = veradazud_server::models::ui_handle::UiHandle::sink(events_);
    {
      auto c = db_->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('PS5', 'PS5', "
                          "'default', 0)"));
      id_ = static_cast<std::uint32_t>(c->last_insert_rowid());
    }
    container_ = cc::ConsoleContainer::new_shared();
    app_.console_container = container_;
    {
      auto g = container_->lock_blocking();
      // app_ already holds the container, so this copy closes a reference cycle, which the
      // destructor breaks.
      g->app_state = app_;
      g->snapshot_dir = home_.root() / "consoles";
      g->set_clock([now = now_] { return now->load(); });
    }
    // The container is a parameter and not a capture: parameters are kept in the coroutine's
    // frame, while captures live only as long as the lambda object.
    run([](cc::ConsoleContainer::Shared shared) -> asio::awaitable<void> {
      auto lock = shared->lock();
      auto g = co_await std::move(lock);
      auto r = g->reaload_consoles_if_needed();
      co_await std::move(r);
    }(container_));
    install(instant_);
  }
  ~PowerFixture() override {
    // Power tasks still running hold copies of the state; let them end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The hooks name this test's power runtime, which ends with it: the next
    // test's consoles must not reach it.
    cp::install_power_hooks(cp::default_power_hooks());
    // The registry's copy of the state holds the registry itself.
    container_->lock_blocking()->app_state.reset();
  }

  // Builds the runtime anew each time, so a port changed through install_runtime is lost when a
  // test installs another clock.
  void install(std::shared_ptr<veradazud_server::models::WorkerClock> clock) {
    auto rt = cp::default_runtime(io_.io.get_executor());
    rt.clock = std::move(clock);
    // A power task still running while the fixture is torn down can read
    // the clock: the readers own what they read.
    rt.now_secs = [now = now_, instant = instant_] { return now->load() + instant->slept.load(); };
    rt.ports.playstation = {ps_.udp.port(), ps_.udp.port()};
    rt.ports.broadcast_for = [](asio::ip::address_v4) { return asio::ip::make_address_v4("127.0.0.1"); };
    rt.ports.broadcast_targets = [] { return std::vector<asio::ip::address_v4>{}; };
    rt.ports.wake_on_lan = wol_.port();
    cp::install_power_control(std::move(rt));
  }

  // Blocks the test thread until the io thread has finished the task, so it must not be called on
  // the io thread. An exception in the task comes out of get().
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_.io, std::move(task), asio::use_future).get();
  }

  // With pair left true even an empty credential is sealed and stored, which is enough for the
  // link to count as paired.
  gen::ConsolePowerLink add_link(gen::ConsolePowerRole role, pq::PowerLinkInput in, bool pair = true,
                                 cp::StoredCredential cred = {}) {
    auto c = db_->get_conn();
    auto link = pq::upsert_power_link(*c, id_, role, in);
    EXPECT_TRUE(link) << (link ? "" : link.error());
    if (pair) {
      auto sealed = cp::encrypt_credential(cred);
      EXPECT_TRUE(sealed);
      EXPECT_TRUE(pq::set_power_credential(*c, id_, role, *sealed));
    }
    return *pq::get_power_link(*c, id_, role).value();
  }
  pq::PowerLinkInput playstation_input() {
    pq::PowerLinkInput in;
    in.protocol = gen::ConsolePowerProtocol::PlayStation;
    in.host_id = ps_.host_id;
    in.host_type = gen::PsHostType::Ps5;
    in.ip_address = "127.0.0.1";
    return in;
  }
  // Reads the row afresh on each call; the link must have been added before.
  gen::ConsolePowerLink link(gen::ConsolePowerRole role) {
    auto c = db_->get_conn();
    return *pq::get_power_link(*c, id_, role).value();
  }
  std::vector<gen::ConsolePowerEvent> events_rows() {
    auto c = db_->get_conn();
    return *pq::get_power_events(*c, id_, 100);
  }
  bool start_session() {
    return container_->lock_blocking()->start_session("PS5", 0, false, 0, std::nullopt, std::nullopt, {});
  }
  // Waits (real time, bounded) until `pred` holds.
  template <class P>
  bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto const end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the limit, so a condition that came true during the final sleep still
    // counts.
    return pred();
  }

  vz_test::TempHome home_;
  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  veradazud_server::state::AppState app_;
  PlayStationDouble ps_;
  vz_console_doubles::UdpDouble wol_{[](std::string const&) { return std::vector<std::string>{}; }};
  std::shared_ptr<InstantClock> instant_ = std::make_shared<InstantClock>();
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(T0);
  std::uint32_t id_ = 0;
  cc::ConsoleContainer::Shared container_;
  // Declared last and so destroyed first: the thread is joined before the doubles, the database
  // and the clocks its tasks use are gone.
  IoThread io_;
};

}  // namespace power_test
