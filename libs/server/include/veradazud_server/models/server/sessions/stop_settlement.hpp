#pragma once
// The money and database side of a station session's stop, without the
// station link: the checks of the request, the figures gathered from the
// station and the pricing engine's stop settlement, the archived session,
// the session row as finally booked, the overpay rows, the tab charge, a
// granted cancel, the action-log text, and the one settlement commit with
// its follow-ups. The commit is the stop's point of no return: everything
// before it writes nothing; what runs after it never undoes it.
//
// The stop (`Server::stop_session_inner`) calls these in order: check the
// request, gather the station facts under the station's lock, settle with
// the pricing engine, `plan_stop_settlement`, `commit_stop_plan`, then
// release the station.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace sq = veradazud_db::settlement::queries;
namespace spr = veradazud_server::models::session_pricing;
using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

inline constexpr std::string_view INVALID_AMOUNT = "invalidAmount";
inline constexpr std::string_view TRANSACTION_REQUIRED = "transactionRequired";
inline constexpr std::string_view STOP_SESSION_CHANGED = "stopSessionChanged";
inline constexpr std::string_view BILL_CHARGE_NOT_ALLOWED_MEMBER = "billChargeNotAllowedMember";
inline constexpr std::string_view TRANSACTION_WRITE_FAILED = "transaction_write_failed";
inline constexpr std::string_view SESSION_CANCEL_ROW_TYPE = "session_cancel";
inline constexpr std::string_view OVERPAY_REFUND_NOTE = "overpay_refund";
// Amounts that reach a start or a stop from the window lie in 0 ..= this.
inline constexpr std::int64_t MAX_REQUEST_AMOUNT = 10'000'000'000;

// What the caller of a stop asks for.
struct StopSessionRequest {
  cs::LogoutData logout;
  std::optional<Transaction> session_tx;  // "sessions" row composed by the caller
  std::optional<Transaction> orders_tx;   // must be of type "orders"
  std::optional<sq::TabChargeInput> tab_charge;
  spr::OverpayRequest overpay;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::string> expected_session_id;
  bool walkin_conversion = false;  // open orders refuse the commit
  bool park_open_orders = false;
  // The charge override counts although no money is collected at this stop
  // (the session's charge was moved onto another station's bill).
  bool override_without_collection = false;
};

// Steps 1 to 3 of a stop: "invalidAmount" for an amount outside 0 ..=
// 10,000,000,000, "transactionRequired" for an orders row of another type;
// a cancel note without a cancel grant for the station is dropped.
[[nodiscard]] Result<void> check_stop_request(StopSessionRequest& request, bool cancel_granted);

// The station as the stop reads it under the station's lock.
struct StopStationView {
  std::string hostname;
  std::string ip;
  std::optional<cs::SessionInfo> session;
  std::optional<veradazud_types::types::general::Member> member;  // the station's own
  std::optional<std::string> ticket_id;
};

// The facts of a stop, gathered once.
struct StopFacts {
  std::string mac;
  std::string hostname;
  std::string ip;
  std::optional<std::string> runtime_session_id;  // as stored
  std::optional<std::string> member_id;
  std::optional<std::string> member_name;  // not blank
  cs::SessionInfo session;
  std::uint32_t used_seconds = 0;
  std::int64_t end_time = 0;
  std::optional<sq::ArchivedSessionInput> archive;
  std::optional<sq::TicketReleaseInput> ticket_release;
  std::optional<std::string> ticket_lookup_key;  // a ticket session whose ticket the station does not name
  std::optional<std::string> cashier_id;
};

// Fails with "sessionMissing" without a session and with
// "stopSessionChanged" when the expected id (trimmed) is not the station's.
[[nodiscard]] Result<StopFacts> gather_stop_facts(std::string_view mac, StopStationView const& station,
                                                  cs::LogoutData const& logout,
                                                  std::optional<std::string> const& expected_session_id,
                                                  std::optional<std::string> cashier_id, std::int64_t now);

