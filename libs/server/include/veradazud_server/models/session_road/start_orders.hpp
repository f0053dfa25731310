#pragma once
// Start orders: the order of products sold together with a prepaid session
// start (a combined start). It is created in one database transaction with
// the journal row of the start's money write, before any money moves, and it
// ends in one of three states: booked (closed with the session row and the
// products row, in one commit), cancelled (its stock back on the shelf), or
// retired (closed without a ledger row and reported, so that the session's
// stop cannot bill the products a second time).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "veradazud_server/models/session_road/start_order.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general.hpp"

namespace veradazud_db {
class DbConn;
}
namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::session_road {

using veradazud_types::types::general::LiveLogEntry;
using veradazud_types::types::general::Transaction;

inline constexpr char START_ORDER_UNBOOKED_ACTION[] = "startOrderUnbooked";
inline constexpr char START_UNBOOKED_NOTE_PREFIX[] = "start_unbooked record=";
inline constexpr char NO_RECORD_ID[] = "none";

// The journal row of the start's money write.
struct StartOrderJournalSpec {
  std::string session_id;  // the runtime session id of the start
  Transaction session_row;
  std::uint8_t fraction_digits = 0;
};

struct CreatedStartOrder {
  std::int64_t order_id = 0;
  // Present when a journal spec was given; dropping it unfinished discards
  // the journal row.
  std::optional<veradazud_server::money::PreparedMonetaryWrite> write;
};

struct CombinedBooking {
  bool already_booked = false;
  // (session row id, products row id) when the rows were written now.
  std::optional<std::pair<std::int64_t, std::int64_t>> row_ids;
};

struct RetiredStartOrder {
  std::optional<LiveLogEntry> entry;  // none when the live-log line failed
  bool still_open = false;            // the order could not be closed
};

// "pc_start_bundle|<session id>|<mac trimmed, lower-cased>|order=<id>|<type>|<base>|<method>|".
std::string combined_start_scope_key(std::string_view session_id, std::string_view mac, std::int64_t order_id,
                                     Transaction const& session_row);

// The order (cashier, MAC, 'open'), its lines, the check of its total and the
// journal row, in one transaction; nothing of it remains on an error
// ("orderNotFound", "orderTotalChanged:<expected>:<actual>",
// "transaction_write_failed" or the database's text).
[[nodiscard]] Result<CreatedStartOrder> create_start_order(veradazud_server::state::AppState const& state,
                                                           std::string const& mac,
                                                           std::optional<std::string> const& cashier_id,
                                                           PricedStartOrder const& order,
                                                           std::optional<StartOrderJournalSpec> const& journal);

// Books the start exactly once (at most two attempts): the journal row is
// removed, the order closed and the two rows written in one commit; a start
// whose journal row is already gone is answered `already_booked`.
[[nodiscard]] Result<CombinedBooking> book_combined_start(veradazud_server::state::AppState const& state,
                                                          std::int64_t order_id, std::int64_t expected_products_total,
                                                          Transaction const& session_row,
                                                          Transaction const& products_row,
                                                          std::optional<std::string> const& write_id);

// Cancels the order with its stock; true when cancelled or there is no
// order. The station's open-orders total is pushed afterwards either way.
bool cancel_start_order(veradazud_server::state::AppState const& state, boost::asio::any_io_executor ex,
                        std::optional<std::int64_t> order_id, std::string const& mac);

// Closes a leftover start order without a ledger row (its note names the
// journal record) and writes its live-log line (not pushed).
RetiredStartOrder retire_leftover_start_order(veradazud_db::DbConn& db, std::string const& mac, std::int64_t order_id,
                                              std::string const& record_id);

// At start-up, before the journal's recovery: retires the start orders of
// earlier runs' combined starts that were never booked; their live-log lines
// in journal order. The journal rows are left to the recovery.
std::vector<LiveLogEntry> retire_unbooked_start_orders_at_boot(veradazud_db::DbConn& db);

}  // namespace veradazud_server::models::session_road
