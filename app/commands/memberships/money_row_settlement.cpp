/*
 * Lists the money rows written after a given transaction id and logs an error for each one the
 * fiscal provider would have to document. The listing function feeds the logging one, and neither
 * passes a failure on to its caller.
 */
#include "commands/memberships/money_row_settlement.hpp"

#include <spdlog/spdlog.h>

#include "commands/till/payment_authorisations.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/settlement_claims.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace fiscal = veradazud_server::models::fiscal;

void settle_money_rows(veradazud_server::state::AppState const& state,
                       std::vector<veradazud_types::types::general::Transaction> const& rows) {
  if (rows.empty()) return;
  auto const methods = live_pricing().payment_methods;
  for (auto const& row : rows) {
    if (!fiscal::routes_to_provider(*state.db, methods, row)) continue;
    spdlog::error("money row awaits a fiscal document no driver can issue; left unclaimed transaction_id={} type={}",
                  row.id.value_or(0), row.transaction_type);
  }
}

bool settle_unclaimed_money_rows(veradazud_server::state::AppState const& state, std::int64_t watermark) {
  std::vector<veradazud_types::types::general::Transaction> rows;
  {
    // The inner scope ends the connection's life before settle_money_rows, whose routing check is
    // handed the database itself.
    auto conn = state.db->get_conn();
    auto listed = veradazud_db::transactions::queries::unclaimed_money_rows_after(*conn, watermark);
    if (!listed) {
      // A failed listing shows only in the log, since false is also the ordinary answer.
      spdlog::error("could not list money rows awaiting settlement error={}", listed.error());
      return false;
    }
    rows = std::move(*listed);
  }
  settle_money_rows(state, rows);
  return false;
}

}  // namespace VeradAzud::commands
