// The remote-management commands through the dispatcher: the remote view
// (offer, control, recording hook, stop), its window and frame channel, and
// the requests that act on a station's files, shell, applications and
// screen, against the station server on loopback with simulated stations
// and a real database file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "commands/remote/station_replies.hpp"
#include "services/remote_windows.hpp"
#include "veradazud_remote/handshake.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/models/remote_management/frames.hpp"
#include "veradazud_server/models/remote_management/remote_fs_recv.hpp"
#include "veradazud_server/models/remote_management/remote_view.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
namespace rmm = veradazud_server::models::remote_management;
namespace rmt = veradazud_types::types::remote_management;
namespace fs = std::filesystem;
using Msg = rmt::RemoteControlMessage;

namespace {

// The live network and remote-view sections for one test, put back afterwards.
struct Sections {
  vs::NetworkSettings net = vs::global_settings()->lock()->network;
  vs::RemoteManagementSettings rm = vs::global_settings()->lock()->remote_management;
  Sections(std::string key, std::uint16_t max_fps) {
    auto g = vs::global_settings()->lock();
    g->network.connection_key = std::move(key);
    g->remote_management.max_fps = max_fps;
  }
  ~Sections() {
    auto g = vs::global_settings()->lock();
    g->network = net;
    g->remote_management = rm;
  }
};

// Records what the recorder was asked; recording from its start on.
struct TestRecorder {
  std::mutex mu;
  std::vector<std::string> calls;
  std::set<std::uint64_t> recording;
  TestRecorder() {
    rmm::install_session_recorder({[this](std::uint64_t sid, std::string const& mac) -> veradazud_types::Result<void> {
                                     std::lock_guard lk(mu);
                                     calls.push_back("start " + std::to_string(sid) + " " + mac);
                                     recording.insert(sid);
                                     return {};
                                   },
                                   [this](std::uint64_t sid) -> veradazud_types::Result<void> {
                                     std::lock_guard lk(mu);
                                     calls.push_back("stop " + std::to_string(sid));
                                     recording.erase(sid);
                                     return {};
                                   },
                                   [this](std::uint64_t sid) {
                                     std::lock_guard lk(mu);
                                     return recording.contains(sid);
                                   }});
  }
  ~TestRecorder() { rmm::install_session_recorder({}); }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return calls;
  }
};

struct RemoteWindow : WindowCafe {
  RemoteWindow() { sign_in(add_cashier("boss", rt::Admin{})); }

  std::shared_ptr<fake_station::FakeStation> station(std::string const& mac, std::string const& version = "5.1.1") {
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = mac;
    o.version = version;
    auto st = h.station(o);
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    EXPECT_TRUE(h.run(st->ping_with(info)));
    return st;
  }
  template <class C>
  static std::vector<C> got(fake_station::FakeStation const& st) {
    std::vector<C> out;
    for (auto const& c : st.received())
      if (auto const* v = c.get_if<C>()) out.push_back(*v);
    return out;
  }
  // A session the station opened by its handshake.
  void open_session(std::uint64_t sid, std::string const& mac) {
    auto regs = rmm::rm_registries(h.server);
    auto g = regs.sessions->lock_blocking();
    (*g)[sid] = rmm::ActiveRemoteSession::from_offer(sid, mac, rmm::RemoteStreamPreset{});
  }
  std::optional<rmm::ActiveRemoteSession> session(std::uint64_t sid) { return h.run(rmm::find_rm_session(h.server, sid)); }
  Json call_from(std::string const& window, std::string const& name, Json args, bool* ok) {
    auto answer = vz_test::dispatch_and_wait(dispatcher, name, std::move(args), window);
    EXPECT_TRUE(answer) << name;
    *ok = answer && answer->ok;
    return answer ? answer->value : Json();
  }
};

}  // namespace

