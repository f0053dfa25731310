/*
 * Settles the pending money writes a previous run left behind and reports what became of each. The
 * recovery pass sorts them into replayed, unresolved and failed; each group goes to the process
 * log, and writes that have just become indeterminate also get a line in the database's live log.
 * Those lines are returned with the outcome to the caller.
 */
#include "veradazud_server/money/startup_recovery.hpp"

#include <algorithm>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::money {

namespace {
namespace pw = veradazud_db::transactions::pending_writes;
namespace vzlog = veradazud_types::log;
constexpr char TARGET[] = "money";
constexpr char CATEGORY[] = "transaction";
}  // namespace

// Records one live log line for a write, with its mac and a message built from the message kind. A
// failed insert is reported as the fixed LOG_WRITE_FAILED, not as the database's own error.
Result<LiveLogEntry> log_line(veradazud_db::Connection& c, LogLevel level, std::string const& action,
                              std::string const& message_kind, UnresolvedMonetaryWrite const& write,
                              std::optional<std::string> const& cashier_id) {
  auto entry = models::live_log::record(c, level, CATEGORY, action, write.mac, std::nullopt,
                                        pw::unresolved_write_log_message(message_kind, write), std::nullopt, cashier_id);
  if (!entry) return {veradazud_types::in_error, LOG_WRITE_FAILED};
  return std::move(*entry);
}

// Best effort: a failed listing or a failed line costs only log entries and never turns a finished
// recovery into an error.
std::vector<LiveLogEntry> log_newly_indeterminate_writes(veradazud_db::Connection& c, std::string const& boot_id,
                                                         std::vector<std::string> const& ids) {
  std::vector<LiveLogEntry> out;
  if (ids.empty()) return out;
  auto listed = pw::list_unresolved_writes(c, boot_id);
  if (!listed) {
    vzlog::error(TARGET, "indeterminate pending writes could not be listed for the system log", {{"error", listed.error()}});
    return out;
  }
  for (auto const& w : *listed) {
    // The listing holds every unresolved write, including ones from earlier boots; keeping only
    // the given ids avoids logging those again.
    if (std::find(ids.begin(), ids.end(), w.id) == ids.end()) continue;
    auto line = log_line(c, LogLevel::Warning, "pendingWriteIndeterminate", "pending_write_indeterminate", w, w.cashier_id);
    if (line) out.push_back(std::move(*line));
  }
  return out;
}

// An error result means the pass itself failed. An unknown money scale is a success with an empty
// outcome, so callers must test outcome before reading it.
Result<StartupRecovery> recover_money_writes_at_startup(std::shared_ptr<veradazud_db::DbConn> const& db,
                                                        std::string const& boot_id) {
  StartupRecovery out;
  {
    // This handle lives only to the end of the block, so it is gone before the second get_conn
    // below asks for a connection.
    auto conn = db->get_conn();
    auto pass = pw::recover_pending_writes_at_db_scale(*conn, boot_id);
    if (!pass) {
      vzlog::error(TARGET, "pending monetary writes could not be recovered", {{"error", pass.error()}});
      return {veradazud_types::in_error, pass.error()};
    }
    out.outcome = std::move(*pass);
  }
  if (!out.outcome) {
    vzlog::error(TARGET, "pending monetary writes not recovered: the database money scale is unknown");
    return out;
  }
  auto const& r = *out.outcome;
  for (auto const& id : r.replayed) vzlog::warn(TARGET, "pending monetary write recovered into the ledger", {{"id", id}});
  for (auto const& w : r.unresolved) {
    auto const& t = w.transaction;
    vzlog::error(TARGET,
                 "pending monetary write left by a crash: the effect may or may not have run, kept as indeterminate "
                 "for review",
                 {{"id", w.id},
                  {"scope_key", w.scope_key},
                  {"mac", t.mac.value_or("")},
                  {"gross_amount", std::to_string(t.gross_amount)},
                  {"payment_method", t.payment_method}});
  }
  // One write's failure does not fail the startup: it is logged with its id and the function still
  // returns a result.
  for (auto const& [id, error] : r.failed) {
    vzlog::error(TARGET, "pending monetary write could not be recovered; kept for the next boot",
                 {{"id", id}, {"error", error}});
  }
  if (!r.newly_indeterminate.empty()) {
    auto conn = db->get_conn();
    out.live_lines = log_newly_indeterminate_writes(*conn, boot_id, r.newly_indeterminate);
  }
  return out;
}

}  // namespace veradazud_server::money
