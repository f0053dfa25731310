#pragma once
// Read-only extracts of the contribution report and its configuration
// snapshot: the station sessions of a period and their priced segments, the
// sessions still running and theirs, recent hourly prices and the fixed-price
// plans on offer. Identifiers come back exactly as stored; each call runs one
// SELECT on the connection the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_db::sessions::queries {

struct TelemetryRuntimePcSession {
  std::string mac_address;
  std::string session_id;
  std::string status;
  std::string session_info_json;
  bool operator==(TelemetryRuntimePcSession const&) const = default;
};

struct TelemetryArchivedPcSession {
  std::int64_t id = 0;
  std::optional<std::string> runtime_session_id;
  std::optional<std::string> mac;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t duration_minutes = 0;
  bool operator==(TelemetryArchivedPcSession const&) const = default;
};

// Runtime rows with a non-blank session id that no archived session carries.
[[nodiscard]] veradazud_types::Result<std::vector<TelemetryRuntimePcSession>> list_telemetry_runtime_pc_sessions(
    Connection& c);
// Closed station sessions overlapping [from, to) that billed minutes or own a
// priced segment of positive length.
[[nodiscard]] veradazud_types::Result<std::vector<TelemetryArchivedPcSession>> list_telemetry_archived_pc_sessions(
    Connection& c, std::int64_t from, std::int64_t to);
// Positive hourly prices of closed station sessions started at or after
// `since`, newest first; a limit of 0 acts as 1.
[[nodiscard]] veradazud_types::Result<std::vector<std::int64_t>> list_recent_telemetry_hourly_prices(
    Connection& c, std::int64_t since, std::uint64_t limit);

}  // namespace veradazud_db::sessions::queries

namespace veradazud_db::session_pricing::queries {

struct TelemetryRuntimePricingSegment {
  std::string session_id;
  std::int64_t segment_start = 0;
  std::optional<std::int64_t> segment_end;
  bool operator==(TelemetryRuntimePricingSegment const&) const = default;
};

struct TelemetryArchivedPricingSegment {
  std::int64_t session_row_id = 0;
  std::optional<std::string> mac;
  std::int64_t segment_start = 0;
  std::int64_t segment_end = 0;
  bool operator==(TelemetryArchivedPricingSegment const&) const = default;
};

// Segments of the running sessions (not yet archived).
[[nodiscard]] veradazud_types::Result<std::vector<TelemetryRuntimePricingSegment>> list_telemetry_runtime_segments(
    Connection& c);
// Segments of positive length of the sessions that
// list_telemetry_archived_pc_sessions would list for the window; an open one
// ends with its session.
[[nodiscard]] veradazud_types::Result<std::vector<TelemetryArchivedPricingSegment>> list_telemetry_archived_segments(
    Connection& c, std::int64_t from, std::int64_t to);

}  // namespace veradazud_db::session_pricing::queries

namespace veradazud_db::pricing_plans::queries {

// (duration minutes, price) of the active, kept plans with both positive.
[[nodiscard]] veradazud_types::Result<std::vector<std::pair<std::int64_t, std::int64_t>>, DbError>
list_telemetry_price_inputs(Connection& c);

}  // namespace veradazud_db::pricing_plans::queries
