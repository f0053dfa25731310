#pragma once
// The atomic database commits of a station session's start and stop.
//
// Each commit is one transaction: "BEGIN DEFERRED", its steps in order,
// "COMMIT"; on any failure (also of the COMMIT) "ROLLBACK" while the
// connection is still inside the transaction. Nothing of a failed commit
// stays behind. The ledger writes of the stop are repeatable: a sale row is
// written only when no live row of the same session, type and kind exists,
// overpay rows are counted by key, and the settlement and archive rows are
// unique per session, so replaying a stop books nothing twice.
//
// The commits also call operations of the order, guest-tab, membership and
// ticket stores and of the ledger's collection reversal. Those stores are
// handed in as `SettlementStores`, each operation running inside the
// commit's transaction; a commit that needs one that was not given fails
// with "settlementStoreMissing:" and its name, and writes nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/settlement/lookups.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::settlement::queries {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

inline constexpr std::string_view SESSION_KIND_PC = "pc";
inline constexpr std::string_view SESSION_KIND_CONSOLE = "console";

inline constexpr std::string_view ORPHAN_ORDERS_SWEEP = "orphan_orders_sweep";
inline constexpr std::string_view ONLINE_QR_METHOD = "online_qr";

inline constexpr std::string_view ONLINE_PAY_NOT_COLLECTED = "onlinePayNotCollected";
inline constexpr std::string_view ORDER_NOT_FOUND = "orderNotFound";
inline constexpr std::string_view ORDER_NOT_OPEN_PREFIX = "orderNotOpen:";
inline constexpr std::string_view ORDER_BELONGS_TO_BILL = "orderBelongsToBill";
inline constexpr std::string_view ORDER_TOTAL_CHANGED_PREFIX = "orderTotalChanged:";
inline constexpr std::string_view START_SESSION_ROW_INVALID = "startSessionRowInvalid";
inline constexpr std::string_view SEGMENT_CLOSE_FAILED = "pricing_segment_close_failed";
inline constexpr std::string_view LEDGER_ROW_WITHOUT_SESSION_ID = "ledger_row_without_session_id";
inline constexpr std::string_view WALKIN_CONVERSION_OPEN_ORDERS = "walkinConversionOpenOrders";
inline constexpr std::string_view BILL_NOT_OPEN = "billNotOpen";
inline constexpr std::string_view BILL_ATTACH_SESSION_FAILED = "billAttachSessionFailed";
inline constexpr std::string_view STORE_MISSING_PREFIX = "settlementStoreMissing:";

// ---- records ------------------------------------------------------------------

// The member session link a start opens. `device_scope` is the membership
// store's text ("client", "console" or "both").
struct MemberLinkOpen {
  std::string member_id;
  std::string session_id;
  std::optional<std::string> mac;
  std::string device_scope = "client";
  std::optional<std::int64_t> started_at;

  bool operator==(MemberLinkOpen const&) const = default;
};

// How swept orders are booked.
struct OrphanTransactionTemplate {
  std::string payment_method;
  std::string currency;
  std::optional<std::string> cashier_id;
};

struct SettlementStartInput {
  std::optional<std::int64_t> orders_cutoff;  // none: no time limit
  std::optional<MemberLinkOpen> member_link;
  std::string mac;
  std::optional<OrphanTransactionTemplate> orphan_template;  // none: swept orders are not booked
  bool close_open_orders = false;
};

struct SettlementStartResult {
  std::optional<std::int64_t> orphan_transaction_id;
  std::vector<std::int64_t> closed_order_ids;  // ascending
};

struct StartOrderCommitInput {
  Transaction start_transaction;
  Transaction order_transaction;
  std::optional<std::string> pending_write_id;
  std::int64_t order_id = 0;
  std::int64_t expected_order_total_minor = 0;
};

