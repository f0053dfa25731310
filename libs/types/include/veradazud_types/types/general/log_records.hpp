#pragma once
// The records through which the system log, the audit log and the recycle
// bin reach the window, the filters of the system log listing, and the text
// form of the station server's errors. The level and the live log line are
// in general.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general.hpp"

namespace veradazud_types::types::general {

// One row of the system log table `logs`. The last three names are filled
// only when listing and never stored; a row handed in by the window ("add_log")
// is stored without its id, time and those names.
struct Log {
  std::optional<std::int32_t> id;
  std::optional<std::int64_t> timestamp;
  std::int32_t source = 0;
  LogLevel level = LogLevel::Info;
  std::string category;
  std::string action;
  std::optional<std::string> cashier_id;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> message;
  std::optional<std::string> cashier_username;
  std::optional<std::string> member_display_name;
  std::optional<std::string> member_username;

  bool operator==(Log const&) const = default;
  friend constexpr std::string_view record_name(Log const*) { return "Log"; }
  friend constexpr auto fields(Log const*) {
    using namespace veradazud_types::record;
    using R = Log;
    return field_list(field("id", &R::id), field("timestamp", &R::timestamp), field("source", &R::source),
                      field("level", &R::level, DEFAULT_IF_MISSING), field("category", &R::category),
                      field("action", &R::action), field("cashier_id", &R::cashier_id), field("pc", &R::pc),
                      field("ip", &R::ip), field("member_id", &R::member_id), field("message", &R::message),
                      field("cashier_username", &R::cashier_username),
                      field("member_display_name", &R::member_display_name),
                      field("member_username", &R::member_username));
  }
};

// A page of the system log, newest first, and the count of all matching rows.
struct LogListResponse {
  std::vector<Log> items;
  std::int64_t total = 0;

  bool operator==(LogListResponse const&) const = default;
  friend constexpr std::string_view record_name(LogListResponse const*) { return "LogListResponse"; }
  friend constexpr auto fields(LogListResponse const*) {
    using namespace veradazud_types::record;
    return field_list(field("items", &LogListResponse::items), field("total", &LogListResponse::total));
  }
};

// One entry of the hash-chained audit log as listed; the chain hashes stay
// in the store.
struct AuditLog {
  std::optional<std::int32_t> id;
  std::optional<std::int64_t> timestamp;
  std::optional<std::string> actor_cashier_id;
  std::optional<std::string> actor_name;
  std::string action;
  std::optional<std::string> target_type;
  std::optional<std::string> target_id;
  std::optional<std::string> before_value;
  std::optional<std::string> after_value;
  std::optional<std::string> pc;
  std::optional<std::string> ip;

  bool operator==(AuditLog const&) const = default;
  friend constexpr std::string_view record_name(AuditLog const*) { return "AuditLog"; }
  friend constexpr auto fields(AuditLog const*) {
    using namespace veradazud_types::record;
    using R = AuditLog;
    return field_list(field("id", &R::id), field("timestamp", &R::timestamp),
                      field("actor_cashier_id", &R::actor_cashier_id), field("actor_name", &R::actor_name),
                      field("action", &R::action), field("target_type", &R::target_type),
                      field("target_id", &R::target_id), field("before_value", &R::before_value),
                      field("after_value", &R::after_value), field("pc", &R::pc), field("ip", &R::ip));
  }
};

struct AuditLogListResponse {
  std::vector<AuditLog> items;
  std::int64_t total = 0;

  bool operator==(AuditLogListResponse const&) const = default;
  friend constexpr std::string_view record_name(AuditLogListResponse const*) { return "AuditLogListResponse"; }
  friend constexpr auto fields(AuditLogListResponse const*) {
    using namespace veradazud_types::record;
    return field_list(field("items", &AuditLogListResponse::items), field("total", &AuditLogListResponse::total));
  }
};

// The optional filters of the system log listing. The two time bounds are
// decimal texts; see from_bound and to_bound.
struct LogSearchFilters {
  std::optional<std::string> category;
  std::optional<std::string> action;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  std::optional<std::int32_t> source;
  std::optional<LogLevel> level;
  std::optional<std::string> from_timestamp;
  std::optional<std::string> to_timestamp;

