#pragma once
// The start of a billed session on a station (session_start.cpp): a walk-in
// paying in advance or afterwards, a member billed from the member's
// balances, or a prepaid start sold together with products.
//
// A prepaid start is priced from what the cashier entered (an amount, or a
// duration with the payment method's discount and commission, a typed
// collection or a pricing plan's price), checked against the seat
// reservations, and makes its money write durable before the seat opens:
// the ledger row is prepared in the money-write journal, the station
// receives the login, then the row is booked with the amount the station now
// holds (see start_write.hpp). A start with products runs the combined start
// (combined_start.hpp) from the reservation check on.
//
// What this server cannot do yet is refused with its own code instead of
// being half done: a card paid at the card terminal of a fiscal provider and
// a sale that needs a fiscal document.
//
// Include from the session services and commands only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_road/combined_start.hpp"
#include "veradazud_server/models/session_road/gate.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/orders.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::session_road {

inline constexpr char MEMBER_LOGIN_REQUIRES_MEMBER_ID[] = "memberLoginRequiresMemberId";

// What the window asks of a start, besides the station.
struct StartRequest {
  std::string mac;
  veradazud_types::types::client_server::LoginData data;
  std::optional<veradazud_types::types::general::TransactionDraft> tx;
  // A start that a reservation would refuse goes ahead.
  std::optional<bool> confirm_override;
  std::optional<std::string> member_id;
  std::optional<std::string> prepaid_input_mode;
  std::optional<std::int64_t> entered_amount_minor;
  std::optional<bool> collected_amount_edited;
  // The rented equipment chosen for the session: (key, count).
  std::optional<std::vector<std::pair<std::string, std::uint32_t>>> equipment_counts;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::vector<veradazud_types::types::client_server::StartOrderLine>> order_lines;
  std::optional<std::int64_t> expected_products_total;
  std::optional<std::int64_t> cash_tendered;
  std::optional<bool> print_receipt;
};

// The start, under the money-scale lock from its first step to its answer.
// The gate is asked for the cashier's access after the bill-discount check,
// and for a payment-method discount override after the member's checks.
[[nodiscard]] boost::asio::awaitable<Result<StartOutcome>> start_session(
    std::shared_ptr<veradazud_server::state::AppState> state, StartRequest request, SessionGate& gate);

// What a prepaid start of that many seconds would cost on the station now,
// with the rented equipment chosen (key, count) on a known station. Reads
// only.
boost::asio::awaitable<veradazud_server::models::session_pricing::SessionPricingQuote> prepaid_start_quote(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::uint32_t total_seconds,
    std::optional<std::vector<std::pair<std::string, std::uint32_t>>> equipment_counts);

}  // namespace veradazud_server::models::session_road
