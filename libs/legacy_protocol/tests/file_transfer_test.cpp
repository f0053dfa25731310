// The file listener of older stations on loopback: files in order, skipped
// oversize files, zero-size and cut-short files, the idle close, the
// connection cap, and the names peers may send.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "legacy_test_support.hpp"
#include "veradazud_legacy_protocol/shortstr.hpp"

namespace {

using namespace legacy_test;
namespace ft = lp::file_transfer;

std::vector<std::uint8_t> header(std::string const& name, std::uint32_t size) {
  std::vector<std::uint8_t> h(ft::HEADER_SIZE, 0);
  EXPECT_TRUE(lp::shortstr::encode(name, 30, lp::wire::CodePage::Windows1254, std::span(h).first(31)));
  for (int i = 0; i < 4; ++i) h[31 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return h;
}

std::vector<std::uint8_t> file(std::string const& name, std::vector<std::uint8_t> const& content) {
  auto out = header(name, static_cast<std::uint32_t>(content.size()));
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

struct Fixture {
  IoThread io;
  std::shared_ptr<RecordingFileHandler> handler = std::make_shared<RecordingFileHandler>();
  std::optional<ft::LegacyFileHandle> listener;

  explicit Fixture(ft::LegacyFileConfig config = base_config()) {
    auto started = ft::start(io.ex(), std::move(config), handler);
    EXPECT_TRUE(started) << (started ? "" : started.error().display());
    if (started) listener.emplace(std::move(*started));
  }
  ~Fixture() {
    if (listener) asio::co_spawn(io.io, listener->shutdown(), asio::use_future).get();
  }
  static ft::LegacyFileConfig base_config() {
    ft::LegacyFileConfig c;
    c.bind = {asio::ip::make_address_v4("127.0.0.1"), 0};
    return c;
  }
  int connect() const { return tcp_connect(listener->local_address().port); }
};

TEST(LegacyFileNames, PeerNamesNeverLeaveTheirFolder) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (auto const& c : {Case{"../../etc/passwd", "etcpasswd"}, Case{".hidden", "hidden"}, Case{"shot..png", "shot.png"},
                        Case{"ekran g\xC3\xB6r\xC3\xBCnt\xC3\xBCs\xC3\xBC.png", "ekrangrnts.png"},
                        Case{"?*", "legacy-file"}, Case{"", "legacy-file"}, Case{"..", "legacy-file"},
                        Case{"C:\\Windows\\win.ini", "CWindowswin.ini"}, Case{"a/./b", "a.b"},
                        Case{std::string(100, 'x'), std::string(64, 'x')}, Case{"kayit_01-a.txt", "kayit_01-a.txt"}})
    EXPECT_EQ(ft::sanitize_filename(c.in), c.out) << c.in;
}

TEST(LegacyFileTransfer, FilesOfOneConnectionArriveInOrderWithSafeNames) {
  Fixture f;
  int const fd = f.connect();
  ASSERT_GE(fd, 0);
  auto both = file("../../etc/passwd", {'r', 'o', 'o', 't'});
  auto const second = file("shot..png", {0x89, 'P', 'N'});
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(send_all(fd, both));
  auto const files = f.handler->wait_for(2);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "etcpasswd");
  EXPECT_EQ(files[0].bytes, (std::vector<std::uint8_t>{'r', 'o', 'o', 't'}));
  EXPECT_EQ(files[0].from.rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(files[1].name, "shot.png");
  EXPECT_EQ(files[1].bytes, (std::vector<std::uint8_t>{0x89, 'P', 'N'}));
  ::close(fd);
}

TEST(LegacyFileTransfer, OversizeFileIsSkippedAndTheNextOneDelivered) {
  Fixture f;
  int const fd = f.connect();
  auto stream = header("huge.bin", 10'485'760);
  stream.resize(stream.size() + 10'485'760, 0x55);
  auto const small = file("after.txt", {'o', 'k'});
  stream.insert(stream.end(), small.begin(), small.end());
  ASSERT_TRUE(send_all(fd, stream));
  auto const files = f.handler->wait_for(1, 20s);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "after.txt");
  EXPECT_EQ(files[0].bytes, (std::vector<std::uint8_t>{'o', 'k'}));
  ::close(fd);
}

TEST(LegacyFileTransfer, ZeroSizeHeaderAndCutShortFileDeliverNothing) {
  Fixture f;
  int const zero = f.connect();
  auto stream = header("empty.txt", 0);
  auto const after = file("after.txt", {'x'});
  stream.insert(stream.end(), after.begin(), after.end());
  ASSERT_TRUE(send_all(zero, stream));
  EXPECT_TRUE(closed_by_server(zero));
  ::close(zero);

  int const cut = f.connect();
  auto partial = header("cut.txt", 100);
  partial.resize(partial.size() + 50, 'c');
  ASSERT_TRUE(send_all(cut, partial));
  ::close(cut);

  // A later, whole file is the only one delivered.
  int const whole = f.connect();
  ASSERT_TRUE(send_all(whole, file("whole.txt", {'w'})));
  auto const files = f.handler->wait_for(1);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(f.handler->wait_for(1).size(), 1u);
  EXPECT_EQ(files[0].name, "whole.txt");
  ::close(whole);
}

TEST(LegacyFileTransfer, IdleConnectionIsClosedButASlowSteadyOneIsNot) {
  auto config = Fixture::base_config();
  config.idle_timeout = 300ms;
  Fixture f(config);
  int const idle = f.connect();
  ASSERT_TRUE(send_all(idle, std::vector<std::uint8_t>(10, 'h')));  // half a header, then silence
  EXPECT_TRUE(closed_by_server(idle, 3s));
  ::close(idle);

  int const slow = f.connect();
  auto const whole = file("slow.txt", std::vector<std::uint8_t>(40, 's'));
  for (std::size_t at = 0; at < whole.size(); at += 15) {
    std::vector<std::uint8_t> const chunk(whole.begin() + static_cast<long>(at),
                                          whole.begin() + static_cast<long>(std::min(at + 15, whole.size())));
    ASSERT_TRUE(send_all(slow, chunk));
    std::this_thread::sleep_for(150ms);
  }
  auto const files = f.handler->wait_for(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "slow.txt");
  EXPECT_EQ(files[0].bytes.size(), 40u);
  ::close(slow);
}

TEST(LegacyFileTransfer, ConnectionsBeyondTheCapAreClosedUntilOneEnds) {
  auto config = Fixture::base_config();
  config.max_connections = 2;
  Fixture f(config);
  int const a = f.connect();
  int const b = f.connect();
  ASSERT_TRUE(send_all(a, file("a.txt", {'a'})));
  ASSERT_TRUE(send_all(b, file("b.txt", {'b'})));
  f.handler->wait_for(2);  // both are open and served
  int const over = f.connect();
  EXPECT_TRUE(closed_by_server(over));
  ::close(over);
  ::close(a);
  std::vector<ReceivedFile> files;
  for (int i = 0; i < 100 && files.size() < 3; ++i) {
    int const c = f.connect();
    send_all(c, file("c.txt", {'c'}));
    files = f.handler->wait_for(3, 50ms);
    ::close(c);
  }
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[2].name, "c.txt");
  ::close(b);
}

}  // namespace