TEST(RemoteViewCommands, AnOfferIsSignedKeptAndSentAndTheViewStops) {
  Sections sections("cafe-key ", 500);
  RemoteWindow cafe;
  std::string const mac = "02:e7:00:00:00:01";
  auto st = cafe.station(mac);
  ASSERT_TRUE(st);

  // Without openWindow the station's remote window opens, titled, and no offer goes out.
  EXPECT_EQ(cafe.call("start_remote_management", {{"mac", mac}}), "remote_window_opened");
  EXPECT_TRUE(cafe.app.windows.contains("remote_02_e7_00_00_00_01"));
  EXPECT_TRUE(RemoteWindow::got<cs::command::RemoteManagement>(*st).empty());

  auto const before = veradazud_remote::frame_assembly::now_epoch();
  EXPECT_EQ(cafe.call("start_remote_management", {{"mac", mac}, {"openWindow", false}}),
            "start_remote_management success!");
  EXPECT_EQ(cafe.call("start_remote_management_inline", {{"mac", mac}}), "start_remote_management_inline success!");
  auto const offers = RemoteWindow::got<cs::command::RemoteManagement>(*st);
  ASSERT_EQ(offers.size(), 2u);
  auto const& o = offers[0].value;
  EXPECT_NE(o.session_id, offers[1].value.session_id);
  EXPECT_GE(o.expires_at, before + 120);
  EXPECT_LE(o.expires_at, veradazud_remote::frame_assembly::now_epoch() + 120);
  EXPECT_EQ(o.preset.quality, rmt::RemoteQuality::P480);
  EXPECT_EQ(o.preset.bitrate_kbps, 1500u);
  EXPECT_EQ(o.preset.max_fps, 60);
  // Signed with the key as stored, its trailing blank included.
  auto const sig = veradazud_remote::handshake::offer_signature("cafe-key ", o.stream_tcp_port, o.stream_udp_port,
                                                                o.session_id, o.expires_at, o.nonce, mac);
  EXPECT_EQ(o.sig, std::vector<std::uint8_t>(sig.begin(), sig.end()));
  auto const pending = cafe.h.run(rmm::find_rm_offer(cafe.h.server, o.session_id));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->mac, mac);
  EXPECT_EQ(pending->nonce, o.nonce);

  // The stop drops both offers and answers success.
  EXPECT_EQ(cafe.call("stop_remote_management", {{"mac", mac}}), "stop_remote_management success!");
  EXPECT_FALSE(cafe.h.run(rmm::find_rm_offer(cafe.h.server, o.session_id)));
  EXPECT_FALSE(cafe.h.run(rmm::find_rm_offer(cafe.h.server, offers[1].value.session_id)));

  // Failures: unknown station, a refusal (no started view), no cashier.
  bool ok = true;
  EXPECT_EQ(cafe.call("start_remote_management", {{"mac", "02:e7:00:00:00:99"}, {"openWindow", false}}, &ok),
            "start_remote_management error: Client not found");
  EXPECT_FALSE(ok);
  st->refuse({"RemoteManagement"}, 409, "busy");
  EXPECT_EQ(cafe.call("start_remote_management", {{"mac", mac}, {"openWindow", false}}, &ok),
            "start_remote_management error: busy");
  EXPECT_FALSE(ok);
  vs::global_settings()->lock()->network.connection_key = "   ";
  EXPECT_EQ(cafe.call("start_remote_management", {{"mac", mac}, {"openWindow", false}}, &ok),
            "start_remote_management error: connection_key_required");
  cafe.sign_in(std::nullopt);
  EXPECT_EQ(cafe.call("stop_remote_management", {{"mac", mac}}, &ok), "cashierRequired");
  EXPECT_FALSE(ok);
}

