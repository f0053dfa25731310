#pragma once
// Two small tables of the cloud side:
// - cloud_sync_queue, the changes waiting to be copied to the vendor's cloud
//   (queued by the stores right after their own write, drained in batches by
//   the maintenance tick, pruned a week after the cloud took them);
// - cloud_connection_state, one row ("singleton") mirroring the live link's
//   health and the time of the last cloud backup, so that both survive a
//   restart.
// Every query runs on the caller's connection and opens no transaction;
// errors are the database error's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::cloud::queries {

using veradazud_types::Result;

// Now in whole seconds since the Unix epoch; 0 before 1970.
std::int64_t now_epoch();

// One waiting row as stored.
struct SyncQueueRow {
  std::int64_t id = 0;
  std::string entity_type;
  std::string entity_id;
  std::string op;
  std::string payload;
  std::int64_t created_at = 0;
  std::int32_t attempts = 0;
  bool operator==(SyncQueueRow const&) const = default;
};

// Inserts one row (entity type, entity id, operation "upsert" or "delete",
// payload text) into cloud_sync_queue; the rest takes its defaults. Another
// operation is refused by the table.
[[nodiscard]] Result<void> enqueue_sync(Connection& c, std::string_view entity_type, std::string_view entity_id,
                                        std::string_view op, std::string_view payload);
// At most `limit` waiting rows, oldest first.
[[nodiscard]] Result<std::vector<SyncQueueRow>> list_unsynced(Connection& c, std::int64_t limit);
[[nodiscard]] Result<void> mark_synced(Connection& c, std::int64_t id);
[[nodiscard]] Result<void> increment_sync_attempts(Connection& c, std::int64_t id);
// Deletes the rows synced before `cutoff` (Unix seconds); waiting rows stay.
[[nodiscard]] Result<std::int64_t> prune_synced(Connection& c, std::int64_t cutoff);
[[nodiscard]] Result<std::int64_t> count_unsynced(Connection& c);
// The drain's request body: {"items": [...]} with one object per row
// ("entity_id", "entity_type", "enqueued_at", "op", "payload" parsed, an empty
// object when the text is not JSON, "queue_id"), compact.
std::string sync_batch_body(std::vector<SyncQueueRow> const& rows);

struct ConnectionStateRow {
  bool connected = false;
  std::optional<std::int64_t> connected_at;
  std::optional<std::int64_t> disconnected_at;
  std::optional<std::int64_t> next_reconnect_at;
  std::optional<std::string> last_error;
  bool operator==(ConnectionStateRow const&) const = default;
};

// Writes the connection fields of the singleton row (made when absent) and
// its updated_at; last_backup_at is left as it is.
[[nodiscard]] Result<void> upsert_connection_status(Connection& c, bool connected,
                                                    std::optional<std::int64_t> connected_at,
                                                    std::optional<std::int64_t> disconnected_at,
                                                    std::optional<std::int64_t> next_reconnect_at,
                                                    std::optional<std::string_view> last_error);
// None before the row exists.
[[nodiscard]] Result<std::optional<ConnectionStateRow>> get_connection_status(Connection& c);
[[nodiscard]] Result<std::optional<std::int64_t>> get_last_backup_at(Connection& c);
// Makes the row when absent (not connected, no times), then sets the time.
[[nodiscard]] Result<void> set_last_backup_at(Connection& c, std::int64_t at);

}  // namespace veradazud_db::cloud::queries
