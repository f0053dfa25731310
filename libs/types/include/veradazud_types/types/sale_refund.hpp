#pragma once
// Refunds of station sales (a time sale or an order sold for a station): what
// is still refundable, the refund the cashier asks for, its quote and its
// outcome. Money in minor units; quantities may be fractional.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::sale_refund {

enum class PcRefundMode : std::uint8_t { Full, Partial };
constexpr std::string_view record_name(PcRefundMode const*) { return "PcRefundMode"; }
constexpr auto enum_names(PcRefundMode const*) {
  return std::array{std::pair{PcRefundMode::Full, std::string_view{"Full"}},
                    std::pair{PcRefundMode::Partial, std::string_view{"Partial"}}};
}

enum class PcRefundableKind : std::uint8_t { Time, Order };
constexpr std::string_view record_name(PcRefundableKind const*) { return "PcRefundableKind"; }
constexpr auto enum_names(PcRefundableKind const*) {
  return std::array{std::pair{PcRefundableKind::Time, std::string_view{"time"}},
                    std::pair{PcRefundableKind::Order, std::string_view{"order"}}};
}

enum class PcRefundTerminalAction : std::uint8_t { None, Void, Manual };
constexpr std::string_view record_name(PcRefundTerminalAction const*) { return "PcRefundTerminalAction"; }
constexpr auto enum_names(PcRefundTerminalAction const*) {
  using A = PcRefundTerminalAction;
  return std::array{std::pair{A::None, std::string_view{"none"}}, std::pair{A::Void, std::string_view{"void"}},
                    std::pair{A::Manual, std::string_view{"manual"}}};
}

struct PcRefundableLine {
  std::int64_t order_item_id = 0;
  std::string product_name;
  double qty = 0;
  std::int64_t unit_price_minor = 0;
  std::int64_t line_total_minor = 0;
  double refunded_qty = 0;
  double remaining_qty = 0;
  bool track_stock = false;

  bool operator==(PcRefundableLine const&) const = default;
};
constexpr std::string_view record_name(PcRefundableLine const*) { return "PcRefundableLine"; }
constexpr auto fields(PcRefundableLine const*) {
  using namespace veradazud_types::record;
  using R = PcRefundableLine;
  return field_list(field("order_item_id", &R::order_item_id), field("product_name", &R::product_name),
                    field("qty", &R::qty), field("unit_price_minor", &R::unit_price_minor),
                    field("line_total_minor", &R::line_total_minor), field("refunded_qty", &R::refunded_qty),
                    field("remaining_qty", &R::remaining_qty), field("track_stock", &R::track_stock));
}

// What can still be refunded of one sale ("get_sale_refund_info").
struct PcRefundableSale {
  std::int64_t id = 0;
  PcRefundableKind kind = PcRefundableKind::Time;
  std::int64_t timestamp = 0;
  std::optional<std::int64_t> order_id;
  std::optional<std::int64_t> duration_minutes;
  std::int64_t gross_minor = 0;
  std::int64_t refunded_minor = 0;
  std::int64_t remaining_minor = 0;
  std::string payment_method;
  bool method_is_card = false;
  std::optional<std::string> provider;
  std::optional<std::string> receipt_no;
  std::string settlement_state;
  bool running = false;
  bool partial_allowed = false;
  std::vector<PcRefundableLine> lines;
  std::optional<std::int64_t> pending_manual_refund_id;
  std::optional<std::int64_t> pending_manual_refund_minor;

  bool operator==(PcRefundableSale const&) const = default;
};
constexpr std::string_view record_name(PcRefundableSale const*) { return "PcRefundableSale"; }
constexpr auto fields(PcRefundableSale const*) {
  using namespace veradazud_types::record;
  using R = PcRefundableSale;
  return std::tuple{field("id", &R::id), field("kind", &R::kind), field("timestamp", &R::timestamp),
                    field("order_id", &R::order_id), field("duration_minutes", &R::duration_minutes),
                    field("gross_minor", &R::gross_minor), field("refunded_minor", &R::refunded_minor),
                    field("remaining_minor", &R::remaining_minor), field("payment_method", &R::payment_method),
                    field("method_is_card", &R::method_is_card), field("provider", &R::provider),
                    field("receipt_no", &R::receipt_no), field("settlement_state", &R::settlement_state),
                    field("running", &R::running), field("partial_allowed", &R::partial_allowed),
                    field("lines", &R::lines), field("pending_manual_refund_id", &R::pending_manual_refund_id),
                    field("pending_manual_refund_minor", &R::pending_manual_refund_minor)};
}

