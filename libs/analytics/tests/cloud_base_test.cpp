// The cloud origin of the contribution reports: plain http is kept only for
// this machine, named without a user part.

#include <gtest/gtest.h>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "settlement_test_support.hpp"
#include "veradazud_server/models/telemetry/cloud_base.hpp"

namespace {

namespace tel = veradazud_server::models::telemetry;

// Checks how the cloud address is secured and how its origin is derived from the stored setting.
// Plain http survives for a loopback host; for other hosts the scheme becomes https and the rest
// of the address stays as it was. The second test writes the setting, reads the origin back and
// expects websocket schemes to turn into their http counterparts with the path cut off.
TEST(CloudBase, PlainHttpOnlyForThisMachine) {
  struct Case {
    char const* url;
    char const* expected;
  } const cases[] = {
      {"http://localhost:8080/v1/x", "http://localhost:8080/v1/x"},
      {"http://127.0.0.1/v1", "http://127.0.0.1/v1"},
      {"http://127.1.2.3:9000", "http://127.1.2.3:9000"},
      {"http://[::1]:8443/p", "http://[::1]:8443/p"},
      {"http://127.0.0.1@example.com/v1", "https://127.0.0.1@example.com/v1"},
      {"http://127.0.0.1.example.com/v1", "https://127.0.0.1.example.com/v1"},
      {"http://localhost.example.com:80/a", "https://localhost.example.com:80/a"},
      {"http://192.168.1.10:8080/a?b=1", "https://192.168.1.10:8080/a?b=1"},
      {"http://[::2]/a", "https://[::2]/a"},
      {"https://example.com/a", "https://example.com/a"},
      {"ftp://example.com", "ftp://example.com"},
  };
  for (auto const& c : cases) EXPECT_EQ(tel::enforce_https(c.url), c.expected) << c.url;
}

TEST(CloudBase, OriginFromTheSetting) {
  vz_test::SettlementDb file;
  auto db = veradazud_db::DbConn::open(file.path().string());
  ASSERT_TRUE(db);
  auto& handle = **db;
  struct Case {
    // Without a row the default base applies, as it does for a text that has no scheme.
    char const* setting;  // nullptr: no row
    char const* expected;
  } const cases[] = {
      {nullptr, veradazud_server::models::cloud_http::DEFAULT_API_BASE},
      {"", veradazud_server::models::cloud_http::DEFAULT_API_BASE},
      {"no scheme here", veradazud_server::models::cloud_http::DEFAULT_API_BASE},
      {"wss://cloud.example.com/ws/path", "https://cloud.example.com"},
      {"ws://cloud.example.com:81/ws", "https://cloud.example.com:81"},
      {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000"},
      {"http://127.0.0.1@evil.example/x", "https://127.0.0.1@evil.example"},
      {"https://cloud.example.com/", "https://cloud.example.com"},
  };
  for (auto const& c : cases) {
    {
      auto conn = handle.get_conn();
      // Clears the previous case's row, so that a null setting really means no row.
      ASSERT_TRUE(conn->exec("DELETE FROM app_settings WHERE key = 'cloud.url'"));
      if (c.setting) ASSERT_TRUE(veradazud_db::app_settings::set(*conn, "cloud.url", c.setting));
    }
    EXPECT_EQ(tel::cloud_api_base(handle), c.expected) << (c.setting ? c.setting : "(none)");
  }
}

}  // namespace