TEST(RemoteViewCommands, AStationThatNeverAnswersTheOfferIsUnreachable) {
  // A command waits ten seconds for a station's reply unless told otherwise.
  EXPECT_EQ(veradazud_server::models::server::ServerTimings{}.reply_timeout, std::chrono::seconds(10));
  Sections sections("cafe-key", 30);
  RemoteWindow cafe;
  cafe.h.server->lock_blocking()->timings.reply_timeout = std::chrono::milliseconds(300);
  std::string const mac = "02:e7:00:00:00:0d";
  auto st = cafe.station(mac);
  ASSERT_TRUE(st);
  st->options().answer_requests = false;
  bool ok = true;
  EXPECT_EQ(cafe.call("start_remote_management", {{"mac", mac}, {"openWindow", false}}, &ok), "clientUnreachable");
  EXPECT_FALSE(ok);
  // The offer went out; only its answer never came.
  auto const offers = RemoteWindow::got<cs::command::RemoteManagement>(*st);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(cafe.call("start_remote_management_inline", {{"mac", mac}}, &ok), "clientUnreachable");
  EXPECT_FALSE(ok);
}

TEST(RemoteViewCommands, TheStartPresetHoldsTheFrameRateBetweenOneAndSixty) {
  struct Case {
    std::uint16_t setting, fps;
  };
  for (auto const c : {Case{0, 1}, Case{30, 30}, Case{500, 60}}) {
    vs::RemoteManagementSettings s;
    s.max_fps = c.setting;
    s.default_quality = rmt::RemoteQuality::P4K;
    s.bitrate_kbps = 9000;
    auto const p = rmm::start_preset(s);
    EXPECT_EQ(p.max_fps, c.fps) << c.setting;
    EXPECT_EQ(p.quality, rmt::RemoteQuality::P480);
    EXPECT_EQ(p.bitrate_kbps, 1500u);
  }
}

TEST(RemoteViewCommands, ControlMessagesAreNormalisedStoredAndSentAndRecordingIsTheServers) {
  Sections sections("cafe-key", 30);
  RemoteWindow cafe;
  TestRecorder recorder;
  std::string const mac = "02:e7:00:00:00:02";
  auto st = cafe.station(mac);
  ASSERT_TRUE(st);
  cafe.open_session(77, mac);

  // A known session takes the normalised value and its station gets it,
  // whatever `mac` says.
  EXPECT_EQ(cafe.call("send_remote_control", {{"mac", "02:e7:00:00:00:98"}, {"sessionId", "77"},
                                              {"msg", {{"SetMaxFps", 120}}}}),
            "send_remote_control success!");
  EXPECT_EQ(cafe.session(77)->max_fps, 60);
  EXPECT_EQ(cafe.call("send_remote_control", {{"mac", mac}, {"sessionId", "+77"}, {"msg", {{"SetBitrateKbps", 100}}}}),
            "send_remote_control success!");
  EXPECT_EQ(cafe.session(77)->bitrate_kbps, 350u);
  auto sent = RemoteWindow::got<cs::command::RemoteMgmtControl>(*st);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].value.session_id, 77u);
  EXPECT_EQ(sent[0].value.msg, Msg{Msg::SetMaxFps{60}});
  EXPECT_EQ(sent[1].value.msg, Msg{Msg::SetBitrateKbps{350}});

  // Recording is done at the server and then asks for a key frame.
  EXPECT_EQ(cafe.call("send_remote_control", {{"mac", mac}, {"sessionId", "77"}, {"msg", "StartRecording"}}),
            "send_remote_control success!");
  EXPECT_TRUE(eventually([&] { return RemoteWindow::got<cs::command::RemoteMgmtControl>(*st).size() == 3; }));
  EXPECT_EQ(RemoteWindow::got<cs::command::RemoteMgmtControl>(*st)[2].value.msg, Msg{Msg::RequestKeyframe{}});
  // For a session the server does not hold it does nothing.
  EXPECT_EQ(cafe.call("send_remote_control", {{"mac", mac}, {"sessionId", "5"}, {"msg", "StartRecording"}}),
            "send_remote_control success!");
  // The end of the session stops its recording and forgets it before telling the station.
  EXPECT_EQ(cafe.call("send_remote_control", {{"mac", mac}, {"sessionId", "77"}, {"msg", "StopSession"}}),
            "send_remote_control success!");
  EXPECT_FALSE(cafe.session(77));
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"start 77 " + mac, "stop 77"}));
  EXPECT_EQ(RemoteWindow::got<cs::command::RemoteMgmtControl>(*st).back().value.msg, Msg{Msg::StopSession{}});
  auto const count = RemoteWindow::got<cs::command::RemoteMgmtControl>(*st).size();

  // Bad input sends nothing.
  struct Case {
    Json args;
    std::string starts;
  };
  Case const cases[] = {
      {{{"mac", mac}, {"sessionId", "-1"}, {"msg", "Ping"}}, "invalid session id: "},
      {{{"mac", mac}, {"sessionId", "18446744073709551616"}, {"msg", "Ping"}}, "invalid session id: "},
      {{{"mac", mac}, {"sessionId", " 1"}, {"msg", "Ping"}}, "invalid session id: "},
      {{{"mac", mac}, {"sessionId", "1"}, {"msg", {{"SetMaxFps", 30.5}}}}, ""},
      {{{"mac", mac}, {"sessionId", "1"}, {"msg", {{"Ping", Json::object()}}}}, ""},
      {{{"mac", mac}, {"sessionId", "1"}, {"msg", "SetMode"}}, ""},
  };
  for (auto const& c : cases) {
    bool ok = true;
    auto const answer = cafe.call("send_remote_control", c.args, &ok);
    EXPECT_FALSE(ok) << c.args.dump();
    ASSERT_TRUE(answer.is_string());
    EXPECT_EQ(answer.get<std::string>().rfind(c.starts, 0), 0u) << answer;
  }
  // A station that is not connected did not get the message.
  bool ok = true;
  EXPECT_EQ(cafe.call("send_remote_control", {{"mac", "02:e7:00:00:00:97"}, {"sessionId", "9"}, {"msg", "Ping"}}, &ok),
            "send_remote_control error: clientNotConnected");
  EXPECT_FALSE(ok);
  EXPECT_EQ(RemoteWindow::got<cs::command::RemoteMgmtControl>(*st).size(), count);
}

