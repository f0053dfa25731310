/*
 * Tells whether cash movements owe a Checkbox receipt and records those owed. Callers ask
 * checkbox_active before taking a connection, then store the movement and pass its id to
 * record_service_receipt on that same connection. Problems there end in the log, so the stored
 * movement stands.
 */
#include "commands/till/till_receipts.hpp"

#include "veradazud_db/expenses/service_receipts.hpp"
#include "veradazud_db/integrations/service_receipts.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::commands {

namespace {

namespace fiscal = veradazud_server::models::fiscal;
namespace vzlog = veradazud_types::log;
namespace journal = veradazud_db::checkbox_service_receipts::queries;
constexpr char LOG[] = "till";

}  // namespace

bool checkbox_active(veradazud_db::DbConn& db) {
  auto const p = fiscal::active_provider(db);
  // Three tests in order: the read succeeded, a provider is active, and it is Checkbox.
  return p && *p && **p == fiscal::FiscalProvider::Checkbox;
}

void record_service_receipt(veradazud_db::Connection& c, std::string_view source, std::string const& source_id,
                            std::int64_t amount_minor) {
  if (amount_minor == 0) return;
  // Both signs are tested because a movement may be negative; exactly 10^10 either way is still
  // recorded.
  if (amount_minor > SERVICE_RECEIPT_MAX_MINOR || amount_minor < -SERVICE_RECEIPT_MAX_MINOR) {
    vzlog::warn(LOG, "cash movement too large for a service receipt; not recorded",
                {{"source", std::string(source)}, {"id", source_id}, {"amount", amount_minor}});
    return;
  }
  auto const receipt_id = veradazud_db::expenses::service_receipts::service_receipt_id(source, source_id);
  auto const begun = journal::begin_service_receipt(c, source, source_id, receipt_id, amount_minor);
  if (!begun) {
    vzlog::error(LOG, "owed service receipt could not be recorded",
                 {{"error", begun.error()}, {"source", std::string(source)}, {"id", source_id}});
  }
}

}  // namespace VeradAzud::commands