struct StartOrderCommitted {
  std::int64_t start_transaction_id = 0;
  std::int64_t order_transaction_id = 0;
  bool operator==(StartOrderCommitted const&) const = default;
};
// Nothing was written: an earlier attempt already booked the start.
struct StartOrderAlreadyCommitted {
  bool operator==(StartOrderAlreadyCommitted const&) const = default;
};
using StartOrderCommitOutcome = std::variant<StartOrderCommitted, StartOrderAlreadyCommitted>;

// A new guest tab (the order store's record): the opened time counts when
// positive, else now; the name is trimmed by the store.
struct NewGuestTab {
  std::optional<std::int64_t> opened_at;
  std::string name;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;

  bool operator==(NewGuestTab const&) const = default;
};

// The guest tab a stopped session is charged to: an existing open one, or a
// new one.
struct TabChargeInput {
  std::optional<std::int64_t> tab_id;
  std::optional<std::int64_t> opened_at;
  std::string name;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  bool attach_session = false;  // also stamp the archived session with the tab

  bool operator==(TabChargeInput const&) const = default;
};

struct TicketReleaseInput {
  std::string ticket_id;
  std::string session_id;

  bool operator==(TicketReleaseInput const&) const = default;
};

// Which member session links a stop closes.
struct CloseLinksOfSession {
  std::string session_id;
  bool operator==(CloseLinksOfSession const&) const = default;
};
struct CloseLinksOfMac {
  std::string mac;
  bool operator==(CloseLinksOfMac const&) const = default;
};
using MemberLinkClose = std::variant<std::monostate, CloseLinksOfSession, CloseLinksOfMac>;

// What a cancel gave back to the member (the membership store's figures).
struct MemberUsageReversal {
  std::int64_t wallet_minor = 0;
  std::int64_t minutes = 0;
  std::int64_t debt_minor = 0;
  bool operator==(MemberUsageReversal const&) const = default;
};

struct SettlementCancellation {
  std::int64_t reversed_collections = 0;
  MemberUsageReversal member_usage_reversal;
  bool operator==(SettlementCancellation const&) const = default;
};

using veradazud_db::session_pricing::queries::PricingSegmentCloseInput;
using veradazud_db::session_pricing::queries::PricingSettlementInput;
using veradazud_db::sessions::queries::ArchivedSessionInput;

struct SettlementInput {
  std::optional<PricingSettlementInput> settlement;
  std::optional<Transaction> sale_transaction;
  std::optional<Transaction> extra_transaction;
  std::optional<TabChargeInput> tab_charge;
  std::string mac;
  std::vector<Transaction> overpay_reversals;
  std::optional<PricingSegmentCloseInput> segment_close;
  std::optional<ArchivedSessionInput> archive;
  std::optional<TicketReleaseInput> ticket_release;
  std::optional<std::string> orders_member_id;
  MemberLinkClose member_link_close;
  bool close_open_orders = false;
  bool walkin_conversion = false;
  bool reverse_on_cancel = false;
};

struct SettlementResult {
  std::optional<std::int64_t> tab_id;
  std::optional<SettlementCancellation> cancellation;
  std::vector<std::int64_t> closed_order_ids;
};

// ---- the neighbouring stores -------------------------------------------------

