#pragma once
// The recycle bin: a deleted system log row or ledger row kept as a JSON
// snapshot for a retention period, from which it can be restored or purged.
// A system log row leaves `logs` while it is in the bin; a ledger row stays
// in `transactions` with `deleted` = 1 so that every list and total leaves it
// out. Every write is one transaction on the connection the caller holds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::recycle_bin::queries {

inline constexpr char KIND_SYSTEM[] = "system";
inline constexpr char KIND_TRANSACTION[] = "transaction";
inline constexpr char REFUND_ROW_NOT_RECYCLABLE[] = "refundRowNotRecyclable";
inline constexpr char SALE_HAS_REFUNDS[] = "saleHasRefunds";
inline constexpr std::int64_t RETENTION_DAYS = 30;

struct RecycleBinEntry {
  std::int64_t id = 0;
  std::string kind;
  std::int64_t original_id = 0;
  std::optional<std::int64_t> original_timestamp;
  std::int64_t deleted_at = 0;
  std::optional<std::string> deleted_by_id;
  std::optional<std::string> deleted_by_name;
  std::string snapshot_json;
};

// Moves the log row into the bin; false when no row has the id.
[[nodiscard]] Result<bool> soft_delete_system_log(Connection& c, std::int64_t id,
                                                  std::optional<std::string> const& by_id,
                                                  std::optional<std::string> const& by_name);
// Marks the live ledger row deleted, keeps its snapshot and queues the cloud
// deletion; false when no live row has the id. Refuses the refund row of a
// refund request and a sale that has live refund rows.
[[nodiscard]] Result<bool> soft_delete_transaction(Connection& c, std::int64_t id,
                                                   std::optional<std::string> const& by_id,
                                                   std::optional<std::string> const& by_name);

// kind: none, empty or "all" for every kind; search: LIKE over the snapshot
// and the deleting cashier's name (bound, never spliced); bounds on
// `deleted_at` inclusive. Newest deletion first.
[[nodiscard]] Result<std::vector<RecycleBinEntry>> list_recycle_bin(Connection& c, std::optional<std::string> kind,
                                                                    std::optional<std::string> search,
                                                                    std::optional<std::int64_t> from,
                                                                    std::optional<std::int64_t> to);
[[nodiscard]] Result<bool> entry_deleted_in_range(Connection& c, std::int64_t id, std::int64_t from, std::int64_t to);

// Drops every entry deleted more than `days` days before the database's
// current time, with the ledger rows they hold.
[[nodiscard]] Result<void> purge_expired(Connection& c, std::int64_t days);
[[nodiscard]] Result<bool> restore_entry(Connection& c, std::int64_t id);
// The number of entries restored; the first failure restores nothing.
[[nodiscard]] Result<std::int64_t> restore_all(Connection& c);
[[nodiscard]] Result<bool> purge_entry(Connection& c, std::int64_t id);
[[nodiscard]] Result<std::int64_t> purge_all(Connection& c);

// Queues the restored ledger row for the cloud; a missing row or a failure
// queues nothing.
void enqueue_transaction_restore(Connection& c, std::int64_t id);

}  // namespace veradazud_db::recycle_bin::queries
