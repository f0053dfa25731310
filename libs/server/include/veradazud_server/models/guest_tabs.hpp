#pragma once
// The guest tab operations between the window's tab commands and the tab
// store: each takes the database connection for its whole work and builds the
// tab records the window shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/guest_tabs.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::models::guest_tabs {

using veradazud_types::Result;
namespace gtt = veradazud_types::types::guest_tabs;

inline constexpr char BILL_NOT_FOUND[] = "billNotFound";
inline constexpr char BILL_ATTACH_FAILED[] = "billAttachOrderFailed";
inline constexpr char BILL_TOTAL_CHANGED[] = "billTotalChanged";
inline constexpr char BILL_CANCEL_PERMISSION_REQUIRED[] = "billCancelPermissionRequired";
inline constexpr char BILL_CANCEL_REASON_INVALID[] = "billCancelReasonInvalid";
inline constexpr char BILL_CANCEL_REASON_NOTE_REQUIRED[] = "billCancelReasonNoteRequired";
inline constexpr char BILL_CANCEL_AFTER_COLLECTION[] = "billCancelAfterCollection";
inline constexpr char TAB_TRANSACTION_TYPE[] = "tabs";

[[nodiscard]] Result<std::int64_t> open_count(veradazud_db::DbConn& db);
[[nodiscard]] Result<std::int64_t> closed_count(veradazud_db::DbConn& db, std::optional<std::int64_t> since,
                                                std::optional<std::int64_t> until);
// A new open tab in the cashier's name; its id.
[[nodiscard]] Result<std::int64_t> create(veradazud_db::DbConn& db, gtt::CreateGuestTabInput const& input,
                                          std::optional<std::string> cashier_id);
// "billNotOpen" unless the tab is open.
[[nodiscard]] Result<void> rename(veradazud_db::DbConn& db, std::int64_t tab_id, std::string const& name);
// "billNotFound", "billNotOpen", or "billAttachOrderFailed" when the order
// is not open or is on another tab.
[[nodiscard]] Result<void> attach_order(veradazud_db::DbConn& db, std::int64_t tab_id, std::int64_t order_id);
// The tabs of the filter with their totals, open ones first.
[[nodiscard]] Result<std::vector<gtt::GuestTabSummary>> list(veradazud_db::DbConn& db, gtt::GuestTabFilter filter,
                                                             std::optional<std::int64_t> since,
                                                             std::optional<std::int64_t> until, std::int64_t limit);
// The tab with its totals and everything on it in time order; "billNotFound".
[[nodiscard]] Result<gtt::GuestTabDetail> detail(veradazud_db::DbConn& db, std::int64_t tab_id);

// What one settle asks of the database.
struct SettleRequest {
  std::int64_t tab_id = 0;
  std::int64_t remaining_seen = 0;  // what the checks before the transaction read
  std::int64_t collected = 0;
  bool keep_open = false;
  bool may_write_off = false;
  std::optional<veradazud_types::types::general::Transaction> row;
  std::optional<std::string> cashier_id;
};
// In one transaction: the tab still open and owing what was seen, the
// payment's ledger row, the collected sum, and (unless kept open) the tab's
// open orders and the tab closed with the rest written off. The write-off.
[[nodiscard]] Result<std::int64_t> settle(veradazud_db::DbConn& db, SettleRequest const& request);

// Cancels a tab on which nothing was collected: its remaining value is
// booked as a cash sale and its reversal, its open orders are closed and the
// tab is cancelled with that value written off, in one transaction.
[[nodiscard]] Result<void> cancel(veradazud_db::DbConn& db, std::int64_t tab_id, std::optional<std::string> cashier_id,
                                  std::string const& reason, std::optional<std::string> const& note,
                                  std::string const& currency);

}  // namespace veradazud_server::models::guest_tabs
