/*
 * Turns a station's snapshot into its stored runtime row and supplies small helpers for the tick:
 * display fields, a short-lived settings cache and the remaining prepaid time. For the row, the
 * session's JSON first gets its current net amount, then the station's figures are added and the
 * whole is upserted.
 */
#include "veradazud_server/models/session_pricing/snapshot.hpp"

#include <nlohmann/json.hpp>

#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"

namespace veradazud_server::models::session_pricing {

namespace q = veradazud_db::session_pricing::queries;

// Changes one field of the stored JSON and keeps the rest, including the order of keys. Text that
// does not parse comes back as an error.
Result<std::string> session_record_json_with_net_amount(SessionRecord const& record, std::int64_t net_amount) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(record.json);
  } catch (nlohmann::json::exception const& e) {
    return {veradazud_types::in_error, std::string(e.what())};
  }
  // Indexing an array or a number by key would throw outside the try block, so other kinds of JSON
  // are turned away here.
  if (!doc.is_object()) return {veradazud_types::in_error, "session record: not an object"};
  doc["net_amount"] = net_amount;
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw.
  return {boost::system::in_place_value, doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<void> upsert_runtime_row(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                SessionRecord const& session, std::int64_t computed_amount,
                                std::optional<std::int64_t> override_amount, std::optional<std::string> override_note,
                                std::optional<std::string> active_slot_id, settings::PrepaidPricingMode mode) {
  // Done first, so that an unreadable session record ends the call before the database is touched.
  VZ_TRY_ASSIGN(info, session_record_json_with_net_amount(session, session.net_amount));
  q::RuntimeSessionSnapshot row;
  row.mac_address = snapshot.mac_address;
  row.session_id = session.session_id;
  row.status = std::string(client_status_name(snapshot.status));
  row.session_info_json = std::move(info);
  row.running_apps_json = snapshot.running_apps_json;
  row.os_json = snapshot.os_json;
  row.ram_json = snapshot.ram_json;
  row.equipment_json = snapshot.equipment_json;
  row.active_pricing_slot_id = std::move(active_slot_id);
  // These texts must match the ones the tick in repricing compares with the stored row; otherwise
  // the row would look out of date.
  row.prepaid_pricing_mode =
      mode == settings::PrepaidPricingMode::LiveSchedule ? "live_schedule" : "lock_at_purchase";
  row.computed_amount = computed_amount;
  row.charged_amount_override = override_amount;
  row.charged_override_note = std::move(override_note);
  return q::upsert_runtime_session(c, row);
}

DisplayFields display_fields_of(PricingSettingsView const& s) {
  return DisplayFields{s.pricing.fraction_digits, s.pricing.currency_symbol};
}

// Settings are reused while younger than one second and taken under the same key; at exactly one
// second they are too old. Null means there is nothing to reuse.
SharedPricingSettings reusable_tick_settings(std::optional<TickSettingsEntry> const& entry, MonotonicTime now,
                                             std::uint8_t key) {
  if (!entry) return nullptr;
  // An entry taken after `now` counts as brand new instead of getting a negative age.
  auto const age = now > entry->taken ? now - entry->taken : MonotonicTime::duration::zero();
  if (age >= std::chrono::seconds(1)) return nullptr;
  if (entry->key != key) return nullptr;
  return entry->settings;
}

TickSettingsCache& tick_settings() {
  static TickSettingsCache cache;
  return cache;
}

std::optional<std::pair<std::uint32_t, std::int64_t>> prepaid_remainder(PaymentType payment_type,
                                                                        std::uint32_t used_seconds,
                                                                        std::uint32_t total_seconds,
                                                                        std::int64_t station_hour_price,
                                                                        PricingSettingsView const& s) {
  if (payment_type != PaymentType::PrePaid) return std::nullopt;
  // Without a station price the standard group's base price is used, since no group is passed. If
  // that is 0 as well, there is no remainder to give.
  std::int64_t const price = station_hour_price > 0 ? station_hour_price : current_base_price(s, std::nullopt);
  if (price <= 0) return std::nullopt;
  // The subtraction is unsigned: 3700 seconds used of 3600 must give 0, not wrap to a huge number.
  std::uint32_t const remaining = total_seconds > used_seconds ? total_seconds - used_seconds : 0;
  return std::pair<std::uint32_t, std::int64_t>{remaining, price};
}

}  // namespace veradazud_server::models::session_pricing
