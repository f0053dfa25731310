// Station sale refunds: the warnings a quote shows the cashier.
#include "veradazud_types/types/sale_refund.hpp"

namespace veradazud_types::types::sale_refund {

std::vector<std::string> refund_quote_warnings(PcRefundTerminalAction action, bool no_fiscal_document,
                                               bool includes_tip, bool multi_row_order) {
  std::vector<std::string> out;
  if (action == PcRefundTerminalAction::Manual) out.emplace_back(WARNING_MANUAL_TERMINAL);
  if (no_fiscal_document) out.emplace_back(WARNING_NO_FISCAL_DOCUMENT);
  if (includes_tip) out.emplace_back(WARNING_INCLUDES_TIP);
  if (multi_row_order) out.emplace_back(WARNING_MULTI_ROW_ORDER);
  return out;
}

}  // namespace veradazud_types::types::sale_refund
