// The software licence pool entry toward the window and from its columns.
#include <gtest/gtest.h>

#include "veradazud_types/types/general/license.hpp"

namespace {

namespace g = veradazud_types::types::general;

constexpr char REQUIRED[] =
    R"("name":"Game","description":"","type_name":"game","qty":2.5,"concurrent_rights":0,"provider":"P",)"
    R"("expires_at":0,"status":"active","license":"CODE")";

TEST(LicenseRecord, AnAddRequestWithoutRulesTakesTheDefaults) {
  auto l = g::license_from_json(std::string("{") + REQUIRED + R"(,"key":null})");
  ASSERT_TRUE(l) << l.error();
  EXPECT_FALSE(l->id);
  EXPECT_EQ(l->process_name, "");
  EXPECT_EQ(l->process_exec, "");
  EXPECT_EQ(l->heartbeat_timeout_secs, 60u);
  EXPECT_EQ(l->active_sessions, 0u);
  EXPECT_FALSE(l->key);
  EXPECT_DOUBLE_EQ(l->qty, 2.5);
  EXPECT_EQ(g::license_json(*l),
            R"({"id":null,"name":"Game","description":"","type_name":"game","qty":2.5,"concurrent_rights":0.0,)"
            R"("provider":"P","expires_at":0,"status":"active","process_name":"","process_exec":"",)"
            R"("heartbeat_timeout_secs":60,"license":"CODE","key":null,"public_key":null,"cashier_id":null,)"
            R"("active_sessions":0,"last_event_type":null,"last_event_at":null})");
  auto back = g::license_from_json(g::license_json(*l));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *l);
}

TEST(LicenseRecord, ReaderRefusals) {
  struct Case {
    std::string json;
    char const* error;  // nullptr: reads
  };
  std::string const kind_as_type =
      R"({"name":"Game","description":"","type":"game","qty":1,"concurrent_rights":1,"provider":"P",)"
      R"("expires_at":0,"status":"active","license":"CODE"})";
  for (auto const& c : std::vector<Case>{
           {kind_as_type, "missing field `type_name`"},
           {std::string("{") + REQUIRED + R"(,"name":null})", "duplicate field `name`"},
           {R"({"name":null,"description":"","type_name":"game","qty":1,"concurrent_rights":1,"provider":"P",)"
            R"("expires_at":0,"status":"active","license":"CODE"})",
            "invalid type: null"},
           {std::string("{") + REQUIRED + R"(,"expires_at2":1,"active_sessions":-1})", "invalid value"},
           {std::string("{") + REQUIRED + R"(,"id":1.5})", "invalid type: floating point"},
           {R"([1,"G","","game",1.0,1.0,"P",0,"active","","",60,"CODE",null,null,null])", nullptr},
           {R"([1,"G","","game",1.0,1.0,"P",0,"active","","",60,"CODE",null,null])", "invalid length 15"},
       }) {
    auto const r = g::license_from_json(c.json);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST(LicenseRecord, ColumnFallbacks) {
  EXPECT_EQ(g::license_heartbeat_from_column(std::nullopt), 60u);
  EXPECT_EQ(g::license_heartbeat_from_column(0), 1u);
  EXPECT_EQ(g::license_heartbeat_from_column(-5), 1u);
  EXPECT_EQ(g::license_heartbeat_from_column(1), 1u);
  EXPECT_EQ(g::license_heartbeat_from_column(90), 90u);
  EXPECT_EQ(g::license_active_sessions_from_column(std::nullopt), 0u);
  EXPECT_EQ(g::license_active_sessions_from_column(-2), 0u);
  EXPECT_EQ(g::license_active_sessions_from_column(3), 3u);
}

}  // namespace