// Operations of other stores that run inside a commit's transaction on the
// same connection. Their errors pass through unchanged.
struct SettlementStores {
  // Closes (total from the lines, stock taken off) the open orders on no tab
  // of the MAC (with a member also the member's station-less ones) created
  // up to the cut-off; their ids, ascending.
  std::function<Result<std::vector<std::int64_t>>(Connection&, std::string_view mac,
                                                  std::optional<std::string_view> member_id,
                                                  std::optional<std::string_view> reason,
                                                  std::optional<std::int64_t> cutoff)>
      close_open_orders_in_tx;
  std::function<Result<void>(Connection&, std::int64_t order_id)> close_order_in_tx;
  std::function<Result<void>(Connection&, std::int64_t order_id)> cancel_settled_order_in_tx;
  std::function<Result<std::vector<std::int64_t>>(Connection&, std::string_view mac,
                                                  std::optional<std::string_view> member_id)>
      open_order_ids_for_session_in_tx;
  std::function<Result<std::int64_t>(Connection&, NewGuestTab const&)> create_tab;
  std::function<Result<bool>(Connection&, std::int64_t tab_id, std::string_view runtime_session_id)>
      attach_session_to_tab;
  std::function<Result<void>(Connection&, MemberLinkOpen const&)> link_member_session;
  std::function<Result<void>(Connection&, std::string_view session_id)> close_member_session_link;
  std::function<Result<void>(Connection&, std::string_view mac)> close_member_session_links_by_mac;
  std::function<Result<MemberUsageReversal>(Connection&, std::string_view member_id, std::string_view session_id,
                                            std::optional<std::string_view> cashier_id)>
      reverse_member_session_usage_in_tx;
  // Total net amount of the collection rows of the station session reversed
  // with the note (saturating); "onlinePayUseRefund" for online payments.
  std::function<Result<std::int64_t>(Connection&, std::string_view runtime_session_id, std::string_view mac,
                                     std::int64_t end_time, std::string_view note)>
      reverse_session_collections;
  std::function<Result<void>(Connection&, std::string_view ticket_id, std::string_view session_id)> release_session;
  // Stamps an archived console session with the tab when it has none or
  // already this one; whether a row changed.
  std::function<Result<bool>(Connection&, std::int64_t tab_id, std::int64_t console_session_id)>
      attach_console_session_to_tab;
  // Total net amount of a console session's collection rows reversed with
  // the note (saturating), the storno rows tied to the console session row.
  std::function<Result<std::int64_t>(Connection&, std::string_view ledger_mac, std::uint32_t device_id,
                                     std::int64_t start_time, std::int64_t end_time,
                                     std::int64_t console_session_id, std::string_view note)>
      reverse_console_collections;
  // Unlinks refund rows that no longer fit their sale; the count unlinked.
  std::function<Result<std::int64_t>(Connection&, std::vector<Transaction>&)> unlink_over_refunds;
};

// ---- start ------------------------------------------------------------------------

[[nodiscard]] Result<SettlementStartResult> commit_session_start(Connection& c, SettlementStartInput in,
                                                                 SettlementStores const& stores);
[[nodiscard]] Result<StartOrderCommitOutcome> commit_session_start_with_order(Connection& c,
                                                                            StartOrderCommitInput in,
                                                                            SettlementStores const& stores);
// Moves the station's open orders on no tab created up to the cut-off onto
// a new tab; none when there was nothing to park (no tab is made).
[[nodiscard]] Result<std::optional<std::int64_t>> park_stale_open_orders_on_tab(Connection& c, std::string_view mac,
                                                                               std::int64_t cutoff,
                                                                               NewGuestTab const& tab,
                                                                               SettlementStores const& stores);
// Closes a start order that is still open, keeping an existing note.
[[nodiscard]] Result<bool> retire_unbooked_start_order(Connection& c, std::int64_t order_id, std::string_view note,
                                                       SettlementStores const& stores);
// Reads only: the order is open and has no live sale row.
[[nodiscard]] Result<bool> start_order_is_unbooked(Connection& c, std::int64_t order_id);
// Voids the live non-refund rows of the list that belong to the order (or to
// none) and cancels the order; the number of rows voided.
[[nodiscard]] Result<std::uint64_t> void_card_start_after_reversal(Connection& c, std::int64_t order_id,
                                                                   std::vector<std::int64_t> const& transaction_ids,
                                                                   std::string_view error_text,
                                                                   SettlementStores const& stores);

// ---- stop -------------------------------------------------------------------------

[[nodiscard]] Result<SettlementResult> commit_session_settlement(Connection& c, SettlementInput in,
                                                                 SettlementStores const& stores);

// ---- console sessions ---------------------------------------------------------------

