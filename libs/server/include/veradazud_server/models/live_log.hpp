#pragma once
// The live operations log: every operation of cashiers, stations and payments
// becomes one row of the `logs` table and one "logs://new" event for the
// window, and the newest 500 entries stay in a process-wide buffer that a
// window opened later reads.
//
// Calling order of one line: lock the database, record(), unlock, then
// push_live() (live_log_async.hpp) with the entry when there is one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veradazud_db/logs/queries.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general.hpp"


namespace veradazud_server::models::live_log {

using veradazud_types::Result;
using veradazud_types::types::general::LiveLogEntry;
using veradazud_types::types::general::LogLevel;

inline constexpr std::size_t BUFFER_CAPACITY = 500;
inline constexpr std::size_t SEED_ROWS = 50;
inline constexpr char EVENT_NEW[] = "logs://new";

// One row as the log store inserts it (parameters 1 to 9).
using LogRow = veradazud_db::logs::queries::NewLog;

// One row as the log store reads it back, with the member's display name
// joined in.
struct StoredLog {
  std::int64_t id = 0;
  std::optional<std::int64_t> timestamp;
  LogLevel level = LogLevel::Info;
  std::string category;
  std::string action;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> message;
  std::optional<std::string> cashier_id;
  std::optional<std::string> member_display_name;
};

// What the live log needs of the log, station and member stores. Start-up
// installs it once the stores exist; without it nothing is written.
struct Store {
  // Inserts the row; the number of changed rows, or the database error text.
  std::function<Result<std::int64_t>(veradazud_db::Connection&, LogRow const&)> add_log;
  // The MAC of the first station whose MAC, host name or display name equals the text.
  std::function<std::optional<std::string>(veradazud_db::Connection&, std::string const&)> resolve_mac_by_identifier;
  // The display name of the station with this MAC (compared ignoring case).
  std::function<std::optional<std::string>(veradazud_db::Connection&, std::string const&)> station_display_name;
  // The display name of the member with this id.
  std::function<std::optional<std::string>(veradazud_db::Connection&, std::string const&)> member_display_name;
  // The newest rows, newest first (timestamp, then id, descending).
  std::function<Result<std::vector<StoredLog>>(veradazud_db::Connection&, std::size_t limit)> newest_logs;
};

void install_store(Store store);

// The store over the database's logs, clients and members tables, which
// start-up installs.
Store database_store();

// Writes one row (source 0) under the caller's database lock and returns the
// finished entry, or nothing when the row was not written (a warning is
// logged). Secret values in the message are masked before they are stored.
std::optional<LiveLogEntry> record(veradazud_db::Connection& conn, LogLevel level, std::string category,
                                   std::string action, std::optional<std::string> pc, std::optional<std::string> ip,
                                   std::optional<std::string> message, std::optional<std::string> member_id,
                                   std::optional<std::string> cashier_id);

// The newest 50 rows as entries, oldest first; empty when they cannot be read.
std::vector<LiveLogEntry> build_seed_entries(veradazud_db::Connection& conn);

// The display name of the station with this MAC, or nothing.
std::optional<std::string> resolve_pc_label(veradazud_db::Connection& conn, std::string const& mac);

// A text made safe for a one-line message: line breaks and double quotes
// removed, cut to `limit` characters with "…" when longer, in double quotes.
std::string quoted(std::string_view text, std::size_t limit);

// "3x Cola, 1.50x Tea" through quoted() with a limit of 200.
std::string items_summary(std::vector<std::pair<std::string, double>> const& items);

}  // namespace veradazud_server::models::live_log