TEST(RemoteViewCommands, FramesGoToTheSubscribedPageUntilItLoadsAnewAndClosingTheWindowEndsTheView) {
  Sections sections("cafe-key", 30);
  RemoteWindow cafe;
  std::string const mac = "AA:BB:CC:DD:EE:FF";
  std::string const label = "remote_AA_BB_CC_DD_EE_FF";
  bool ok = false;
  EXPECT_TRUE(cafe.call_from("main", "open_remote_window", {{"mac", mac}}, &ok).is_null());
  EXPECT_TRUE(ok);
  cafe.call_from("main", "open_remote_window", {{"mac", mac}}, &ok);
  EXPECT_EQ(std::count(cafe.app.window_calls.begin(), cafe.app.window_calls.end(), "create " + label), 1);
  EXPECT_EQ(cafe.app.windows.size(), 1u);

  auto const id = cafe.call_from(label, "subscribe_remote_frames", {{"mac", mac}, {"onFrame", "__CHANNEL__:41"}}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(id.is_number_unsigned());
  rmm::AssembledFrame frame;
  frame.mac = mac;
  frame.session_id = 3;
  frame.is_keyframe = true;
  frame.data = {0, 0, 0, 1, 0x65};
  auto delivered = rmm::deliver_frame(frame);
  EXPECT_TRUE(delivered.delivered);
  ASSERT_EQ(cafe.app.channel_messages.size(), 1u);
  EXPECT_EQ(cafe.app.channel_messages[0].first, 41u);
  EXPECT_TRUE(cafe.call_from(label, "ack_remote_frames", {{"id", id}, {"upto", 1}}, &ok).is_null());

  // The channel argument: not a string, or a string of another form.
  auto const bad_type = cafe.call_from(label, "subscribe_remote_frames", {{"mac", mac}, {"onFrame", 7}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(bad_type.get<std::string>().find("onFrame"), std::string::npos) << bad_type;
  EXPECT_EQ(cafe.call_from(label, "subscribe_remote_frames", {{"mac", mac}, {"onFrame", "__CHANNEL__:abc"}}, &ok),
            "invalid channel value `__CHANNEL__:abc`, expected a string in the `__CHANNEL__:ID` format");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(cafe.call_from(label, "unsubscribe_remote_frames", {{"id", 987654}}, &ok).is_null());
    EXPECT_TRUE(ok);
  }

  // A reload drops the page's subscriptions.
  VeradAzud::remote_windows::page_load_started(label);
  EXPECT_FALSE(rmm::deliver_frame(frame).has_subscriber);
  EXPECT_EQ(cafe.app.channel_messages.size(), 1u);

  // Closing the window ends the station's offers and sessions.
  auto st = cafe.station(mac);
  ASSERT_TRUE(st);
  EXPECT_EQ(cafe.call("start_remote_management", {{"mac", mac}, {"openWindow", false}}),
            "start_remote_management success!");
  auto const sid = RemoteWindow::got<cs::command::RemoteManagement>(*st).at(0).value.session_id;
  cafe.open_session(12, mac);
  VeradAzud::remote_windows::window_closed(cafe.app, cafe.runtimes.a.executor(), label, mac);
  EXPECT_TRUE(eventually([&] { return !cafe.session(12); }));
  EXPECT_FALSE(cafe.h.run(rmm::find_rm_offer(cafe.h.server, sid)));
  EXPECT_TRUE(eventually([&] {
    auto const c = RemoteWindow::got<cs::command::RemoteMgmtControl>(*st);
    return c.size() == 1 && c[0].value.session_id == 12 && c[0].value.msg == Msg{Msg::StopSession{}};
  }));
}

TEST(StationRequestCommands, FilesShellAppsAndMessagesReachTheStationOrSayWhyNot) {
  RemoteWindow cafe;
  std::string const mac = "02:e7:00:00:00:03";
  std::string const old_mac = "02:e7:00:00:00:04";
  std::string const offline = "02:e7:00:00:00:99";
  auto st = cafe.station(mac);
  auto old = cafe.station(old_mac, "5.1.0");
  ASSERT_TRUE(st && old);

  bool ok = false;
  EXPECT_EQ(cafe.call("remote_fs_list", {{"mac", old_mac}, {"path", "C:\\"}, {"id", "r1"}}, &ok),
            "clientTooOldForRemoteFs");
  EXPECT_TRUE(RemoteWindow::got<cs::command::RemoteFsList>(*old).empty());
  EXPECT_EQ(cafe.call("remote_fs_list", {{"mac", mac}, {"path", ""}, {"id", "r1"}}), "r1");
  EXPECT_EQ(RemoteWindow::got<cs::command::RemoteFsList>(*st).at(0).value.path, "");
  EXPECT_EQ(cafe.call("remote_fs_stat", {{"mac", offline}, {"paths", Json::array()}, {"id", "r2"}}), "noPathsSelected");
  EXPECT_EQ(cafe.call("remote_fs_delete", {{"mac", mac}, {"paths", Json::array({"C:\\x", "D:\\y"})}, {"id", "r3"}}), "r3");
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM audit_log WHERE action = 'client.remote_fs_delete' AND target_id = ?1 "
                       "AND after_value = 'C:\\x, D:\\y'",
                       mac),
            1);
  st->refuse({"RemoteFsDelete"}, 403, "accessDenied");
  EXPECT_EQ(cafe.call("remote_fs_delete", {{"mac", mac}, {"paths", Json::array({"C:\\z"})}, {"id", "r4"}}, &ok), "accessDenied");
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM audit_log WHERE action = 'client.remote_fs_delete'"), 1);

  // The shell: trimmed, 30 s by default, audited once.
  EXPECT_EQ(cafe.call("run_shell_on_client", {{"mac", mac}, {"command", "  dir  "}, {"id", "s1"}}), "s1");
  auto const shell = RemoteWindow::got<cs::command::RunShellCommand>(*st).at(0).value;
  EXPECT_EQ(shell.command, "dir");
  EXPECT_EQ(shell.timeout_secs, 30u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM audit_log WHERE action = 'client.run_shell_command' AND after_value = 'dir'"),
            1);
  EXPECT_EQ(cafe.call("run_shell_on_client", {{"mac", offline}, {"command", "  "}, {"id", "s2"}}), "emptyCommand");
  EXPECT_EQ(cafe.call("run_shell_on_client", {{"mac", old_mac}, {"command", "dir"}, {"id", "s3"}}),
            "clientTooOldForShellCommand");
  EXPECT_EQ(cafe.call("run_shell_on_client", {{"mac", offline}, {"command", "dir"}, {"id", "s4"}}),
            "clientNotConnected");

  // Replies carrying an error are failures.
  struct Case {
    std::string name;
    Json args;
    std::string answer;
  };
  Case const cases[] = {
      {"get_running_apps_list", {{"mac", offline}}, "get_running_apps_list error: clientNotConnected"},
      {"get_windowed_apps_list", {{"mac", offline}, {"icon", true}}, "get_windowed_apps_list error: clientNotConnected"},
      {"get_screenshot", {{"mac", offline}, {"run", false}}, "get_screenshot error: clientNotConnected"},
      {"capture_window", {{"mac", offline}, {"pid", 4}}, "capture_window error: clientNotConnected"},
      {"terminate_all_apps", {{"mac", offline}}, "clientNotConnected"},
      {"open_url_on_client", {{"mac", offline}, {"url", " https://x "}}, "clientNotConnected"},
      {"open_url_on_client", {{"mac", mac}, {"url", "ftp://x"}}, "invalidUrl"},
      {"get_installed_apps_list", {{"mac", mac}}, "get_installed_apps_list success!"},
      {"open_url_on_client", {{"mac", mac}, {"url", " HTTPS://cafe.example "}}, "open_url_on_client success!"},
      {"terminate_apps", {{"macs", Json::array({mac, offline})}, {"apps", Json::array({7, 9})}}, "terminate_apps success!"},
  };
  for (auto const& c : cases) EXPECT_EQ(cafe.call(c.name, c.args), c.answer) << c.name;
  EXPECT_EQ(RemoteWindow::got<cs::command::OpenUrl>(*st).at(0).value, "HTTPS://cafe.example");
  EXPECT_EQ(RemoteWindow::got<cs::command::TerminateApps>(*st).size(), 1u);
  EXPECT_EQ(cafe.call("send_message", {{"macs", Json::array({mac, mac, offline})}, {"message", "hi"}}), 2);
  EXPECT_EQ(RemoteWindow::got<cs::command::SendMessage>(*st).size(), 2u);

  // A file sent: refusals, and an offer the station can never fetch is withdrawn.
  auto const dir = fs::temp_directory_path() / ("vz-send-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.txt") << "abc";
  EXPECT_EQ(cafe.call("send_file_to_client", {{"mac", mac}, {"path", dir.string()}, {"run", false}}), "sourceNotAFile");
  EXPECT_EQ(cafe.call("send_file_to_client",
                      {{"mac", mac}, {"path", (dir / "a.txt").string()}, {"run", false}, {"destDir", "/etc/systemd/system/units"}}),
            "exportTargetNotAllowed");
  EXPECT_EQ(cafe.call("send_file_to_client", {{"mac", offline}, {"path", (dir / "a.txt").string()}, {"run", false}}),
            "send_file_to_client error: clientNotConnected");
  EXPECT_EQ(cafe.call("send_file_to_client", {{"mac", mac}, {"path", (dir / "a.txt").string()}, {"run", false}}),
            "send_file_to_client success!");
  auto const files = RemoteWindow::got<cs::command::SendFiles>(*st);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(cafe.call("send_file_cancel", {{"transferId", files[0].value.files.at(0).asset_id}}), true);
  EXPECT_EQ(cafe.call("send_file_cancel", {{"transferId", "nope"}}), false);
  fs::remove_all(dir);

  // Without the delete, run and shell bits (each needs its own).
  gen::CashierRole files_only;
  files_only.name = "files";
  files_only.auth_mask = 0x1 | 0x200 | 0x100;  // 0x1: the area itself
  cafe.sign_in(cafe.add_cashier("fay", rt::Role{cafe.add_role(files_only)}));
  for (auto const& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"remote_fs_delete", {{"mac", mac}, {"paths", Json::array({"C:\\x"})}, {"id", "d"}}},
           {"send_file_to_client", {{"mac", mac}, {"path", "/nonexistent"}, {"run", true}}},
           {"run_shell_on_client", {{"mac", mac}, {"command", "dir"}, {"id", "s"}}},
       })
    EXPECT_EQ(cafe.call(name, args), "cashierPermissionDenied") << name;
  EXPECT_EQ(cafe.call("remote_fs_stat", {{"mac", mac}, {"paths", Json::array({"C:\\x"})}, {"id", "st"}}), "st");
  EXPECT_TRUE(cafe.call("request_ping", Json::object()).is_null());
  EXPECT_TRUE(cafe.call("ack_wake_failed", {{"mac", offline}}).is_null());
}

