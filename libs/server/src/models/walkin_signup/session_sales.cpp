// A refund of a station's prepaid session spread over the session's sales.

#include "veradazud_server/models/walkin_signup/session_sales.hpp"

#include <algorithm>
#include <cmath>

#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/settlement/prepaid_refunds.hpp"
#include "veradazud_db/transactions/sale_refund.hpp"

namespace veradazud_server::models::walkin_signup {

namespace {

using veradazud_types::in_error;
namespace spq = veradazud_db::session_pricing::queries;
namespace sr = veradazud_db::transactions::sale_refund;

// The refund row's VAT worked out again from the sale's rate (a rate above 1
// is a percentage), so that it gives back the tax the sale collected.
void vat_from_sale(Transaction& row, Transaction const& sale) {
  // The row keeps the amounts it came with when it has a discount or when the sale's rate is
  // negative, infinite or not a number.
  if (row.discount_amount != 0 || !std::isfinite(sale.vat_rate) || sale.vat_rate < 0) return;
  double const fraction = sale.vat_rate > 1 ? sale.vat_rate / 100.0 : sale.vat_rate;
  std::int64_t const gross = std::max<std::int64_t>(row.gross_amount, 0);
  std::int64_t base = gross;
  // Gross includes the tax. A gross of 1200 at rate 20 gives the fraction 0.2, a base of 1200 /
  // 1.2 = 1000 and a VAT of 200.
  if (fraction > 0) base = std::min<std::int64_t>(gross, std::llround(static_cast<double>(gross) / (1.0 + fraction)));
  row.base_amount = base;
  // Taken as the difference rather than rounded on its own, so base and VAT add up to the gross
  // exactly.
  row.vat_amount = gross - base;
  row.vat_rate = sale.vat_rate;
}

}  // namespace

// Builds one refund row per sale used, in the order the query returns them. With 600 to refund, a
// sale of 500 that already had 200 refunded gives 300, and a following sale of 400 gives the other
// 300.
Result<std::vector<Transaction>> link_to_session_sales(veradazud_db::Connection& c, std::string_view mac,
                                                       std::int64_t amount, RefundRowMaker const& make) {
  using R = Result<std::vector<Transaction>>;
  auto window = spq::runtime_session_window(c, mac);
  if (!window) return R{in_error, window.error()};
  if (!*window || !(*window)->session_id || (*window)->start <= 0) return R{in_error, std::string(SALE_NOT_FOUND)};
  auto closed = veradazud_db::settlement::prepaid_refunds::session_archived_closed(c, *(*window)->session_id);
  if (!closed) return R{in_error, closed.error()};
  if (*closed) return R{in_error, std::string(SALE_NOT_FOUND)};

  auto sales = sr::prepaid_session_sales(c, mac, (*window)->start, SALE_LOOK_BACK_SECONDS);
  if (!sales) return R{in_error, sales.error()};
  // One unsettled sale refuses the whole refund, even if the other sales could cover it, and does
  // so before any row is made.
  for (auto const& s : *sales) {
    if (s.settlement_state == "pending" || s.settlement_state == "failed")
      return R{in_error, std::string(SALE_NOT_SETTLED)};
  }
  std::vector<Transaction> out;
  std::int64_t remaining = amount;
  for (auto const& sale : *sales) {
    if (remaining <= 0) break;
    if (!sale.id) continue;
    auto refunded = sr::live_refunded_gross(c, *sale.id);
    if (!refunded) return R{in_error, refunded.error()};
    // Earlier refunds are subtracted, so repeated refunds cannot exceed what the sale brought in.
    std::int64_t const refundable = sale.gross_amount - *refunded;
    if (refundable <= 0) continue;
    std::int64_t const take = std::min(refundable, remaining);
    auto row = make(take);
    // The link names the sale this row reverses.
    row.reverses_transaction_id = sale.id;
    vat_from_sale(row, sale);
    out.push_back(std::move(row));
    remaining -= take;
  }
  // All or nothing: if the sales cannot cover the amount, the rows built so far are dropped.
  if (remaining > 0) return R{in_error, std::string(SALE_NOT_FOUND)};
  return out;
}

}  // namespace veradazud_server::models::walkin_signup
