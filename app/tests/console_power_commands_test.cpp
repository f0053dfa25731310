// The console power commands through the dispatcher, against loopback
// doubles of a PlayStation and an LG TV: the connection test, the power
// action names, the probe's address check, the event history, unpairing,
// the login passcode, and the standby of a PlayStation over its Remote Play
// control session with a Samsung TV beside it.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_types/result.hpp"  // before Boost's result, for value()

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../../libs/console_net/tests/loopback_doubles.hpp"
#include "../../libs/console_net/tests/protocol_values_double.hpp"
#include "../../libs/console_power/tests/power_test_support.hpp"
#include "money_app_support.hpp"
#include "veradazud_console_net/remoteplay/crypto.hpp"
#include "veradazud_console_net/remoteplay/session.hpp"
#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "protocol_values_file.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cp = veradazud_server::models::console_power;
namespace cc = veradazud_server::models::console_container;
namespace gen = veradazud_types::types::general;
namespace pq = veradazud_db::consoles::power_queries;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;
using money_app_test::Json;
using Role = gen::ConsolePowerRole;
using PState = gen::ConsolePowerState;
using power_test::Events;
using power_test::init_master_key;

// Runs an io_context on a thread of its own so that coroutines can progress while the test thread
// blocks on them. The work guard keeps run() from returning while nothing is queued.
struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // The thread starts while the members are still being initialised, so it has to stay declared
  // after the context and the guard it uses.
  std::thread t{[this] { io.run(); }};
  ~IoThread() {
    work.reset();
    // Stopping drops what is still pending instead of waiting for it. The join that follows is
    // needed twice over: no handler may run once the context is gone, and destroying a joinable
    // std::thread ends the process.
    io.stop();
    t.join();
  }
};

// An LG TV on loopback: a TCP port that accepts, so the TV counts as on.
struct LgDouble {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The acceptor listens as soon as it is built, so the
  // system completes a connection by itself: nothing calls accept and this context is never run.
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// Gives each test an app with one PS5 station in its database, a signed-in admin, and a power
// runtime whose ports lead to loopback doubles. Tests write links straight into the database, send
// commands by name through call(), and then check the answer, the stored link, the event rows and
// the UI events. A test that needs other ports copies the installed runtime, changes it and
// installs it again.
class ConsolePowerCommands : public ::testing::Test {
 protected:
  ConsolePowerCommands() {
    init_master_key();
    // The settings are shared beyond this fixture, so the power section is first put back to its
    // defaults and only then enabled; otherwise values of an earlier test would carry over.
    auto s = st::global_settings()->snapshot();
    s.console_power = {};
    s.console_power.enabled = true;
    st::global_settings()->replace(s);
    // This state sits behind free functions rather than in the fixture, so building a new fixture
    // does not renew it. It has to be cleared before a test sends its first command.
    cp::reset_power_state_for_tests();
    cp::forget_auto_standbys_for_tests();
    cp::forget_samsung_lockouts_for_tests();
    // UI events go to the recorder, which is how tests see sweeps and live view updates that no
    // command returns.
    m.state->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    {
      auto c = m.state->db->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES "
                          "('PS5', 'PS5', 'default', 0)"));
      // The row id belongs to the connection that did the insert, so it is read from that same
      // connection before the scope ends.
      id = static_cast<std::uint32_t>(c->last_insert_rowid());
    }
    m.state->console_container = cc::ConsoleContainer::new_shared();
    {
      // The guard must be gone before the loading below: that coroutine takes the same lock while
      // this thread waits for it, and neither would move on.
      auto g = m.state->console_container->lock_blocking();
      // The state already names the container, and now the container holds the state as well. The
      // destructor resets app_state to undo this ring.
      g->app_state = *m.state;
      g->snapshot_dir = m.home.root() / "consoles";
    }
    // The container is passed as a parameter and not captured. Captures live in the lambda object,
    // a temporary that is gone before the coroutine first runs, while parameters are kept in the
    // coroutine's own frame.
    auto loading = [](cc::ConsoleContainer::Shared shared) -> asio::awaitable<void> {
      auto lock = shared->lock();
      auto g = co_await std::move(lock);
      auto r = g->reaload_consoles_if_needed();
      co_await std::move(r);
    }(m.state->console_container);
    // The coroutine runs on the IoThread and the test thread waits here, so the station is loaded
    // before the power runtime is installed. An exception in the loading is rethrown by get().
    asio::co_spawn(io.io, std::move(loading), asio::use_future).get();
    auto power = cp::default_runtime(io.io.get_executor());
    // Both entries of the pair name the same double, so it makes no difference which one a search
    // uses.
    power.ports.playstation = {ps.port(), ps.port()};
    // A broadcast address is replaced by loopback and the list of broadcast targets is empty,
    // which keeps wake packets and searches directed at the doubles and not at the real network.
    power.ports.broadcast_for = [](asio::ip::address_v4) { return asio::ip::make_address_v4("127.0.0.1"); };
    power.ports.broadcast_targets = [] { return std::vector<asio::ip::address_v4>{}; };
    power.ports.wake_on_lan = wol.port();
    power.ports.lg_reachability = {lg.port(), lg.port()};
    // The runtime is moved in here. Later changes go through runtime() and install_runtime(), as
    // the local object is no longer usable.
    cp::install_power_control(std::move(power));
    m.sign_in(m.add_cashier("boss", rt::Admin{}));
  }
  ~ConsolePowerCommands() override {
    // A grace period for background work such as a closing sweep, which can outlast the command
    // that started it. It is a pause, not a synchronisation, so teardown code must still cope with
    // a late reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The hooks name this test's power runtime, which ends with it: the next
    // test's consoles must not reach it.
    cp::install_power_hooks(cp::default_power_hooks());
    m.state->console_container->lock_blocking()->app_state.reset();
  }

  // Writes a link and its sealed credential directly, without the pairing commands. The default
  // credential is empty but is sealed and stored like a real one. A failed ASSERT only leaves this
  // helper, not the calling test, which would then carry on without the link.
  void add_link(Role role, gen::ConsolePowerProtocol protocol, std::string host_id, cp::StoredCredential cred = {}) {
    pq::PowerLinkInput in;
    in.protocol = protocol;
    in.host_id = std::move(host_id);
    in.ip_address = "127.0.0.1";
    // Only a PlayStation link carries a host type; for the TVs the field stays unset.
    if (protocol == gen::ConsolePowerProtocol::PlayStation) in.host_type = gen::PsHostType::Ps5;
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(pq::upsert_power_link(*c, id, role, in));
    auto sealed = cp::encrypt_credential(cred);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(pq::set_power_credential(*c, id, role, *sealed));
  }
  // Reads the link afresh from the database on each call, so tests see what was persisted. An
  // absent link gives an empty optional, so a test may use -> only where it expects the link to
  // exist; a failed query throws from value().
  std::optional<gen::ConsolePowerLink> link(Role role) {
    auto c = m.state->db->get_conn();
    return pq::get_power_link(*c, id, role).value();
  }
  // Sends the command by name and reports success through ok. When the command is refused, the
  // returned Json is the error key itself, which is why tests compare it with a plain string.
  Json call(std::string const& name, Json args, bool* ok) { return m.call(name, std::move(args), ok); }

  money_app_test::MoneyApp m;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  // A PlayStation in rest, answering every search with its state.
  vz_console_doubles::UdpDouble ps{[](std::string const& req) -> std::vector<std::string> {
    // Anything but a search gets an empty list, so no datagram goes back. The request is still
    // kept in received().
    if (req.rfind("SRCH", 0) != 0) return {};
    return {"HTTP/1.1 620 Server Standby\r\nhost-id:PS5HOST\r\nhost-type:PS5\r\nhost-name:Den\r\n"
            "system-version:07020001\r\n"};
  }};
  // Takes wake packets and stays silent.
  vz_console_doubles::UdpDouble wol{[](std::string const&) { return std::vector<std::string>{}; }};
  LgDouble lg;
  std::uint32_t id = 0;
  // Declared last and therefore destroyed first: its thread is joined while the doubles, the
  // recorder and the app still exist.
  IoThread io;
};

