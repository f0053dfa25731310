#pragma once
// The local mirror of the ordering cloud's table-service orders: written
// from cloud snapshots (always marked synced) and changed locally at the
// cashier's screen (status, payment, printing), so that the screen, the
// kitchen printer and the wallet charge keep working while the cloud link is
// down. Keys are the cloud's own ids. Every operation runs on the connection
// its caller holds; only `upsert_order` opens a transaction of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/cafeteria/menu.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"
#include "veradazud_types/types/cafeteria/table.hpp"

namespace veradazud_db::cafeteria::queries {

namespace caf = veradazud_types::types::cafeteria;

// Texts outside the lists read as the first value (placed, pending).
caf::CafeteriaOrderStatus status_from(std::string_view text);
caf::CafeteriaPaymentStatus payment_status_from(std::string_view text);

// Newest first, at most `limit`, with their items; each filter that is
// given narrows the list.
[[nodiscard]] Result<std::vector<caf::CafeteriaOrder>> list_orders(Connection& c, std::optional<std::string> status,
                                                                   std::optional<std::int64_t> from,
                                                                   std::optional<std::int64_t> to,
                                                                   std::int64_t limit);
[[nodiscard]] Result<std::optional<caf::CafeteriaOrder>> get_order(Connection& c, std::string const& id);
// (total_minor, currency, payment status text).
[[nodiscard]] Result<std::optional<std::tuple<std::int64_t, std::string, std::string>>> get_order_totals(
    Connection& c, std::string const& id);
// An item whose variants do not parse reads without variants.
[[nodiscard]] Result<std::vector<caf::CafeteriaOrderItem>> list_order_items(Connection& c, std::string const& order_id);

// The cloud's version of an order replaces the mirrored one with its items
// in one transaction; the first `created_at` and `printed_at` stay.
[[nodiscard]] Result<void> upsert_order(Connection& c, caf::CafeteriaOrder const& order);

// Rows changed.
[[nodiscard]] Result<std::int64_t> mark_order_synced(Connection& c, std::string const& id);
[[nodiscard]] Result<std::int64_t> mark_order_printed(Connection& c, std::string const& id);
// Paid (the first payment time kept), moved to `to` only from placed; never
// for a refunded payment or a cancelled order.
[[nodiscard]] Result<std::int64_t> mark_order_paid_local(Connection& c, std::string const& id,
                                                         std::optional<caf::CafeteriaOrderStatus> to);
// Stamps ready or served when set to that status; no transition rule here.
[[nodiscard]] Result<std::int64_t> update_order_status_local(Connection& c, std::string const& id,
                                                             caf::CafeteriaOrderStatus status, bool synced);
// Whether the order was charged to a member's wallet already.
[[nodiscard]] Result<bool> wallet_consumption_exists_for_order(Connection& c, std::string const& id);

// The tables by sort order and code; unknown shapes read as square (the
// older "rectangle" as rectangle_h), unknown states as idle.
[[nodiscard]] Result<std::vector<caf::CafeteriaTable>> list_tables(Connection& c);
[[nodiscard]] Result<void> upsert_table(Connection& c, caf::CafeteriaTable const& t);
// The product and its variants; no transaction of its own.
[[nodiscard]] Result<void> upsert_product(Connection& c, caf::CafeteriaProduct const& p);
// A whole menu snapshot replaces the old one in one transaction: on any
// failure the old menu stays complete.
[[nodiscard]] Result<void> replace_full_menu(Connection& c, std::vector<caf::CafeteriaCategory> const& categories,
                                             std::vector<caf::CafeteriaProduct> const& products);

// Empties every table of the mirror (leaving integrated mode).
[[nodiscard]] Result<void> wipe_local_mirror(Connection& c);

}  // namespace veradazud_db::cafeteria::queries
