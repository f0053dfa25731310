// The file link over loopback: what a station fetches, the answers to bad,
// unauthorised and silent requests, the transfer queue, update checksums and
// pushed files.

#include "harness.hpp"

#include <fstream>

#include <boost/asio/write.hpp>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"

using namespace e2e;

namespace {

namespace fs = std::filesystem;

// A station server whose file link listens on its own loopback port, with a
// data folder of its own.
struct FileCafe {
  srv::FileLinkTimings timings;
  std::unique_ptr<Harness> h;
  std::uint16_t file_port = 0;
  fs::path data;

  explicit FileCafe(srv::FileLinkTimings t = {}) : timings(t) {
    h = std::make_unique<Harness>(Harness::fast_timings(), 15s, 0, false);
    veradazud_server::models::app_paths::init(h->dir, {});
    data = veradazud_server::models::app_paths::paths()->working_root;
    // A free port for the file listener.
    {
      asio::io_context io;
      asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
      file_port = a.local_endpoint().port();
    }
    h->set_network([&](auto& n) { n.file_port = file_port; });
    auto handlers = std::make_shared<srv::SideListenerHandlers>();
    handlers->file_client = srv::file_link_handler(timings);
    h->server->lock_blocking()->side_listener_handlers = handlers;
    h->start();
    EXPECT_TRUE(eventually([&] {
      asio::io_context io;
      asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect({asio::ip::make_address("127.0.0.1"), file_port}, ec);
      return !ec;
    }));
  }
  asio::ip::tcp::endpoint endpoint() const { return {asio::ip::make_address("127.0.0.1"), file_port}; }
  fake_station::FileFetch fetch(std::string id, std::string type, std::string key = KEY) {
    auto r = h->run(fake_station::fetch_file(h->io.get_executor(), endpoint(), std::move(id), std::move(type), std::move(key)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : fake_station::FileFetch{};
  }
  fake_station::FileFetch raw(std::vector<std::uint8_t> frame, std::chrono::milliseconds limit = 30s) {
    auto r = h->run(fake_station::file_link_exchange(h->io.get_executor(), endpoint(), std::move(frame), limit));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : fake_station::FileFetch{};
  }
  void write(fs::path const& p, std::string const& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

std::string text(std::vector<std::uint8_t> const& b) { return std::string(b.begin(), b.end()); }

std::string error_of(fake_station::FileFetch const& f) { return f.header ? f.header->error : "<no header>"; }

}  // namespace

TEST(FileLink, MenuAssetComesWithItsTypeChecksumAndBytes) {
  FileCafe c;
  std::string const sum = "9f86d081884c7d659a2feaa0c55ad015";
  c.write(c.data / "assets" / "menu" / (sum + ".webp"), "RIFF-webp-bytes");
  auto f = c.fetch("  " + sum + ".webp ", "menu");
  ASSERT_TRUE(f.header) << f.raw.size();
  EXPECT_TRUE(f.header->success);
  EXPECT_EQ(f.header->mime, "image/webp");
  EXPECT_EQ(f.header->sha256, sum);
  EXPECT_EQ(f.header->size, 15u);
  EXPECT_EQ(text(f.body), "RIFF-webp-bytes");
}

TEST(FileLink, WrongKeyGetsTheTwentyOneByteRefusal) {
  FileCafe c;
  c.write(c.data / "assets" / "menu" / "a.png", "x");
  auto f = c.fetch("a.png", "menu", "wrong");
  std::vector<std::uint8_t> expect{0x11, 0, 0, 0, 0, 0x0C};
  for (char ch : std::string("unauthorized")) expect.push_back(static_cast<std::uint8_t>(ch));
  for (int i = 0; i < 3; ++i) expect.push_back(0);
  EXPECT_EQ(f.raw, expect);
  EXPECT_EQ(error_of(c.fetch("a.png", "menu", std::string(" ") + KEY)), "unauthorized");
  EXPECT_EQ(error_of(c.fetch("a.png", "menu", "")), "unauthorized");
}

TEST(FileLink, BadRequestsGetTheirAnswersAndNeverLeaveTheFolders) {
  FileCafe c;
  c.write(c.data / "secret.txt", "secret");
  c.write(c.data / "assets" / "menu" / "empty.png", "");
  struct Case {
    std::string id, type, error;
  };
  for (auto const& k : {Case{"../secret.txt", "menu", "invalidAssetId"}, Case{"a/b", "menu", "invalidAssetId"},
                        Case{"a\\b", "push", "invalidAssetId"}, Case{"", "background", "invalidAssetId"},
                        Case{"ä.png", "menu", "invalidAssetId"}, Case{"a b.png", "menu", "invalidAssetId"},
                        Case{"..", "nonsense", "invalidAssetId"}, Case{"x.png", "nonsense", "unknownAssetType"},
                        Case{"missing.png", "menu", "assetNotFound"}, Case{"empty.png", "menu", "assetEmpty"},
                        Case{".", "menu", "assetNotFound"}, Case{"unknown-token", "voice", "assetNotFound"}}) {
    auto f = c.fetch(k.id, k.type);
    ASSERT_TRUE(f.header) << k.id;
    EXPECT_FALSE(f.header->success) << k.id;
    EXPECT_EQ(f.header->error, k.error) << k.id << " " << k.type;
    EXPECT_TRUE(f.body.empty()) << k.id;
  }
  // 4,097 bytes, an undecodable body, a big-endian length: no answer at all.
  std::vector<std::uint8_t> big{0x01, 0x10, 0, 0};
  big.resize(4 + 4097, 'a');
  EXPECT_TRUE(c.raw(big).silent());
  EXPECT_TRUE(c.raw({3, 0, 0, 0, 0xFF, 0xFF, 0xFF}).silent());
  EXPECT_TRUE(c.raw({0, 0, 0, 20}).silent());
}

TEST(FileLink, SilentConnectionIsDroppedWithoutAnswer) {
  srv::FileLinkTimings t;
  t.request_read = 300ms;
  FileCafe c(t);
  auto const t0 = std::chrono::steady_clock::now();
  auto f = c.raw({}, 10s);
  EXPECT_TRUE(f.silent());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(FileLink, TransferBeyondTheSlotsWaitsThenGetsServerBusy) {
  srv::FileLinkTimings t;
  t.slot_wait = 300ms;
  FileCafe c(t);
  c.write(c.data / "assets" / "menu" / "a.png", "x");
  // Every slot held by a station that asked for a large file and reads none of it.
  c.write(c.data / "assets" / "push" / "big.bin", std::string(64 << 20, 'b'));
  std::vector<asio::ip::tcp::socket> slow;
  asio::io_context io;
  for (int i = 0; i < 32; ++i) {
    slow.emplace_back(io);
    slow.back().connect(c.endpoint());
    auto frame = fake_station::file_request_frame("big.bin", "push", KEY);
    asio::write(slow.back(), asio::buffer(frame));
  }
  std::this_thread::sleep_for(500ms);
  auto const t0 = std::chrono::steady_clock::now();
  auto busy = c.fetch("a.png", "menu");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 250ms);
  EXPECT_EQ(error_of(busy), "serverBusy");
  for (auto& s : slow) s.close();
  ASSERT_TRUE(eventually([&] { return c.fetch("a.png", "menu").header.has_value() && c.fetch("a.png", "menu").header->success; }, 10s));
}

TEST(FileLink, UpdatePackageIsHashedOnceAndItsChecksumFileWritten) {
  FileCafe c;
  c.write(c.data / "updates" / "client-5.3.0.exe", "abc");
  auto first = c.fetch("client-5.3.0.exe", "update");
  ASSERT_TRUE(first.header && first.header->success);
  EXPECT_EQ(first.header->mime, "application/x-msdownload");
  EXPECT_EQ(first.header->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto const sum_file = c.data / "updates" / "client-5.3.0.exe.sha256";
  std::ifstream in(sum_file);
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(stored, first.header->sha256);
  // An edited checksum file is served as it stands: the package is not hashed again.
  c.write(sum_file, "  edited  \n");
  EXPECT_EQ(c.fetch("client-5.3.0.exe", "update").header->sha256, "edited");
}

TEST(FileLink, PushedFileIsServedOnceThenForgotten) {
  FileCafe c;
  auto const src = c.h->dir / "elsewhere" / "report.pdf";
  c.write(src, "pdf-bytes");
  srv::register_push_source("t-1", srv::PushSource{src, std::make_shared<std::atomic<bool>>(false)});
  auto f = c.fetch("t-1", "push");
  ASSERT_TRUE(f.header && f.header->success) << error_of(f);
  EXPECT_EQ(f.header->sha256, "");
  EXPECT_EQ(f.header->mime, "application/octet-stream");
  EXPECT_EQ(text(f.body), "pdf-bytes");
  EXPECT_FALSE(srv::find_push_source("t-1"));
  EXPECT_EQ(error_of(c.fetch("t-1", "push")), "assetNotFound");
  // A cancelled push sends its header and then stops.
  srv::register_push_source("t-2", srv::PushSource{src, std::make_shared<std::atomic<bool>>(false)});
  EXPECT_TRUE(srv::cancel_push_source("t-2"));
  auto cut = c.fetch("t-2", "push");
  ASSERT_TRUE(cut.header && cut.header->success);
  EXPECT_TRUE(cut.body.empty());
  EXPECT_TRUE(srv::find_push_source("t-2"));
  srv::forget_push_source("t-2");
  EXPECT_FALSE(srv::cancel_push_source("t-2"));
}

// A file over several chunks arrives byte for byte; a station that goes away
// in the middle of one leaves the server serving the next.
TEST(FileLink, FileOfSeveralChunksArrivesWholeAndADroppedFetchHarmsNothing) {
  FileCafe c;
  auto const src = c.h->dir / "outbox" / "big.bin";
  std::string bytes(2 * srv::FILE_CHUNK_BYTES + 3, '\0');
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  c.write(src, bytes);
  srv::register_push_source("big-1", srv::PushSource{src, std::make_shared<std::atomic<bool>>(false)});
  {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect(c.endpoint());
    asio::write(s, asio::buffer(fake_station::file_request_frame("big-1", "push", KEY)));
    std::array<char, 4096> first{};
    boost::system::error_code ec;
    (void)s.read_some(asio::buffer(first), ec);
    ASSERT_FALSE(ec) << ec.message();
    s.close();  // gone before most of the body was sent
  }
  // Not downloaded to its end: still offered.
  EXPECT_TRUE(eventually([] { return srv::find_push_source("big-1").has_value(); }));
  auto f = c.fetch("big-1", "push");
  ASSERT_TRUE(f.header && f.header->success) << error_of(f);
  EXPECT_EQ(f.header->size, bytes.size());
  EXPECT_TRUE(text(f.body) == bytes) << f.body.size();
  EXPECT_FALSE(srv::find_push_source("big-1"));
}

TEST(FilePush, AnnouncedWithSendFilesDownloadedOnceThenForgotten) {
  FileCafe c;
  auto st = c.h->station("02:00:00:00:0c:01");
  ASSERT_TRUE(st);
  ASSERT_TRUE(c.h->run(st->ping()));
  auto const src = c.h->dir / "outbox" / "menu.pdf";
  c.write(src, "pdf!");
  auto r = c.h->run(srv::push_file_to_client(c.h->server, "02:00:00:00:0c:01", src, "   ", "xfer-1", std::nullopt, false));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(srv::response_ok(*r));
  std::vector<veradazud_types::types::client_server::FileInfo> announced;
  for (auto const& cmd : st->received())
    if (auto const* m = cmd.get_if<veradazud_types::types::client_server::command::SendFiles>())
      announced = m->value.files;
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].file_name, "menu.pdf");
  EXPECT_EQ(announced[0].file_size, 4u);
  EXPECT_EQ(announced[0].asset_id, "xfer-1");
  EXPECT_FALSE(announced[0].run);
  auto f = c.fetch(announced[0].asset_id, "push");
  ASSERT_TRUE(f.header && f.header->success) << error_of(f);
  EXPECT_EQ(text(f.body), "pdf!");
  EXPECT_EQ(error_of(c.fetch("xfer-1", "push")), "assetNotFound");
  // Refused before anything is registered.
  EXPECT_EQ(c.h->run(srv::push_file_to_client(c.h->server, "02:00:00:00:0c:01", src, "", "x2", "..", false)).error(),
            "invalidFileName");
  EXPECT_EQ(c.h->run(srv::push_file_to_client(c.h->server, "02:00:00:00:0c:01", src, "", "x3", "a/b", false)).error(),
            "invalidFileName");
  EXPECT_EQ(c.h->run(srv::push_file_to_client(c.h->server, "02:00:00:00:0c:01", c.h->dir, "", "x4", std::nullopt, false))
                .error(),
            "sourceNotAFile");
  EXPECT_EQ(c.h->run(srv::push_file_to_client(c.h->server, "02:00:00:00:0c:01", c.h->dir / "none", "", "x5",
                                              std::nullopt, false))
                .error()
                .rfind("sourceFileUnreadable:", 0),
            0u);
  for (auto id : {"x2", "x3", "x4", "x5"}) EXPECT_FALSE(srv::find_push_source(id)) << id;
  EXPECT_EQ(srv::push_source_lifetime(10 * 1048576), std::chrono::seconds(910));
  EXPECT_EQ(srv::push_source_lifetime(1048575), std::chrono::seconds(900));
}

TEST(RemoteControl, DetachedSendReachesTheStationWithoutWaitingForItsAnswer) {
  namespace rm = veradazud_types::types::remote_management;
  using M = rm::RemoteControlMessage;
  // Only the message under test reaches the station.
  srv::set_first_contact_delay(std::chrono::hours(1));
  struct Restore {
    ~Restore() { srv::set_first_contact_delay(srv::FIRST_CONTACT_DELAY); }
  } restore;
  Harness h;
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = "02:00:00:00:0d:01";
  o.reply_delay = 1500ms;  // a station slow to answer
  auto st = h.station(o);
  ASSERT_TRUE(st);
  ASSERT_TRUE(h.run(st->ping()));
  auto const t0 = std::chrono::steady_clock::now();
  h.run(srv::send_remote_control_detached(h.server, o.mac, 7, M{M::SetQuality{rm::RemoteQuality::P720}}));
  // Neither a slow station nor one that is not connected holds the caller.
  h.run(srv::send_remote_control_detached(h.server, "02:00:00:00:0d:99", 8, M{M::RequestKeyframe{}}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  std::optional<rm::RemoteMgmtControl> got;
  EXPECT_TRUE(eventually([&] {
    for (auto const& cmd : st->received())
      if (auto const* m = cmd.get_if<veradazud_types::types::client_server::command::RemoteMgmtControl>()) got = m->value;
    return got.has_value();
  }));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->session_id, 7u);
  EXPECT_EQ(got->msg, (M{M::SetQuality{rm::RemoteQuality::P720}}));
  // The answer, when it comes, is dropped; the station stays served.
  EXPECT_TRUE(eventually([&] { return st->requests_answered() >= 1; }));
  auto again = h.run(st->ping());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(srv::response_ok(*again));
}