TEST_F(ConsolePowerCommands, TheTestWritesBothLinksAndTheirEventsThenSweeps) {
  add_link(Role::Console, gen::ConsolePowerProtocol::PlayStation, "PS5HOST");
  add_link(Role::Display, gen::ConsolePowerProtocol::LgTv, "lg");
  bool ok = false;
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "test"}}, &ok);
  ASSERT_TRUE(ok) << r.dump();
  // Standby comes from the 620 status in the double's search answer.
  EXPECT_EQ(link(Role::Console)->last_power_state, PState::Standby);
  EXPECT_TRUE(link(Role::Console)->last_seen_at);
  EXPECT_TRUE(link(Role::Display)->last_seen_at);
  auto rows = call("get_console_power_events", {{"consoleId", id}}, &ok);
  ASSERT_TRUE(ok);
  // One command writes one event per linked device, so two links give two rows.
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  for (auto const& row : rows) {
    EXPECT_EQ(row["kind"], "Test");
    EXPECT_EQ(row["success"], true);
  }
  EXPECT_GE(events->count(cp::EVENT_SNAPSHOTS), 1u);  // the closing sweep
  auto snaps = call("get_console_power_snapshots", Json::object(), &ok);
  ASSERT_TRUE(ok);
  // Two devices, but one snapshot: the live view groups them by station.
  ASSERT_EQ(snaps.size(), 1u) << snaps.dump();
  EXPECT_EQ(snaps[0]["console_id"], id);
  EXPECT_EQ(snaps[0]["devices"].size(), 2u);
}

TEST_F(ConsolePowerCommands, ADisplayOnlyStationWhoseTvIsSilentFailsItsTest) {
  add_link(Role::Display, gen::ConsolePowerProtocol::LgTv, "lg");
  // A second TV is opened only to obtain a port number that was free a moment ago; closing it
  // makes connections to that port fail.
  LgDouble gone;
  // The port has to be read before the close, since asking a closed acceptor for its local
  // endpoint throws.
  auto const closed = gone.port();
  gone.acceptor.close();
  // This is a copy of the installed runtime, so the other ports keep pointing at the doubles, and
  // the change takes effect only with install_runtime.
  auto power = cp::runtime();
  power.ports.lg_reachability = {closed, closed};
  cp::install_runtime(power);
  // Starts as true so that the check below passes only if the call itself reports the failure.
  bool ok = true;
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "test"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "consoles.power.error.displayNotAnswering");
  // A TV that does not accept a connection is recorded as resting, even though the test of the
  // station fails: the state and the test's outcome are separate.
  EXPECT_EQ(link(Role::Display)->last_power_state, PState::Standby);
  auto rows = call("get_console_power_events", {{"consoleId", id}}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["kind"], "Test");
  EXPECT_EQ(rows[0]["success"], false);
  EXPECT_EQ(rows[0]["detail_key"], "consoles.power.error.displayNotAnswering");
}

