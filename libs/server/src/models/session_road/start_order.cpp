/*
 * Guards, checks and prices the products sold together with a prepaid start, without touching the
 * database itself. A station first takes a CombinedStartGuard, which keeps a second combined start
 * out until it is destroyed. The order is then priced in integer minor units against the total the
 * client expects, and compose_start_basket joins the finished session row with a new products row
 * for payment.
 */
#include "veradazud_server/models/session_road/start_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace text = veradazud_types::text;
using veradazud_types::in_error;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// The stations with a combined start in flight. A plain mutex: it is held
// for one insert or one erase, never across a wait, and a thread that left
// by exception cannot leave it locked.
struct InFlight {
  std::mutex mu;
  std::unordered_set<std::string> keys;
};
InFlight& in_flight() {
  static InFlight* set = new InFlight();  // outlives every task at exit
  return *set;
}

// Trimming and ASCII lower case make " AA:BB " and "aa:bb" the same station, so a different
// spelling cannot get round the guard.
std::string normalise_key(std::string_view key) {
  std::string out(text::trim(key));
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Addition overflows just when both numbers have the same sign, so the sign of b tells which
  // limit was passed: I64_MAX plus 1 stays I64_MAX.
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? I64_MAX : I64_MIN;
}

}  // namespace

std::optional<CombinedStartGuard> CombinedStartGuard::acquire(std::string const& station_key) {
  auto key = normalise_key(station_key);
  auto& f = in_flight();
  std::lock_guard const g(f.mu);
  // A failed insert means the station is already taken; the caller gets nothing at once instead of
  // waiting.
  if (!f.keys.insert(key).second) return std::nullopt;
  return CombinedStartGuard(std::move(key));
}

CombinedStartGuard::~CombinedStartGuard() {
  if (!held_) return;
  auto& f = in_flight();
  std::lock_guard const g(f.mu);
  // key_ was stored in its normalised form, so it matches the entry acquire inserted.
  f.keys.erase(key_);
}

Result<void> ensure_start_order_allowed(bool member_session, cs::PaymentType payment_type, bool relogin,
                                        bool payment_given) {
  if (member_session || relogin || payment_type != cs::PaymentType::PrePaid)
    return {in_error, std::string(START_ORDER_NOT_ALLOWED)};
  if (!payment_given) return {in_error, std::string(PAYMENT_REQUIRED)};
  return {};
}

Result<void> check_start_order_shape(std::vector<cs::StartOrderLine> const& lines) {
  if (lines.empty()) return {in_error, std::string(START_ORDER_EMPTY)};
  if (lines.size() > START_ORDER_MAX_LINES) return {in_error, std::string(START_ORDER_TOO_MANY_LINES)};
  // NaN and infinity must be stopped here, because the later clamp and integer conversion need a
  // finite number.
  for (auto const& l : lines)
    if (!std::isfinite(l.qty) || !(l.qty > 0)) return {in_error, std::string(START_ORDER_INVALID_QUANTITY)};
  return {};
}

Result<PricedStartOrder> price_start_order(std::vector<cs::StartOrderLine> const& lines,
                                           SellableProducts const& products,
                                           std::optional<std::int64_t> expected_total) {
  if (auto shape = check_start_order_shape(lines); !shape) return {in_error, shape.error()};
  PricedStartOrder out;
  for (auto const& l : lines) {
    auto const it = products.find(l.product_id);
    if (it == products.end()) return {in_error, std::string(START_ORDER_PRODUCT_UNAVAILABLE)};
    // Extreme quantities are pulled into range, not refused: 0.004 is sold as 0.01 and 20000 as
    // 9999. The clamped value is also what the order line stores.
    double const qty = std::clamp(l.qty, 0.01, 9999.0);
    auto const thousandths = static_cast<std::int64_t>(std::round(qty * 1000.0));
    // Half a minor unit rounds up: price 333 times 1.5 is (333 * 1500 + 500) / 1000 = 500. The
    // wide type is needed since price times thousandths can exceed 64 bits.
    __int128 const line = (static_cast<__int128>(it->second.unit_price) * thousandths + 500) / 1000;
    if (line > I64_MAX || line < I64_MIN) return {in_error, std::string(INVALID_AMOUNT)};
    auto const line_total = static_cast<std::int64_t>(line);
    if (__builtin_add_overflow(out.total, line_total, &out.total) || out.total < 0 || out.total > START_AMOUNT_MAX)
      return {in_error, std::string(INVALID_AMOUNT)};
    out.lines.push_back({it->second.name, l.product_id, it->second.unit_price, qty, it->second.vat_rate, line_total});
  }
  if (!expected_total) return {in_error, std::string(START_ORDER_EXPECTED_TOTAL_REQUIRED)};
  if (*expected_total != out.total) {
    // The text carries both totals, expected first, as in 1000:1200 after the prefix.
    return {in_error, std::string(ORDER_TOTAL_CHANGED_PREFIX) + std::to_string(*expected_total) + ":" +
                          std::to_string(out.total)};
  }
  return out;
}

StartBasket compose_start_basket(StartBasketRequest const& req) {
  auto const view = sp::pricing_settings_of(req.settings);
  auto const discount =
      sp::resolve_method_discount(view, req.payment_method, req.order_total, req.method_discount_override);
  auto const ctx =
      sp::build_compute_context_with_method_discount(view, req.order_total, req.payment_method, req.cashier_id, discount);
  gen::TransactionDraft draft;
  draft.transaction_type = "orders";
  draft.mac = req.mac;
  draft.order_id = req.order_id;
  draft.payment_method = req.payment_method;
  draft.currency = req.currency;
  draft.charged_amount = req.order_total;
  auto order_row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
  order_row.device_label = req.device_label;

  std::int64_t due = saturating_add(order_row.gross_amount, order_row.tip_amount);
  due = saturating_add(due, req.session_row.gross_amount);
  due = saturating_add(due, req.session_row.tip_amount);
  std::optional<std::int64_t> tendered;
  // Tendered cash is kept just when change is due: with 1500 due, 2000 is kept and 1500 is not.
  if (req.cash_tendered && *req.cash_tendered > due) {
    for (auto const& m : req.settings.payment_methods.methods) {
      if (!m.active || !text::equals_ignore_ascii_case(m.id, req.payment_method)) continue;
      if (text::equals_ignore_ascii_case(m.method_type, "cash")) tendered = req.cash_tendered;
      // The first active method with this id settles the question, even if it is not a cash
      // method.
      break;
    }
  }
  return StartBasket{req.session_row, std::move(order_row), tendered};
}

}  // namespace veradazud_server::models::session_road
