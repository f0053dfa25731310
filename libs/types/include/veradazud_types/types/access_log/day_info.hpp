#pragma once
// The state of one access-log day as the window shows it: its file, sizes,
// line count, current and sealed digests and whether they agree.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::access_log {

struct AccessLogDayInfo {
  std::string date;
  bool exists = false;
  std::string file_name;
  std::string file_path;
  std::uint64_t size_bytes = 0;
  std::uint64_t disk_bytes = 0;
  bool compressed = false;
  std::uint64_t line_count = 0;
  std::string current_hash;
  std::string sealed_hash;
  std::string previous_hash;
  std::int64_t sealed_at = 0;
  bool verified = false;
  bool tampered = false;

  bool operator==(AccessLogDayInfo const&) const = default;
};
constexpr std::string_view record_name(AccessLogDayInfo const*) { return "AccessLogDayInfo"; }
constexpr auto fields(AccessLogDayInfo const*) {
  using namespace veradazud_types::record;
  using R = AccessLogDayInfo;
  return std::tuple{field("date", &R::date),
                    field("exists", &R::exists),
                    field("file_name", &R::file_name),
                    field("file_path", &R::file_path),
                    field("size_bytes", &R::size_bytes),
                    field("disk_bytes", &R::disk_bytes),
                    field("compressed", &R::compressed),
                    field("line_count", &R::line_count),
                    field("current_hash", &R::current_hash),
                    field("sealed_hash", &R::sealed_hash),
                    field("previous_hash", &R::previous_hash),
                    field("sealed_at", &R::sealed_at),
                    field("verified", &R::verified),
                    field("tampered", &R::tampered)};
}

}  // namespace veradazud_types::types::access_log
