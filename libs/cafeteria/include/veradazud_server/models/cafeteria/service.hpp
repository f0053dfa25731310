#pragma once
// The local mirror of the ordering cloud: every relay write of orders, menus
// and statuses passes through here. Amounts from the cloud are minor units of
// 2 fraction digits, so writes that carry amounts are made only while the
// database's own money scale is 2 and no change of scale is running.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/cafeteria/menu.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cafeteria::service {

using veradazud_types::Result;
namespace caf = veradazud_types::types::cafeteria;

inline constexpr std::int64_t CLOUD_FRACTION_DIGITS = 2;
inline constexpr std::string_view SCALE_TRANSITION_RUNNING = "cafeteria relay paused for money scale transition";
inline constexpr std::string_view SCALE_NOT_AUTHORITATIVE = "cafeteria relay money scale is not authoritative";

using MoneyScaleGuard = veradazud_server::money::MoneyScaleLock::ReadGuard;
// The shared side of the money-scale lock, taken without waiting, once the
// stored scale is the cloud's.
[[nodiscard]] Result<MoneyScaleGuard> cafeteria_money_scale_guard(veradazud_db::DbConn& db);

[[nodiscard]] Result<void> persist_order(veradazud_db::DbConn& db, caf::CafeteriaOrder const& order);
[[nodiscard]] Result<void> apply_menu_snapshot(veradazud_db::DbConn& db, caf::CafeteriaMenu const& menu);
[[nodiscard]] Result<void> apply_status_change(veradazud_db::DbConn& db, std::string const& order_id,
                                               caf::CafeteriaOrderStatus status);
// Whether a local order changed.
[[nodiscard]] Result<bool> apply_payment_paid(veradazud_db::DbConn& db, std::string const& order_id,
                                              std::optional<caf::CafeteriaOrderStatus> status);

// The bootstrap document of the cloud (blocking).
[[nodiscard]] Result<nlohmann::json> fetch_bootstrap(std::string const& base_url, std::string const& token);
// Menu first (a refusal stops there), then every readable table.
[[nodiscard]] Result<void> apply_bootstrap(veradazud_db::DbConn& db, nlohmann::json const& doc);

// The kitchen slip of an order when the cafeteria and its automatic printing
// are on and a kitchen printer is assigned; the order is then marked printed.
boost::asio::awaitable<void> print_order_if_configured(std::shared_ptr<veradazud_db::DbConn> db,
                                                       caf::CafeteriaOrder order,
                                                       boost::asio::any_io_executor blocking);

}  // namespace veradazud_server::models::cafeteria::service
