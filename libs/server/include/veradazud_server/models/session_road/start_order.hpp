#pragma once
// The order side of a session started together with products (a combined
// start): one combined start per station at a time, who may sell products
// with a start, the shape of the requested lines, their pricing against the
// sellable products with the total the cashier saw, and the order's money
// row beside the session's. Nothing here touches the database, the window
// or the stations; the callers read the products, write the rows and report.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_server/models/session_road/start_input.hpp"  // INVALID_AMOUNT
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/orders.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_server::models::session_road {

using veradazud_types::Result;

inline constexpr char START_ORDER_NOT_ALLOWED[] = "startOrderNotAllowed";
inline constexpr char PAYMENT_REQUIRED[] = "paymentRequired";
inline constexpr char SESSION_START_IN_PROGRESS[] = "sessionStartInProgress";
inline constexpr char START_ORDER_EMPTY[] = "startOrderEmpty";
inline constexpr char START_ORDER_TOO_MANY_LINES[] = "startOrderTooManyLines";
inline constexpr char START_ORDER_INVALID_QUANTITY[] = "startOrderInvalidQuantity";
inline constexpr char START_ORDER_PRODUCT_UNAVAILABLE[] = "startOrderProductUnavailable";
inline constexpr char START_ORDER_EXPECTED_TOTAL_REQUIRED[] = "startOrderExpectedTotalRequired";
inline constexpr char ORDER_TOTAL_CHANGED_PREFIX[] = "orderTotalChanged:";

inline constexpr std::size_t START_ORDER_MAX_LINES = 100;
// The largest amount a combined start moves, in minor units.
inline constexpr std::int64_t START_AMOUNT_MAX = 10'000'000'000;

// Held while a combined start runs on a station; a second one for the same
// station (its key trimmed and ASCII lower-cased) is refused until it is
// released.
class CombinedStartGuard {
 public:
  static std::optional<CombinedStartGuard> acquire(std::string const& station_key);
  CombinedStartGuard(CombinedStartGuard&& o) noexcept : key_(std::move(o.key_)), held_(o.held_) { o.held_ = false; }
  CombinedStartGuard& operator=(CombinedStartGuard&&) = delete;
  CombinedStartGuard(CombinedStartGuard const&) = delete;
  ~CombinedStartGuard();

 private:
  explicit CombinedStartGuard(std::string key) : key_(std::move(key)), held_(true) {}
  std::string key_;
  bool held_ = false;
};

// What pricing needs of one sellable product.
struct SellableProduct {
  std::string name;
  std::int64_t unit_price = 0;
  double vat_rate = 0;
};
using SellableProducts = std::map<std::int64_t, SellableProduct>;

struct PricedStartLine {
  std::string product_name;
  std::int64_t product_id = 0;
  std::int64_t unit_price = 0;
  double qty = 0;  // clamped to 0.01 ..= 9999
  double vat_rate = 0;
  std::int64_t line_total = 0;
};

struct PricedStartOrder {
  std::vector<PricedStartLine> lines;
  std::int64_t total = 0;
};

// "startOrderNotAllowed" for a member session, a relogin or any payment type
// but prepaid; else "paymentRequired" without a draft.
[[nodiscard]] Result<void> ensure_start_order_allowed(bool member_session,
                                                      veradazud_types::types::client_server::PaymentType payment_type,
                                                      bool relogin, bool payment_given);
// "startOrderEmpty", "startOrderTooManyLines" (above 100) or
// "startOrderInvalidQuantity" (the first quantity not finite and above 0).
[[nodiscard]] Result<void> check_start_order_shape(
    std::vector<veradazud_types::types::client_server::StartOrderLine> const& lines);
// Prices the lines in request order against the products; errors: the shape
// check's, "startOrderProductUnavailable", "invalidAmount" (a line or the
// running total out of 0 ..= 10 000 000 000), "startOrderExpectedTotalRequired",
// "orderTotalChanged:<expected>:<computed>".
[[nodiscard]] Result<PricedStartOrder> price_start_order(
    std::vector<veradazud_types::types::client_server::StartOrderLine> const& lines,
    SellableProducts const& products, std::optional<std::int64_t> expected_total);

struct StartBasketRequest {
  std::optional<std::int64_t> method_discount_override;
  std::optional<std::int64_t> cash_tendered;
  veradazud_types::types::general::Transaction session_row;
  std::optional<std::string> cashier_id;
  std::optional<std::string> device_label;
  veradazud_types::types::settings::Settings settings;
  std::string mac;
  std::string payment_method;
  std::string currency;
  std::int64_t order_id = 0;
  std::int64_t order_total = 0;
};

struct StartBasket {
  veradazud_types::types::general::Transaction session_row;
  veradazud_types::types::general::Transaction order_row;
  // Kept only when more than the amount due was handed over in cash.
  std::optional<std::int64_t> cash_tendered;
};

// The order's money row (VAT inside, the method's discount for the order
// total) beside the session row, and the cash tendered that the receipt
// shows. Cannot fail.
StartBasket compose_start_basket(StartBasketRequest const& req);

}  // namespace veradazud_server::models::session_road
