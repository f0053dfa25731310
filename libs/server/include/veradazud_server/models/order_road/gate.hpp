#pragma once
// What an order's money road asks of the window on its way: the signed-in
// cashier's permission check, the cashier's grants (a payment-method discount
// override), the QR collection of a till payment and the cashier's activity
// line. These belong to the window (its sign-in, its audit log), so the road
// gets them as callbacks and calls each at the step where it stood before,
// which keeps the order of the checks and so which error wins.
//
// Every member must be set. Include from .cpp files only (Asio).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::models::order_road {

using veradazud_types::Result;

// The signed-in cashier's id once the command's permission check passes; its
// error is the command's answer.
using CashierCheck = std::function<boost::asio::awaitable<Result<std::string>>()>;

// One activity line in a cashier's name; never fails its caller.
using ActivityLine = std::function<boost::asio::awaitable<void>(
    std::string cashier_id, std::optional<std::string> member_id, std::optional<std::string> station,
    std::string action, std::string message)>;

// The hand-over's gate: who settles and the line that says so.
struct HandOverGate {
  CashierCheck require_cashier;
  ActivityLine log_activity;
};

// The till close's gate.
struct TillGate {
  CashierCheck require_cashier;
  // The cashier's discount override for the payment method (none when none
  // applies), asked only when `applies` holds; a refusal stops the close.
  std::function<boost::asio::awaitable<Result<std::optional<std::int64_t>>>(
      std::optional<std::int64_t> override_bps, std::optional<std::string> method, bool applies)>
      authorize_discount_override;
  // The QR part of the money row, taken before the commit: true when a
  // payment was taken outside the database (the gate keeps what it took).
  std::function<Result<bool>(veradazud_types::types::general::Transaction& row)> collect_online;
  // After the close's commit, whatever its outcome.
  std::function<void(Result<void> const& commit)> after_commit;
  ActivityLine log_activity;
};

}  // namespace veradazud_server::models::order_road
