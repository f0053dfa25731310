// The translations between older records and client-link messages, with the
// money scale of the cafe.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "legacy_test_support.hpp"
#include "veradazud_legacy_protocol/bridge.hpp"
#include "veradazud_legacy_protocol/mapping.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace {

namespace lp = veradazud_legacy_protocol;
namespace bridge = lp::bridge;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
using legacy_test::record;

TEST(LegacyBridge, IncomingRecordsBecomeClientLinkMessages) {
  auto login = record(0, "aa");
  login.info.user = "ayse";
  login.info.password = "pw";
  EXPECT_EQ(std::get<bridge::Command>(bridge::to_new(login, 2)),
            bridge::Command(cmd::LoginRequest{cs::LoginRequestData{"ayse", "pw"}}));

  for (auto const b : {std::uint8_t{4}, std::uint8_t{36}})
    EXPECT_EQ(std::get<bridge::Command>(bridge::to_new(record(b, "aa"), 2)), bridge::Command(cmd::GetScreenShot{true}));

  auto msg = record(7, "aa");
  msg.info.message = "merhaba";
  EXPECT_EQ(std::get<bridge::Command>(bridge::to_new(msg, 2)), bridge::Command(cmd::SendMessage{"merhaba"}));
  EXPECT_EQ(std::get<bridge::Command>(bridge::to_new(record(8, "aa"), 2)),
            bridge::Command(cmd::SystemShutdown{cs::ShutdownData::Shutdown}));
  EXPECT_EQ(std::get<bridge::Command>(bridge::to_new(record(9, "aa"), 2)),
            bridge::Command(cmd::SystemShutdown{cs::ShutdownData::Reboot}));

  for (auto const& [secs, minutes] : {std::pair{119, 1}, std::pair{-119, -1}, std::pair{59, 0}}) {
    auto add = record(16, "aa");
    add.info.remain_time = secs;
    EXPECT_EQ(std::get<bridge::Command>(bridge::to_new(add, 2)), bridge::Command(cmd::AddTime{minutes})) << secs;
  }

  auto status = record(6, "aa:01");
  status.info.host = "PC-01";
  status.info.used_time = 60;
  status.info.remain_time = 120;
  EXPECT_EQ(std::get<bridge::Status>(bridge::to_new(status, 2)), (bridge::Status{"aa:01", "PC-01", 60, 120}));

  // Log-off (37) is a command the server sends, not one it takes.
  for (auto const b : {std::uint8_t{5}, std::uint8_t{37}, std::uint8_t{67}, std::uint8_t{1}})
    EXPECT_EQ(std::get<bridge::Unsupported>(bridge::to_new(record(b, "aa"), 2)).byte, b);
}

TEST(LegacyBridge, LogoutAmountsUseTheCafeMoneyScale) {
  struct Case {
    std::uint8_t byte;
    double amount;
    std::uint8_t digits;
    std::int32_t used;
    std::int64_t paid_minor;
    std::uint32_t used_seconds;
  };
  double const nan = std::numeric_limits<double>::quiet_NaN();
  for (auto const& c : {Case{2, 0.125, 2, 10, 13, 10}, Case{2, -0.125, 2, 10, -13, 10}, Case{18, 19.99, 2, -5, 1999, 0},
                        Case{2, 1.5, 0, 1, 2, 1}, Case{2, -2.5, 0, 1, -3, 1}, Case{2, 12.345, 3, 1, 12345, 1},
                        Case{2, 150.0, 0, 1, 150, 1}, Case{2, nan, 2, 1, 0, 1},
                        Case{2, 1e300, 2, 1, std::numeric_limits<std::int64_t>::max(), 1},
                        Case{2, -1e300, 2, 1, std::numeric_limits<std::int64_t>::min(), 1}}) {
    auto r = record(c.byte, "aa");
    r.info.amount = c.amount;
    r.info.used_time = c.used;
    auto const out = std::get<bridge::Command>(bridge::to_new(r, c.digits));
    auto const* logout = out.get_if<cmd::Logout>();
    ASSERT_NE(logout, nullptr);
    EXPECT_EQ(logout->value.paid_amount, c.paid_minor) << c.amount << " at " << int(c.digits);
    EXPECT_EQ(logout->value.net_amount, c.paid_minor);
    EXPECT_EQ(logout->value.used_seconds, c.used_seconds);
    EXPECT_EQ(logout->value.just_logout, c.byte == 2);
    EXPECT_TRUE(logout->value.currency.empty());
    EXPECT_FALSE(logout->value.payment_method);
  }

  // And back: the station is told the amount in whole units of the same scale.
  struct Back {
    std::int64_t paid_minor;
    std::uint8_t digits;
    double amount;
  };
  for (auto const& c : {Back{1999, 2, 19.99}, Back{1999, 0, 1999.0}, Back{12345, 3, 12.345}}) {
    cs::LogoutData d;
    d.paid_amount = c.paid_minor;
    d.used_seconds = 600;
    auto const r = bridge::to_legacy(bridge::Command(cmd::Logout{d}), "K", c.digits);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command.byte, 2);
    EXPECT_DOUBLE_EQ(r->info.amount, c.amount);
    EXPECT_EQ(r->info.used_time, 600);
    // Round trip through the station keeps the minor amount.
    auto again = legacy_test::record(2, "aa");
    again.info.amount = r->info.amount;
    EXPECT_EQ(std::get<bridge::Command>(bridge::to_new(again, c.digits)).get_if<cmd::Logout>()->value.paid_amount,
              c.paid_minor);
  }
}

