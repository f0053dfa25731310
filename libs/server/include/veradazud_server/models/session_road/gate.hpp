#pragma once
// What a session service asks of the one who runs it, at the step where the
// service asks it: the signed-in cashier's access, the payment grants that
// need more rights and write the audit log (a payment-method discount other
// than the configured one, a collection below the amount due), and the QR
// card part of the money rows. The window fills it from its cashier checks;
// a service never knows how they are made, only where they stand among its
// steps, so that the order of the steps (and which error wins) is the
// service's.
//
// A refusal of any of them ends the service with that refusal's code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::models::session_road {

using veradazud_types::Result;

// A cashier let in who lacks a right that a step of the service needs.
inline constexpr char CASHIER_PERMISSION_DENIED[] = "cashierPermissionDenied";

// Who was let in, and what of the start they may do.
struct CashierGrant {
  // The signed-in cashier's id, as the rows and the logs name them.
  std::string cashier_id;
  // May open and take payment for orders (bill bits 0x2 and 0x8): products
  // sold with a start.
  bool may_sell_products = false;
};

class SessionGate {
 public:
  virtual ~SessionGate() = default;

  // The command's access check.
  virtual boost::asio::awaitable<Result<CashierGrant>> check_access() = 0;

  // The cashier's payment-method discount override for a payment on the
  // station `mac`, when `applies` (the service's judgement that a method
  // discount can apply): none when it does not, nothing was sent, or the
  // override equals the configured discount; else the override once granted.
  virtual boost::asio::awaitable<Result<std::optional<std::int64_t>>> authorize_method_discount(
      std::optional<std::int64_t> override_bps, std::string mac, std::optional<std::string> payment_method,
      bool applies) = 0;

  // A collection below the amount due (`collected`, present only then) on
  // the station `mac`; without one it passes at once.
  virtual boost::asio::awaitable<Result<void>> authorize_short_collection(std::optional<std::int64_t> collected,
                                                                          std::string mac) = 0;

  // The QR card part of the rows, taken before anything is booked: the rows
  // paid so are stamped. Then, after the commit, `after_commit` hears how it
  // went (a payment taken for a failed commit is listed as unapplied).
  virtual Result<void> collect_online(std::vector<veradazud_types::types::general::Transaction*> const& rows) = 0;
  virtual void after_commit(Result<void> const& commit) = 0;
};

}  // namespace veradazud_server::models::session_road
