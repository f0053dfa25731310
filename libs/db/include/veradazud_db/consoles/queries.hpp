#pragma once
// The console registry: one row per game-console station and per bill-only
// table seat. Deleting a console deletes its archived console sessions and
// power links and events; a console that the session archive still names
// cannot be deleted. Every call runs under the caller's database lock;
// errors are the database's text unless a code is named.
//
// The console statistics of the reports screen read the registry beside the
// archive of console sessions and the ledger (get_console_stats).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/console.hpp"
#include "veradazud_types/types/insight/console_stats.hpp"

namespace veradazud_db::consoles::queries {

using veradazud_types::types::general::ConsoleDeviceInfo;
using veradazud_types::types::insight::ConsoleStats;
using veradazud_types::types::insight::StatsFilter;

// Two spellings on purpose: each belongs to its operations, and callers match them.
inline constexpr char CONSOLE_NOT_FOUND[] = "Console not found";         // delete_console, set_console_floor
inline constexpr char CONSOLE_NOT_FOUND_CODE[] = "console_not_found";    // update_console, set_console_table_label
inline constexpr char NO_CONSOLES_DELETED[] = "No consoles were deleted";
inline constexpr char INVALID_INSERTED_ID[] = "Invalid inserted ID";

// Inserts the record (its id, created_at and table_label are not written)
// and returns the row as stored.
[[nodiscard]] Result<ConsoleDeviceInfo> add_console(Connection& c, ConsoleDeviceInfo const& console);
// "Query returned no rows" when there is none; a pricing text other than
// "default" or "custom" makes the row unreadable.
[[nodiscard]] Result<ConsoleDeviceInfo> get_console(Connection& c, std::uint32_t id);
// Every console and table seat by name; one unreadable row fails the call.
[[nodiscard]] Result<std::map<std::string, ConsoleDeviceInfo>> get_consoles(Connection& c);
// Name, type, MAC, pricing, price, table flag and group of the record's id;
// cashier, floor, label and creation time stay as stored.
[[nodiscard]] Result<ConsoleDeviceInfo> update_console(Connection& c, ConsoleDeviceInfo const& console);
[[nodiscard]] Result<std::uint32_t> delete_console(Connection& c, std::uint32_t id);
// All in one transaction: ids without a row are skipped, any failure undoes
// the whole call. The deleted ids in input order.
[[nodiscard]] Result<std::vector<std::uint32_t>> delete_consoles(Connection& c, std::vector<std::uint32_t> const& ids);
[[nodiscard]] Result<std::uint32_t> get_console_count(Connection& c);
// The distinct types of the non-table consoles, ascending.
[[nodiscard]] Result<std::vector<std::string>, DbError> get_console_types(Connection& c);
[[nodiscard]] Result<void> set_console_floor(Connection& c, std::uint32_t id, std::optional<std::int32_t> floor_id);
[[nodiscard]] Result<void> set_console_table_label(Connection& c, std::uint32_t id,
                                                   std::optional<std::string> const& label);

// True when an archived session of the console begins at that second.
[[nodiscard]] Result<bool> console_session_start_taken(Connection& c, std::uint32_t console_id,
                                                       std::int64_t start_time);

// True when an archived session of the console ended at or after the time
// of that ledger row: the row was written before (or while) that session
// ran, so it is not a payment still waiting for its session.
[[nodiscard]] Result<bool> console_session_ended_since_row(Connection& c, std::uint32_t console_id,
                                                           std::int64_t transaction_id);

// The console statistics of a period: the filter's date_key (absent or
// "custom": its from and to) resolved with the week's first day (0 = Monday)
// and the business day's start hour. Table seats never appear.
[[nodiscard]] Result<ConsoleStats> get_console_stats(Connection& c, StatsFilter const& filter,
                                                     std::uint32_t week_start, std::uint32_t day_start_hour);
// The same with the current time given.
[[nodiscard]] Result<ConsoleStats> get_console_stats_at(Connection& c, StatsFilter const& filter,
                                                        std::uint32_t week_start, std::uint32_t day_start_hour,
                                                        std::int64_t now);

}  // namespace veradazud_db::consoles::queries
