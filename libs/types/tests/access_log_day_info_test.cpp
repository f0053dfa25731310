// The access-log day record is written to the window as compact JSON with
// its keys in declaration order.

#include "veradazud_types/types/access_log/day_info.hpp"

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"

namespace {

using veradazud_types::types::access_log::AccessLogDayInfo;

TEST(AccessLogDayInfo, WritesEveryKeyInOrder) {
  AccessLogDayInfo info;
  info.date = "2026-03-05";
  info.exists = true;
  info.file_name = "access-2026-03-05.log.zst";
  info.file_path = "/data/access-logs/access-2026-03-05.log.zst";
  info.size_bytes = 1200;
  info.disk_bytes = 300;
  info.compressed = true;
  info.line_count = 7;
  info.current_hash = "ab";
  info.sealed_hash = "ab";
  info.previous_hash = "";
  info.sealed_at = -5;
  info.verified = true;
  auto const json = veradazud_types::json_codec::to_json<nlohmann::ordered_json>(info).dump();
  EXPECT_EQ(json,
            R"({"date":"2026-03-05","exists":true,"file_name":"access-2026-03-05.log.zst",)"
            R"("file_path":"/data/access-logs/access-2026-03-05.log.zst","size_bytes":1200,"disk_bytes":300,)"
            R"("compressed":true,"line_count":7,"current_hash":"ab","sealed_hash":"ab","previous_hash":"",)"
            R"("sealed_at":-5,"verified":true,"tampered":false})");
}

}  // namespace
