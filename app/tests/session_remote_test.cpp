// "stop_remote_session" and "get_unpaid_end_time" through the dispatcher: a
// cashier ends a remote view of a station, which is told to stop that
// session; the end of a console's unpaid use is asked for by name.

#include <gtest/gtest.h>

#include <limits>

#include "commands/sessions/tables.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/remote_management/recording.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_types/types/remote_management/control.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace rm = veradazud_types::types::remote_management;
namespace rmm = veradazud_server::models::remote_management;

namespace {

// The remote-view stops the station received, by session id.
std::vector<std::uint64_t> remote_stops(fake_station::FakeStation const& st) {
  std::vector<std::uint64_t> out;
  for (auto const& c : st.received()) {
    if (auto const* m = c.get_if<cs::command::RemoteMgmtControl>()) {
      if (std::holds_alternative<rm::RemoteControlMessage::StopSession>(m->value.msg.value))
        out.push_back(m->value.session_id);
    }
  }
  return out;
}

struct RemoteCafe : WindowCafe {
  RemoteCafe() {
    h.app->console_container = veradazud_server::models::console_container::ConsoleContainer::new_shared();
  }

  // A role with only these bits of the sign-in and console areas.
  std::string cashier_with(std::string const& name, std::uint64_t auth_mask, std::uint64_t console_mask) {
    gen::CashierRole r;
    r.name = name + "-role";
    r.auth_mask = auth_mask;
    r.console_mask = console_mask;
    return add_cashier(name, rt::Role{add_role(r)});
  }
};

}  // namespace

TEST(SessionRemote, SessionIdsAreUnsigned64BitDecimalsWithAnOptionalPlus) {
  struct Case {
    char const* text;
    std::optional<std::uint64_t> id;
  };
  Case const cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-42", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"4 2", std::nullopt},
      {" 42", std::nullopt},
      {"++42", std::nullopt},
      {"42a", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(VeradAzud::commands::parse_remote_session_id(c.text), c.id) << c.text;
}

TEST(SessionRemote, TheStationIsToldToStopAndTheCommandSucceedsWithOrWithoutIt) {
  RemoteCafe cafe;
  std::string const mac = "02:5e:00:00:00:01";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.cashier_with("ana", 0x1, 0x0));  // every ordinary station right

  bool ok = false;
  EXPECT_EQ(cafe.call("stop_remote_session", {{"mac", mac}, {"sessionId", "+42"}}, &ok), "stop_remote_session success!");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(eventually([&] { return remote_stops(*st) == std::vector<std::uint64_t>{42}; }));

  // A station that is not connected has nothing to be told: still a success.
  EXPECT_EQ(cafe.call("stop_remote_session", {{"mac", "02:5e:00:00:00:99"}, {"sessionId", "7"}}, &ok),
            "stop_remote_session success!");
  EXPECT_TRUE(ok);
}

