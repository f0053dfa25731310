#pragma once
// A prepaid session started together with products, for one payment (the
// combined start). The start order and the journal row of its money write
// exist before any money moves; without a card the seat opens first and the
// sale is booked, exactly once, at the amount the seat's session records.
// Every failure is unwound from what the steps report as done: nothing
// booked and the seat shut → the order is cancelled; the seat open but the
// sale not booked → the start is left to the operator with a warning; the
// sale booked → a warning with the failure.
//
// Card payments settle at the terminal of the fiscal provider before the
// seat opens; this server has no card-terminal driver, so a start whose
// payment would go to a terminal, or that would need a fiscal document, is
// refused before the order exists.
//
// Include from the session services and commands only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_road/start_order.hpp"
#include "veradazud_server/models/session_road/start_orders.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/order.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_server::models::session_road {

// What a start answers: whether a fiscal receipt is being printed and
// whether the seat opened; a start with products also names the order's
// lines as booked and, when its booking went wrong after the money was
// taken, the warning the window shows.
struct StartOutcome {
  bool fiscal_receipt_printing = false;
  bool seat_opened = true;
  bool with_products = false;
  std::vector<veradazud_types::types::general::OrderItem> order_items;
  std::optional<std::string> booking_warning;
};

inline constexpr char SESSION_ALREADY_RUNNING[] = "sessionAlreadyRunning";
inline constexpr char START_ORDER_CANCEL_FAILED[] = "startOrderCancelFailed";
inline constexpr char COMBINED_SESSION_MISSING[] = "session_missing";
inline constexpr char START_SESSION_FAILED[] = "start_session_failed";
inline constexpr char START_SESSION_ERROR_PREFIX[] = "start_session error: ";
inline constexpr char CARD_REVERSED_CODE[] = "odealPostSettlementCommitFailedReversed";
inline constexpr char START_VOID_FAILED[] = "startVoidFailed";
inline constexpr char START_SEAT_FAILED[] = "startSeatFailed";
// Not available in this server yet.
inline constexpr char FISCAL_SETTLEMENT_UNSUPPORTED[] = "fiscalSettlementUnsupported";

// What the session start hands over for a combined start.
struct CombinedStart {
  veradazud_types::types::client_server::LoginData login;
  veradazud_types::types::general::TransactionDraft draft;
  PricedStartOrder order;
  std::string mac;
  std::string label;  // the station's label on the ledger rows
  std::optional<std::string> cashier_id;
  std::optional<std::int64_t> cash_tendered;
  bool print_receipt = false;
  std::optional<std::int64_t> method_discount_override;
  // The payment-method discount of the session's price (basis points and
  // amount; zero when none).
  veradazud_server::models::session_pricing::MethodDiscount method_discount;
};

// What the steps did, so that a failure can be unwound.
struct CombinedProgress {
  std::string mac;
  std::optional<std::int64_t> order_id;
  std::optional<veradazud_server::money::PreparedMonetaryWrite> write;
  std::optional<std::pair<std::int64_t, std::int64_t>> booked_row_ids;
  bool seat_opened = false;
  bool booked = false;
};

// How a failed combined start ends: a plain error code, or a warning that
// the window receives inside a successful answer.
struct CombinedFailure {
  std::string code;
  bool warning = false;
  bool seat_opened = false;
};

// The products of the lines that may be sold, each distinct id read once,
// under one database lock; an unknown or inactive product is left out.
[[nodiscard]] Result<SellableProducts> load_sellable_products(
    veradazud_db::DbConn& db, std::vector<veradazud_types::types::client_server::StartOrderLine> const& lines);

// The station's running session: its trimmed id (never blank) and the
// amount its session records as charged.
boost::asio::awaitable<std::optional<std::pair<std::string, std::int64_t>>> live_session(
    veradazud_server::models::server::ServerHandle server, std::string mac);

// The session's ledger row of a combined start for an amount.
veradazud_types::types::general::Transaction combined_session_row(
    veradazud_types::types::general::TransactionDraft draft, std::int64_t amount, std::string const& mac,
    std::string const& currency, veradazud_types::types::settings::Settings const& settings,
    std::optional<std::string> const& cashier_id,
    veradazud_server::models::session_pricing::MethodDiscount const& method_discount, std::string const& label);

// The steps from the start order to the booked sale; `progress` tells the
// caller what exists when they fail.
boost::asio::awaitable<Result<StartOutcome>> combined_start_steps(CombinedStart& start,
                                                                    std::shared_ptr<veradazud_server::state::AppState> state,
                                                                    CombinedProgress& progress);

// Cancels the failed start's order; when that fails the order is retired
// and "startOrderCancelFailed" replaces the failure's code.
boost::asio::awaitable<CombinedFailure> cancel_start_order_or_report(
    std::shared_ptr<veradazud_server::state::AppState> state, std::optional<std::int64_t> order_id, std::string mac,
    CombinedFailure failure);

// Leaves a start whose money was taken but whose sale is not booked to the
// operator: the journal row waits as indeterminate, the order is retired,
// the live log tells the operator.
boost::asio::awaitable<void> hand_combined_start_to_operator(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::optional<std::int64_t> order_id,
    std::optional<veradazud_server::money::PreparedMonetaryWrite> write, std::string code);

// Decides, from the progress, what a failure of the steps leaves and how the
// window hears of it.
boost::asio::awaitable<CombinedFailure> unwind_combined_start(std::shared_ptr<veradazud_server::state::AppState> state,
                                                              CombinedProgress& progress, std::string failure);

// A card start booked before its seat, whose seat then did not open: the
// card payment was reversed (`compensation_code` is
// "odealPostSettlementCommitFailedReversed") or not. Reversed: the booked
// rows are written off and the order cancelled with its stock, and the
// failure is the code; else, or when that fails, the rows stay and the
// operator is told (a warning; "startVoidFailed" in the live log when the
// rows could not be voided). Ready for the card terminal, which this server
// has not got yet.
boost::asio::awaitable<CombinedFailure> settle_booked_card_start(
    std::shared_ptr<veradazud_server::state::AppState> state, CombinedProgress const& progress,
    std::string compensation_code);

// The start's answer to a failure: an error code, or an outcome carrying
// the warning and the order's lines.
Result<StartOutcome> failure_outcome(veradazud_server::state::AppState const& state,
                                           CombinedProgress const& progress, CombinedFailure const& failure);

// The combined start as the session start runs it: the steps, and the
// unwinding when they fail.
boost::asio::awaitable<Result<StartOutcome>> run_combined_start(std::shared_ptr<veradazud_server::state::AppState> state,
                                                                  CombinedStart start);

}  // namespace veradazud_server::models::session_road
