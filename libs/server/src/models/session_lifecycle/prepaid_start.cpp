// The prepaid start settlement and the runtime charge override.

#include "veradazud_server/models/session_pricing/prepaid_start.hpp"

#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"

namespace veradazud_server::models::session_pricing {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// Override notes for which the cashier is recorded as the author.
constexpr std::string_view OVERRIDE_AUTHOR_NOTES[] = {"pricing_plan", "cashier_manual_collection",
                                                      "amount_based_start"};

}  // namespace

// Gives the cashier only for a guest login whose note equals one of the listed texts exactly;
// letter case and surrounding blanks count. The result can still be empty if no cashier id was
// passed.
std::optional<std::string> prepaid_override_author(LoginData const& login, std::optional<std::string> cashier_id) {
  if (login.user_type != veradazud_types::types::client_server::UserType::Guest) return std::nullopt;
  if (!login.charged_override_note) return std::nullopt;
  for (auto const note : OVERRIDE_AUTHOR_NOTES) {
    if (*login.charged_override_note == note) return cashier_id;
  }
  return std::nullopt;
}

// Quotes the price, settles what the login is really charged and stores both in the session's
// start settlement. The session flag and id are checked first, so a station without them fails
// before any database access. The stored row is what prepaid_refund_pricing later reads back,
// including the payment type, charged amount and payment method.
Result<PrepaidStartSettlement> settle_prepaid_on_start_at(veradazud_db::Connection& c,
                                                          PrepaidStartStation const& station,
                                                          PricingSettingsView const& s, LoginData const& login,
                                                          std::optional<std::string> override_author,
                                                          std::int64_t now) {
  if (!station.has_session) return {veradazud_types::in_error, std::string(SESSION_MISSING)};
  if (!station.session_id) return {veradazud_types::in_error, std::string(SESSION_ID_MISSING)};
  auto const group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(c, station.mac);
  GroupId group_id;
  if (group) group_id = *group;
  // The note alone decides whether the quote is built as amount-based.
  bool const amount_based = login.charged_override_note && *login.charged_override_note == AMOUNT_BASED_START_NOTE;
  auto const quote = build_prepaid_start_quote(s, now, login.total_seconds, group_id, amount_based,
                                               station.equipment_hourly_add_minor, station.equipment_flat_minor);
  auto const charge = resolve_prepaid_login_charge(login, quote.computed_amount);
  std::optional<std::string_view> method;
  if (station.payment_method) method = *station.payment_method;
  // The fee is worked out on the amount charged, not on the computed one, so an override changes
  // the fee as well.
  auto const fee = resolve_payment_fee_info(s, method, charge.charged_amount);

  veradazud_db::session_pricing::queries::PricingSettlementInput row;
  row.session_id = *station.session_id;
  row.client_mac = station.mac;
  row.payment_type = std::string(payment_type_name(PaymentType::PrePaid));
  row.settlement_stage = std::string(veradazud_db::session_pricing::queries::STAGE_START);
  row.computed_amount = quote.computed_amount;
  row.charged_amount = charge.charged_amount;
  // Left unset without an override, so an override amount in the row tells that one was applied.
  if (charge.override_applied) row.charged_override_amount = charge.override_amount;
  row.currency = s.pricing.currency_symbol;
  row.payment_method = station.payment_method;
  row.commission_bps = fee.commission_bps;
  row.commission_fee = fee.commission_fee;
  row.fixed_fee = fee.fixed_fee;
  row.computed_timeline_snapshot = veradazud_types::types::general::pricing_timeline_json(quote.segments);
  // An author passed for a login without an applied override is dropped, while the note below is
  // stored either way.
  if (charge.override_applied) row.override_by = std::move(override_author);
  row.override_note = charge.note;
  VZ_TRY(veradazud_db::session_pricing::queries::upsert_settlement(c, row));
  return PrepaidStartSettlement{quote.computed_amount, charge.charged_amount};
}

// Blank notes and session-cancel notes give no note, so neither is stored as the reason for an
// override. Any other note is returned unchanged, with its outer blanks.
std::optional<std::string> runtime_override_note(std::optional<std::string> const& note) {
  if (!note || blank(*note)) return std::nullopt;
  if (veradazud_db::sessions::queries::is_session_cancel_note(*note)) return std::nullopt;
  return note;
}

Result<void> persist_runtime_charge_override_at(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                                settings::PrepaidPricingMode mode, std::int64_t override_amount,
                                                std::optional<std::string> const& note) {
  // A snapshot without a session is a success that writes nothing, so the caller can't tell from
  // the result whether a row was stored.
  if (!snapshot.session_info) return {};
  auto const& session = *snapshot.session_info;
  // The session's net amount is passed as the computed amount, next to the override that replaces
  // it.
  return upsert_runtime_row(c, snapshot, session, session.net_amount, override_amount, runtime_override_note(note),
                            std::nullopt, mode);
}

}  // namespace veradazud_server::models::session_pricing
