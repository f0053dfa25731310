#pragma once
// The operations log table `logs`: one row per event the live log, the action
// log and the money paths record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general.hpp"

namespace veradazud_db::logs::queries {

using veradazud_types::Result;

// One row to insert; `id` and `timestamp` are left to the table's defaults.
struct NewLog {
  std::int32_t source = 0;
  veradazud_types::types::general::LogLevel level = veradazud_types::types::general::LogLevel::Info;
  std::string category;
  std::string action;
  std::optional<std::string> cashier_id;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> message;
};

// One row as read, with the cashier's display name (trimmed full name, else
// user name) and the member's display and user names joined in.
struct Log {
  std::int64_t id = 0;
  std::optional<std::int64_t> timestamp;
  std::int32_t source = 0;
  std::int64_t level = 0;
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
};

// The current row of a select of the fourteen columns above, in that order.
Log read_log_row(Stmt const& st);

// Inserts the row; the number of changed rows, or the database error text.
[[nodiscard]] Result<std::int64_t> add_log(Connection& c, NewLog const& row);

// The newest `limit` rows, by timestamp then id, descending.
[[nodiscard]] Result<std::vector<Log>> get_logs(Connection& c, std::size_t limit);

// The display name of the member with this id; nothing when there is none or
// the read fails.
std::optional<std::string> member_display_name(Connection& c, std::string_view member_id);

// The distinct categories of all entries, ascending.
[[nodiscard]] Result<std::vector<std::string>> get_categories(Connection& c);
// The distinct categories of the entries logged in [start, end], ascending.
[[nodiscard]] Result<std::vector<std::string>> get_categories_in_range(Connection& c, std::int64_t start,
                                                                       std::int64_t end);
// The distinct actions of all entries, in byte order.
[[nodiscard]] Result<std::vector<std::string>> get_actions(Connection& c);
// The distinct actions of the entries logged in [start, end], in byte order.
[[nodiscard]] Result<std::vector<std::string>> get_actions_in_range(Connection& c, std::int64_t start,
                                                                    std::int64_t end);

}  // namespace veradazud_db::logs::queries
