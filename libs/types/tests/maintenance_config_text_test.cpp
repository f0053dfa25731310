// The maintenance settings record as the window sends it: every key once,
// each within its type, or the record is refused before anything reads it.

#include <gtest/gtest.h>

#include <string>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace {

namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;
using veradazud_types::types::maintenance::MaintenanceConfig;
using veradazud_types::types::maintenance::MaintenanceFrequency;

std::string record(std::string const& hour = "2", std::string const& extra = "") {
  return R"({"maintenance_enabled":true,"maintenance_frequency":"daily","maintenance_hour":1,)"
         R"("backup_enabled":false,"backup_frequency":"monthly","backup_hour":)" +
         hour + R"(,"backup_retention":3,"backup_directory":"/srv/bk","logs_retention_days":30)" + extra + "}";
}

TEST(MaintenanceConfigText, EveryKeyOnceAndWithinItsType) {
  auto const good = jt::from_text<MaintenanceConfig>(record("2", R"(,"unknown_key":[1,{"x":2}])"));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->backup_hour, 2);
  EXPECT_EQ(good->backup_frequency, MaintenanceFrequency::Monthly);
  EXPECT_FALSE(good->backup_enabled);
  EXPECT_EQ(good->backup_directory, "/srv/bk");

  struct Case {
    char const* what;
    std::string text;
    char const* error_part;
  };
  std::string missing = record();
  missing.erase(missing.find(R"("backup_retention":3,)"), std::string(R"("backup_retention":3,)").size());
  std::string unknown = record();
  unknown.replace(unknown.find("monthly"), 7, "hourly");
  std::string negative = record();
  negative.replace(negative.find(R"("backup_retention":3)"), 20, R"("backup_retention":-1)");
  Case const cases[] = {
      {"repeated key", record("2", R"(,"backup_hour":3)"), "duplicate field `backup_hour`"},
      {"missing key", missing, "backup_retention"},
      {"hour 256", record("256"), "integer `256`, expected u8"},
      {"negative retention", negative, "integer `-1`, expected u32"},
      {"unknown frequency", unknown, "hourly"},
      {"hour as text", record(R"("2")"), "invalid type: string \"2\", expected u8"},
  };
  for (auto const& k : cases) {
    auto const r = jt::from_text<MaintenanceConfig>(k.text);
    ASSERT_FALSE(r) << k.what;
    EXPECT_NE(r.error().find(k.error_part), std::string::npos) << k.what << ": " << r.error();
    // The same record as a JSON value (a repeated key already collapsed to
    // its last value) is refused for the same reason, except the repetition.
    if (std::string(k.what) != "repeated key") {
      EXPECT_FALSE(jc::from_json<MaintenanceConfig>(jc::Json::parse(k.text))) << k.what;
    }
  }
}

}  // namespace