  bool operator==(LogSearchFilters const&) const = default;
  friend constexpr std::string_view record_name(LogSearchFilters const*) { return "LogSearchFilters"; }
  friend constexpr auto fields(LogSearchFilters const*) {
    using namespace veradazud_types::record;
    using R = LogSearchFilters;
    return field_list(field("category", &R::category), field("action", &R::action), field("pc", &R::pc),
                      field("ip", &R::ip), field("member_id", &R::member_id), field("cashier_id", &R::cashier_id),
                      field("source", &R::source), field("level", &R::level),
                      field("from_timestamp", &R::from_timestamp), field("to_timestamp", &R::to_timestamp));
  }
};

// The lower time bound of the filters: none when absent or empty, 0 for a
// text that is not a decimal integer (an optional sign allowed).
std::optional<std::int64_t> log_filter_from_bound(LogSearchFilters const& f);
// The upper bound: none when absent or empty, the largest 64-bit value for
// a text that is not a decimal integer.
std::optional<std::int64_t> log_filter_to_bound(LogSearchFilters const& f);

// One entry of the recycle bin of deleted system log rows ("system") and
// ledger transactions ("transaction").
struct RecycleBinEntry {
  std::int64_t id = 0;
  std::string kind;
  std::int64_t original_id = 0;
  std::optional<std::int64_t> original_timestamp;
  std::int64_t deleted_at = 0;
  std::optional<std::string> deleted_by_id;
  std::optional<std::string> deleted_by_name;
  std::string snapshot_json;

  bool operator==(RecycleBinEntry const&) const = default;
  friend constexpr std::string_view record_name(RecycleBinEntry const*) { return "RecycleBinEntry"; }
  friend constexpr auto fields(RecycleBinEntry const*) {
    using namespace veradazud_types::record;
    using R = RecycleBinEntry;
    return field_list(field("id", &R::id), field("kind", &R::kind), field("original_id", &R::original_id),
                      field("original_timestamp", &R::original_timestamp), field("deleted_at", &R::deleted_at),
                      field("deleted_by_id", &R::deleted_by_id), field("deleted_by_name", &R::deleted_by_name),
                      field("snapshot_json", &R::snapshot_json));
  }
};

// The error kinds of the station server; the text form is the name.
enum class Errors { ClientNotFound, ConnectionError, ClientAlreadyExists };
constexpr auto enum_names(Errors const*) {
  return std::array{std::pair{Errors::ClientNotFound, std::string_view{"ClientNotFound"}},
                    std::pair{Errors::ConnectionError, std::string_view{"ConnectionError"}},
                    std::pair{Errors::ClientAlreadyExists, std::string_view{"ClientAlreadyExists"}}};
}
constexpr std::string_view record_name(Errors const*) { return "Errors"; }
constexpr std::string_view errors_text(Errors e) {
  return e == Errors::ClientNotFound    ? "ClientNotFound"
         : e == Errors::ConnectionError ? "ConnectionError"
                                        : "ClientAlreadyExists";
}

// A live log line made from a stored row (as when the live log is seeded):
// persisted, the listing's user names dropped, the station's label given.
LiveLogEntry live_log_entry_from_log(Log const& row, std::optional<std::string> pc_label);

// Compact JSON text, keys in field order.
std::string log_json(Log const& row);
std::string log_list_response_json(LogListResponse const& page);
std::string audit_log_list_response_json(AuditLogListResponse const& page);
std::string recycle_bin_entries_json(std::vector<RecycleBinEntry> const& entries);
// The window's "log" argument of "add_log" and "filters" of "get_logs".
[[nodiscard]] Result<Log> log_from_json(std::string_view text);
[[nodiscard]] Result<LogSearchFilters> log_search_filters_from_json(std::string_view text);

}  // namespace veradazud_types::types::general
