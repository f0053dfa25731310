#pragma once
// The start-up pass over the money-write journal: what an earlier run left
// unfinished is booked when its effect is known to have happened and set
// aside as indeterminate otherwise; every newly indeterminate write gets one
// warning line in the live operations log.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::money {

using veradazud_types::Result;
using veradazud_types::types::general::LiveLogEntry;
using veradazud_types::types::general::LogLevel;
using veradazud_types::types::general::UnresolvedMonetaryWrite;

inline constexpr char LOG_WRITE_FAILED[] = "logWriteFailed";

struct StartupRecovery {
  // None when the database's money scale is unknown (nothing was touched).
  std::optional<veradazud_db::transactions::pending_writes::PendingWriteRecovery> outcome;
  // The live-log lines to push, one per write that became indeterminate.
  std::vector<LiveLogEntry> live_lines;
};

// Runs the pass with the database lock held for its whole run, writes the
// application log lines of its outcome, then the live-log lines. Error: the
// text that stopped the pass (logged too).
[[nodiscard]] Result<StartupRecovery> recover_money_writes_at_startup(std::shared_ptr<veradazud_db::DbConn> const& db,
                                                                      std::string const& boot_id);

// One live-log line about one journal entry, category "transaction", the
// entry's station as `pc`. Error: "logWriteFailed".
[[nodiscard]] Result<LiveLogEntry> log_line(veradazud_db::Connection& c, LogLevel level, std::string const& action,
                                            std::string const& message_kind, UnresolvedMonetaryWrite const& write,
                                            std::optional<std::string> const& cashier_id);

// The warning lines ("pendingWriteIndeterminate") of the unresolved writes
// among `ids`, in the journal's order; lines that cannot be written are
// skipped.
std::vector<LiveLogEntry> log_newly_indeterminate_writes(veradazud_db::Connection& c, std::string const& boot_id,
                                                         std::vector<std::string> const& ids);

}  // namespace veradazud_server::money
