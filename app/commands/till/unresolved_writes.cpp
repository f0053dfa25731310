// UI commands of the review of interrupted money writes: the journal entries
// whose outcome nobody can settle automatically are listed for a cashier, who
// checks the drawer or the card terminal and then books the stored ledger row
// ("record") or drops the entry ("dismiss"). Either settlement writes its
// action-log line in the same savepoint as the ledger and journal change.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <string_view>
#include <utility>

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "commands/till/tables.hpp"
#include "commands/till/unresolved_writes.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/money/startup_recovery.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace pw = veradazud_db::transactions::pending_writes;
namespace money = veradazud_server::money;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr std::uint64_t PAYMENT_CREATE = 0x2;  // create money rows
constexpr char ACTION_RECORDED[] = "pendingWriteRecorded";
constexpr char ACTION_DISMISSED[] = "pendingWriteDismissed";
constexpr char KIND_RECORDED[] = "pending_write_recorded";
constexpr char KIND_DISMISSED[] = "pending_write_dismissed";

using Settled = std::optional<std::pair<gen::UnresolvedMonetaryWrite, gen::LiveLogEntry>>;

Result<Json> list_writes(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  auto listed = pw::list_unresolved_writes(*conn, pw::process_boot_id());
  if (!listed) return {in_error, listed.error()};
  return ok(to_json(*listed));
}

Result<Settled> settle(veradazud_db::DbConn& db, UnresolvedWriteAction action, std::string const& id,
                       std::string const& cashier_id) {
  auto conn = db.get_conn();
  auto const& boot = pw::process_boot_id();
  if (action == UnresolvedWriteAction::Dismiss) {
    pw::SettlementLog<gen::LiveLogEntry> const log = [&](veradazud_db::Connection& c,
                                                         gen::UnresolvedMonetaryWrite const& w) {
      return money::log_line(c, gen::LogLevel::Warning, ACTION_DISMISSED, KIND_DISMISSED, w, cashier_id);
    };
    return pw::dismiss_unresolved_write(*conn, id, boot, log);
  }
  // Booking converts the stored row to the file's money scale; without a
  // known scale nothing may be booked.
  auto const scale = pw::authoritative_fraction_digits(*conn);
  if (!scale) return {in_error, PENDING_WRITE_MONEY_SCALE_UNKNOWN};
  pw::SettlementLog<gen::LiveLogEntry> const log = [&](veradazud_db::Connection& c,
                                                       gen::UnresolvedMonetaryWrite const& w) {
    return money::log_line(c, gen::LogLevel::Info, ACTION_RECORDED, KIND_RECORDED, w, cashier_id);
  };
  return pw::record_unresolved_write(*conn, id, boot, *scale, log);
}

asio::awaitable<Result<Json>> list_unresolved_monetary_writes(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_permission_ok(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto db = state->db;
  auto job = [db] { return list_writes(*db); };
  auto blocking = spawn_blocking(runtime_a(), std::move(job));
  auto listed = co_await std::move(blocking);
  if (!listed) co_return Result<Json>{in_error, listed.error()};
  co_return std::move(*listed);
}

asio::awaitable<Result<Json>> resolve_unresolved_monetary_write(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                                UnresolvedWriteAction action) {
  // Booking needs the right to create money rows; dropping an entry whose
  // money may have been taken is for an administrator.
  veradazud_types::Result<std::string> cashier_id{in_error, ""};
  if (action == UnresolvedWriteAction::Record) {
    auto check = require_cashier_write_returning_cashier_id(*state, PermissionArea::Payment, PAYMENT_CREATE);
    auto checked = co_await std::move(check);
    cashier_id = std::move(checked);
  } else {
    auto check = require_admin_write_returning_cashier_id(*state);
    auto checked = co_await std::move(check);
    cashier_id = std::move(checked);
  }
  if (!cashier_id) co_return Result<Json>{in_error, cashier_id.error()};

  // No change of the money scale between reading the scale and booking.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto db = state->db;
  auto job = [db, action, id, who = *cashier_id] { return settle(*db, action, id, who); };
  auto blocking = spawn_blocking(runtime_a(), std::move(job));
  auto settled = co_await std::move(blocking);
  if (!settled) co_return Result<Json>{in_error, settled.error()};
  if (!*settled) co_return Result<Json>{in_error, settled->error()};
  if (!**settled) co_return ok(Json(false));

  auto& [write, line] = ***settled;
  auto push = veradazud_server::models::live_log::push_live(std::move(line));
  co_await std::move(push);
  auto before = veradazud_types::json_codec::to_json(write).dump();
  auto audit = audit::record_audit(
      *state, action == UnresolvedWriteAction::Record ? "pending_write.record" : "pending_write.dismiss",
      std::string("pending_monetary_write"), id, std::move(before), std::nullopt);
  co_await std::move(audit);
  co_return ok(Json(true));
}

}  // namespace

std::span<CommandRow const> unresolved_write_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_unresolved_monetary_writes>("list_unresolved_monetary_writes", STATE),
      async_row<resolve_unresolved_monetary_write>("resolve_unresolved_monetary_write", STATE, arg<std::string>("id"),
                                                   arg<UnresolvedWriteAction>("action")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
