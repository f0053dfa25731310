// The remote clipboard's file transfers over loopback: an upload stages on
// the station, pushes its files over the file link at most four at a time
// and applies; a download lists the offered files, checks the list and
// fetches every file into a local folder; both stop on cancel.

#include "harness.hpp"
#include "local_ports.hpp"

#include <fstream>
#include <future>

#include "fake_station/clipboard_peer.hpp"
#include "fake_station/rm_station.hpp"
#include "veradazud_remote/clipboard_plan.hpp"
#include "veradazud_server/models/remote_clipboard/exchange.hpp"
#include "veradazud_server/models/remote_clipboard/transfers.hpp"
#include "veradazud_server/models/remote_management/rm_service.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"

using namespace e2e;
using veradazud_types::Result;
namespace fs = std::filesystem;
namespace rc = veradazud_server::models::remote_clipboard;
namespace rmm = veradazud_server::models::remote_management;
namespace rms = fake_station::rm;
namespace cp = veradazud_remote::clipboard_plan;
namespace cs = veradazud_types::types::client_server;

namespace {

constexpr char MAC[] = "02:00:00:00:00:C1";

std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string pattern(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 13);
  return s;
}
void write_file(fs::path const& p, std::string const& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Progress reports, kept in order of arrival.
struct Reports {
  std::mutex m;
  std::vector<rc::TransferProgress> got;
  rc::ProgressFn fn() {
    return std::make_shared<std::function<void(rc::TransferProgress)>>([this](rc::TransferProgress p) {
      std::lock_guard lk(m);
      got.push_back(std::move(p));
    });
  }
  std::vector<std::string> stages() {
    std::lock_guard lk(m);
    std::vector<std::string> out;
    for (auto const& p : got)
      if (out.empty() || out.back() != p.stage) out.push_back(p.stage);
    return out;
  }
  std::uint64_t most_received() {
    std::lock_guard lk(m);
    std::uint64_t most = 0;
    for (auto const& p : got) most = std::max(most, p.received_bytes);
    return most;
  }
};

// A server with the remote-management and file-link listeners, one station
// in a full-control session (301) and one in a view-only session (300).
struct ClipCafe {
  Harness h{Harness::fast_timings(), 15s, 0, false};
  std::uint16_t rm_port = free_port();
  std::uint16_t file_port = free_port();
  std::shared_ptr<fake_station::FakeStation> station;

  ClipCafe() {
    h.set_network([&](auto& n) {
      n.rm_port = rm_port;
      n.udp_port = 0;
      n.file_port = file_port;
    });
    auto handlers = std::make_shared<srv::SideListenerHandlers>();
    rmm::install_rm_handlers(*handlers);
    handlers->file_client = srv::file_link_handler();
    h.server->lock_blocking()->side_listener_handlers = handlers;
    h.start();
    EXPECT_TRUE(eventually([&] { return accepts(rm_port) && accepts(file_port); }));
    fake_station::StationOptions so;
    so.key = KEY;
    so.mac = MAC;
    so.version = "5.2.11";
    station = h.station(so);
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    EXPECT_TRUE(station && h.run(station->ping_with(info)));
    EXPECT_TRUE(session(300, rmm::RemoteMode::ViewOnly));
    EXPECT_TRUE(session(301, rmm::RemoteMode::FullControl));
  }
  bool session(std::uint64_t sid, rmm::RemoteMode mode) {
    rmm::RmOfferState o;
    o.mac = MAC;
    o.nonce.fill(static_cast<std::uint8_t>(sid));
    o.expires_at = now_secs() + 120;
    o.preset.mode = mode;
    o.preset.bitrate_kbps = 100;
    h.run(rmm::add_rm_offer(h.server, sid, o));
    rms::RmStation st;
    st.mac = MAC;
    st.connection_key = KEY;
    st.session_id = sid;
    st.offer_nonce = o.nonce;
    st.client_nonce.fill(0x5A);
    return st.handshake(rm_port).accepted;
  }
  fake_station::ClipboardPeerOptions peer_options(std::string const& name) {
    fake_station::ClipboardPeerOptions o;
    o.disk = h.dir / name;
    o.file_port = file_port;
    o.key = KEY;
    return o;
  }
  Result<void> upload(std::uint64_t sid, std::shared_ptr<cp::UploadPlan const> plan, rc::CancelFlag cancel,
                      rc::ProgressFn progress) {
    return h.run(rc::run_upload(h.server, MAC, sid, std::move(plan), std::move(cancel), std::move(progress)));
  }
  Result<rc::DownloadOutcome> download(std::string offer, fs::path dest, bool confirmed, rc::CancelFlag cancel,
                                       rc::ProgressFn progress, rc::TransferTimings t = {}) {
    return h.run(rc::run_download(h.server, MAC, 301, std::move(offer), std::move(dest), confirmed, std::move(cancel),
                                  std::move(progress), t));
  }
};

rc::CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

TEST(ClipboardTransfers, AnUploadStagesPushesAtMostFourAtOnceAndApplies) {
  ClipCafe c;
  auto opts = c.peer_options("station");
  opts.push_delay = 150ms;
  fake_station::ClipboardPeer peer(c.station, c.h.io.get_executor(), opts);

  // Ten files, a folder with a nested file, an empty file and an empty folder.
  auto src = c.h.dir / "server-files";
  std::vector<fs::path> picked;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 10; ++i) {
    auto name = "f" + std::to_string(i) + ".bin";
    want[name] = pattern(20'000 + i * 1000, static_cast<char>(i));
    write_file(src / name, want[name]);
    picked.push_back(src / name);
  }
  want["docs/sub/deep.txt"] = pattern(70'000, 'd');
  write_file(src / "docs" / "sub" / "deep.txt", want["docs/sub/deep.txt"]);
  want["docs/empty.txt"] = "";
  write_file(src / "docs" / "empty.txt", "");
  fs::create_directories(src / "docs" / "nothing");
  picked.push_back(src / "docs");
  auto built = cp::build_upload_plan(picked);
  ASSERT_TRUE(built) << built.error();
  auto plan = std::make_shared<cp::UploadPlan const>(std::move(*built));
  std::uint64_t total = 0;
  for (auto const& [name, bytes] : want) total += bytes.size();
  ASSERT_EQ(plan->total_bytes, total);

  // A view-only session may not send files.
  EXPECT_EQ(c.upload(300, plan, flag(), nullptr).error(), "notFullControl");
  EXPECT_EQ(peer.pushes_seen(), 0);

  Reports reports;
  auto done = c.upload(301, plan, flag(), reports.fn());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(peer.pushes_seen(), 11);
  EXPECT_EQ(peer.peak_pushes(), 4);
  EXPECT_EQ(peer.applies_seen(), 1);
  for (auto const& [name, bytes] : want) EXPECT_EQ(read_file(peer.applied_dir() / name), bytes) << name;
  EXPECT_TRUE(fs::is_directory(peer.applied_dir() / "docs" / "nothing"));
  EXPECT_EQ(reports.stages(), (std::vector<std::string>{"staging", "transferring", "applying"}));
  EXPECT_EQ(reports.most_received(), total);
  std::lock_guard lk(reports.m);
  EXPECT_EQ(reports.got.back().files_done, 12u);
  EXPECT_EQ(reports.got.back().files_total, 12u);
}

TEST(ClipboardTransfers, AnUploadOfOnlyEmptyItemsAppliesWithoutPushes) {
  ClipCafe c;
  fake_station::ClipboardPeer peer(c.station, c.h.io.get_executor(), c.peer_options("station"));
  auto src = c.h.dir / "empties";
  write_file(src / "blank.txt", "");
  fs::create_directories(src / "folder" / "inner");
  auto built = cp::build_upload_plan({src / "blank.txt", src / "folder"});
  ASSERT_TRUE(built) << built.error();
  auto plan = std::make_shared<cp::UploadPlan const>(std::move(*built));
  Reports reports;
  auto done = c.upload(301, plan, flag(), reports.fn());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(peer.pushes_seen(), 0);
  EXPECT_TRUE(fs::is_regular_file(peer.applied_dir() / "blank.txt"));
  EXPECT_TRUE(fs::is_directory(peer.applied_dir() / "folder" / "inner"));
  std::lock_guard lk(reports.m);
  ASSERT_FALSE(reports.got.empty());
  EXPECT_EQ(reports.got.back().files_done, 1u);
}

TEST(ClipboardTransfers, ACancelledUploadSendsNoApply) {
  ClipCafe c;
  auto opts = c.peer_options("station");
  opts.push_delay = 2s;
  fake_station::ClipboardPeer peer(c.station, c.h.io.get_executor(), opts);
  auto src = c.h.dir / "slow";
  std::vector<fs::path> picked;
  for (int i = 0; i < 6; ++i) {
    write_file(src / ("s" + std::to_string(i)), pattern(1000, 'a'));
    picked.push_back(src / ("s" + std::to_string(i)));
  }
  auto built = cp::build_upload_plan(picked);
  ASSERT_TRUE(built);
  auto plan = std::make_shared<cp::UploadPlan const>(std::move(*built));
  auto cancel = flag();
  auto run = std::async(std::launch::async, [&] { return c.upload(301, plan, cancel, nullptr); });
  ASSERT_TRUE(eventually([&] { return peer.pushes_seen() == 4; }));
  cancel->store(true);
  auto r = run.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(peer.pushes_seen(), 4);
  EXPECT_EQ(peer.applies_seen(), 0);
}

TEST(ClipboardTransfers, ADownloadFetchesTheOfferedFilesWithUniqueNames) {
  ClipCafe c;
  auto opts = c.peer_options("station");
  fake_station::ClipboardPeer peer(c.station, c.h.io.get_executor(), opts);
  auto const a1 = pattern(123'456, 'x'), a2 = pattern(4'000, 'y'), nested = pattern(50'000, 'z');
  write_file(opts.disk / "one" / "a.txt", a1);
  write_file(opts.disk / "two" / "a.txt", a2);
  write_file(opts.disk / "pics" / "in" / "p.png", nested);
  write_file(opts.disk / "pics" / "blank", "");
  std::vector<std::string> paths{(opts.disk / "one" / "a.txt").string(), (opts.disk / "two" / "a.txt").string(),
                                 (opts.disk / "pics").string()};
  auto offered = peer.offer(301, "offer-1", paths);
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(eventually([&] { return rc::find_offer("offer-1", MAC, 301).has_value(); }));

  EXPECT_EQ(c.download("offer-unknown", c.h.dir / "in", false, flag(), nullptr).error(), "unknownOffer");
  Reports reports;
  auto dest = c.h.dir / "in";
  auto got = c.download("offer-1", dest, false, flag(), reports.fn());
  ASSERT_TRUE(got) << got.error();
  auto const* done = std::get_if<rc::DownloadCompleted>(&*got);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->names, (std::vector<std::string>{"a.txt", "a (2).txt", "pics"}));
  EXPECT_EQ(done->file_count, 4u);
  EXPECT_EQ(done->total_bytes, a1.size() + a2.size() + nested.size());
  EXPECT_EQ(read_file(dest / "a.txt"), a1);
  EXPECT_EQ(read_file(dest / "a (2).txt"), a2);
  EXPECT_EQ(read_file(dest / "pics" / "in" / "p.png"), nested);
  EXPECT_TRUE(fs::is_regular_file(dest / "pics" / "blank"));
  EXPECT_EQ(reports.stages(), (std::vector<std::string>{"scanning", "transferring"}));
  EXPECT_EQ(reports.most_received(), done->total_bytes);
}

TEST(ClipboardTransfers, TheStationsListIsCheckedBeforeAnythingMoves) {
  ClipCafe c;
  auto opts = c.peer_options("station");
  auto answer = std::make_shared<cs::RemoteFsStatResult>();
  opts.stat_answer = [answer](cs::RemoteFsStatRequest const&) { return *answer; };
  fake_station::ClipboardPeer peer(c.station, c.h.io.get_executor(), opts);
  ASSERT_TRUE(peer.offer(301, "offer-big", {"C:/big"}));
  ASSERT_TRUE(eventually([&] { return rc::find_offer("offer-big", MAC, 301).has_value(); }));
  auto files = [](std::size_t n, std::uint64_t each) {
    std::vector<cs::RemoteFsFile> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({"C:/big/" + std::to_string(i), "big/" + std::to_string(i), each});
    return out;
  };
  struct Case {
    char const* name;
    std::vector<cs::RemoteFsFile> files;
    std::uint64_t declared;
    bool truncated;
    std::string error;  // empty: NeedsConfirm
  } cases[] = {
      {"above the confirmation threshold", files(1, 209'715'201), 209'715'201, false, ""},
      {"many entries above the threshold", files(20'000, 10'486), 209'720'000, false, ""},
      {"one entry too many", files(20'001, 1), 20'001, false, "tooManyFiles"},
      {"truncated", files(1, 1), 1, true, "tooManyFiles"},
      {"no entries", {}, 0, false, "nothingToTransfer"},
      {"beyond the declared total's tolerance", files(1, 10'485'761), 0, false, "sizeMismatch"},
      {"a path escaping the folder", {{"C:/x", "../x", 1}}, 1, false, "invalidPath"},
  };
  for (auto const& k : cases) {
    answer->files = k.files;
    answer->total_bytes = k.declared;
    answer->truncated = k.truncated;
    answer->dir_count = 3;
    auto got = c.download("offer-big", c.h.dir / "big", false, flag(), nullptr);
    if (k.error.empty()) {
      ASSERT_TRUE(got) << k.name << ": " << got.error();
      auto const* ask = std::get_if<rc::DownloadNeedsConfirm>(&*got);
      ASSERT_TRUE(ask) << k.name;
      std::uint64_t sum = 0;
      for (auto const& f : k.files) sum += f.size;
      EXPECT_EQ(ask->total_bytes, sum) << k.name;
      EXPECT_EQ(ask->file_count, k.files.size()) << k.name;
      EXPECT_EQ(ask->dir_count, 3u) << k.name;
    } else {
      ASSERT_FALSE(got) << k.name;
      EXPECT_EQ(got.error(), k.error) << k.name;
    }
  }
  // 10,485,760 bytes against a declared 0 passes the check and is fetched.
  answer->files = files(1, 10'485'760);
  answer->total_bytes = 0;
  answer->truncated = false;
  auto cancel = flag();
  cancel->store(true);
  auto got = c.download("offer-big", c.h.dir / "big", false, cancel, nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cancelled");
  EXPECT_EQ(peer.fetches_seen(), 0);
  EXPECT_FALSE(fs::exists(c.h.dir / "big"));
}

TEST(ClipboardTransfers, ACancelledFetchEndsTheDownloadWithNothingWritten) {
  ClipCafe c;
  auto opts = c.peer_options("station");
  opts.ignore_fetches = true;
  fake_station::ClipboardPeer peer(c.station, c.h.io.get_executor(), opts);
  write_file(opts.disk / "quiet.bin", pattern(5000, 'q'));
  ASSERT_TRUE(peer.offer(301, "offer-q", {(opts.disk / "quiet.bin").string()}));
  ASSERT_TRUE(eventually([&] { return rc::find_offer("offer-q", MAC, 301).has_value(); }));
  rc::TransferTimings t;
  t.status_poll = 50ms;
  t.cancel_grace = 400ms;
  auto cancel = flag();
  auto run = std::async(std::launch::async,
                        [&] { return c.download("offer-q", c.h.dir / "q", false, cancel, nullptr, t); });
  ASSERT_TRUE(eventually([&] { return peer.fetches_seen() == 1; }));
  cancel->store(true);
  auto got = run.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cancelled");
  EXPECT_FALSE(fs::exists(c.h.dir / "q" / "quiet.bin"));
}