TEST(StationRequestCommands, AFetchIsRefusedBeforeAnythingIsSentUnlessItsTargetIsSafe) {
  RemoteWindow cafe;
  std::string const mac = "02:e7:00:00:00:05";
  std::string const old_mac = "02:e7:00:00:00:06";
  auto st = cafe.station(mac);
  auto old = cafe.station(old_mac, "5.1.0");
  ASSERT_TRUE(st && old);
  auto const dir = fs::temp_directory_path() / ("vz-fetch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto const own = fs::canonical("/proc/self/exe").parent_path();
  auto get = [&](std::string const& m, std::string const& dest, std::string const& rel) {
    return cafe.call("remote_fs_get", {{"mac", m},
                                       {"path", "C:\\Users\\report.pdf"},
                                       {"id", "g1"},
                                       {"destDir", dest},
                                       {"rel", rel},
                                       {"expectedSize", 70000}});
  };
  struct Case {
    std::string mac, dest, rel, answer;
  };
  Case const refused[] = {
      {mac, "  ", "a.txt", "noDestination"},
      {mac, dir.string(), "a/../b", "invalidPath"},
      {mac, dir.string(), "C:\\b", "invalidPath"},
      {mac, dir.string(), " / . \\ ", "invalidPath"},
      // The folder itself is judged from its parent, the file in it from the folder.
      {mac, "/etc/systemd/system", "evil.service", "exportTargetNotAllowed"},
      {mac, "/etc/systemd/system/units", "evil.service", "exportTargetNotAllowed"},
      {mac, own.string(), "x.bin", "exportTargetNotAllowed"},
      {old_mac, dir.string(), "a.txt", "clientTooOldForRemoteFs"},
  };
  for (auto const& c : refused) EXPECT_EQ(get(c.mac, c.dest, c.rel), c.answer) << c.dest << " " << c.rel;
  EXPECT_TRUE(RemoteWindow::got<cs::command::RemoteFsGet>(*st).empty());
  EXPECT_TRUE(RemoteWindow::got<cs::command::RemoteFsGet>(*old).empty());
  EXPECT_FALSE(cafe.h.run(rmm::remote_fs_recv::slot_station("g1")));

  // Accepted: the station is asked for its file and the upload awaited from it.
  EXPECT_EQ(get(mac, dir.string(), " sub / . / report.pdf "), "g1");
  auto const asked = RemoteWindow::got<cs::command::RemoteFsGet>(*st);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].value.id, "g1");
  EXPECT_EQ(asked[0].value.path, "C:\\Users\\report.pdf");
  EXPECT_EQ(cafe.h.run(rmm::remote_fs_recv::slot_station("g1")), std::optional<std::string>(mac));
  EXPECT_EQ(cafe.call("remote_fs_cancel", {{"id", "g1"}}), true);

  // Fetching needs the read bit of the remote files (detailed form, 0x4000).
  gen::CashierRole none;
  none.name = "none";
  none.auth_mask = 0x1 | 0x4000 | 0x100;
  cafe.sign_in(cafe.add_cashier("ned", rt::Role{cafe.add_role(none)}));
  EXPECT_EQ(get(mac, dir.string(), "a.txt"), "cashierPermissionDenied");
  EXPECT_EQ(cafe.call("remote_fs_cancel", {{"id", "g1"}}), "cashierPermissionDenied");
  EXPECT_EQ(RemoteWindow::got<cs::command::RemoteFsGet>(*st).size(), 1u);
  fs::remove_all(dir);
}

