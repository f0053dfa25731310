/*
 * Picks the QR payments out of a sale's rows and either stamps them as settled or refuses the
 * sale. collect_rows works before booking and changes the rows through the caller's pointers, so
 * those same rows must be booked afterwards. Its result then goes to after_commit with the outcome
 * of the commit. A refusal leaves the rows untouched. Nothing is kept between calls; the method's
 * switch is read from the live settings when needed.
 */
#include "commands/till/online_collection.hpp"

#include <limits>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "veradazud_server/state.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::online_pay {

namespace {

using veradazud_types::money::saturating_add;

namespace gen = veradazud_types::types::general;
using veradazud_types::in_error;

// Refund rows are left out, so they are neither summed nor stamped, even when they name the QR
// method.
bool is_qr_row(gen::Transaction const& t) { return t.payment_method == ONLINE_QR && !t.is_refund; }

// Without its dashes a UUID has 32 hex digits; the first 20 are kept, which gives a reference of
// 24 characters with the prefix.
std::string new_reference() {
  std::string hex;
  for (char ch : veradazud_types::new_uuid_v4())
    if (ch != '-') hex += ch;
  return "mco-" + hex.substr(0, 20);
}

// Uses the same null and QR test as the summing loop in collect_rows, so exactly the counted rows
// get stamped, all with one key and one reference.
void stamp_rows(std::vector<gen::Transaction*> const& rows, Collected const& c) {
  auto const key = provider_key(c);
  for (auto* t : rows) {
    if (!t || !is_qr_row(*t)) continue;
    t->payment_provider = key;
    t->payment_txn_ref = c.reference;
    t->settlement_state = std::string(gen::SETTLEMENT_CONFIRMED);
    t->settlement_error.reset();
  }
}

// A method missing from the settings counts as switched off.
bool qr_method_active() {
  auto const methods = veradazud_types::types::settings::global_settings()->snapshot().payment_methods;
  for (auto const& m : methods.methods)
    if (m.id == ONLINE_QR && m.active) return true;
  return false;
}

}  // namespace

veradazud_types::Result<std::optional<Collected>> collect_rows(std::vector<gen::Transaction*> const& rows,
                                                               CheckoutKind kind) {
  bool any = false;
  std::int64_t sum = 0;
  for (auto const* t : rows) {
    if (!t || !is_qr_row(*t)) continue;
    any = true;
    // Saturating, because a sum that wrapped below zero would take the branch that stamps rows as
    // collected. A row of 500 with a tip of 50 adds 550.
    sum = saturating_add(sum, saturating_add(t->gross_amount, t->tip_amount));
  }
  if (!any) return std::optional<Collected>{};
  // Comes before the switch test, so a QR sale of zero passes even with the method off. No
  // provider is named, so the rows get "online:cloud".
  if (sum <= 0) {
    Collected c{std::nullopt, new_reference(), std::nullopt, kind};
    stamp_rows(rows, c);
    return std::optional<Collected>{std::move(c)};
  }
  if (!qr_method_active()) return {in_error, std::string(ONLINE_PAY_DISABLED)};
  // The checkout page lives in the vendor's cloud; without the cloud link
  // nothing can be collected, and the sale is not booked unpaid.
  return {in_error, std::string(ONLINE_PAY_UNAVAILABLE)};
}

std::string provider_key(Collected const& c) { return "online:" + c.provider.value_or("cloud"); }

// Has no pass for a zero amount as collect_rows has, so a caller with nothing to collect must not
// ask.
veradazud_types::Result<Collected> collect_amount(std::int64_t /*amount_minor*/, MembershipPurpose /*purpose*/) {
  if (!qr_method_active()) return {in_error, std::string(ONLINE_PAY_DISABLED)};
  // As for the rows above: without the cloud link nothing can be collected.
  return {in_error, std::string(ONLINE_PAY_UNAVAILABLE)};
}

void after_commit(veradazud_server::state::AppState const& state, std::optional<Collected> const& collected,
                  veradazud_types::Result<void> const& commit) {
  if (!collected) return;
  if (commit) return;  // nothing was charged at the cloud, so nothing to acknowledge
  spdlog::error("CRITICAL: QR card payment collected but the checkout could not be recorded; listed as unapplied "
                "reference={} error={}",
                collected->reference, commit.error());
  // Carries the reference stamped on the rows and written to the log, so the window's notice can
  // be matched with both.
  nlohmann::json const payload = {{"reference", collected->reference}, {"error", commit.error()}};
  (void)state.ui.emit_json(EVENT_UNAPPLIED, payload);
}

}  // namespace VeradAzud::online_pay