// Sets the archived amounts from the settled amount and returns the hourly
// price stored: equipment clamped to 0 ..= max(amount, 0); the hourly price
// amount × 60 ÷ minutes rounded half away from zero, 0 unless both are positive.
std::int64_t archive_session_settlement(sq::ArchivedSessionInput& archive, std::int64_t amount,
                                        std::int64_t equipment_amount);

// Rewrites the amounts of a "sessions" row from the charge (VAT contained),
// the method's fees and discount; any other row is left alone. `vat` is a
// fraction (0.18 for 18 %).
void rederive_session_row_from_settlement(Transaction& row, std::int64_t charge, spr::PaymentFeeInfo const& fee,
                                          std::optional<std::string> const& settled_method,
                                          spr::MethodDiscount const& discount, double vat);

// The display name of the payment method (matched by id), else the id, as a
// quoted text of at most 40 characters.
std::string payment_method_label(spr::PricingSettingsView const& s, std::string_view method);

// Everything the stop commits, and what it reports afterwards.
struct StopPlan {
  sq::SettlementInput input;
  cs::LogoutData logout;  // as it is sent to the station
  std::string action_text;
  bool cancel = false;
  std::uint32_t cancel_minutes = 0;
  std::int64_t computed_amount = 0;
  std::int64_t uncollected_minor = 0;
  std::optional<std::string> runtime_session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> cloud_settlement_session_id;  // none: no cloud wallet settlement
  std::vector<std::string> refund_methods;  // of the overpay refunds, sorted, distinct
  bool tab_requested = false;
};

// What the planning needs beyond the facts and the settlement.
struct StopPlanInputs {
  std::optional<std::string> cashier_id;
  bool cancel_granted = false;
  // The partial payments of the session by method, read by the caller only
  // when there is an overpaid amount and a runtime session id.
  std::vector<spr::PaymentSlice> slices;
  // The tab made by the parking of open orders, when the caller parked them.
  std::optional<sq::TabChargeInput> parking_tab;
  // What the session's own sales booked before the stop (a prepaid start's
  // row) still hold: the stop books only what is due beyond it.
  std::int64_t paid_before_stop_minor = 0;
  // The total of the session's open orders as stored, when the caller read
  // it: the part of an overpay that pays orders never exceeds it.
  std::optional<std::int64_t> open_orders_minor;
};

// The tab that takes a session's open orders when the stop parks them: a
// new tab (not attached to the session) named after the host name, or the
// MAC when that is blank, with the opening time, member and cashier given;
// none when the session has no open order. Errors: the database's text.
[[nodiscard]] Result<std::optional<sq::TabChargeInput>> open_orders_parking_tab(
    veradazud_db::Connection& c, std::string_view mac, std::optional<std::string> const& member_id,
    std::string_view hostname, std::optional<std::string> const& cashier_id, std::optional<std::int64_t> opened_at);

// Steps after the pricing engine's settlement up to the commit input.
// Errors: "billChargeNotAllowedMember".
[[nodiscard]] Result<StopPlan> plan_stop_settlement(StopSessionRequest request, StopFacts facts,
                                                    spr::SessionStopOutcome const& outcome,
                                                    spr::PricingSettingsView const& s, StopPlanInputs const& inputs);

// Whether the partial payments must be read for the overpay rows.
bool stop_needs_slices(StopFacts const& facts, spr::SessionStopOutcome const& outcome);
// The slices of the session's partial payments; a read failure gives none
// (printed, the stop goes on).
std::vector<spr::PaymentSlice> read_partial_slices(veradazud_db::Connection& c, std::string_view mac,
                                                   std::string_view runtime_session_id);

struct StopCommitOutcome {
  sq::SettlementResult result;
  std::string action_text;  // for a cancel, built from what the commit gave back
};

// The commit and its database follow-ups: on failure the line
// "[stop_session] commit_session_settlement failed mac=... err=..." and
// "transaction_write_failed"; on success the session leaves the unrecorded
// consumption list and, when the stop is no cancel, an uncollected amount
// of 1 or more is recorded on the archived session (its failure printed).
[[nodiscard]] Result<StopCommitOutcome> commit_stop_plan(veradazud_db::Connection& c, StopPlan const& plan,
                                                         sq::SettlementStores const& stores);

}  // namespace veradazud_server::models::server
