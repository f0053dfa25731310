// The console power commands through the dispatcher, against loopback
// doubles of a PlayStation and an LG TV: the connection test, the power
// action names, the probe's address check, the event history, unpairing
// and the login passcode.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../../libs/console_net/tests/loopback_doubles.hpp"
#include "../../libs/console_power/tests/power_test_support.hpp"
#include "money_app_support.hpp"
#include "veradazud_server/models/console_power_hooks.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/console_power/power.hpp"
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

struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~IoThread() {
    work.reset();
    io.stop();
    t.join();
  }
};

// An LG TV on loopback: a TCP port that accepts, so the TV counts as on.
struct LgDouble {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

class ConsolePowerCommands : public ::testing::Test {
 protected:
  ConsolePowerCommands() {
    init_master_key();
    auto s = st::global_settings()->snapshot();
    s.console_power = {};
    s.console_power.enabled = true;
    st::global_settings()->replace(s);
    cp::reset_power_state_for_tests();
    cp::forget_auto_standbys_for_tests();
    cp::forget_samsung_lockouts_for_tests();
    m.state->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    {
      auto c = m.state->db->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES "
                          "('PS5', 'PS5', 'default', 0)"));
      id = static_cast<std::uint32_t>(c->last_insert_rowid());
    }
    m.state->console_container = cc::ConsoleContainer::new_shared();
    {
      auto g = m.state->console_container->lock_blocking();
      g->app_state = *m.state;
      g->snapshot_dir = m.home.root() / "consoles";
    }
    auto loading = [](cc::ConsoleContainer::Shared shared) -> asio::awaitable<void> {
      auto lock = shared->lock();
      auto g = co_await std::move(lock);
      auto r = g->reaload_consoles_if_needed();
      co_await std::move(r);
    }(m.state->console_container);
    asio::co_spawn(io.io, std::move(loading), asio::use_future).get();
    auto power = cp::default_runtime(io.io.get_executor());
    power.ports.playstation = {ps.port(), ps.port()};
    power.ports.broadcast_for = [](asio::ip::address_v4) { return asio::ip::make_address_v4("127.0.0.1"); };
    power.ports.broadcast_targets = [] { return std::vector<asio::ip::address_v4>{}; };
    power.ports.wake_on_lan = wol.port();
    power.ports.lg_reachability = {lg.port(), lg.port()};
    cp::install_power_control(std::move(power));
    m.sign_in(m.add_cashier("boss", rt::Admin{}));
  }
  ~ConsolePowerCommands() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The hooks name this test's power runtime, which ends with it: the next
    // test's consoles must not reach it.
    cp::install_power_hooks(cp::default_power_hooks());
    m.state->console_container->lock_blocking()->app_state.reset();
  }

  void add_link(Role role, gen::ConsolePowerProtocol protocol, std::string host_id, cp::StoredCredential cred = {}) {
    pq::PowerLinkInput in;
    in.protocol = protocol;
    in.host_id = std::move(host_id);
    in.ip_address = "127.0.0.1";
    if (protocol == gen::ConsolePowerProtocol::PlayStation) in.host_type = gen::PsHostType::Ps5;
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(pq::upsert_power_link(*c, id, role, in));
    auto sealed = cp::encrypt_credential(cred);
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(pq::set_power_credential(*c, id, role, *sealed));
  }
  std::optional<gen::ConsolePowerLink> link(Role role) {
    auto c = m.state->db->get_conn();
    return pq::get_power_link(*c, id, role).value();
  }
  Json call(std::string const& name, Json args, bool* ok) { return m.call(name, std::move(args), ok); }

  money_app_test::MoneyApp m;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  // A PlayStation in rest, answering every search with its state.
  vz_console_doubles::UdpDouble ps{[](std::string const& req) -> std::vector<std::string> {
    if (req.rfind("SRCH", 0) != 0) return {};
    return {"HTTP/1.1 620 Server Standby\r\nhost-id:PS5HOST\r\nhost-type:PS5\r\nhost-name:Den\r\n"
            "system-version:07020001\r\n"};
  }};
  vz_console_doubles::UdpDouble wol{[](std::string const&) { return std::vector<std::string>{}; }};
  LgDouble lg;
  std::uint32_t id = 0;
  IoThread io;
};