TEST_F(ConsolePowerCommands, BadActionsAddressesAndArgumentsAreRefused) {
  add_link(Role::Console, gen::ConsolePowerProtocol::PlayStation, "PS5HOST");
  struct Case {
    char const* command;
    Json args;
    char const* error;  // none: refused by decoding
  };
  // Matching is exact: the leading space in " wake" and the trailing one in the address are not
  // trimmed, and the role is "Console", not "console". The id 4294967296 is 2^32, one above the
  // largest 32-bit value, and must be refused rather than wrapped to 0. The input change fails
  // because only the console role is linked here.
  Case const cases[] = {
      {"console_power_command", {{"consoleId", id}, {"action", " wake"}}, "consoles.power.error.unknownAction"},
      {"console_power_command", {{"consoleId", id}, {"action", "reboot"}}, "consoles.power.error.unknownAction"},
      {"probe_ps_console", {{"address", "127.0.0.1 "}}, "consoles.power.error.invalidAddress"},
      {"probe_ps_console", {{"address", "den.local"}}, "consoles.power.error.invalidAddress"},
      {"probe_ps_console", {{"address", "127.0.0.1"}, {"hostType", "PS5"}}, nullptr},
      {"unpair_ps_console", {{"consoleId", id}, {"role", "console"}}, nullptr},
      {"get_console_power_events", {{"consoleId", 4294967296LL}}, nullptr},
      {"set_console_display_input", {{"consoleId", id}, {"inputId", "HDMI_1"}}, "consoles.power.error.notPaired"},
  };
  for (auto const& c : cases) {
    bool ok = true;
    auto r = call(c.command, c.args, &ok);
    EXPECT_FALSE(ok) << c.command << " " << c.args.dump();
    // For a decoding refusal only the failure is checked, not its wording.
    if (c.error) {
      EXPECT_EQ(r, c.error) << c.command << " " << c.args.dump();
    }
  }
  EXPECT_EQ(ps.received().size(), 0u);  // nothing refused reached the console
  EXPECT_TRUE(link(Role::Console));     // the bad role removed nothing
  // A refused command leaves no trace in the history either; events belong to commands that were
  // carried out.
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM console_power_events"), 0);
}