TEST(SessionRemote, TheStopForgetsTheOfferTheSessionAndItsRecording) {
  RemoteCafe cafe;
  veradazud_server::models::app_paths::init(cafe.h.dir, {});
  std::string const mac = "02:5e:00:00:00:03";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  cafe.sign_in(cafe.cashier_with("ana", 0x1, 0x0));
  // Session 42 is offered, open and recorded; session 43 of the same station stays.
  for (std::uint64_t sid : {42, 43}) {
    cafe.h.run(rmm::add_rm_offer(cafe.h.server, sid, rmm::RmOfferState{mac, {}, 4'000'000'000, {}}));
    auto regs = rmm::rm_registries(cafe.h.server);
    auto g = regs.sessions->lock_blocking();
    (*g)[sid] = rmm::ActiveRemoteSession::from_offer(sid, mac, rmm::RemoteStreamPreset{});
  }
  ASSERT_TRUE(rmm::start_recording(42, mac));

  // A bad id changes nothing.
  for (auto const* bad : {"-42", "18446744073709551616", ""}) {
    bool ok = true;
    EXPECT_EQ(cafe.call("stop_remote_session", {{"mac", mac}, {"sessionId", bad}}, &ok),
              "stop_remote_session error: invalid session_id")
        << bad;
    EXPECT_FALSE(ok);
  }
  EXPECT_TRUE(cafe.h.run(rmm::find_rm_offer(cafe.h.server, 42)));
  EXPECT_TRUE(cafe.h.run(rmm::find_rm_session(cafe.h.server, 42)));
  EXPECT_TRUE(rmm::is_recording(42));

  bool ok = false;
  testing::internal::CaptureStdout();
  EXPECT_EQ(cafe.call("stop_remote_session", {{"mac", mac}, {"sessionId", "42"}}, &ok), "stop_remote_session success!");
  auto const out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_FALSE(cafe.h.run(rmm::find_rm_offer(cafe.h.server, 42)));
  EXPECT_FALSE(cafe.h.run(rmm::find_rm_session(cafe.h.server, 42)));
  EXPECT_FALSE(rmm::is_recording(42));
  // No frame came, so no file was written.
  EXPECT_NE(out.find("(no frames received, no file written)"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(veradazud_server::models::app_paths::paths()->recordings_dir /
                                       "record-02_5e_00_00_00_03-42.mp4"));
  EXPECT_TRUE(eventually([&] { return remote_stops(*st) == std::vector<std::uint64_t>{42}; }));
  EXPECT_TRUE(cafe.h.run(rmm::find_rm_offer(cafe.h.server, 43)));
  EXPECT_TRUE(cafe.h.run(rmm::find_rm_session(cafe.h.server, 43)));
}

TEST(SessionRemote, RefusalsComeBeforeTheStationIsTold) {
  RemoteCafe cafe;
  std::string const mac = "02:5e:00:00:00:02";
  auto st = cafe.reporting_station(mac);
  ASSERT_TRUE(st);
  // The detailed form (0x4000) grants only the bits it names.
  auto const viewer = cafe.cashier_with("vic", 0x4000 | 0x1, 0x1);        // no remote-view bit 0x40
  auto const remote = cafe.cashier_with("rae", 0x4000 | 0x1 | 0x40, 0x0);  // no console bit

  struct Case {
    char const* what;
    std::optional<std::string> cashier;
    char const* command;
    Json args;
    char const* error;
  };
  Case const cases[] = {
      {"nobody signed in", std::nullopt, "stop_remote_session", {{"mac", mac}, {"sessionId", "1"}}, "cashierRequired"},
      // The right is checked before the id is looked at.
      {"no remote-view right", viewer, "stop_remote_session", {{"mac", mac}, {"sessionId", "-1"}},
       "cashierPermissionDenied"},
      {"bad id", remote, "stop_remote_session", {{"mac", mac}, {"sessionId", "4 2"}},
       "stop_remote_session error: invalid session_id"},
      {"no console right", remote, "get_unpaid_end_time", {{"name", "PS5-1"}}, "cashierPermissionDenied"},
      {"nobody signed in", std::nullopt, "get_unpaid_end_time", {{"name", "PS5-1"}}, "cashierRequired"},
  };
  for (auto const& c : cases) {
    cafe.sign_in(c.cashier);
    bool ok = true;
    EXPECT_EQ(cafe.call(c.command, c.args, &ok), c.error) << c.what;
    EXPECT_FALSE(ok) << c.what;
  }
  EXPECT_TRUE(remote_stops(*st).empty());
}

TEST(SessionRemote, NoConsoleHasAnUnpaidEndTime) {
  RemoteCafe cafe;
  auto const staff = cafe.cashier_with("con", 0x0, 0x1);
  cafe.sign_in(staff);
  for (auto const* name : {"PS5-1", "no such console", ""}) {
    bool ok = false;
    EXPECT_EQ(cafe.call("get_unpaid_end_time", {{"name", name}}, &ok), 0) << name;
    EXPECT_TRUE(ok) << name;
  }
}
