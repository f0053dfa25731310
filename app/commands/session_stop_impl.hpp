#pragma once
// The stop of a station's billed session with its money: the ledger rows of
// the stop composed from the window's drafts, the fiscal settlement decision,
// the online part, and the commit through the session lifecycle; or, for a
// stop to a guest tab, the stop that books the session on the tab. Shared by
// "stop_session" and the commands that stop sessions in bulk or cancel them.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/guest_tabs.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::commands {

inline constexpr char BILL_CHARGE_WITH_PAYMENT[] = "billChargeWithPayment";
inline constexpr char BILL_CHARGE_REQUIRES_STOP[] = "billChargeRequiresStop";
inline constexpr char SESSION_REFERENCE_MISSING[] = "sessionReferenceMissing";
inline constexpr char ODEAL_AWAITING_RECONCILIATION[] = "odealAwaitingReconciliation";
// The card terminal of the fiscal provider cannot be driven by this server.
inline constexpr char CARD_TERMINAL_UNSUPPORTED[] = "cardTerminalUnsupported";
inline constexpr char STOP_SESSION_ERROR_PREFIX[] = "stop_session error: ";
inline constexpr char SESSION_SETTLEMENT_BASE_PREFIX[] = "mc-session-";
inline constexpr char CLIENT_NOT_FOUND[] = "clientNotFound";

// The guest tab a stop's charge goes on: an open one, or a new one.
using veradazud_types::types::guest_tabs::ChargeToTabArgs;

// The session row and the orders row of a stop, in that order.
using StopRows = std::pair<std::optional<veradazud_types::types::general::Transaction>,
                           std::optional<veradazud_types::types::general::Transaction>>;

// Turns the drafts into the stop's rows: the payment-method discount (none
// after a logout without settling, when the stop settlement discounts the
// bill itself, or on a "sessions" draft of a session that is not post-paid),
// the VAT split and the station's label. Never fails: missing facts take
// their fallbacks.
boost::asio::awaitable<StopRows> compose_stop_tx_rows(
    std::optional<std::int64_t> authorised_discount_bps,
    std::optional<veradazud_types::types::general::TransactionDraft> tx,
    std::optional<veradazud_types::types::general::TransactionDraft> orders_tx,
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::optional<std::string> cashier_id,
    veradazud_types::types::client_server::LogoutData logout);

// The stop; answers whether a fiscal copy of the receipt is being printed.
// `precomposed` rows (the bulk stop) are committed as they are.
boost::asio::awaitable<veradazud_types::Result<bool>> stop_session_impl(
    veradazud_types::types::client_server::LogoutData logout, std::optional<std::int64_t> orders_covered_minor,
    std::optional<std::int64_t> overpay_surplus_minor,
    std::optional<veradazud_server::models::session_pricing::OverpayResolution> overpay_resolution,
    std::optional<std::int64_t> authorised_discount_bps, std::optional<std::int64_t> cash_tendered,
    std::optional<veradazud_types::types::general::TransactionDraft> tx,
    std::optional<veradazud_types::types::general::TransactionDraft> orders_tx,
    std::optional<ChargeToTabArgs> charge_to_tab, std::optional<StopRows> precomposed, std::string mac,
    std::optional<std::string> cashier_id, std::shared_ptr<veradazud_server::state::AppState> state,
    bool print_receipt);

// The pricing engine's stop settlement of the station's running session now,
// reading only. Errors: "clientNotFound", the engine's codes.
boost::asio::awaitable<veradazud_types::Result<veradazud_server::models::session_pricing::SessionStopOutcome>>
settle_session_on_stop(std::shared_ptr<veradazud_server::state::AppState> state, std::string mac,
                       veradazud_server::models::session_pricing::StopRequest request);

}  // namespace VeradAzud::commands