TEST_F(ConsolePowerCommands, TheTestWritesBothLinksAndTheirEventsThenSweeps) {
  add_link(Role::Console, gen::ConsolePowerProtocol::PlayStation, "PS5HOST");
  add_link(Role::Display, gen::ConsolePowerProtocol::LgTv, "lg");
  bool ok = false;
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "test"}}, &ok);
  ASSERT_TRUE(ok) << r.dump();
  EXPECT_EQ(link(Role::Console)->last_power_state, PState::Standby);
  EXPECT_TRUE(link(Role::Console)->last_seen_at);
  EXPECT_TRUE(link(Role::Display)->last_seen_at);
  auto rows = call("get_console_power_events", {{"consoleId", id}}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  for (auto const& row : rows) {
    EXPECT_EQ(row["kind"], "Test");
    EXPECT_EQ(row["success"], true);
  }
  EXPECT_GE(events->count(cp::EVENT_SNAPSHOTS), 1u);  // the closing sweep
  auto snaps = call("get_console_power_snapshots", Json::object(), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(snaps.size(), 1u) << snaps.dump();
  EXPECT_EQ(snaps[0]["console_id"], id);
  EXPECT_EQ(snaps[0]["devices"].size(), 2u);
}

TEST_F(ConsolePowerCommands, ADisplayOnlyStationWhoseTvIsSilentFailsItsTest) {
  add_link(Role::Display, gen::ConsolePowerProtocol::LgTv, "lg");
  LgDouble gone;
  auto const closed = gone.port();
  gone.acceptor.close();
  auto power = cp::runtime();
  power.ports.lg_reachability = {closed, closed};
  cp::install_runtime(power);
  bool ok = true;
  auto r = call("console_power_command", {{"consoleId", id}, {"action", "test"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "consoles.power.error.displayNotAnswering");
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
    if (c.error) {
      EXPECT_EQ(r, c.error) << c.command << " " << c.args.dump();
    }
  }
  EXPECT_EQ(ps.received().size(), 0u);  // nothing refused reached the console
  EXPECT_TRUE(link(Role::Console));     // the bad role removed nothing
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM console_power_events"), 0);
}

TEST_F(ConsolePowerCommands, TheProbeReportsATimeOutWhenNothingAnswers) {
  vz_console_doubles::UdpDouble silent{[](std::string const&) { return std::vector<std::string>{}; }};
  auto power = cp::runtime();
  power.ports.playstation = {silent.port(), silent.port()};
  cp::install_runtime(power);
  bool ok = true;
  auto r = call("probe_ps_console", {{"address", "127.0.0.1"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "consoles.power.error.timeout");
  EXPECT_FALSE(silent.received().empty());
}

TEST_F(ConsolePowerCommands, TheHistoryGivesTheTenNewestUnlessALimitIsGiven) {
  {
    auto c = m.state->db->get_conn();
    for (int i = 0; i < 12; ++i)
      ASSERT_TRUE(pq::log_power_event(*c, id, gen::ConsolePowerEventKind::Wake, true, "manual" + std::to_string(i),
                                      std::nullopt, std::nullopt));
  }
  struct Case {
    Json args;
    std::size_t expected;
  };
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
  cred.rp_key = std::string(32, 'd');
  cred.user_credential = "u";
  add_link(Role::Console, gen::ConsolePowerProtocol::PlayStation, "PS5HOST", cred);
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(pq::set_power_error_reason(*c, id, Role::Console, "consoles.power.error.passcodeRequired"));
  }
  bool ok = false;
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
  while (events->count(cp::EVENT_SNAPSHOTS) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(events->count(cp::EVENT_SNAPSHOTS), 1u);
  {
    auto c = m.state->db->get_conn();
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

  for (char const* bad : {"12345", "12a4", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94"}) {
    auto r = call("set_console_login_passcode", {{"consoleId", id}, {"passcode", bad}}, &ok);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(r, "consoles.power.error.passcodeInvalid") << bad;
  }
  EXPECT_EQ(cp::load_credential_checked(*m.state, id, Role::Console).value().login_passcode, "1234");

  call("set_console_login_passcode", {{"consoleId", id}, {"passcode", "  "}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(call("get_console_login_passcode_set", {{"consoleId", id}}, &ok), false);
  EXPECT_FALSE(cp::load_credential_checked(*m.state, id, Role::Console).value().login_passcode);
}

}  // namespace
