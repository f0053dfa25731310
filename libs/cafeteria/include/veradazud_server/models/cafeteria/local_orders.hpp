#pragma once
// What the cashier does with the mirrored table orders: change an order's
// status in the ordering cloud and locally, charge an order to a member's
// paid wallet once, and print a table's bill or its table card on the
// cafeteria printers. The window's commands check access and call these.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"
#include "veradazud_types/types/cafeteria/table.hpp"
#include "veradazud_types/types/general/membership_ledger.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cafeteria::local_orders {

using veradazud_types::Result;
namespace caf = veradazud_types::types::cafeteria;

inline constexpr std::string_view WALLET_PAY_DISABLED = "memberCafeteriaWalletPayDisabled";
inline constexpr std::string_view ORDER_NOT_FOUND = "cafeteriaOrderNotFound";
inline constexpr std::string_view ALREADY_WALLET_PAID = "orderAlreadyWalletPaid";

// A cancellation or refund goes to the cloud first (nothing changes locally
// when it fails); any other status is written locally first. `base` is the
// cafeteria cloud address. Blocking.
[[nodiscard]] Result<void> set_order_status(veradazud_db::DbConn& db, std::string const& base,
                                            std::string const& token, std::string const& order_id,
                                            caf::CafeteriaOrderStatus status);

// The order's total from the member's paid wallet, all or nothing, at most
// once per order. Blocking.
[[nodiscard]] Result<veradazud_types::types::general::MembershipActionResult> charge_order_to_member_wallet(
    veradazud_db::DbConn& db, std::string const& order_id, std::string const& member_id,
    std::string const& cashier_id);

// The bill on the bill printer, every amount at the cloud's two fraction
// digits; no cash block.
boost::asio::awaitable<Result<void>> print_table_bill(std::string display_name, std::vector<caf::BillOrder> orders,
                                                      std::optional<std::int64_t> tip_minor,
                                                      std::optional<std::string> tip_label,
                                                      boost::asio::any_io_executor blocking);
// The table card on the kitchen printer.
boost::asio::awaitable<Result<void>> print_table_card(std::string display_name, std::string code,
                                                      std::optional<std::string> qr_url,
                                                      boost::asio::any_io_executor blocking);

}  // namespace veradazud_server::models::cafeteria::local_orders