struct PcRefundLineRequest {
  std::int64_t order_item_id = 0;
  double qty = 0;

  bool operator==(PcRefundLineRequest const&) const = default;
};
constexpr std::string_view record_name(PcRefundLineRequest const*) { return "PcRefundLineRequest"; }
constexpr auto fields(PcRefundLineRequest const*) {
  using namespace veradazud_types::record;
  using R = PcRefundLineRequest;
  return field_list(field("order_item_id", &R::order_item_id), field("qty", &R::qty));
}

// The refund the cashier asks for (argument "request").
struct PcRefundRequest {
  std::string request_id;
  std::int64_t original_id = 0;
  std::int64_t expected_refund_minor = 0;
  PcRefundMode mode = PcRefundMode::Full;
  std::optional<std::int64_t> amount_minor;
  std::vector<PcRefundLineRequest> lines;
  bool return_to_stock = false;
  std::string payment_method;
  std::string reason;
  std::optional<std::string> note;
  std::optional<bool> print_receipt;

  bool operator==(PcRefundRequest const&) const = default;
};
constexpr std::string_view record_name(PcRefundRequest const*) { return "PcRefundRequest"; }
constexpr auto fields(PcRefundRequest const*) {
  using namespace veradazud_types::record;
  using R = PcRefundRequest;
  return field_list(field("request_id", &R::request_id), field("original_id", &R::original_id),
                    field("expected_refund_minor", &R::expected_refund_minor), field("mode", &R::mode),
                    field("amount_minor", &R::amount_minor), field("lines", &R::lines),
                    field("return_to_stock", &R::return_to_stock), field("payment_method", &R::payment_method),
                    field("reason", &R::reason), field("note", &R::note),
                    field("print_receipt", &R::print_receipt, DEFAULT_IF_MISSING));
}

// Warning codes of a quote, in the order they are listed.
inline constexpr char WARNING_MANUAL_TERMINAL[] = "manual_terminal";
inline constexpr char WARNING_NO_FISCAL_DOCUMENT[] = "no_fiscal_document";
inline constexpr char WARNING_INCLUDES_TIP[] = "includes_tip";
inline constexpr char WARNING_MULTI_ROW_ORDER[] = "multi_row_order";

// What a refund would do ("get_pc_sale_refund_quote").
struct PcRefundQuote {
  std::int64_t refund_minor = 0;
  std::string payment_method;
  bool method_is_card = false;
  PcRefundTerminalAction terminal_action = PcRefundTerminalAction::None;
  std::optional<std::string> provider;
  bool fiscal_return = false;
  bool no_fiscal_document = false;
  std::vector<std::string> warnings;

  bool operator==(PcRefundQuote const&) const = default;
};
constexpr std::string_view record_name(PcRefundQuote const*) { return "PcRefundQuote"; }
constexpr auto fields(PcRefundQuote const*) {
  using namespace veradazud_types::record;
  using R = PcRefundQuote;
  return field_list(field("refund_minor", &R::refund_minor), field("payment_method", &R::payment_method),
                    field("method_is_card", &R::method_is_card), field("terminal_action", &R::terminal_action),
                    field("provider", &R::provider), field("fiscal_return", &R::fiscal_return),
                    field("no_fiscal_document", &R::no_fiscal_document), field("warnings", &R::warnings));
}

// The warnings for the cashier in their fixed order, each present only when
// it applies: a manual terminal action, no fiscal document, a tip refunded
// with the sale, an order sold in more than one ledger row.
std::vector<std::string> refund_quote_warnings(PcRefundTerminalAction action, bool no_fiscal_document,
                                               bool includes_tip, bool multi_row_order);

// What a refund did ("refund_pc_sale").
struct PcRefundOutcome {
  std::int64_t refund_transaction_id = 0;
  std::int64_t refund_minor = 0;
  std::string payment_method;
  bool fiscal_pending = false;
  bool manual_terminal = false;
  bool no_fiscal_document = false;

  bool operator==(PcRefundOutcome const&) const = default;
};
constexpr std::string_view record_name(PcRefundOutcome const*) { return "PcRefundOutcome"; }
constexpr auto fields(PcRefundOutcome const*) {
  using namespace veradazud_types::record;
  using R = PcRefundOutcome;
  return field_list(field("refund_transaction_id", &R::refund_transaction_id), field("refund_minor", &R::refund_minor),
                    field("payment_method", &R::payment_method), field("fiscal_pending", &R::fiscal_pending),
                    field("manual_terminal", &R::manual_terminal), field("no_fiscal_document", &R::no_fiscal_document));
}

}  // namespace veradazud_types::types::sale_refund
