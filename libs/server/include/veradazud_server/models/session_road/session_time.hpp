#pragma once
// A running session's time and money without a stop, and the cancels that
// end one without billing it (session_time.cpp):
// - time added: minutes sold to the session on a station, the money
//   journaled before the station is told and booked once after;
// - time taken back (with a refund or without), the limit removed or set,
//   and what added time would cost;
// - money taken on account of a running post-paid session;
// - the cancels: the stop with a charge of zero, refused when money or
//   orders hang on the session or, on a connected station, when it ran past
//   the cancel limit.
//
// Every service that changes money or time holds the money-scale lock from
// its first step to its answer and asks the gate for the cashier's access
// right after taking it. A card paid at the fiscal provider's terminal is
// refused as the start and the stop refuse it: this server cannot drive
// that terminal yet.
//
// Include from the session services and commands only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"
#include "veradazud_server/models/session_road/gate.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/session_records.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::session_road {

inline constexpr char NO_OPEN_ENDED_SESSION[] = "noOpenEndedSession";
inline constexpr char DURATION_BELOW_USED[] = "durationBelowUsed";
inline constexpr char ADD_TIME_ERROR_PREFIX[] = "add_time error: ";
inline constexpr char INVALID_PAYMENT_TYPE[] = "invalidPaymentType";
inline constexpr char MAC_ADDRESS_REQUIRED[] = "macAddressRequired";
inline constexpr char SESSION_NOT_CANCELLABLE[] = "sessionNotCancellable";
inline constexpr char SESSION_CANCEL_LIMIT_EXCEEDED[] = "sessionCancelLimitExceeded";
inline constexpr char SESSION_HAS_OPEN_ORDERS[] = "sessionHasOpenOrders";
inline constexpr char ONLINE_PAY_USE_REFUND[] = "onlinePayUseRefund";

// What the window asks of added time.
struct AddTimeRequest {
  std::string mac;
  std::int32_t minute = 0;
  std::optional<veradazud_types::types::general::TransactionDraft> tx;
  std::optional<bool> collected_amount_edited;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::int64_t> cash_tendered;
  bool print_receipt = false;
};

// Minutes added to the station's session, paid by the draft when it carries
// money; answers whether a fiscal receipt is being printed.
[[nodiscard]] boost::asio::awaitable<Result<bool>> add_time(std::shared_ptr<veradazud_server::state::AppState> state,
                                                            AddTimeRequest request, SessionGate& gate);

// Minutes taken off the station's session, with the refund of a prepaid
// session's money when asked.
[[nodiscard]] boost::asio::awaitable<Result<veradazud_server::models::session_pricing::ReduceTimeOutcome>> reduce_time(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::uint32_t minute,
    std::optional<bool> refund, SessionGate& gate);

// The session's time limit removed (the switch of post-paid sessions read
// live), or set to that many minutes from its start.
[[nodiscard]] boost::asio::awaitable<Result<void>> convert_session_to_unlimited(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, SessionGate& gate);
[[nodiscard]] boost::asio::awaitable<Result<void>> convert_session_to_timed(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::int32_t total_minutes,
    SessionGate& gate);

// What that many seconds cost from the moment the station's current time
// runs out, without the start-up fee. Reads only.
boost::asio::awaitable<veradazud_server::models::session_pricing::SessionPricingQuote> add_time_quote(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::uint32_t add_seconds);

// What was paid on account of the station's running session; zero without
// one. Reads only.
[[nodiscard]] boost::asio::awaitable<Result<std::int64_t>> session_partial_paid_total(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac);

// Money taken on account of the station's running post-paid session; answers
// what is paid on account now.
[[nodiscard]] boost::asio::awaitable<Result<std::int64_t>> collect_session_partial_payment(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, std::int64_t paid_amount,
    std::string payment_method, SessionGate& gate);

// The session of one station cancelled (only one that waits for its station
// when `pending_only`), or of several stations one after the other, each
// with its result.
[[nodiscard]] boost::asio::awaitable<Result<void>> cancel_session(
    std::shared_ptr<veradazud_server::state::AppState> state, std::string mac, bool pending_only, SessionGate& gate);
[[nodiscard]] boost::asio::awaitable<Result<std::vector<veradazud_types::types::general::BulkStopResult>>>
bulk_cancel_sessions(std::shared_ptr<veradazud_server::state::AppState> state, std::vector<std::string> macs,
                     SessionGate& gate);

}  // namespace veradazud_server::models::session_road
