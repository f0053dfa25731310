#pragma once
// What a cashier may change about the money a command takes, beyond what the
// prices and the configured payment methods give: a payment-method discount
// other than the configured one (payment permission 0x10) and collecting less
// than the amount due (payment permission 0x100). The money-taking commands
// (session start and stop, order close, guest tab settlement, console stop)
// ask these before they settle anything; a refusal stops them.
//
// Both grants are recorded in the audit log under the signed-in cashier.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

// The pricing sections of the live settings, copied under their lock: what a
// money-taking command prices its rows with.
using veradazud_server::models::session_pricing::live_pricing;

inline constexpr char INVALID_DISCOUNT[] = "invalidDiscount";
inline constexpr char AUDIT_METHOD_DISCOUNT_OVERRIDE[] = "payment.method_discount_override";
inline constexpr char AUDIT_SHORT_COLLECTION[] = "payment.short_collection";
// Payment-area permission bits.
inline constexpr std::uint64_t PAYMENT_OVERRIDE_METHOD_DISCOUNT = 0x10;
inline constexpr std::uint64_t PAYMENT_SHORT_COLLECTION = 0x100;

// The cashier's discount override for the payment method, when `condition`
// holds (the caller's judgement that a method discount can apply): none when
// the condition fails, nothing was sent, or the override equals the method's
// configured discount; "invalidDiscount" outside 0 ..= 10000; otherwise the
// override, once the cashier holds payment bit 0x10 (else the check's code).
[[nodiscard]] boost::asio::awaitable<veradazud_types::Result<std::optional<std::int64_t>>>
authorize_method_discount_override_if(std::optional<std::int64_t> override_bps,
                                      veradazud_server::state::AppState const& state, std::string target_type,
                                      std::string target_id, std::optional<std::string> payment_method,
                                      bool condition);

// A collection below the amount due (`collected`, present only then) needs
// payment bit 0x100; without one it passes at once.
[[nodiscard]] boost::asio::awaitable<veradazud_types::Result<void>> authorize_short_collection(
    std::optional<std::int64_t> collected, veradazud_server::state::AppState const& state, std::string target_type,
    std::string target_id);

// Whether a payment-method discount can apply to a payment by this method.
using veradazud_server::models::session_pricing::method_discount_can_apply;

}  // namespace VeradAzud::commands
