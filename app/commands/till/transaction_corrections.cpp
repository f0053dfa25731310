// UI commands with which an administrator corrects the ledger: edit one row
// (its amounts derived again) or move it into the recycle bin. Both are
// recorded in the audit log.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "commands/action_log.hpp"
#include "commands/cashier_access.hpp"
#include "commands/till/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/integrations/service_receipts.hpp"
#include "veradazud_db/recycle_bin/queries.hpp"
#include "veradazud_db/transactions/edit.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace ledger = veradazud_db::transactions::queries;
namespace bin = veradazud_db::recycle_bin::queries;
namespace receipts = veradazud_db::checkbox_service_receipts::queries;
namespace money = veradazud_server::money;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr char TARGET_TRANSACTION[] = "transaction";
constexpr char SOURCE_CASH_IN[] = "cash_in";

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

}  // namespace

// The audit document of a ledger row: compact, keys in ascending order.
std::string transaction_audit_snapshot(gen::Transaction const& t) {
  nlohmann::json j = nlohmann::json::object();
  j["base_amount"] = t.base_amount;
  j["gross_amount"] = t.gross_amount;
  j["net_amount"] = t.net_amount;
  j["note"] = t.note ? nlohmann::json(*t.note) : nlohmann::json(nullptr);
  j["payment_method"] = t.payment_method;
  j["timestamp"] = t.timestamp ? nlohmann::json(*t.timestamp) : nlohmann::json(nullptr);
  j["transaction_type"] = t.transaction_type;
  j["vat_amount"] = t.vat_amount;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

asio::awaitable<Result<Json>> update_transaction(Ctx&, std::shared_ptr<AppState> state, std::int64_t id,
                                                 gen::TransactionEdit edit) {
  // No change of the money scale while the amounts are derived again.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  std::string before;
  std::optional<gen::Transaction> updated;
  {
    auto conn = state->db->get_conn();
    auto row = ledger::get_transaction_by_id(*conn, id);
    if (!row) co_return fail(row.error());
    if (!*row) co_return fail(ledger::TRANSACTION_NOT_FOUND);
    before = transaction_audit_snapshot(**row);
    auto r = ledger::update_transaction_edit(*conn, id, edit);
    if (!r) co_return fail(r.error());
    updated = std::move(*r);
  }
  auto audit = audit::record_audit(*state, "transaction.update", std::string(TARGET_TRANSACTION), std::to_string(id),
                                   before, transaction_audit_snapshot(*updated));
  co_await std::move(audit);
  co_return ok(to_json(*updated));
}

asio::awaitable<Result<Json>> delete_transaction_to_bin(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto const& who = ctx->cashier;
  auto const name = (who.fullname && !who.fullname->empty()) ? *who.fullname : who.username;
  bool deleted = false;
  std::optional<receipts::ServiceReceipt> receipt;
  {
    auto conn = state->db->get_conn();
    auto r = bin::soft_delete_transaction(*conn, id, who.id, name);
    if (!r) co_return fail(r.error());
    deleted = *r;
    if (deleted) {
      auto dropped = receipts::forget_service_receipt(*conn, SOURCE_CASH_IN, std::to_string(id));
      if (!dropped) {
        vzlog::error("veradazud_server::commands", "cash-in service receipt could not be dropped",
                     {{"error", dropped.error()}, {"id", id}});
      } else {
        receipt = std::move(*dropped);
      }
    }
  }
  // A receipt already filed with the fiscal service stays: the deleted cash
  // movement is announced so that the owner can reconcile it by hand.
  if (receipt && receipt->state == receipts::STATE_CONFIRMED) {
    vzlog::warn("veradazud_server::commands", "a cash movement with a filed Checkbox service receipt was deleted",
                {{"source", receipt->source}, {"source_id", receipt->source_id}, {"amount", receipt->amount_minor}});
    auto line = log_action(*state, "system", "serviceReceiptOrphaned", std::nullopt, std::nullopt,
                           "service_receipt_orphaned source=" + receipt->source + " id=" + receipt->source_id +
                               " amount_minor=" + std::to_string(receipt->amount_minor),
                           std::nullopt, std::nullopt);
    co_await std::move(line);
  }
  if (deleted) {
    auto audit = audit::record_audit(*state, "transaction.delete", std::string(TARGET_TRANSACTION),
                                     std::to_string(id), std::nullopt, std::nullopt);
    co_await std::move(audit);
  }
  co_return ok(deleted);
}

}  // namespace

std::span<CommandRow const> transaction_correction_commands() {
  static CommandRow const ROWS[] = {
      async_row<update_transaction>("update_transaction", STATE, arg<std::int64_t>("id"),
                                    arg<gen::TransactionEdit>("edit")),
      async_row<delete_transaction_to_bin>("delete_transaction_to_bin", STATE, arg<std::int64_t>("id")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