TEST_F(ConsolePowerCommands, TheProbeReportsATimeOutWhenNothingAnswers) {
  // Receives the search but gives no answer, unlike a closed port.
  vz_console_doubles::UdpDouble silent{[](std::string const&) { return std::vector<std::string>{}; }};
  auto power = cp::runtime();
  power.ports.playstation = {silent.port(), silent.port()};
  cp::install_runtime(power);
  bool ok = true;
  auto r = call("probe_ps_console", {{"address", "127.0.0.1"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "consoles.power.error.timeout");
  // Shows that the search did arrive, so the time-out comes from the silence and not from a
  // request that was never sent.
  EXPECT_FALSE(silent.received().empty());
}

TEST_F(ConsolePowerCommands, TheHistoryGivesTheTenNewestUnlessALimitIsGiven) {
  {
    auto c = m.state->db->get_conn();
    // Twelve events, two more than the default limit: the sources run from manual0 to manual11, so
    // the newest ten end at manual2.
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(pq::log_power_event(*c, id, gen::ConsolePowerEventKind::Wake, true, "manual" + std::to_string(i),
                                      std::nullopt, std::nullopt));
  }
  struct Case {
    Json args;
    std::size_t expected;
  };
  // A limit of 0 is honoured as no rows and does not fall back to the default of ten. A limit
  // above the stored number gives what there is, and a station id without events gives an empty
  // list, not an error.
  Case const cases[] = {
      {{{"consoleId", id}}, 10},
      {{{"consoleId", id}, {"limit", 0}}, 0},
      {{{"consoleId", id}, {"limit", 3}}, 3},
      {{{"consoleId", id}, {"limit", 50}}, 12},
      {{{"consoleId", id + 1}}, 0},
  };
  for (auto const& c : cases) {
    bool ok = false;
    auto r = call("get_console_power_events", c.args, &ok);
    ASSERT_TRUE(ok) << c.args.dump();
    ASSERT_TRUE(r.is_array());
    ASSERT_EQ(r.size(), c.expected) << c.args.dump();
    // Newest first: the last written comes first, the oldest left out.
    if (c.expected == 10) {
      EXPECT_EQ(r[0]["source"], "manual11");
      EXPECT_EQ(r[9]["source"], "manual2");
    }
  }
}

TEST_F(ConsolePowerCommands, UnpairingRemovesTheLinksAndTakesTheStationOutOfTheLiveView) {
  add_link(Role::Console, gen::ConsolePowerProtocol::PlayStation, "PS5HOST");
  add_link(Role::Display, gen::ConsolePowerProtocol::LgTv, "lg");
  bool ok = false;
  // Fills the live view first. Without this the check at the end could pass simply because the
  // station had never been in the view.
  call("discover_ps_consoles", Json::object(), &ok);
  ASSERT_TRUE(ok);
  auto before = call("get_console_power_snapshots", Json::object(), &ok);
  ASSERT_EQ(before.size(), 1u) << before.dump();
  EXPECT_EQ(before[0]["devices"].size(), 2u);
  // The display role alone keeps the console link.
  call("unpair_ps_console", {{"consoleId", id}, {"role", "Display"}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(link(Role::Display));
  EXPECT_TRUE(link(Role::Console));
  // The display is linked again so that removing the console role has both links to take away:
  // unpairing the console removes the display too, but not the other way round.
  add_link(Role::Display, gen::ConsolePowerProtocol::LgTv, "lg");
  call("unpair_ps_console", {{"consoleId", id}, {"role", "Console"}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(link(Role::Console));
  EXPECT_FALSE(link(Role::Display));
  auto links = call("get_console_power_links", Json::object(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(links.empty()) << links.dump();
  // The closing sweep leaves a station without links out of the live view:
  // nothing of it is shown or counted as on or resting any more.
  auto snaps = call("get_console_power_snapshots", Json::object(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(std::none_of(snaps.begin(), snaps.end(), [&](Json const& s) { return s["console_id"] == id; }))
      << snaps.dump();
  auto summary = call("get_console_power_summary", Json::object(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(summary["online"], 0);
  EXPECT_EQ(summary["standby"], 0);
}

TEST_F(ConsolePowerCommands, ThePasscodeIsStoredSealedCheckedAndClearedByABlank) {
  cp::StoredCredential cred;
  cred.regist_key = "r";
  // A run of 32 equal characters is easy to search for, so the answers further down can be checked
  // for a leaked key.
  cred.rp_key = std::string(32, 'd');
  cred.user_credential = "u";
  add_link(Role::Console, gen::ConsolePowerProtocol::PlayStation, "PS5HOST", cred);
  {
    auto c = m.state->db->get_conn();
    // An old passcode error is planted so that the test can see a new passcode clear it.
    ASSERT_TRUE(pq::set_power_error_reason(*c, id, Role::Console, "consoles.power.error.passcodeRequired"));
  }
  bool ok = false;
  // The spaces around the digits are trimmed before storing, as the loaded credential shows: "
  // 1234 " becomes "1234".
  auto set = call("set_console_login_passcode", {{"consoleId", id}, {"passcode", " 1234 "}}, &ok);
  ASSERT_TRUE(ok) << set.dump();
  EXPECT_EQ(set.dump().find("1234"), std::string::npos);
  auto is_set = call("get_console_login_passcode_set", {{"consoleId", id}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(is_set, true);
  EXPECT_EQ(cp::load_credential_checked(*m.state, id, Role::Console).value().login_passcode, "1234");
  EXPECT_FALSE(link(Role::Console)->last_error);
  // The change is followed by a refresh sweep of the power view.
  auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The sweep may still be running when the command returns, so the recorder is polled every 10
  // ms. The deadline keeps a missing sweep from hanging the test.
  while (events->count(cp::EVENT_SNAPSHOTS) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(events->count(cp::EVENT_SNAPSHOTS), 1u);
  {
    auto c = m.state->db->get_conn();
    // The outer value() is the query's result, the inner one the optional credential. What is read
    // here is the stored text before unsealing.
    auto sealed = pq::get_power_credential(*c, id, Role::Console).value().value();
    EXPECT_EQ(sealed.find("1234"), std::string::npos);
  }
  // No answer about the links shows the passcode or the keys.
  for (char const* read : {"get_console_power_links", "get_console_power_snapshots", "get_console_power_summary"}) {
    auto r = call(read, Json::object(), &ok);
    ASSERT_TRUE(ok) << read;
    EXPECT_EQ(r.dump().find("1234"), std::string::npos) << read;
    EXPECT_EQ(r.dump().find(std::string(32, 'd')), std::string::npos) << read;
  }

  // Five digits are too many and a letter is not a digit. The last value is four characters of
  // three bytes each, so a check that accepts more than ASCII digits would let it through.
  for (char const* bad : {"12345", "12a4", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94"}) {
    auto r = call("set_console_login_passcode", {{"consoleId", id}, {"passcode", bad}}, &ok);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(r, "consoles.power.error.passcodeInvalid") << bad;
  }
  // A refused passcode leaves the stored one as it was.
  EXPECT_EQ(cp::load_credential_checked(*m.state, id, Role::Console).value().login_passcode, "1234");

  // Two spaces are empty after trimming. That counts as a request to clear the passcode, not as an
  // invalid one, and the rest of the credential still loads.
  call("set_console_login_passcode", {{"consoleId", id}, {"passcode", "  "}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(call("get_console_login_passcode_set", {{"consoleId", id}}, &ok), false);
  EXPECT_FALSE(cp::load_credential_checked(*m.state, id, Role::Console).value().login_passcode);
}

// ---- PlayStation standby over Remote Play ----

namespace rp = veradazud_console_net::remoteplay;
namespace ses = rp::session;
using asio::ip::tcp;

// Sixteen hex digits, so 8 bytes once decoded. The same constant goes into the stored credential
// and into the console double's checks; the two sides must agree.
constexpr char REGIST_KEY[] = "3161326233633464";
// Thirty-two hex digits for the 16 bytes of a Block16.
constexpr char RP_KEY[] = "00112233445566778899aabbccddeeff";

// What the console, the TV and the clock saw, in the order they saw it.
struct Trail {
  // Steps are added by the doubles and by the power service while the test thread may be reading,
  // so both methods take the lock.
  std::mutex m;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lk(m);
    steps.push_back(std::move(s));
  }
  // Returns a copy, so the caller can compare or print it after the lock is released.
  std::vector<std::string> all() {
    std::lock_guard lk(m);
    return steps;
  }
};

// Pauses return at once; each one is written to the trail and moves the
// power service's wall clock on by its length.
class TrailClock final : public veradazud_server::models::WorkerClock {
 public:
  explicit TrailClock(std::shared_ptr<Trail> trail) : trail_(std::move(trail)) {}
  // Finishes without suspending, so a pause of 120 s costs no real time. Only pauses that go
  // through this clock are shortened; waits on a socket still take as long as they take.
  asio::awaitable<void> sleep(std::chrono::seconds d) override {
    slept += d.count();
    trail_->add("sleep " + std::to_string(d.count()));
    co_return;
  }
  // Atomic because now_secs reads it while a sleep on another thread may be adding to it.
  std::atomic<std::int64_t> slept{0};

 private:
  std::shared_ptr<Trail> trail_;
};

using TcpServer = vz_console_doubles::TcpDouble;

struct Frame {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> payload;  // opened
  std::vector<std::uint8_t> wire;     // as received
};

// Reads one message: an 8-byte header, then the body. The first four bytes are the body's length,
// high byte first and without the header; the next two are the type; the last two are not looked
// at. For 0,0,0,0,0,0x50,0,0 the length is 0 and the type 0x50. A connection that ends midway
// throws, which serve() turns into a fault.
Frame read_frame(tcp::socket& s, rp::crypto::RemotePlayCodec& codec) {
  Frame f;
  std::array<std::uint8_t, 8> h{};
  asio::read(s, asio::buffer(h));
  // The first byte is widened before the shift, since a value of 0x80 or more shifted by 24 would
  // not fit an int.
  std::size_t const n = (std::size_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
  f.type = static_cast<std::uint16_t>((h[4] << 8) | h[5]);
  f.wire.assign(h.begin(), h.end());
  // An empty body is not passed to the codec at all. send_frame treats empty payloads the same
  // way, so both directions follow one rule.
  if (n) {
    std::vector<std::uint8_t> body(n);
    asio::read(s, asio::buffer(body));
    f.wire.insert(f.wire.end(), body.begin(), body.end());
    f.payload = codec.decrypt(body);
  }
  return f;
}

// Seals the payload and writes it behind a header built by the client library. The payload is
// taken by value because it is replaced by its sealed form.
void send_frame(tcp::socket& s, std::uint16_t type, std::vector<std::uint8_t> payload,
                rp::crypto::RemotePlayCodec& codec) {
  if (!payload.empty()) payload = codec.encrypt(payload);
  asio::write(s, asio::buffer(ses::build_frame(type, payload)));
}

// A paired PlayStation's Remote Play endpoint: hands out a nonce, opens
// the control channel with the keys the pairing gave, logs a PS4 in, takes
// the standby order and then closes (or holds) the connection. Its
// discovery answers say rest mode once it took the order.
struct RemotePlayConsole {
  // Accept closes the connection after the standby order, HoldOpen waits for the client to close
  // it. BusyOnce refuses the first control request with an application reason and takes the next,
  // Refuse turns down each one without a reason, and RejectPasscode asks a PS4 client for its
  // passcode and then declines the login.
  enum class Mode { Accept, HoldOpen, BusyOnce, Refuse, RejectPasscode };

  RemotePlayConsole(rp::ProtocolValues const& v, std::shared_ptr<Trail> t, Mode m, std::string id)
      : values(v), trail(std::move(t)), mode(m), host_id(std::move(id)) {}

  // Held by reference, here and through the codec's pointer, so the owner must keep the values
  // alive longer than this object.
  rp::ProtocolValues const& values;
  std::shared_ptr<Trail> trail;
  Mode const mode;
  std::string const host_id;
  rp::crypto::Block16 const nonce{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
  // Set while serving the control connection and read by the discovery double, hence atomic.
  std::atomic<bool> resting{false};
  // Initialised from mode, so it must stay declared after it.
  std::atomic<int> busy_left{mode == Mode::BusyOnce ? 1 : 0};
  std::mutex m;
  // Faults are collected here and checked by the test afterwards, since serve() runs inside the
  // double and has no way to end the test. The mutex also guards the two fields below.
  std::vector<std::string> faults;  // what the console found wrong with the client
  std::string passcode_seen;
  std::vector<std::uint8_t> standby_frame;

  void fault(std::string what) {
    std::lock_guard lk(m);
    faults.push_back(std::move(what));
  }

  // Handles one connection, which carries one request. The first kind asks for the nonce and ends
  // with the answer; the second opens the control channel and goes on with frames on the same
  // socket. Each request is put on the trail before it is judged, so refused ones show up too.
  void serve(tcp::socket& s) {
    boost::system::error_code ec;
    asio::streambuf in;
    // The buffer may hold more than the headers, so only the first n bytes become the head. Frames
    // are later read from the socket and not from this buffer, which works because the client
    // waits for the answer before it sends any.
    auto const n = asio::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string const head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<long>(n));
    // Finds a header by its exact spelling. The value starts after the line break, the name and
    // the colon with its space, hence the 4: for RP-Auth, 7 characters long, it starts 11 after
    // the match.
    auto header = [&](std::string const& name) -> std::optional<std::string> {
      auto const at = head.find("\r\n" + name + ": ");
      if (at == std::string::npos) return std::nullopt;
      auto const from = at + name.size() + 4;
      return head.substr(from, head.find("\r\n", from) - from);
    };
    auto respond = [&](std::string const& text) { asio::write(s, asio::buffer(text), ec); };
    // Only the request line decides which kind of request this is, so a header containing the same
    // letters cannot be mistaken for it.
    bool const control = head.substr(0, head.find("\r\n")).find("ctrl") != std::string::npos;
    if (!control) {
      trail->add("init");
      // A missing header gives an empty optional, which differs from the key and so counts as a
      // fault too.
      if (header("RP-RegistKey") != REGIST_KEY) fault("registration key");
      return respond("HTTP/1.1 200 OK\r\nRP-Nonce: " + ses::base64(nonce) + "\r\n\r\n");
    }
    trail->add("ctrl");
    // The counter is read and lowered in one step. With BusyOnce the first request sees 1 and is
    // refused, the second sees 0 and passes; in the other modes it starts at 0 and merely goes
    // negative.
    if (busy_left.fetch_sub(1) > 0)
      return respond("HTTP/1.1 403 Forbidden\r\nRP-Application-Reason: 80108b10\r\n\r\n");
    if (mode == Mode::Refuse) return respond("HTTP/1.1 403 Forbidden\r\n\r\n");
    // Maps the announced version to the index the key derivation expects. Any other text, or no
    // header, gives 3.
    auto const version_text = header("RP-Version").value_or("");
    std::uint8_t const version = version_text == "8.0" ? 0 : version_text == "9.0" ? 1 : version_text == "10.0" ? 2 : 3;
    bool const ps5 = head.find("/ps5/") != std::string::npos;
    rp::crypto::Block16 rp_key{};
    auto const key_bytes = *ses::from_hex(RP_KEY);
    std::copy(key_bytes.begin(), key_bytes.end(), rp_key.begin());
    // Built anew for each control connection from the same key, nonce and protocol values the
    // client holds. If either side derived them differently, RP-Auth would not open to the
    // expected bytes.
    rp::crypto::RemotePlayCodec codec{rp::crypto::generate_auth_seed(values, version, ps5, rp_key, nonce),
                                      rp::crypto::transform_server_nonce(values, version, ps5, nonce),
                                      0,
                                      0,
                                      version,
                                      &values};
    // The sealed headers open in the order they were sealed.
    for (char const* name : {"RP-Auth", "RP-Did", "RP-OSType", "RP-StartBitrate", "RP-StreamingType"}) {
      auto const value = header(name);
      if (!value) continue;
      // Each header is opened even though only RP-Auth is examined, because the codec has to go
      // through them in the order of sealing to open the later ones.
      auto const opened = codec.decrypt(*ses::from_base64(*value));
      if (std::string(name) == "RP-Auth") {
        // The registration key fills the first 8 of the 16 bytes, and the rest must be zero.
        std::vector<std::uint8_t> expected(16, 0);
        auto const regist = *ses::from_hex(REGIST_KEY);
        std::copy(regist.begin(), regist.end(), expected.begin());
        if (opened != expected) fault("RP-Auth");
      }
    }
    std::vector<std::uint8_t> const server_type{2};
    respond("HTTP/1.1 200 OK\r\nRP-Server-Type: " + ses::base64(codec.encrypt(server_type)) + "\r\n\r\n");
    try {
      // Only a PS4 goes through a login here; a PS5 moves straight on to the standby order.
      if (!ps5) {
        if (read_frame(s, codec).type != ses::LOGIN) fault("login frame");
        if (mode == Mode::RejectPasscode) {
          // The request has no payload. The client's answer is opened by read_frame, so what is
          // recorded is the passcode in plain form.
          send_frame(s, ses::PASSCODE_REQUEST, {}, codec);
          auto const answer = read_frame(s, codec);
          {
            std::lock_guard lk(m);
            passcode_seen.assign(answer.payload.begin(), answer.payload.end());
          }
          trail->add("passcode");
          // A login answer of 1 declines and 0 accepts. After declining, the connection is held
          // until the client leaves, and no standby order is read.
          send_frame(s, ses::LOGIN, {1}, codec);
          drain(s);
          return;
        }
        send_frame(s, ses::LOGIN, {0}, codec);
      }
      // The order is expected to be a bare header, so eight raw bytes are read without the codec
      // and kept for the test to compare.
      std::vector<std::uint8_t> frame(8);
      asio::read(s, asio::buffer(frame));
      {
        std::lock_guard lk(m);
        standby_frame = frame;
      }
      trail->add("standby");
      // Set before serve() returns, so a client that notices the close and then searches already
      // finds the console resting.
      resting = true;
      if (mode == Mode::HoldOpen) drain(s);
    } catch (boost::system::system_error const& e) {
      // This covers a client that hangs up before its login or its standby order is complete.
      fault(std::string("control channel: ") + e.what());
    }
  }
  // Reads until the client hangs up.
  static void drain(tcp::socket& s) {
    // What arrives is thrown away. The loop ends with the first error, which includes the normal
    // end of the connection.
    std::array<char, 64> sink{};
    boost::system::error_code ec;
    while (!ec) s.read_some(asio::buffer(sink), ec);
  }
  // The status follows the resting flag at the time of the search: 200 before the standby order,
  // 620 after it. The host type is taken from the prefix of the id, so "PS4HOST" answers as a PS4
  // and "PS5HOST" as a PS5.
  std::string search_answer() const {
    std::string const head = resting ? "HTTP/1.1 620 Server Standby\r\n" : "HTTP/1.1 200 Ok\r\n";
    bool const ps4 = host_id.rfind("PS4", 0) == 0;
    return head + "host-id:" + host_id + "\r\nhost-type:" + (ps4 ? "PS4" : "PS5") +
           "\r\nhost-name:Den\r\nsystem-version:07020001\r\n";
  }
};

// A Samsung TV's information endpoint, reporting standby.
std::string samsung_info_answer() {
  // The length header is computed from this text, so the two stay in step when a field is changed.
  std::string const body =
      R"({"device":{"modelName":"QE55Q80TATXXU","model":"20_KANTS2","name":"Den TV","PowerState":"standby",)"
      R"("TokenAuthSupport":"true","wifiMac":"a1:b2:c3:d4:e5:f6"}})";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Extends the fixture with a console that can really be sent to rest over its control session, and
// with a trail that puts the console's steps and the service's pauses in one order. A test calls
// start_console() first, then sends the standby command and compares the whole trail, which shows
// how many sessions were opened and how long the service would have waited.
class ConsoleStandbyCommands : public ConsolePowerCommands {
 protected:
  using Mode = RemotePlayConsole::Mode;

  // The console answers with `mode`; the power service reads the values
  // file from its configuration folder and pauses on the trail's clock.
  void start_console(Mode mode, gen::PsHostType host_type, std::optional<std::string> passcode = std::nullopt) {
    bool const ps4 = host_type == gen::PsHostType::Ps4;
    // Created before the two servers, as their handlers use it from the first request on.
    console = std::make_unique<RemotePlayConsole>(values, trail, mode, ps4 ? "PS4HOST" : "PS5HOST");
    control = std::make_unique<TcpServer>([this](tcp::socket& s) { console->serve(s); });
    search = std::make_unique<vz_console_doubles::UdpDouble>([this](std::string const& req) {
      if (req.rfind("SRCH", 0) != 0) return std::vector<std::string>{};
      return std::vector<std::string>{console->search_answer()};
    });
    auto const config = m.home.root() / "config";
    console_test_values::write_protocol_values(config, values);
    // Starts from the runtime the base constructor installed, so the ports not changed here still
    // lead to its doubles.
    auto power = cp::runtime();
    cp::load_deployment_values(power, config);
    // Without the values file the service could not derive the session keys, so a failed load is
    // reported here and not as an obscure refusal later.
    EXPECT_TRUE(power.remote_play_values);
    power.clock = clock;
    // The standby's refresh sweep can still read the clock while the fixture
    // is being torn down: the reader owns what it reads.
    power.now_secs = [clock = clock, now = power_test_now] { return now + clock->slept.load(); };
    // Searches now go to this console and no longer to the base fixture's double, which answers as
    // resting whatever happens.
    power.ports.playstation = {search->port(), search->port()};
    power.ports.remote_play_control = control->port();
    power.ports.samsung_info = samsung.port();
    cp::install_runtime(power);

    cp::StoredCredential cred;
    // The same constants the double checks against, so a fault means that the client sealed or
    // sent them differently.
    cred.regist_key = REGIST_KEY;
    cred.rp_key = RP_KEY;
    cred.user_credential = "4660";
    cred.login_passcode = std::move(passcode);
    pq::PowerLinkInput in;
    in.protocol = gen::ConsolePowerProtocol::PlayStation;
    in.host_id = console->host_id;
    in.host_type = host_type;
    in.ip_address = "127.0.0.1";
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(pq::upsert_power_link(*c, id, Role::Console, in));
    auto sealed = cp::encrypt_credential(cred);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(pq::set_power_credential(*c, id, Role::Console, *sealed));
  }
  std::vector<std::string> faults() {
    std::lock_guard lk(console->m);
    return console->faults;
  }
  Json rows() {
    bool ok = false;
    auto r = call("get_console_power_events", {{"consoleId", id}}, &ok);
    EXPECT_TRUE(ok);
    return r;
  }
  // A log line holding every one of `parts`.
  bool logged(std::vector<std::string> const& parts) {
    // The parts must all be in the same line, in any order; parts spread over several lines do not
    // count.
    for (auto const& l : vz_test::log_capture().lines())
      if (std::all_of(parts.begin(), parts.end(), [&](auto const& p) { return l.find(p) != std::string::npos; }))
        return true;
    return false;
  }
  std::string log_text() {
    std::string out;
    for (auto const& l : vz_test::log_capture().lines()) out += l + "\n";
    return out;
  }

  // Declared before the console, which refers to it, so it is destroyed after it.
  rp::ProtocolValues values = vz_console_doubles::made_up_values(23);
  std::shared_ptr<Trail> trail = std::make_shared<Trail>();
  std::shared_ptr<TrailClock> clock = std::make_shared<TrailClock>(trail);
  std::int64_t const power_test_now = 1'800'000'000;
  // Answers whatever is asked with the same information, once the request's headers are complete.
  TcpServer samsung{[](tcp::socket& s) {
    asio::streambuf in;
    boost::system::error_code ec;
    asio::read_until(s, in, "\r\n\r\n", ec);
    if (!ec) asio::write(s, asio::buffer(samsung_info_answer()), ec);
  }};
  // Declared before the two servers whose handlers call it, so it outlives them during teardown.
  std::unique_ptr<RemotePlayConsole> console;
  std::unique_ptr<TcpServer> control;
  std::unique_ptr<vz_console_doubles::UdpDouble> search;
};

TEST_F(ConsoleStandbyCommands, AConsoleThatHoldsTheConnectionButRestsIsConfirmedByDiscovery) {
  (void)vz_test::log_capture();
  start_console(Mode::HoldOpen, gen::PsHostType::Ps5);
  bool ok = false;
  auto const started = std::chrono::steady_clock::now();
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "standby"}}, &ok);
  auto const took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(ok) << r.dump() << "\n" << log_text();
  EXPECT_TRUE(faults().empty()) << faults().front();
  // One session: the console never closed, so the wait for its close ran
  // out, and the first probe found it resting.
  EXPECT_EQ(trail->all(), (std::vector<std::string>{"init", "ctrl", "standby"}));
  // The wait for the close runs in real time, not on the trail's clock, so it leaves no sleep on
  // the trail and has to be measured.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  {
    std::lock_guard lk(console->m);
    // Length 0 and type 0x50: the order carries no payload and so nothing sealed.
    EXPECT_EQ(console->standby_frame, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x50, 0, 0}));
  }
  EXPECT_TRUE(logged({"console power: command succeeded", "action=standby", "role=console", "attempt=1",
                      "confirmed_by=discovery"}))
      << log_text();
  EXPECT_EQ(link(Role::Console)->last_power_state, PState::Standby);
  EXPECT_FALSE(link(Role::Console)->last_error);
  auto const events_rows = rows();
  ASSERT_EQ(events_rows.size(), 1u) << events_rows.dump();
  EXPECT_EQ(events_rows[0]["kind"], "Standby");
  EXPECT_EQ(events_rows[0]["success"], true);
}

TEST_F(ConsoleStandbyCommands, ABusyConsoleIsAskedAgainTwoMinutesLater) {
  start_console(Mode::BusyOnce, gen::PsHostType::Ps5);
  bool ok = false;
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "standby"}}, &ok);
  ASSERT_TRUE(ok) << r.dump();
  EXPECT_TRUE(faults().empty()) << faults().front();
  // The refused attempt is still confirmed by three probes a second apart,
  // then the console is left alone for 120 s before the next session.
  EXPECT_EQ(trail->all(), (std::vector<std::string>{"init", "ctrl", "sleep 1", "sleep 1", "sleep 120", "init", "ctrl",
                                                    "standby"}));
  EXPECT_EQ(link(Role::Console)->last_power_state, PState::Standby);
  auto const events_rows = rows();
  // Two sessions but one row: the history records the command, not each attempt.
  ASSERT_EQ(events_rows.size(), 1u) << events_rows.dump();
  EXPECT_EQ(events_rows[0]["success"], true);
}

TEST_F(ConsoleStandbyCommands, ARefusedPasscodeEndsTheStandbyAtOnce) {
  (void)vz_test::log_capture();
  // A PS4, because only its session has the login step that asks for the passcode.
  start_console(Mode::RejectPasscode, gen::PsHostType::Ps4, "1234");
  bool ok = true;
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "standby"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "consoles.power.error.passcodeRejected");
  EXPECT_TRUE(faults().empty()) << faults().front();
  {
    std::lock_guard lk(console->m);
    EXPECT_EQ(console->passcode_seen, "1234");  // the stored passcode, unsealed
  }
  // One session, no probe pauses, no second attempt.
  EXPECT_EQ(trail->all(), (std::vector<std::string>{"init", "ctrl", "passcode"}));
  EXPECT_TRUE(logged(
      {"console power: standby refused, not retrying", "passcode", "attempt=1", "stages=\"nonce=", " login="}))
      << log_text();
  auto const l = link(Role::Console);
  EXPECT_EQ(l->last_power_state, PState::StandbyFailed);
  EXPECT_EQ(l->last_error, "consoles.power.error.passcodeRejected");
  auto const events_rows = rows();
  ASSERT_EQ(events_rows.size(), 1u) << events_rows.dump();
  EXPECT_EQ(events_rows[0]["success"], false);
  EXPECT_EQ(events_rows[0]["detail_key"], "consoles.power.error.passcodeRejected");
  // The passcode was sent to the console, yet no log line may show it.
  EXPECT_EQ(log_text().find("1234"), std::string::npos);
}

TEST_F(ConsoleStandbyCommands, TheDisplayRestsWhenTheConsoleFailsAndTheConsolesKeyIsTheResult) {
  start_console(Mode::Refuse, gen::PsHostType::Ps5);
  // The lambda is called on the spot to build a credential that holds only the TV's access token.
  add_link(Role::Display, gen::ConsolePowerProtocol::SamsungTv, "samsung", [] {
    cp::StoredCredential cred;
    cred.access_token = "samsung-token";
    return cred;
  }());
  (void)vz_test::log_capture();
  bool ok = false;
  call("discover_ps_consoles", Json::object(), &ok);  // the live view the result updates
  ASSERT_TRUE(ok);
  // Drops the events of the discovery, so the last update found below belongs to the standby
  // command.
  events->clear();
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "standby"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "consoles.power.error.refused");
  // A plain refusal, unlike a busy answer, brings no pauses and no second session.
  EXPECT_EQ(trail->all(), (std::vector<std::string>{"init", "ctrl"}));
  // Each device's start, and the console's failure, are in the log.
  for (char const* role : {"role=console", "role=display"})
    EXPECT_TRUE(logged({"console power: command started", "action=standby", role, "ip=127.0.0.1"})) << log_text();
  EXPECT_TRUE(logged({"console power: command failed", "action=standby", "role=console",
                      "error=consoles.power.error.refused"}))
      << log_text();
  auto const console_link = link(Role::Console);
  EXPECT_EQ(console_link->last_power_state, PState::StandbyFailed);
  EXPECT_EQ(console_link->last_error, "consoles.power.error.refused");
  auto const display = link(Role::Display);
  EXPECT_EQ(display->last_power_state, PState::Standby);
  EXPECT_FALSE(display->last_error);
  auto const events_rows = rows();
  ASSERT_EQ(events_rows.size(), 2u) << events_rows.dump();
  // Newest first: the display after the console.
  EXPECT_EQ(events_rows[0]["success"], true);
  EXPECT_EQ(events_rows[1]["success"], false);
  EXPECT_EQ(events_rows[1]["detail_key"], "consoles.power.error.refused");
  // The command's result names both devices: the console failed, the
  // display rests.
  // The command's result in the live view: the console failed with the
  // key, the display rests, the station counts as failed.
  auto const results = events->of(cp::EVENT_UPDATED);
  // Stops here if there was no update, since back() on an empty list is undefined.
  ASSERT_FALSE(results.empty());
  auto const& snap = results.back()["snapshot"];
  EXPECT_EQ(snap["command_pending"], false);
  EXPECT_EQ(snap["power_state"], "StandbyFailed");
  EXPECT_EQ(snap["last_error_key"], "consoles.power.error.refused");
  // The size is asserted before the devices are picked by position, console first and display
  // second.
  ASSERT_EQ(snap["devices"].size(), 2u) << snap.dump();
  EXPECT_EQ(snap["devices"][0]["role"], "Console");
  EXPECT_EQ(snap["devices"][0]["power_state"], "StandbyFailed");
  EXPECT_EQ(snap["devices"][0]["last_error_key"], "consoles.power.error.refused");
  EXPECT_EQ(snap["devices"][1]["role"], "Display");
  EXPECT_EQ(snap["devices"][1]["power_state"], "Standby");
  EXPECT_TRUE(snap["devices"][1]["last_error_key"].is_null());
}

}  // namespace
