// The small pieces of the link: the liveness record and its generation,
// close codes, URLs, nonces, the reconnect delay, the money limits and the
// command type names.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_server/models/cloud_link.hpp"
#include "veradazud_server/models/cloud_link/mobile.hpp"
#include "veradazud_server/models/cloud_link/session.hpp"

namespace {

namespace asio = boost::asio;
namespace cl = veradazud_server::models::cloud_link;
using namespace std::chrono_literals;

TEST(Liveness, ConfirmationFramesAndRecency) {
  cl::CloudLiveness l;
  EXPECT_FALSE(l.is_recent(90s));
  l.confirm_frame();
  EXPECT_FALSE(l.is_recent(1000s)) << "a frame before the confirmation leaves no time";
  l.confirm_authenticated();
  EXPECT_TRUE(l.is_authenticated());
  EXPECT_TRUE(l.is_recent(90s));
  l.clear_authenticated();
  EXPECT_FALSE(l.is_authenticated());
  EXPECT_TRUE(l.is_recent(90s)) << "clearing keeps the last frame time";
  auto copy = l;
  copy.confirm_authenticated();
  EXPECT_TRUE(l.is_authenticated()) << "copies share the record";
}

TEST(Liveness, ReconnectNowCutsAWaitShortAndAChangedGenerationDoesNotWait) {
  cl::CloudLiveness l;
  asio::io_context io;
  auto const g = l.generation();
  auto done = asio::co_spawn(io, l.sleep_unless_generation_changes(3600s, g), asio::use_future);
  std::thread t([&] { io.run(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  l.reconnect_now();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  t.join();
  EXPECT_EQ(l.generation(), g + 1);
  io.restart();
  auto at_once = asio::co_spawn(io, l.sleep_unless_generation_changes(3600s, g), asio::use_future);
  io.run_for(2s);
  EXPECT_EQ(at_once.wait_for(0s), std::future_status::ready);
}

TEST(Session, CloseCodes) {
  EXPECT_EQ(cl::classify_close_frame(4003, "suspended"), std::pair(std::string("account_suspended (4003): suspended"), true));
  EXPECT_EQ(cl::classify_close_frame(4001, "x"), std::pair(std::string("auth_refresh_required (4001): x"), false));
  EXPECT_EQ(cl::classify_close_frame(1000, ""), std::pair(std::string("server closed connection (code=1000): "), false));
}

TEST(Session, UrlsAreWssOrLoopbackWs) {
  EXPECT_TRUE(cl::validate_wss_url("wss://api.example.com/cloud/ws"));
  EXPECT_TRUE(cl::validate_wss_url("ws://127.0.0.1:9000/cloud/ws"));
  EXPECT_TRUE(cl::validate_wss_url("ws://localhost/cloud/ws"));
  EXPECT_TRUE(cl::validate_wss_url("ws://[::1]:80/cloud/ws"));
  EXPECT_TRUE(cl::validate_wss_url("  WSS://Api.Example.com/cloud/ws  "));
  auto other = cl::validate_wss_url("ws://example.com/cloud/ws");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "cloud URL scheme must be 'wss', got 'ws' for host 'example.com'. Plain WebSocket "
                           "connections are not permitted outside localhost.");
  auto http = cl::validate_wss_url("https://example.com/");
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(), "cloud URL has unsupported scheme 'https', expected 'wss'");
  auto bad = cl::validate_wss_url("not a url");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid URL: "));
}

TEST(Session, NoncesAndDelays) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto const n = cl::generate_nonce();
    ASSERT_EQ(n.size(), 32u);
    for (char c : n) ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << n;
    seen.insert(n);
    auto const d = cl::reconnect_delay();
    ASSERT_GE(d, 15000ms);
    ASSERT_LE(d, 15499ms);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Money, AmountLimits) {
  EXPECT_TRUE(cl::reject_out_of_range_mobile_money(10'000'000, 2));
  EXPECT_FALSE(cl::reject_out_of_range_mobile_money(10'000'001, 2));
  EXPECT_FALSE(cl::reject_out_of_range_mobile_money(0, 2));
  EXPECT_FALSE(cl::reject_out_of_range_mobile_money(-5, 2));
  EXPECT_TRUE(cl::reject_out_of_range_mobile_money(100'000, 0));
  EXPECT_FALSE(cl::reject_out_of_range_mobile_money(100'001, 0));
  auto huge = cl::reject_out_of_range_mobile_money(1, 17);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "moneyAmountExceedsLimit");
}

}  // namespace
