// The remote clipboard's commands through the dispatcher, against the
// station server on loopback with a simulated station that answers the
// clipboard's requests and uploads over the file link, a real database file
// and a desktop clipboard held in memory.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "fake_station/clipboard_peer.hpp"
#include "local_ports.hpp"
#include "services/desktop_clipboard.hpp"
#include "services/remote_clipboard.hpp"
#include "veradazud_server/models/remote_clipboard/exchange.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/side_listeners.hpp"
#include "veradazud_remote/capture_decode.hpp"
#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace rmm = veradazud_server::models::remote_management;
namespace rc = veradazud_server::models::remote_clipboard;
namespace rcb = VeradAzud::remote_clipboard;
namespace fs = std::filesystem;
using VeradAzud::LocalClipboard;

namespace {

constexpr char MAC[] = "02:c1:00:00:00:01";

// The server PC's clipboard, in memory.
struct MemoryClipboard final : VeradAzud::DesktopClipboard {
  std::mutex mu;
  LocalClipboard held;
  std::vector<fs::path> files;
  std::vector<std::string> writes;
  veradazud_types::Result<LocalClipboard> read() override {
    std::lock_guard lk(mu);
    return held;
  }
  veradazud_types::Result<std::vector<fs::path>> file_list() override {
    std::lock_guard lk(mu);
    return files;
  }
  veradazud_types::Result<void> write_text(std::string t) override { return note("text " + t); }
  veradazud_types::Result<void> write_html(std::string h, std::string t) override {
    return note("html " + h + " | " + t);
  }
  veradazud_types::Result<void> write_image(std::vector<std::uint8_t> px, std::uint32_t w, std::uint32_t h) override {
    return note("image " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(px.size()));
  }
  veradazud_types::Result<void> note(std::string what) {
    std::lock_guard lk(mu);
    writes.push_back(std::move(what));
    return {};
  }
  std::vector<std::string> written_items() {
    std::lock_guard lk(mu);
    return writes;
  }
  veradazud_types::Result<void> write_files(std::vector<fs::path> paths) override {
    std::lock_guard lk(mu);
    files = std::move(paths);
    return {};
  }
  void hold(LocalClipboard c) {
    std::lock_guard lk(mu);
    held = std::move(c);
  }
  std::vector<fs::path> written() {
    std::lock_guard lk(mu);
    return files;
  }
};

// The system temporary folder of one test.
struct OwnTemp {
  fs::path dir;
  std::string saved;
  explicit OwnTemp(bool now = true) {
    char tmpl[] = "/tmp/vz-clip-tmp-XXXXXX";
    dir = ::mkdtemp(tmpl);
    if (now) start();
  }
  // Taken only now, so that the server's own folders resolved before stay
  // where they were.
  void start() {
    if (char const* t = std::getenv("TMPDIR")) saved = t;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~OwnTemp() {
    if (saved.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", saved.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct ClipWindow : WindowCafe {
  OwnTemp temp{false};
  std::shared_ptr<MemoryClipboard> clip = std::make_shared<MemoryClipboard>();
  std::uint16_t file_port = e2e::free_port();
  srv::SideListenerTasks listeners;
  std::shared_ptr<fake_station::FakeStation> st;
  std::unique_ptr<fake_station::ClipboardPeer> peer;

  explicit ClipWindow(fake_station::ClipboardPeerOptions o = {}) {
    sign_in(add_cashier("boss", rt::Admin{}));
    h.app->ui = veradazud_server::models::ui_handle::UiHandle::sink(h.events);
    app.managed().manage<VeradAzud::DesktopClipboard>(clip);
    // The file link, for the station's uploads of fetched files.
    srv::SideListenerHandlers handlers;
    handlers.file_client = srv::file_link_handler();
    srv::SideListenerPorts ports;
    ports.file_port = file_port;
    ports.rm_port = e2e::free_port();
    ports.udp_port = 0;
    ports.host = "127.0.0.1";
    auto restart = h.server->lock_blocking()->restart_signal;
    listeners = srv::spawn_side_listeners(h.server, h.io.get_executor(), restart, ports, handlers);
    EXPECT_TRUE(eventually([&] { return e2e::accepts(file_port); }, 30s));

    fake_station::StationOptions so;
    so.key = e2e::KEY;
    so.mac = MAC;
    so.version = "5.2.11";
    st = h.station(so);
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    // On a loaded machine the first answer can take longer than a station's
    // usual 5 s.
    EXPECT_TRUE(st && h.run(st->ping_with(info, 30s)));
    o.disk = h.dir / "station-disk";
    o.file_port = file_port;
    o.key = e2e::KEY;
    peer = std::make_unique<fake_station::ClipboardPeer>(st, h.io.get_executor(), o);
    session(51, rmm::RemoteMode::FullControl);
    session(52, rmm::RemoteMode::ViewOnly);
    temp.start();
  }
  ~ClipWindow() {
    peer.reset();
    listeners.abort_all();
  }
  void session(std::uint64_t sid, rmm::RemoteMode mode, std::string const& mac = MAC) {
    rmm::RemoteStreamPreset preset;
    preset.mode = mode;
    auto regs = rmm::rm_registries(h.server);
    auto g = regs.sessions->lock_blocking();
    (*g)[sid] = rmm::ActiveRemoteSession::from_offer(sid, mac, preset);
  }
  // The transfer's events, in order.
  std::vector<Json> transfer(std::string const& id) {
    std::vector<Json> out;
    for (auto const& [name, p] : h.events->events())
      if (name == "remote-clipboard-transfer" && p.value("transfer_id", "") == id) out.push_back(p);
    return out;
  }
  Json final_of(std::string const& id) {
    Json last;
    EXPECT_TRUE(eventually(
        [&] {
          auto ev = transfer(id);
          if (ev.empty()) return false;
          auto const stage = ev.back()["stage"].get<std::string>();
          if (stage != "done" && stage != "error" && stage != "cancelled" && stage != "needsConfirm") return false;
          last = ev.back();
          return true;
        },
        20s))
        << id;
    return last;
  }
};

void write_file(fs::path const& p, std::string const& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

TEST(RemoteClipboardCommands, APushSendsWhatFitsAndPreparesFiles) {
  ClipWindow w;
  bool ok = true;
  // The session id is checked before anything else that uses it.
  for (auto const* bad : {"-1", "18446744073709551616", " 51", ""}) {
    EXPECT_EQ(w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", bad}}, &ok), "invalidSessionId") << bad;
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", "52"}}), "notFullControl");

  // HTML beyond what one item may carry goes as its text, nothing sent.
  w.clip->hold({LocalClipboard::Html{std::string(262'145, 'h'), "plain words"}});
  auto degraded = w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", "51"}}, &ok);
  ASSERT_TRUE(ok) << degraded;
  EXPECT_EQ(degraded["kind"], "text");
  EXPECT_EQ(degraded["text"], "plain words");
  EXPECT_EQ(degraded["degraded"], true);
  EXPECT_EQ(degraded["upload_id"], nullptr);
  EXPECT_EQ(w.peer->items_seen(), 0);
  // HTML that fits is put on the station's clipboard.
  w.clip->hold({LocalClipboard::Html{"<b>hi</b>", "hi"}});
  EXPECT_EQ(w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", "51"}})["kind"], "html");
  EXPECT_EQ(w.peer->items_seen(), 1);
  w.clip->hold({LocalClipboard::None{}});
  EXPECT_EQ(w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", "51"}})["kind"], "none");

  // Files become a plan stored under a new upload id.
  auto src = w.h.dir / "copied";
  write_file(src / "report.txt", std::string(1234, 'r'));
  write_file(src / "folder" / "inner" / "deep.bin", std::string(766, 'd'));
  write_file(src / "folder" / "blank", "");
  w.clip->hold({LocalClipboard::Files{{src / "report.txt", src / "folder"}}});
  auto files = w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", "51"}}, &ok);
  ASSERT_TRUE(ok) << files;
  EXPECT_EQ(files["kind"], "files");
  EXPECT_TRUE(files["upload_id"].is_string());
  EXPECT_EQ(files["file_count"], 3);
  EXPECT_EQ(files["dir_count"], 2);
  EXPECT_EQ(files["total_bytes"], 2000);
  EXPECT_EQ(files["has_folders"], true);
  EXPECT_EQ(files["needs_confirm"], false);
  EXPECT_EQ(files["confirm_threshold_bytes"], 209'715'200);
  EXPECT_EQ(files["image_as_file"], false);
  // Dropped again by the cancel: the upload id is then unknown.
  auto const id = files["upload_id"].get<std::string>();
  EXPECT_EQ(w.call("remote_clipboard_cancel", {{"transferId", id}}), true);
  EXPECT_EQ(w.call("remote_clipboard_cancel", {{"transferId", id}}), false);
  EXPECT_EQ(w.call("remote_clipboard_start_upload", {{"mac", MAC}, {"sessionId", "51"}, {"uploadId", id}}),
            "unknownUpload");
}

TEST(RemoteClipboardCommands, AnUploadRunsOnlyForItsStationAndIsAudited) {
  ClipWindow w;
  auto src = w.h.dir / "to-send";
  write_file(src / "a.txt", std::string(40'000, 'a'));
  write_file(src / "docs" / "b.txt", std::string(60'000, 'b'));
  write_file(src / "docs" / "empty", "");
  w.clip->hold({LocalClipboard::Files{{src / "a.txt", src / "docs"}}});
  auto plan = w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", "51"}});
  auto const id = plan["upload_id"].get<std::string>();

  bool ok = true;
  // Another station, in a full-control session of its own, cannot start it.
  w.session(54, rmm::RemoteMode::FullControl, "02:c1:00:00:00:99");
  EXPECT_EQ(w.call("remote_clipboard_start_upload", {{"mac", "02:c1:00:00:00:99"}, {"sessionId", "54"}, {"uploadId", id}},
                   &ok),
            "unknownUpload");
  EXPECT_EQ(w.call("remote_clipboard_start_upload", {{"mac", "02:c1:00:00:00:99"}, {"sessionId", "51"}, {"uploadId", id}},
                   &ok),
            "noSession");
  w.session(53, rmm::RemoteMode::FullControl);
  EXPECT_EQ(w.call("remote_clipboard_start_upload", {{"mac", MAC}, {"sessionId", "53"}, {"uploadId", id}}, &ok),
            "unknownUpload");
  EXPECT_FALSE(ok);
  EXPECT_EQ(w.call("remote_clipboard_start_upload", {{"mac", MAC}, {"sessionId", "+51"}, {"uploadId", id}}, &ok), id);
  ASSERT_TRUE(ok);
  auto last = w.final_of(id);
  EXPECT_EQ(last["stage"], "done") << last;
  EXPECT_EQ(last["error"], "");
  EXPECT_EQ(last["direction"], "toClient");
  EXPECT_EQ(last["session_id_str"], "+51");
  EXPECT_EQ(last["received_bytes"], 100'000);
  EXPECT_EQ(last["files_done"], 3);
  auto events = w.transfer(id);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["stage"], "staging");
  EXPECT_EQ(events.front()["total_bytes"], 100'000);
  EXPECT_EQ(events.front()["files_total"], 3);
  // The files arrived on the station whole and were applied.
  std::ifstream in(w.peer->applied_dir() / "docs" / "b.txt", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), std::string(60'000, 'b'));
  EXPECT_TRUE(fs::is_regular_file(w.peer->applied_dir() / "docs" / "empty"));
  EXPECT_TRUE(eventually([&] {
    return w.count("SELECT COUNT(*) FROM audit_log WHERE action = 'client.remote_clipboard_upload' AND target_id = ?1 "
                   "AND after_value = 'files=3 dirs=1 bytes=100000'",
                   MAC) == 1;
  }, 30s));
  // A plan runs once.
  EXPECT_EQ(w.call("remote_clipboard_start_upload", {{"mac", MAC}, {"sessionId", "51"}, {"uploadId", id}}),
            "unknownUpload");
}

TEST(RemoteClipboardCommands, FetchedFilesAboveTheThresholdNeedConfirmingThenReachTheClipboard) {
  ClipWindow w;
  auto const disk = w.h.dir / "station-disk";
  auto const big = disk / "video.bin";
  fs::create_directories(disk);
  std::ofstream(big, std::ios::binary).close();
  fs::resize_file(big, 209'715'201);
  ASSERT_TRUE(w.peer->offer(51, "offer-big", {big.string()}));
  ASSERT_TRUE(eventually([&] { return rc::find_offer("offer-big", MAC, 51).has_value(); }));

  bool ok = true;
  EXPECT_EQ(w.call("remote_clipboard_get_files",
                   {{"mac", MAC}, {"sessionId", "51"}, {"offerId", "nope"}, {"confirmed", false}}, &ok),
            "unknownOffer");
  auto first = w.call("remote_clipboard_get_files",
                      {{"mac", MAC}, {"sessionId", "51"}, {"offerId", "offer-big"}, {"confirmed", false}}, &ok);
  ASSERT_TRUE(ok) << first;
  auto ask = w.final_of(first.get<std::string>());
  EXPECT_EQ(ask["stage"], "needsConfirm");
  EXPECT_EQ(ask["total_bytes"], 209'715'201);
  EXPECT_EQ(ask["files_total"], 1);
  EXPECT_EQ(ask["received_bytes"], 0);
  EXPECT_EQ(w.peer->fetches_seen(), 0);
  EXPECT_TRUE(w.clip->written().empty());

  auto second = w.call("remote_clipboard_get_files",
                       {{"mac", MAC}, {"sessionId", "51"}, {"offerId", "offer-big"}, {"confirmed", true}}, &ok);
  ASSERT_TRUE(ok) << second;
  auto done = w.final_of(second.get<std::string>());
  EXPECT_EQ(done["stage"], "done") << done;
  EXPECT_EQ(done["received_bytes"], 209'715'201);
  EXPECT_EQ(done["direction"], "fromClient");
  auto on_clip = w.clip->written();
  ASSERT_EQ(on_clip.size(), 1u);
  EXPECT_EQ(on_clip[0].filename(), "video.bin");
  EXPECT_EQ(fs::file_size(on_clip[0]), 209'715'201u);
  // Under the private temporary root, a folder per transfer.
  auto const root = w.temp.dir / "VeradAzud" / "remote-clipboard";
  EXPECT_EQ(on_clip[0].parent_path(), root / second.get<std::string>());
  struct stat st {};
  ASSERT_EQ(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(eventually([&] {
    return w.count("SELECT COUNT(*) FROM audit_log WHERE action = 'client.remote_clipboard_download' AND "
                   "after_value = 'files=1 bytes=209715201'") == 1;
  }));
  std::error_code ec;
  fs::remove(big, ec);
  fs::remove_all(root, ec);
}

TEST(RemoteClipboardCommands, ACancelledFetchEndsCancelledAndLeavesNoFolder) {
  fake_station::ClipboardPeerOptions o;
  o.ignore_fetches = true;
  ClipWindow w(o);
  auto const file = w.h.dir / "station-disk" / "slow.bin";
  write_file(file, std::string(5000, 's'));
  ASSERT_TRUE(w.peer->offer(51, "offer-slow", {file.string()}));
  ASSERT_TRUE(eventually([&] { return rc::find_offer("offer-slow", MAC, 51).has_value(); }));
  auto id = w.call("remote_clipboard_get_files",
                   {{"mac", MAC}, {"sessionId", "51"}, {"offerId", "offer-slow"}, {"confirmed", false}})
                .get<std::string>();
  ASSERT_TRUE(eventually([&] { return w.peer->fetches_seen() == 1; }));
  EXPECT_EQ(w.call("remote_clipboard_cancel", {{"transferId", id}}), true);
  auto last = w.final_of(id);
  EXPECT_EQ(last["stage"], "cancelled");
  EXPECT_EQ(last["error"], "");
  EXPECT_FALSE(fs::exists(w.temp.dir / "VeradAzud" / "remote-clipboard" / id));
  EXPECT_TRUE(w.clip->written().empty());
}

TEST(RemoteClipboardCommands, TheTemporaryRootMustBeThisUsersOwnFolder) {
  OwnTemp t;
  // A link planted where the root's parent belongs is refused, never followed.
  auto const elsewhere = t.dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, t.dir / "VeradAzud");
  auto r = rcb::make_transfer_folder("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "tempCreateFailed");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(t.dir / "VeradAzud");
  // A folder others may enter is closed to them.
  fs::create_directories(t.dir / "VeradAzud" / "remote-clipboard");
  fs::permissions(t.dir / "VeradAzud" / "remote-clipboard", fs::perms::all);
  auto ok = rcb::make_transfer_folder("y");
  ASSERT_TRUE(ok) << ok.error();
  struct stat st {};
  ASSERT_EQ(::lstat((t.dir / "VeradAzud" / "remote-clipboard").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(RemoteClipboardCommands, TheSweepRemovesOnlyOldFoldersTheClipboardDoesNotUse) {
  OwnTemp t;
  MemoryClipboard clip;
  // Without a root the sweep makes none.
  rcb::sweep_temp(&clip, std::chrono::system_clock::now());
  EXPECT_FALSE(fs::exists(t.dir / "VeradAzud"));
  auto root = rcb::temp_root(true);
  ASSERT_TRUE(root) << root.error();
  for (auto const* name : {"old", "kept", "fresh"}) fs::create_directories(*root / name / "inner");
  std::ofstream(*root / "old-file").close();
  clip.files = {*root / "kept" / "inner"};
  auto const now = std::chrono::system_clock::now() + std::chrono::hours(25);
  auto const fresh_mtime = fs::file_time_type::clock::now() + std::chrono::hours(25);
  fs::last_write_time(*root / "fresh", fresh_mtime);
  rcb::sweep_temp(&clip, now);
  EXPECT_FALSE(fs::exists(*root / "old"));
  EXPECT_TRUE(fs::exists(*root / "kept"));
  EXPECT_TRUE(fs::exists(*root / "fresh"));
  EXPECT_TRUE(fs::exists(*root / "old-file"));
}

TEST(RemoteClipboardCommands, ALargePictureGoesAsAFileFromAPrivateFolder) {
  ClipWindow w;
  // Noise does not compress: its PNG is larger than one item may be.
  LocalClipboard::Image img;
  img.width = 1800;
  img.height = 1300;
  img.rgba.resize(std::size_t{img.width} * img.height * 4);
  std::uint32_t x = 12345;
  for (auto& b : img.rgba) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  w.clip->hold({std::move(img)});
  bool ok = false;
  auto r = w.call("remote_clipboard_push", {{"mac", MAC}, {"sessionId", "51"}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["kind"], "files");
  EXPECT_EQ(r["image_as_file"], true);
  EXPECT_EQ(r["file_count"], 1);
  EXPECT_GT(r["total_bytes"].get<std::uint64_t>(), 8'388'608u);
  EXPECT_EQ(w.peer->items_seen(), 0);
  auto const id = r["upload_id"].get<std::string>();
  auto const staged = w.temp.dir / "VeradAzud" / "remote-clipboard" / ("out-" + id);
  EXPECT_EQ(fs::file_size(staged / "clipboard-image.png"), r["total_bytes"].get<std::uint64_t>());
  struct stat st {};
  ASSERT_EQ(::lstat((w.temp.dir / "VeradAzud").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The staging folder goes with its plan.
  EXPECT_EQ(w.call("remote_clipboard_cancel", {{"transferId", id}}), true);
  EXPECT_FALSE(fs::exists(staged));
}

TEST(RemoteClipboardCommands, ItemsCopiedOnAStationReachTheServersClipboardNewestFirst) {
  e2e::Harness h;
  auto clip = std::make_shared<MemoryClipboard>();
  auto ui = veradazud_server::models::ui_handle::UiHandle::sink(h.events);
  using Item = cs::RemoteClipboardItem;
  {
    rcb::ArrivalQueue queue(clip, ui);
    queue.put(rc::ArrivedItem{MAC, Item{Item::Html{"<i>x</i>", "x"}}, 51});
    ASSERT_TRUE(eventually([&] { return h.events->count("remote-clipboard-item") == 1; }));
    queue.put(rc::ArrivedItem{MAC, Item{Item::Text{"plain"}}, 51});
    ASSERT_TRUE(eventually([&] { return clip->written_items().size() == 2; }));
    veradazud_remote::capture_decode::RgbaImage img{std::vector<std::uint8_t>(2 * 3 * 4, 9), 2, 3};
    auto png = veradazud_remote::capture_decode::encode_rgba_png(img);
    ASSERT_TRUE(png);
    queue.put(rc::ArrivedItem{MAC, Item{Item::Image{*png}}, 51});
    ASSERT_TRUE(eventually([&] { return h.events->count("remote-clipboard-item") == 2; }));
    // A picture claiming 4000 x 4001 pixels is refused from its header.
    auto big = *png;
    big[18] = 0x0F, big[19] = 0xA0, big[22] = 0x0F, big[23] = 0xA1;
    queue.put(rc::ArrivedItem{MAC, Item{Item::Image{big}}, 51});
    ASSERT_TRUE(eventually([&] { return h.events->count("remote-clipboard-error") == 1; }));
  }
  EXPECT_EQ(clip->written_items(), (std::vector<std::string>{"html <i>x</i> | x", "text plain", "image 2x3 24"}));
  std::vector<Json> items, errors;
  for (auto const& [name, p] : h.events->events()) {
    if (name == "remote-clipboard-item") items.push_back(p);
    if (name == "remote-clipboard-error") errors.push_back(p);
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["kind"], "html");
  EXPECT_EQ(items[0]["size"], 9);
  EXPECT_EQ(items[0]["session_id_str"], "51");
  EXPECT_EQ(items[1]["kind"], "image");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["code"], "imageTooLarge");
  EXPECT_EQ(errors[0]["mac"], MAC);
}