inline constexpr std::string_view CONSOLE_STATE_ERROR = "consoleStateError";
inline constexpr std::string_view SESSION_HAS_OPEN_ORDERS = "sessionHasOpenOrders";
inline constexpr std::string_view SESSION_NOT_CANCELLABLE = "sessionNotCancellable";

// One stretch of play of a console session, epoch seconds.
struct ConsoleUsageSegmentInput {
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  bool operator==(ConsoleUsageSegmentInput const&) const = default;
};

struct ConsoleSettlementInput {
  MemberLinkClose member_close;
  std::optional<Transaction> sale_transaction;
  std::optional<Transaction> extra_transaction;
  std::optional<TabChargeInput> tab_charge;
  std::vector<ConsoleUsageSegmentInput> usage_segments;
  std::string mac;  // "console:" and the device id: the key the console's orders carry
  std::vector<Transaction> overpay_reversals;
  std::optional<std::string> cashier_id;
  std::optional<std::string> member_id;
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::int64_t hourly_price = 0;
  std::int64_t amount = 0;
  std::int64_t controller_charge = 0;
  std::uint32_t device_id = 0;
  std::uint32_t total_time = 0;
  std::uint32_t used_time = 0;
  std::uint32_t controller_count = 0;
  bool is_prepaid = false;
  bool return_if_archived = false;
  bool close_open_orders = false;
};

struct ConsoleCancelInput {
  Transaction cancel_transaction;
  ConsoleSettlementInput settlement;
  std::string ledger_mac;
  std::string reversal_note;
  std::optional<std::string> member_usage_ref;
};

struct ConsoleCancelResult {
  std::int64_t console_session_id = 0;
  std::int64_t reversed_collections = 0;
  MemberUsageReversal member_usage_reversal;
  bool operator==(ConsoleCancelResult const&) const = default;
};

// The usage intervals stored for a console session: sorted, clipped to the
// session window and to what was used, without overlap; empty unless they
// account for exactly `used_time` seconds. Nothing wraps.
std::vector<ConsoleUsageSegmentInput> clip_console_usage_intervals(std::vector<ConsoleUsageSegmentInput> segments,
                                                                   std::int64_t start_time, std::int64_t end_time,
                                                                   std::uint32_t used_time);

// Archives a console session (keyed by console and start) with its
// intervals, member link close, ledger rows, open orders and guest tab; the
// console session row id. In its own transaction, or inside the caller's.
[[nodiscard]] Result<std::int64_t> commit_console_session_settlement(Connection& c, ConsoleSettlementInput in,
                                                                     SettlementStores const& stores);
[[nodiscard]] Result<std::int64_t> commit_console_session_settlement_in_tx(Connection& c, ConsoleSettlementInput in,
                                                                           SettlementStores const& stores);
// Archives a running console session with nothing charged: the member's
// usage given back, the collections reversed, the cancel row written.
[[nodiscard]] Result<ConsoleCancelResult> commit_console_session_cancel(Connection& c, ConsoleCancelInput in,
                                                                        SettlementStores const& stores);

// The ledger steps shared with the other session commits; none of them
// opens a transaction.
[[nodiscard]] Result<bool> sale_row_exists(Connection& c, std::int64_t session_row_id,
                                           std::string_view transaction_type, std::string_view session_kind);
[[nodiscard]] Result<std::int64_t> add_session_transaction(Connection& c, Transaction const& row,
                                                           std::string_view session_kind);
[[nodiscard]] Result<void> write_overpay_reversals(Connection& c, std::int64_t session_row_id,
                                                   std::string_view session_kind, std::vector<Transaction> rows,
                                                   SettlementStores const& stores);

// The envelope of every commit here, for the other session commits: runs
// `steps` between "BEGIN DEFERRED" and "COMMIT", rolling back on any error.
// Inside a transaction the caller holds, the steps run in a savepoint that
// is rolled back on any error, and commit with the caller's transaction.
[[nodiscard]] Result<void> run_in_commit(Connection& c, std::function<Result<void>()> const& steps);

}  // namespace veradazud_db::settlement::queries
