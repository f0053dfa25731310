#pragma once
// The money steps of a console's billed session, as the window's console
// commands run them: a part payment taken on a running post-paid session,
// the stop that settles the bill in one database transaction, and the cancel
// that gives everything back. Consoles are addressed by name. Each step asks
// the signed-in cashier and the payment grants through the gate, at its own
// step; nothing is booked before the last check has passed.
//
// Card-terminal baskets and baskets that a configured fiscal provider must
// settle are refused by name ("cardTerminalUnsupported",
// "fiscalProviderUnsupported:<provider>") before anything is booked: this
// server drives neither a terminal nor the provider's background settlement.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_server/models/session_road/gate.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/guest_tabs.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::console_commands {

using veradazud_types::Result;

inline constexpr char INVALID_PAYMENT_TYPE[] = "invalidPaymentType";
inline constexpr char SESSION_NOT_CANCELLABLE[] = "sessionNotCancellable";
inline constexpr char CANCELLED_SESSION_NOTE[] = "cancelled_session";
inline constexpr char CONSOLE_ROW_TYPE[] = "consoles";

// The ledger note of a console session's part payments: the console's id and
// the session's start (0 when it has no usage run yet).
std::string partial_payment_note(std::uint32_t device_id, std::int64_t session_start);

// What the window sends with a console's start.
struct ConsoleStartRequest {
  std::string name;
  std::uint32_t minutes = 0;
  std::optional<std::uint32_t> total_seconds;
  bool prepaid = false;
  std::int64_t cost = 0;
  std::optional<veradazud_types::types::general::TransactionDraft> tx;
  std::optional<std::string> member_id;
  std::optional<std::string> table_label;
  std::optional<std::string> prepaid_input_mode;
  std::optional<std::int64_t> entered_amount_minor;
  std::vector<std::pair<std::string, std::uint32_t>> equipment_counts;
  std::optional<bool> collected_amount_edited;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::int64_t> cash_tendered;
  bool print_receipt = false;
};

// Whether the session runs (or an identical earlier start was found), and
// whether a fiscal receipt is printing.
struct ConsoleStartOutcome {
  bool started = false;
  bool fiscal_receipt_printing = false;
};

// The start: the cashier and the discount grant, the member's checks, the
// duration (bought by an amount in "amount" mode), the prepaid row
// journaled before the start and booked after it. An identical start sent
// again within 60 s finds the earlier row and starts nothing more. A ledger
// write that fails after the start ("transaction_write_failed") is
// remembered and booked by the same start sent again.
[[nodiscard]] boost::asio::awaitable<Result<ConsoleStartOutcome>> start_console_session(
    std::shared_ptr<veradazud_server::state::AppState> state, ConsoleStartRequest request,
    veradazud_server::models::session_road::SessionGate& gate);

// What the window sends with a console's stop.
struct ConsoleStopRequest {
  std::string name;
  std::optional<veradazud_types::types::general::TransactionDraft> tx;
  std::optional<veradazud_types::types::general::TransactionDraft> orders_tx;
  std::optional<veradazud_types::types::guest_tabs::ChargeToTabArgs> charge_to_tab;
  std::optional<std::int64_t> charged_amount_override;
  std::optional<std::string> charged_override_note;
  std::optional<veradazud_server::models::session_pricing::OverpayResolution> overpay_resolution;
  std::optional<std::int64_t> orders_covered_minor;
  std::optional<std::int64_t> overpay_surplus_minor;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::int64_t> cash_tendered;
  bool print_receipt = false;
};

// The stop with its settlement, under the money-scale lock: the drafts are
// checked, then the gate's access check, short-collection grant, the amount
// checks and its method-discount grant; the console's session is read, its
// rows composed and committed with the archive, the uncollected part of the
// bill and the orders in one transaction; then the live session is stopped
// and the power control told. Answers whether a fiscal copy is printing.
// A console without a running session: "console_session_not_active",
// nothing booked.
[[nodiscard]] boost::asio::awaitable<Result<bool>> stop_console_session(
    std::shared_ptr<veradazud_server::state::AppState> state, ConsoleStopRequest request,
    veradazud_server::models::session_road::SessionGate& gate);

// A part payment on a running post-paid walk-in session, booked at once
// under the session's part-payment note; the part-paid total after it.
[[nodiscard]] boost::asio::awaitable<Result<std::int64_t>> collect_console_partial_payment(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string name, std::int64_t paid_amount,
    std::string payment_method, veradazud_server::models::session_road::SessionGate& gate);

// The part payments of the console's running session so far; 0 for an
// unknown console.
[[nodiscard]] boost::asio::awaitable<Result<std::int64_t>> console_partial_paid_total(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string name);

// The cancel of a running console session: archived with nothing charged,
// every collection reversed, the member's wallet and time given back, one
// "session_cancel" row of 0; within the configured cancel limit, without
// open orders and without online collections.
[[nodiscard]] boost::asio::awaitable<Result<void>> cancel_console_session(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string name,
    veradazud_server::models::session_road::SessionGate& gate);

// What the window sends with time added to a console.
struct ConsoleAddTimeRequest {
  std::string name;
  std::uint32_t minute = 0;
  std::optional<veradazud_types::types::general::TransactionDraft> tx;
  std::optional<bool> collected_amount_edited;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::int64_t> cash_tendered;
  bool print_receipt = false;
};

// Paid (or given) time added to a running walk-in session: the console is
// checked first ("consoleStateError", "consoleMemberAddTimeNotAllowed",
// "console_session_not_active") and nothing is charged for a console that
// cannot take the time. A post-paid session's payment is booked under its
// part-payment note; the sale is journaled before the time is added, and a
// ledger write that fails after it ("transaction_write_failed") is
// remembered and booked by the same call sent again, which adds no time.
// Answers whether a fiscal receipt is printing.
[[nodiscard]] boost::asio::awaitable<Result<bool>> add_time_console_session(
    std::shared_ptr<veradazud_server::state::AppState> state, ConsoleAddTimeRequest request,
    veradazud_server::models::session_road::SessionGate& gate);

}  // namespace veradazud_server::models::console_commands