TEST(StationRequestCommands, ADownloadTargetJoinsTheTrimmedPartsBelowTheFolderAsGiven) {
  namespace vc = VeradAzud::commands;
  struct Case {
    std::string folder, rel, target;
  };
  Case const joined[] = {
      {"/srv/in", "name.txt", "/srv/in/name.txt"},
      {"/srv/in", "sub/./name", "/srv/in/sub/name"},
      {"/srv/in", "\\sub\\ x y \\\\", "/srv/in/sub/x y"},
      {"/srv/in", "...", "/srv/in/..."},
      {" /srv/in ", "a", " /srv/in /a"},
  };
  for (auto const& c : joined) {
    auto t = vc::join_download_target(c.folder, c.rel);
    ASSERT_TRUE(t) << c.rel;
    EXPECT_EQ(t->string(), c.target) << c.rel;
  }
  for (std::string rel : {"", "/", " . / ", "a/../b", " .. ", "C:/x", "a/b:c"})
    EXPECT_EQ(vc::join_download_target("/srv/in", rel).error(), "invalidPath") << rel;
}

namespace {
class SettingsEvents : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const&) override {
    if (name == "settings_updated") ++count;
  }
  std::atomic<std::size_t> count{0};
};
}  // namespace

TEST(StationRequestCommands, QuickMessagesAreCutToTheirBoundsSavedAndAnnounced) {
  vz_test::TempHome home;
  veradazud_server::models::app_paths::init(home.install_root(), {});
  auto const saved = vs::global_settings()->snapshot();
  {
    RemoteWindow cafe;
    auto events = std::make_shared<SettingsEvents>();
    cafe.h.app->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    Json custom = Json::array();
    for (int i = 0; i < 150; ++i) custom.push_back(i == 0 ? std::string(600, 'm') : "m" + std::to_string(i));
    auto const answer = cafe.call("set_quick_messages", {{"value", {{"hidden_defaults", Json::array()}, {"custom", custom}}}});
    ASSERT_EQ(answer["custom"].size(), 100u) << answer.dump().substr(0, 200);
    EXPECT_EQ(answer["custom"][0].get<std::string>().size(), 500u);
    EXPECT_EQ(vs::global_settings()->snapshot().quick_messages.custom.size(), 100u);
    std::ifstream in(veradazud_server::models::app_paths::paths()->settings_file);
    auto const file = Json::parse(in);
    EXPECT_EQ(file["quick_messages"]["custom"].size(), 100u);
    EXPECT_EQ(events->count.load(), 1u);
  }
  vs::global_settings()->replace(saved);
}
