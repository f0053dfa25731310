// The power sweep against loopback doubles: what it writes, what it keeps,
// the events it sends and the standby of a console on without a session.

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "power_fixture.hpp"

namespace power_test {
namespace {

using Role = gen::ConsolePowerRole;
using PState = gen::ConsolePowerState;

// A Samsung TV's information page on loopback that answers each request
// after `delay` with the TV on.
struct SamsungInfoDouble {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
  std::atomic<int> delay_ms;
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit SamsungInfoDouble(std::chrono::milliseconds delay) : delay_ms(static_cast<int>(delay.count())) {
    thread = std::thread([this] {
      while (true) {
        asio::ip::tcp::socket s(io);
        boost::system::error_code ec;
        acceptor.accept(s, ec);
        if (ec || stop) return;
        asio::streambuf in;
        asio::read_until(s, in, "\r\n\r\n", ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
        std::string const doc = R"({"device":{"modelName":"UE55KU6000","PowerState":"on"}})";
        std::string const answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(doc.size()) +
                                   "\r\nConnection: close\r\n\r\n" + doc;
        asio::write(s, asio::buffer(answer), ec);
        s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        ++answered;
      }
    });
  }
  ~SamsungInfoDouble() {
    stop = true;
    boost::system::error_code ec;
    asio::ip::tcp::socket poke(io);
    poke.connect(acceptor.local_endpoint(), ec);
    thread.join();
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

class PowerSweepTest : public PowerFixture {
 protected:
  gen::ConsolePowerLink add_lg() {
    pq::PowerLinkInput tv;
    tv.protocol = gen::ConsolePowerProtocol::LgTv;
    tv.host_id = "lg";
    tv.ip_address = "127.0.0.1";
    auto l = add_link(Role::Display, tv, true, {});
    auto c = db_->get_conn();
    EXPECT_TRUE(pq::set_power_error(*c, id_, Role::Display, PState::Online, "consoles.power.error.network"));
    return l;
  }
  void silent_tv_ports() {
    // Two loopback ports nobody listens on.
    auto rt = cp::runtime();
    rt.ports.lg_reachability = {closed_port(), closed_port()};
    cp::install_runtime(rt);
  }
};

TEST_F(PowerSweepTest, AFailedStandbyStaysVisibleASilentTvRestsAndTheEventsComeInOrder) {
  ps_.awake = true;
  add_link(Role::Console, playstation_input(), true, {});
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(pq::set_power_error(*c, id_, Role::Console, PState::StandbyFailed, "consoles.power.error.busy"));
  }
  add_lg();
  silent_tv_ports();
  auto r = run(cp::sweep(app_));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->empty());
  auto const console = link(Role::Console);
  EXPECT_EQ(console.last_power_state, PState::StandbyFailed);
  EXPECT_EQ(console.last_error, "consoles.power.error.busy");
  EXPECT_TRUE(console.last_seen_at);  // only marked seen
  auto const tv = link(Role::Display);
  EXPECT_EQ(tv.last_power_state, PState::Standby);
  EXPECT_EQ(tv.last_error, "consoles.power.error.network");
  EXPECT_EQ(events_->power_names(), (std::vector<std::string>{cp::EVENT_SNAPSHOTS, cp::EVENT_DISCOVERY, cp::EVENT_SUMMARY}));
  auto const snaps = events_->of(cp::EVENT_SNAPSHOTS)[0];
  ASSERT_EQ(snaps["snapshots"].size(), 1u);
  EXPECT_EQ(snaps["snapshots"][0]["power_state"], "StandbyFailed");
  EXPECT_EQ(snaps["snapshots"][0]["devices"][1]["power_state"], "Standby");
  EXPECT_EQ(events_->of(cp::EVENT_SUMMARY)[0]["summary"]["standby_failed"], 1);
  EXPECT_LT(snaps["revision"].get<int>(), events_->of(cp::EVENT_SUMMARY)[0]["revision"].get<int>());
}

TEST_F(PowerSweepTest, ASweepNeverOverwritesAnActionThatRanDuringItsPass) {
  ps_.awake = true;
  add_link(Role::Console, playstation_input(), true, {});
  // An action holds the slot for the whole pass: its console is not written.
  auto begun = run(cp::begin_console_operation(id_, "wake", false));
  ASSERT_TRUE(begun);
  auto r = run(cp::sweep(app_));
  ASSERT_TRUE(r);
  EXPECT_EQ(link(Role::Console).last_power_state, PState::Unpaired);
  EXPECT_FALSE(link(Role::Console).last_seen_at);
  begun->permit.release();
  ASSERT_TRUE(run(cp::sweep(app_)));
  EXPECT_EQ(link(Role::Console).last_power_state, PState::Online);
}

TEST_F(PowerSweepTest, AConsoleOnWithoutASessionIsSentBackToRestOnceInFiveMinutes) {
  auto s = st::global_settings()->snapshot();
  s.console_power.standby_unauthorised_use = true;
  st::global_settings()->replace(s);
  ps_.awake = true;
  add_link(Role::Console, playstation_input(), true, {"r", std::string(32, 'c'), "u"});
  ASSERT_TRUE(run(cp::sweep(app_)));
  ASSERT_TRUE(eventually([&] { return events_->of(cp::EVENT_UNAUTHORISED).size() == 1; }));
  EXPECT_EQ(events_->of(cp::EVENT_UNAUTHORISED)[0], (Json{{"console_id", id_}}));
  // Without the deployment's Remote Play values the console refuses.
  ASSERT_TRUE(eventually([&] { return !events_rows().empty(); }));
  EXPECT_EQ(events_rows()[0].source, "unauthorised");
  EXPECT_EQ(events_rows()[0].kind, gen::ConsolePowerEventKind::Standby);
  EXPECT_TRUE(eventually([&] { return link(Role::Console).last_power_state == PState::StandbyFailed; }));
  // Within 300 s no second standby.
  *now_ += 299;
  ASSERT_TRUE(run(cp::sweep(app_)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events_->of(cp::EVENT_UNAUTHORISED).size(), 1u);
  // Nor within 300 s of a wake the server sent.
  *now_ += 301;
  {
    auto g = cp::power_state();
    g->last_wake_at[id_] = now_->load() - 10;
  }
  ASSERT_TRUE(run(cp::sweep(app_)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events_->of(cp::EVENT_UNAUTHORISED).size(), 1u);
}

TEST_F(PowerSweepTest, EveryTvOfAPassOverMoreThanSixteenGetsItsOwnProbe) {
  // TVs at 127.0.0.1 answer on the LG port; those at 127.0.0.2 do not.
  asio::io_context io;
  asio::ip::tcp::acceptor on(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto rt = cp::runtime();
  rt.ports.lg_reachability = {on.local_endpoint().port()};
  cp::install_runtime(rt);
  std::vector<std::uint32_t> consoles;
  {
    auto c = db_->get_conn();
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('TV" +
                          std::to_string(i) + "', 'PS5', 'default', 0)"));
      auto const id = static_cast<std::uint32_t>(c->last_insert_rowid());
      pq::PowerLinkInput tv;
      tv.protocol = gen::ConsolePowerProtocol::LgTv;
      tv.host_id = "lg" + std::to_string(i);
      tv.ip_address = i % 2 ? "127.0.0.1" : "127.0.0.2";
      ASSERT_TRUE(pq::upsert_power_link(*c, id, Role::Display, tv));
      ASSERT_TRUE(pq::set_power_credential(*c, id, Role::Display, *cp::encrypt_credential({})));
      ASSERT_TRUE(pq::set_power_error(*c, id, Role::Display, PState::Online, "consoles.power.error.network"));
      consoles.push_back(id);
    }
  }
  auto r = run(cp::sweep(app_));
  ASSERT_TRUE(r) << r.error();
  auto c = db_->get_conn();
  for (std::size_t i = 0; i < consoles.size(); ++i) {
    SCOPED_TRACE(i);
    auto const tv = pq::get_power_link(*c, consoles[i], Role::Display).value().value();
    if (i % 2) {  // seen: state kept, error cleared
      EXPECT_EQ(tv.last_power_state, PState::Online);
      EXPECT_TRUE(tv.last_seen_at);
      EXPECT_FALSE(tv.last_error);
    } else {  // silent: resting, error kept
      EXPECT_EQ(tv.last_power_state, PState::Standby);
      EXPECT_FALSE(tv.last_seen_at);
      EXPECT_EQ(tv.last_error, "consoles.power.error.network");
    }
  }
}

TEST_F(PowerSweepTest, ASamsungTvSlowerThanItsLimitCountsAsSilentAndHoldsThePassNoLonger) {
  // This console's Samsung TV answers after 3 s; another console's LG TV at
  // once.
  SamsungInfoDouble samsung(std::chrono::seconds(3));
  asio::io_context io;
  asio::ip::tcp::acceptor lg(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto rt = cp::runtime();
  rt.ports.samsung_info = samsung.port();
  rt.ports.lg_reachability = {lg.local_endpoint().port()};
  cp::install_runtime(rt);
  pq::PowerLinkInput tv;
  tv.protocol = gen::ConsolePowerProtocol::SamsungTv;
  tv.host_id = "samsung";
  tv.ip_address = "127.0.0.1";
  add_link(Role::Display, tv, true, {});
  std::uint32_t other = 0;
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(pq::set_power_error(*c, id_, Role::Display, PState::Online, "consoles.power.error.network"));
    ASSERT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('LG', 'PS5', "
                        "'default', 0)"));
    other = static_cast<std::uint32_t>(c->last_insert_rowid());
    tv.protocol = gen::ConsolePowerProtocol::LgTv;
    tv.host_id = "lg";
    ASSERT_TRUE(pq::upsert_power_link(*c, other, Role::Display, tv));
    ASSERT_TRUE(pq::set_power_credential(*c, other, Role::Display, *cp::encrypt_credential({})));
    ASSERT_TRUE(pq::set_power_error(*c, other, Role::Display, PState::Standby, "consoles.power.error.network"));
  }

  auto const start = std::chrono::steady_clock::now();
  auto r = run(cp::sweep(app_));
  auto const took = vz_console_doubles::seconds_since(start);
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 2.8);  // well before the Samsung TV's answer
  EXPECT_EQ(samsung.answered.load(), 0);
  // The slow TV is no answer for this pass: nothing written, nothing seen.
  auto const slow = link(Role::Display);
  EXPECT_EQ(slow.last_power_state, PState::Online);
  EXPECT_FALSE(slow.last_seen_at);
  EXPECT_EQ(slow.last_error, "consoles.power.error.network");
  {
    auto c = db_->get_conn();
    auto const quick = pq::get_power_link(*c, other, Role::Display).value().value();
    EXPECT_TRUE(quick.last_seen_at);
    EXPECT_FALSE(quick.last_error);
  }
  auto const snaps = events_->of(cp::EVENT_SNAPSHOTS).back()["snapshots"];
  ASSERT_EQ(snaps.size(), 2u);
  for (auto const& snap : snaps)
    if (snap["console_id"] == id_) {
      EXPECT_EQ(snap["devices"][0]["power_state"], "Online");
      EXPECT_EQ(snap["devices"][0]["last_error_key"], "consoles.power.error.network");
    }

  // The late request ends on its own and changes nothing; a TV that answers
  // in time is read again at the next pass.
  ASSERT_TRUE(eventually([&] { return samsung.answered.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(link(Role::Display).last_seen_at);
  samsung.delay_ms = 0;
  ASSERT_TRUE(run(cp::sweep(app_)));
  auto const seen = link(Role::Display);
  EXPECT_EQ(seen.last_power_state, PState::Online);
  EXPECT_TRUE(seen.last_seen_at);
  EXPECT_FALSE(seen.last_error);
}

}  // namespace
}  // namespace power_test
