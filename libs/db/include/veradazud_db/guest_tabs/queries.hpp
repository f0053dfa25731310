#pragma once
// The guest tab store: an open check for one party that collects orders, PC
// sessions and console sessions until it is paid once. The tab's total is
// never stored; the linked rows point at it through their `tab_id`.
//
// The functions run on the connection the caller holds and open no
// transaction; callers that must not leave half a change (the session
// settlement commits) run them inside their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/guest_tabs.hpp"

namespace veradazud_db::guest_tabs::queries {

using veradazud_types::Result;

// What `create_tab` inserts. The opening time counts when it is above 0,
// else now; the name is stored trimmed of white space.
struct NewGuestTab {
  std::string name;
  std::optional<std::int64_t> opened_at;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;

  bool operator==(NewGuestTab const&) const = default;
};

inline constexpr std::string_view BILL_NOT_OPEN = "billNotOpen";

// One row of guest_tabs.
struct GuestTabRow {
  std::int64_t id = 0;
  std::string name;
  std::string status;
  std::int64_t opened_at = 0;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> closed_at;
  std::int64_t collected_minor = 0;
  std::int64_t written_off_minor = 0;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  std::optional<std::string> closed_by_cashier_id;
  std::optional<std::string> note;

  bool operator==(GuestTabRow const&) const = default;
};

// Maps a row that selected the fixed column list of guest_tabs by name.
[[nodiscard]] Result<GuestTabRow> row_to_tab(Stmt const& row);
// The tab with that id; none when there is no such row.
[[nodiscard]] Result<std::optional<GuestTabRow>> get_tab(Connection& c, std::int64_t tab_id);
// Gives an open tab a new name, trimmed; "billNotOpen" when the tab does not
// exist or is no longer open.
[[nodiscard]] Result<void> rename_tab(Connection& c, std::int64_t tab_id, std::string_view name);
// Points an open order at the tab when it is on no tab or already on this
// one (the tab's own status is the caller's to check), then pulls the tab's
// opening time back; false when no row changed.
[[nodiscard]] Result<bool> attach_order_to_tab(Connection& c, std::int64_t tab_id, std::int64_t order_id);

// Inserts an open tab; its id. Member and cashier are not looked up.
[[nodiscard]] Result<std::int64_t> create_tab(Connection& c, NewGuestTab const& tab);
// Points the archived PC session of the runtime session id at the tab when
// it is on no tab or already on this one (whatever the session's state, and
// without looking at the tab's status); then pulls the tab's opening time
// back to its earliest item. False when no row changed.
[[nodiscard]] Result<bool> attach_session_to_tab(Connection& c, std::int64_t tab_id,
                                                 std::string_view runtime_session_id);
// The same for an archived console session, by its row id.
[[nodiscard]] Result<bool> attach_console_session_to_tab(Connection& c, std::int64_t tab_id,
                                                         std::int64_t console_session_id);
// Moves the tab's opening time back to the earliest start of its sessions,
// console sessions and live orders; never forward.
[[nodiscard]] Result<void> pull_opened_at_back(Connection& c, std::int64_t tab_id);

// ---- counts, totals and lists -----------------------------------------------------

// How many tabs are open.
[[nodiscard]] Result<std::int64_t> tabs_open_count(Connection& c);
// How many tabs were closed (not cancelled) with `closed_at` within the
// inclusive bounds; an absent bound is open.
[[nodiscard]] Result<std::int64_t> tabs_closed_count(Connection& c, std::optional<std::int64_t> since,
                                                     std::optional<std::int64_t> until);

// What a tab owes and has paid, derived from the rows that point at it.
struct GuestTabTotals {
  std::optional<std::int64_t> first_activity_at;
  std::optional<std::int64_t> last_activity_at;
  std::int64_t sessions_minor = 0;
  std::int64_t orders_minor = 0;
  // The tab's own collections plus the part payments its sessions took
  // before they were charged to it.
  std::int64_t collected_minor = 0;
  std::int64_t session_count = 0;
  std::int64_t order_count = 0;
  std::int64_t pc_count = 0;
  std::int64_t console_count = 0;
  std::int64_t total_session_minutes = 0;

  bool operator==(GuestTabTotals const&) const = default;
};
// The totals of a tab; zeros and no times for a tab id without a tab.
[[nodiscard]] Result<GuestTabTotals> tab_summary(Connection& c, std::int64_t tab_id);

// One PC session, console session or live order of a tab.
struct GuestTabItemRow {
  std::string kind;  // "pc", "console" or "order"
  std::int64_t source_id = 0;
  std::string label;
  std::int64_t amount_minor = 0;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::int64_t duration_minutes = 0;
  std::int64_t item_count = 0;
  std::vector<veradazud_types::types::guest_tabs::GuestTabLine> lines;
};
// Everything on the tab in start order (PC, console, order among equals).
[[nodiscard]] Result<std::vector<GuestTabItemRow>> get_tab_items(Connection& c, std::int64_t tab_id);
// The tabs of the filter, open ones first, then the latest closed (or
// opened) first; at most `limit` (1 to 2000). The bounds apply to
// `closed_at` of the Closed filter only.
[[nodiscard]] Result<std::vector<GuestTabRow>> list_tabs(Connection& c,
                                                         veradazud_types::types::guest_tabs::GuestTabFilter filter,
                                                         std::optional<std::int64_t> since,
                                                         std::optional<std::int64_t> until, std::int64_t limit);

// ---- settling and cancelling ------------------------------------------------------

// Ids of the tab's open orders.
[[nodiscard]] Result<std::vector<std::int64_t>> open_order_ids_on_tab(Connection& c, std::int64_t tab_id);
// Adds to the tab's collected sum (a negative amount takes back, never below
// 0); 0 writes nothing; no status test.
[[nodiscard]] Result<void> record_tab_collection(Connection& c, std::int64_t tab_id, std::int64_t amount);
// Closes (or cancels) an open tab now with that write-off (at least 0); true
// when the tab was open. A given cancel note replaces the tab's note.
[[nodiscard]] Result<bool> close_tab(Connection& c, std::int64_t tab_id, std::optional<std::string> const& cashier_id,
                                     std::int64_t written_off);
[[nodiscard]] Result<bool> cancel_tab(Connection& c, std::int64_t tab_id, std::optional<std::string> const& cashier_id,
                                      std::optional<std::string> const& note, std::int64_t written_off);

}  // namespace veradazud_db::guest_tabs::queries
