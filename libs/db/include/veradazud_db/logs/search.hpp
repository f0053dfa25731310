#pragma once
// Reading the operations log for the window: one page of rows matching
// search terms and filters, and the counts the log screen shows. Every
// searched or filtered text is a bound value, never part of the SQL text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/logs/queries.hpp"

namespace veradazud_db::logs::queries {

// Every field optional; a text filter counts only when not empty; the two
// time bounds count only when they read as signed decimal integers.
struct LogSearchFilters {
  std::optional<std::string> category;
  std::optional<std::string> action;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  std::optional<std::int32_t> source;
  std::optional<std::int64_t> level;
  std::optional<std::string> from_timestamp;
  std::optional<std::string> to_timestamp;
};

struct LogPage {
  std::vector<Log> items;
  std::int64_t total = 0;
};

// Each term matches action or category exactly, or station, member names,
// cashier names or message by LIKE; any term may match. All filters must hold.
// Newest first (timestamp, then id).
[[nodiscard]] Result<LogPage> search_logs(Connection& c, std::int64_t limit, std::int64_t offset,
                                          std::vector<std::string> const& terms, LogSearchFilters const& filters);
[[nodiscard]] Result<std::int64_t> count_logs(Connection& c);
[[nodiscard]] Result<std::int64_t> count_logs_in_range(Connection& c, std::int64_t from, std::int64_t to);
[[nodiscard]] Result<bool> log_is_in_range(Connection& c, std::int64_t id, std::int64_t from, std::int64_t to);

// A signed decimal integer, the whole text; none for anything else.
std::optional<std::int64_t> parse_signed_seconds(std::string const& text);

}  // namespace veradazud_db::logs::queries
