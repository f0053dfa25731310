#pragma once
// The stop of a station's billed session with its money: the ledger rows of
// the stop composed from the window's drafts, the fiscal settlement decision,
// the online part, and the commit through the session lifecycle; or, for a
// stop to a guest tab, the stop that books the session on the tab. Shared by
// the stop of one session, the stops in bulk and the cancels.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_server/models/session_road/gate.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/session_records.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/guest_tabs.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::session_road {

inline constexpr char BILL_CHARGE_WITH_PAYMENT[] = "billChargeWithPayment";
inline constexpr char BILL_CHARGE_REQUIRES_STOP[] = "billChargeRequiresStop";
inline constexpr char SESSION_REFERENCE_MISSING[] = "sessionReferenceMissing";
inline constexpr char ODEAL_AWAITING_RECONCILIATION[] = "odealAwaitingReconciliation";
inline constexpr char STOP_SESSION_ERROR_PREFIX[] = "stop_session error: ";
inline constexpr char SESSION_SETTLEMENT_BASE_PREFIX[] = "mc-session-";
inline constexpr char DUPLICATE_MAC_IN_BATCH[] = "duplicateMacInBatch";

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
// `precomposed` rows (the bulk stop) are committed as they are. The gate
// takes the QR card part of the rows before the commit and hears how the
// commit went.
boost::asio::awaitable<veradazud_types::Result<bool>> stop_session_impl(
    veradazud_types::types::client_server::LogoutData logout, std::optional<std::int64_t> orders_covered_minor,
    std::optional<std::int64_t> overpay_surplus_minor,
    std::optional<veradazud_server::models::session_pricing::OverpayResolution> overpay_resolution,
    std::optional<std::int64_t> authorised_discount_bps, std::optional<std::int64_t> cash_tendered,
    std::optional<veradazud_types::types::general::TransactionDraft> tx,
    std::optional<veradazud_types::types::general::TransactionDraft> orders_tx,
    std::optional<ChargeToTabArgs> charge_to_tab, std::optional<StopRows> precomposed, std::string mac,
    std::optional<std::string> cashier_id, std::shared_ptr<veradazud_server::state::AppState> state,
    bool print_receipt, SessionGate& gate);

// The pricing engine's stop settlement of the station's running session now,
// reading only. Errors: "clientNotFound", the engine's codes.
boost::asio::awaitable<veradazud_types::Result<veradazud_server::models::session_pricing::SessionStopOutcome>>
settle_session_on_stop(std::shared_ptr<veradazud_server::state::AppState> state, std::string mac,
                       veradazud_server::models::session_pricing::StopRequest request);

// What the window asks of the stop of one station's session.
struct SessionStopRequest {
  std::string mac;
  veradazud_types::types::client_server::LogoutData logout;
  std::optional<veradazud_types::types::general::TransactionDraft> tx;
  std::optional<veradazud_types::types::general::TransactionDraft> orders_tx;
  std::optional<ChargeToTabArgs> charge_to_tab;
  std::optional<veradazud_server::models::session_pricing::OverpayResolution> overpay_resolution;
  std::optional<std::int64_t> orders_covered_minor;
  std::optional<std::int64_t> overpay_surplus_minor;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::int64_t> cash_tendered;
  bool print_receipt = false;
};

// The stop of one session, under the money-scale lock: the request checks,
// then the gate's access check, its short-collection grant, the amount
// checks, its method-discount grant, and the stop. Answers whether a fiscal
// copy of the receipt is being printed.
[[nodiscard]] boost::asio::awaitable<veradazud_types::Result<bool>> stop_session(
    std::shared_ptr<veradazud_server::state::AppState> state, SessionStopRequest request, SessionGate& gate);

// The sessions of several stations stopped in one call, under the
// money-scale lock. The whole batch is checked before anything is stopped
// (the gate's access check and grants among those checks); then every
// station is stopped, one after the other, and a failure of one does not
// stop the others. In per-station mode the charges may all go on one guest
// tab; in single-settlement mode the money rows are composed first and paid
// as one basket. One result per station, in the batch's order.
[[nodiscard]] boost::asio::awaitable<veradazud_types::Result<std::vector<veradazud_types::types::general::BulkStopResult>>>
bulk_stop_sessions(std::shared_ptr<veradazud_server::state::AppState> state,
                   std::vector<veradazud_types::types::general::BulkStopItem> items,
                   std::optional<ChargeToTabArgs> charge_to_tab, std::optional<bool> single_settlement,
                   SessionGate& gate);

}  // namespace veradazud_server::models::session_road
