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

}  // namespace veradazud_db::transactions::queries