TEST(LegacyBridge, OutgoingMessagesBecomeStandardRecordsWithTheKey) {
  struct Case {
    bridge::Command command;
    std::uint8_t byte;
  };
  cs::LoginData login;
  login.username = "ayse";
  login.total_seconds = 3600;
  cs::TerminateAppsData all;
  for (auto const& c : {Case{cmd::Login{veradazud_types::record::Box<cs::LoginData>(login)}, 1},
                        Case{cmd::Pause{}, 17}, Case{cmd::Resume{}, 17}, Case{cmd::AddTime{40'000'000}, 16},
                        Case{cmd::TerminateApps{all}, 15}, Case{cmd::SystemShutdown{cs::ShutdownData::Shutdown}, 8},
                        Case{cmd::SystemShutdown{cs::ShutdownData::Reboot}, 9},
                        Case{cmd::SystemShutdown{cs::ShutdownData::Logout}, 37}, Case{cmd::GetScreenShot{true}, 36},
                        Case{cmd::CloseClient{}, 13}, Case{cmd::OpenUrl{"https://example.org"}, 12},
                        Case{cmd::SendMessage{"Sure doldu"}, 7}}) {
    auto const r = bridge::to_legacy(c.command, "KEY", 2);
    ASSERT_TRUE(r) << c.command.name();
    EXPECT_EQ(r->command.byte, c.byte) << c.command.name();
    EXPECT_EQ(r->key, "KEY");
    EXPECT_EQ(r->variant, lp::wire::Variant::Standard);
  }
  auto const login_rec = *bridge::to_legacy(cmd::Login{veradazud_types::record::Box<cs::LoginData>(login)}, "K", 2);
  EXPECT_EQ(login_rec.info.user, "ayse");
  EXPECT_EQ(login_rec.info.remain_time, 3600);
  EXPECT_EQ(login_rec.info.account_type, 3);
  EXPECT_EQ(bridge::to_legacy(cmd::Pause{}, "K", 2)->info.data, std::vector<std::uint8_t>{0});
  EXPECT_EQ(bridge::to_legacy(cmd::Resume{}, "K", 2)->info.data, std::vector<std::uint8_t>{1});
  EXPECT_EQ(bridge::to_legacy(cmd::AddTime{40'000'000}, "K", 2)->info.remain_time, 2147483647);
  EXPECT_EQ(bridge::to_legacy(cmd::AddTime{-40'000'000}, "K", 2)->info.remain_time, -2147483647 - 1);
  auto const msg = *bridge::to_legacy(cmd::SendMessage{"Sure doldu"}, "K", 2);
  EXPECT_EQ(msg.info.message, "Sure doldu");
  EXPECT_EQ(msg.info.data, std::vector<std::uint8_t>({'S', 'u', 'r', 'e', ' ', 'd', 'o', 'l', 'd', 'u'}));
  auto const url = *bridge::to_legacy(cmd::OpenUrl{"https://example.org"}, "K", 2);
  EXPECT_EQ(std::string(url.info.data.begin(), url.info.data.end()), "https://example.org");

  EXPECT_FALSE(bridge::to_legacy(bridge::Command(cmd::RequestPing{}), "K", 2));
}

TEST(LegacyBridge, DiskProtectionCarriesProductPasswordAndDrives) {
  cs::DiskProtectionData d;
  d.product = cs::DiskProtectionProduct::ShadowDefender;
  d.active = true;
  d.password = "s3cret";
  d.drives = {"c:\\", "D", "", "d:", "z"};
  auto const on = *bridge::to_legacy(cmd::SetDiskProtection{d}, "K", 2);
  EXPECT_EQ(on.command.byte, 75);
  EXPECT_EQ(on.info.protection_active, 1);
  EXPECT_EQ(on.info.extra_password, "s3cret");
  std::vector<std::uint8_t> letters(24, 0);
  letters[0] = 'C', letters[1] = 'D', letters[2] = 'Z';
  EXPECT_EQ(on.info.data, letters);

  d.active = false;
  auto const off = *bridge::to_legacy(cmd::SetDiskProtection{d}, "K", 2);
  EXPECT_EQ(off.info.protection_active, 0);
  EXPECT_EQ(off.info.data, std::vector<std::uint8_t>(24, 0));

  d.product = cs::DiskProtectionProduct::DeepFreeze;
  d.active = true;
  auto const df = *bridge::to_legacy(cmd::SetDiskProtection{d}, "K", 2);
  EXPECT_EQ(df.command.byte, 74);
  EXPECT_TRUE(df.info.data.empty());
}

}  // namespace
