#pragma once
// The collections of a PC session: ledger rows in which money was actually
// taken for it (at the till, by card or online), and their reversal with
// storno rows when the session is cancelled. A collection with a live storno
// row pointing at it is no collection any more, so a second reversal finds
// nothing and writes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::queries {

using veradazud_types::Result;

inline constexpr std::string_view ONLINE_PAY_USE_REFUND = "onlinePayUseRefund";

// The station a session ran on and the upper end of the window in which its
// rows written without a session id (the prepaid start sale, added time) are
// looked for.
struct CollectionSeat {
  std::string mac;
  std::int64_t until = 0;
};

// Links a ledger row to the runtime session it was taken for, when it is a
// "sessions" sale (a refund or another type is left unlinked); a row already
// linked keeps its link.
[[nodiscard]] Result<void> link_session_sale(Connection& c, std::int64_t transaction_id,
                                             veradazud_types::types::general::Transaction const& row,
                                             std::string_view runtime_session_id);
// Inserts the row and links it as above, in one savepoint; the new row's id.
[[nodiscard]] Result<std::int64_t> insert_linked_session_sale(Connection& c,
                                                              veradazud_types::types::general::Transaction const& row,
                                                              std::string_view runtime_session_id);
// What the sales linked to the runtime session still hold: their gross, less
// the gross of live refund rows that reverse them; 0 when none.
[[nodiscard]] Result<std::int64_t> linked_session_sales_gross(Connection& c, std::string_view runtime_session_id);

// Ascending distinct ids of the session's collections: its linked sales,
// rows of its archive row, its partial payments, and, with a seat whose MAC is not blank, the
// seat's start sales and added time since another session last left it.
[[nodiscard]] Result<std::vector<std::int64_t>> session_collection_ids(Connection& c,
                                                                       std::string_view runtime_session_id,
                                                                       std::optional<CollectionSeat> const& seat);
// Books a storno row (refund of the row, with the note, session kind "pc")
// for every collection of the session; the total net amount reversed,
// saturating. An "online_qr" collection refuses the whole reversal with
// "onlinePayUseRefund" before anything is written: it is paid back through a
// sale refund instead.
[[nodiscard]] Result<std::int64_t> reverse_session_collections(Connection& c, std::string_view runtime_session_id,
                                                               std::optional<CollectionSeat> const& seat,
                                                               std::string_view note);

// What ties a console session's ledger rows to it.
struct ConsoleCollectionKey {
  std::string mac;  // blank when the console's rows carry no station
  std::int64_t start_time = 0;
  std::int64_t end_time = 0;
  std::uint32_t device_id = 0;
};

// Ascending distinct ids of a console session's collections: its partial
// payments and, with a MAC, its "Console Start" sale (up to 300 seconds before
// the start, never before the previous session of the console ended) and
// added time.
[[nodiscard]] Result<std::vector<std::int64_t>> console_collection_ids(Connection& c, ConsoleCollectionKey const& key);
// As reverse_session_collections for a console session: the storno rows carry
// the console session id and session kind "console".
[[nodiscard]] Result<std::int64_t> reverse_console_collections(Connection& c, ConsoleCollectionKey const& key,
                                                               std::int64_t console_session_id, std::string_view note);
// True when a collection of the session was paid "online_qr".
[[nodiscard]] Result<bool> session_has_online_collections(Connection& c, std::string_view runtime_session_id,
                                                          std::optional<CollectionSeat> const& seat);
[[nodiscard]] Result<bool> console_has_online_collections(Connection& c, ConsoleCollectionKey const& key);

}  // namespace veradazud_db::transactions::queries

namespace veradazud_db::transactions::drawer {

// A money row the cash-drawer watcher has not seen yet.
struct DrawerCandidate {
  std::int64_t id = 0;
  std::string payment_method;
  bool operator==(DrawerCandidate const&) const = default;
};

// Live rows with an id above `after_id`, written at or after `since`, not
// imported, with money in them (gross + tip above 0), ascending id.
[[nodiscard]] veradazud_types::Result<std::vector<DrawerCandidate>> drawer_candidates_after(Connection& c,
                                                                                           std::int64_t after_id,
                                                                                           std::int64_t since);

}  // namespace veradazud_db::transactions::drawer
