#pragma once
// The money side of a session start, written before the login is sent:
// the 'start' settlement of a prepaid session (the bought time priced, the
// amount actually charged and the payment method's fees), and the charge
// override a cashier set by hand, stored on the station's runtime row so
// that the running session and its stop use it.
//
// The caller copies the station's values under the station's lock and the
// settings under theirs; these functions then run on one locked connection.
// The money itself is booked afterwards by the start command through the
// money-write journal; what is written here are the pricing records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/snapshot.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::session_pricing {

using veradazud_types::Result;
using veradazud_types::types::client_server::LoginData;

inline constexpr std::string_view PREPAID_SETTLEMENT_FAILED_PREFIX = "prepaidSettlementFailed:";

// What the prepaid start reads of the station record.
struct PrepaidStartStation {
  std::string mac;
  bool has_session = false;
  std::optional<std::string> session_id;  // of the station's session
  std::optional<std::string> payment_method;
  std::int64_t equipment_hourly_add_minor = 0;
  std::int64_t equipment_flat_minor = 0;
};

struct PrepaidStartSettlement {
  std::int64_t computed_amount = 0;  // the quote, with the flat equipment charge
  std::int64_t charged_amount = 0;   // what the station record takes as its amount

  bool operator==(PrepaidStartSettlement const&) const = default;
};

// The cashier recorded as the author of a charge override: the signed-in
// cashier, only for a guest start noted "pricing_plan",
// "cashier_manual_collection" or "amount_based_start".
std::optional<std::string> prepaid_override_author(LoginData const& login, std::optional<std::string> cashier_id);

// Prices the login's bought time at `now` for the station's pricing group
// (read on the connection; none counts as the standard group), decides the
// charge and writes the 'start' settlement. Errors: "sessionMissing",
// "sessionIdMissing", or the database's text; nothing is written then.
[[nodiscard]] Result<PrepaidStartSettlement> settle_prepaid_on_start_at(veradazud_db::Connection& c,
                                                                        PrepaidStartStation const& station,
                                                                        PricingSettingsView const& s,
                                                                        LoginData const& login,
                                                                        std::optional<std::string> override_author,
                                                                        std::int64_t now);

// The note stored with a charge override: none for a blank note and for the
// two cancel markers, which mark cancelled sessions and are never an
// override note.
std::optional<std::string> runtime_override_note(std::optional<std::string> const& note);

// Writes the station's runtime row carrying the override (0 or more) and the
// note as given to `runtime_override_note`. Without a session (no snapshot
// session) nothing is written and nothing fails.
[[nodiscard]] Result<void> persist_runtime_charge_override_at(veradazud_db::Connection& c,
                                                              ClientSnapshot const& snapshot,
                                                              settings::PrepaidPricingMode mode,
                                                              std::int64_t override_amount,
                                                              std::optional<std::string> const& note);

}  // namespace veradazud_server::models::session_pricing
