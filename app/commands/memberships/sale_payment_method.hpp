#pragma once
// The payment method of a sale that brings money in (a wallet top-up, a
// package, time or subscription sale): one of the cafe's own active methods,
// named as its payment-method settings name it. The internal methods (the
// member's wallet, an account, prepaid time) move value that is already in
// the system, so paying for new money with them would create balance that
// nobody paid for; an unknown method has no till to go to.

#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace VeradAzud::commands {

inline constexpr char INVALID_PAYMENT_METHOD[] = "invalidPaymentMethod";

// The configured id of the method that `method` names (trimmed, ASCII case
// ignored), or "invalidPaymentMethod" for a blank, internal, unknown or
// switched-off one. "online_qr" passes as it is: the online collection
// checks its own set-up and answers with its own codes.
[[nodiscard]] veradazud_types::Result<std::string> sale_payment_method(std::string_view method);

}  // namespace VeradAzud::commands
