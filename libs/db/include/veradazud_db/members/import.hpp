#pragma once
// Members brought in by a bulk import with their opening balances, and the
// direct lot inserts those balances (and a confirmed cloud payment) use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/member_list.hpp"

namespace veradazud_db::members::queries {

using veradazud_types::types::general::BulkImportResult;
using veradazud_types::types::general::MemberImportRow;

inline constexpr std::string_view IMPORT_NOTE = "csv_import";
inline constexpr std::string_view IMPORT_USED_NOTE = "csv_import_legacy_used";

// ---- opening lots (none opens a transaction) -------------------------------------

// An active time lot for both device kinds; with `notify`, a "time_lot"
// notice for the cloud (a failure to queue it is ignored).
[[nodiscard]] Result<void> insert_time_lot(Connection& c, std::string_view member_id, std::string_view source_kind,
                                           std::int32_t minutes, std::optional<std::string_view> cashier_id,
                                           std::string_view note, bool notify);
// An active wallet lot for both device kinds; its id. No notice.
[[nodiscard]] Result<std::string> insert_wallet_lot_record(Connection& c, std::string_view member_id,
                                                           std::string_view source_kind, std::int64_t amount_minor,
                                                           std::optional<std::string_view> cashier_id,
                                                           std::string_view note);
[[nodiscard]] Result<void> enqueue_wallet_lot_sync(Connection& c, std::string_view lot_id, std::string_view member_id,
                                                   std::string_view source_kind, std::int64_t amount_minor,
                                                   std::string_view note);
// The lot and its notice; a failed notice fails the call (the caller's
// transaction undoes the lot).
[[nodiscard]] Result<void> insert_wallet_lot_with_required_sync(Connection& c, std::string_view member_id,
                                                                std::string_view source_kind, std::int64_t amount_minor,
                                                                std::optional<std::string_view> cashier_id,
                                                                std::string_view note);

// ---- bulk import ----------------------------------------------------------------------

// The password hash of each row, made before the database is locked: the
// row's password when it holds more than white space, else a random one
// nobody learns. "passwordHashFailed" when a hash could not be made.
[[nodiscard]] Result<std::vector<std::string>> hash_import_passwords(std::vector<MemberImportRow> const& rows);

// Writes the rows in one transaction with the hashes made above (one per
// row): a taken username skips its row, an empty one fails the whole import
// with "usernameRequired"; every failure leaves nothing written.
[[nodiscard]] Result<BulkImportResult> bulk_add_members_hashed(Connection& c, std::vector<MemberImportRow> const& rows,
                                                               std::vector<std::string> const& hashes,
                                                               std::optional<std::string> const& cashier_id);
// The same, hashing on the way.
[[nodiscard]] Result<BulkImportResult> bulk_add_members(Connection& c, std::vector<MemberImportRow> const& rows,
                                                        std::optional<std::string> const& cashier_id);

}  // namespace veradazud_db::members::queries
