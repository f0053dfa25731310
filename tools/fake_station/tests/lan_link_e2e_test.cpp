// The owner app's screenshot link, in a network namespace of its own with a
// private address on a dummy interface (or its loopback device): a fresh token fetches a station's
// screenshot, a used one is refused, and loopback peers get nothing.

#include "harness.hpp"

#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "veradazud_server/models/remote_management/mobile_direct.hpp"
// The tests' private display.
#include "../../../app/tests/x_server.hpp"

using namespace e2e;
namespace fs = std::filesystem;
namespace rmm = veradazud_server::models::remote_management;
namespace cs = veradazud_types::types::client_server;

namespace {

constexpr char MAC[] = "AA:BB:CC:DD:EE:FF";
constexpr char LAN_IP[] = "10.77.0.1";

// One HTTP exchange from `from` to the link; everything the server sent.
std::string http_get(std::string const& from, std::string const& to, std::string const& request) {
  asio::io_context io;
  asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.open(asio::ip::tcp::v4(), ec);
  s.bind({asio::ip::make_address(from), 0}, ec);
  s.connect({asio::ip::make_address(to), 47654}, ec);
  if (ec) return "connect failed: " + ec.message();
  asio::write(s, asio::buffer(request), ec);
  std::string out;
  std::array<char, 4096> buf{};
  for (;;) {
    auto n = s.read_some(asio::buffer(buf), ec);
    out.append(buf.data(), n);
    if (ec) break;
  }
  return out;
}

// The checks, run in the child inside its namespace; the number failed.
int run_in_namespace() {
  int failed = 0;
  auto check = [&](bool ok, std::string const& what) {
    if (!ok) {
      ++failed;
      std::fprintf(stderr, "check failed: %s\n", what.c_str());
    }
  };
  // The server PC's display outlives the server: its threads may still be
  // talking to it when the checks end.
  vz_test::XServer x{"64x48x24"};
  Harness h(Harness::fast_timings(), 15s, 0, false);
  auto sink = std::make_shared<FolderSink>(h.dir / "config");
  h.server->lock_blocking()->ui = veradazud_server::models::ui_handle::UiHandle::sink(sink);
  h.start();
  auto st = h.reporting_station(MAC);
  check(static_cast<bool>(st), "station connected");
  if (!st) return failed;
  rmm::init_mobile_direct(h.server, h.io.get_executor());
  check(eventually([] {
          asio::io_context io;
          asio::ip::tcp::socket s(io);
          boost::system::error_code ec;
          s.connect({asio::ip::make_address(LAN_IP), 47654}, ec);
          return !ec;
        }),
        "link listening");
  check(rmm::discover_lan_ips() == std::vector<std::string>{LAN_IP}, "the LAN address of the default route");
  auto [token, expires] = rmm::mint_token(MAC);
  std::string const request = "GET /mcshot?token=" + token + "&mac=aa-bb-cc-dd-ee-ff HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string response;
  std::thread app([&] { response = http_get(LAN_IP, LAN_IP, request); });
  // The station answers the screenshot request the link made.
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
  jpeg.resize(500, 0x42);
  bool delivered = false;
  for (int i = 0; i < 200 && !delivered; ++i) {
    auto r = h.run(st->request(srv::Command{cs::command::ScreenShot{jpeg, true}}));
    delivered = r && std::holds_alternative<cs::ResponseStatus::Ok>(r->status.value);
    if (!delivered) std::this_thread::sleep_for(20ms);
  }
  app.join();
  check(delivered, "screenshot delivered");
  check(response.starts_with("HTTP/1.1 200 OK\r\n"), "200: " + response.substr(0, 40));
  check(response.find("Content-Type: image/jpeg\r\n") != std::string::npos, "image/jpeg");
  check(response.size() >= 500 && response.compare(response.size() - 500, 500,
                                                    std::string(jpeg.begin(), jpeg.end())) == 0,
        "image bytes");
  auto again = http_get(LAN_IP, LAN_IP, request);
  check(again.starts_with("HTTP/1.1 403 Forbidden\r\n"), "reused token: " + again.substr(0, 40));
  auto [fresh, e2] = rmm::mint_token(MAC);
  auto loop = http_get("127.0.0.1", "127.0.0.1", "GET /mcshot?token=" + fresh + "&mac=" + MAC + " HTTP/1.1\r\n\r\n");
  check(loop.empty(), "loopback peer gets nothing: " + loop.substr(0, 40));
  // The server PC itself, on a private display: its screen as a JPEG; its
  // own window, of which this process has none, is no picture.
  {
    check(!x.display().empty(), "Xvfb started");
    ::setenv("DISPLAY", x.display().c_str(), 1);
    auto [screen_token, e3] = rmm::mint_token("__server__:desktop");
    auto screen = http_get(LAN_IP, LAN_IP, "GET /mcshot?token=" + screen_token + "&scope=desktop HTTP/1.1\r\n\r\n");
    check(screen.starts_with("HTTP/1.1 200 OK\r\n"), "server screen: " + screen.substr(0, 40));
    check(screen.find("Content-Type: image/jpeg\r\n") != std::string::npos, "server screen as image/jpeg");
    auto const body = screen.find("\r\n\r\n");
    check(body != std::string::npos && screen.compare(body + 4, 3, "\xFF\xD8\xFF") == 0, "a JPEG body");
    auto [app_token, e4] = rmm::mint_token("__server__:app");
    auto none = http_get(LAN_IP, LAN_IP, "GET /mcshot?token=" + app_token + "&scope=app HTTP/1.1\r\n\r\n");
    check(none.starts_with("HTTP/1.1 503 Service Unavailable\r\n"), "no server window: " + none.substr(0, 40));
    ::unsetenv("DISPLAY");
  }
  std::string big(8193, 'a');
  auto huge = http_get(LAN_IP, LAN_IP, big);
  check(huge.starts_with("HTTP/1.1 400 Bad Request\r\n"), "8193-byte head: " + huge.substr(0, 40));
  return failed;
}

}  // namespace

// The checks run in a fresh copy of this program inside a new network
// namespace (a fork of a process with threads could inherit held locks).
TEST(LanLink, ScreenshotOverThePrivateNetwork) {
  if (std::getenv("VZ_LAN_LINK_IN_NAMESPACE")) {
    EXPECT_EQ(run_in_namespace(), 0) << "see the failed checks above";
    return;
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    // A dummy interface carries the private address; where the kernel has
    // no dummy devices the namespace's own loopback device carries it.
    std::string const lan = std::string(LAN_IP) + "/24";
    std::string const dummy = "ip link set lo up && ip link add vzdummy0 type dummy 2>/dev/null && ip addr add " + lan +
                              " dev vzdummy0 && ip link set vzdummy0 up";
    std::string const on_lo = "ip link set lo up && ip addr add " + lan + " dev lo";
    if (std::system(dummy.c_str()) != 0 && std::system(on_lo.c_str()) != 0) ::_exit(77);
    // A default route through it, for the address the link tells the app.
    std::string const route = "ip route add default dev vzdummy0 2>/dev/null || ip route add default dev lo src " +
                              std::string(LAN_IP);
    if (std::system(route.c_str()) != 0) ::_exit(77);
    ::setenv("VZ_LAN_LINK_IN_NAMESPACE", "1", 1);
    char filter[] = "--gtest_filter=LanLink.ScreenshotOverThePrivateNetwork";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter, nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(78);
  }
  int status = 0;
  auto const end = std::chrono::steady_clock::now() + 90s;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the namespace run did not finish";
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace here (needs root and ip)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the namespace run's output above";
}
