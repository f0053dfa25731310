#pragma once
// The guest tab operations between the window's tab commands and the tab
// store: each takes the database connection for its whole work and builds the
// tab records the window shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_types/result.hpp"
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

}  // namespace veradazud_server::models::guest_tabs
