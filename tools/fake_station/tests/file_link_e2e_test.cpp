// The file link over loopback: what a station fetches, the answers to bad,
// unauthorised and silent requests, the transfer queue, update checksums and
// pushed files.

#include "harness.hpp"

#include <fstream>

#include <boost/asio/write.hpp>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/file_link.hpp"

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
