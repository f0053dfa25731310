// The payment method of a sale that brings money in. See sale_payment_method.hpp.

#include "commands/memberships/sale_payment_method.hpp"

#include "commands/till/online_collection.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace sp = veradazud_server::models::session_pricing;
namespace text = veradazud_types::text;
using veradazud_types::in_error;

veradazud_types::Result<std::string> sale_payment_method(std::string_view method) {
  auto const trimmed = text::trim(method);
  // Compared exactly and before the settings are read; another spelling such as "ONLINE_QR" has to
  // match a configured method below.
  if (trimmed == online_pay::ONLINE_QR) return {boost::system::in_place_value, std::string(trimmed)};
  if (trimmed.empty() || sp::is_internal_payment_method(trimmed)) return {in_error, std::string(INVALID_PAYMENT_METHOD)};
  auto const settings = sp::live_pricing();
  for (auto const& m : settings.payment_methods.methods) {
    // The answer is the configured id, not the caller's spelling: " CASH " becomes "cash" where
    // that is the active id. A switched-off match is passed over and the search goes on.
    if (m.active && text::equals_ignore_ascii_case(m.id, trimmed)) return {boost::system::in_place_value, m.id};
  }
  return {in_error, std::string(INVALID_PAYMENT_METHOD)};
}

}  // namespace VeradAzud::commands
