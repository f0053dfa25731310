// The outbound sync queue and the link's connection state.

#include "veradazud_db/cloud/sync_queue.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "store_rows.hpp"

namespace veradazud_db::cloud::queries {

std::int64_t now_epoch() {
  auto const s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

Result<void> enqueue_sync(Connection& c, std::string_view entity_type, std::string_view entity_id,
                          std::string_view op, std::string_view payload) {
  VZ_DB_TRY(c.exec("INSERT INTO cloud_sync_queue (entity_type, entity_id, op, payload) VALUES (?1, ?2, ?3, ?4)",
                   entity_type, entity_id, op, payload));
  return {};
}

Result<std::vector<SyncQueueRow>> list_unsynced(Connection& c, std::int64_t limit) {
  VZ_DB_TRY_ASSIGN(s, c.prepare("SELECT id, entity_type, entity_id, op, payload, created_at, attempts FROM "
                                "cloud_sync_queue WHERE synced_at IS NULL ORDER BY created_at ASC LIMIT ?1"));
  s.bind(1, limit);
  std::vector<SyncQueueRow> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, s.step());
    if (!has) break;
    SyncQueueRow r;
    VZ_TRY_ASSIGN(id, rows::int64(s, 0));
    VZ_TRY_ASSIGN(type, rows::text(s, 1));
    VZ_TRY_ASSIGN(entity, rows::text(s, 2));
    VZ_TRY_ASSIGN(op, rows::text(s, 3));
    VZ_TRY_ASSIGN(payload, rows::text(s, 4));
    VZ_TRY_ASSIGN(created, rows::int64(s, 5));
    VZ_TRY_ASSIGN(attempts, rows::int64(s, 6));
    r.id = id;
    r.entity_type = std::move(type);
    r.entity_id = std::move(entity);
    r.op = std::move(op);
    r.payload = std::move(payload);
    r.created_at = created;
    r.attempts = static_cast<std::int32_t>(attempts);
    out.push_back(std::move(r));
  }
  return out;
}

Result<void> mark_synced(Connection& c, std::int64_t id) {
  VZ_DB_TRY(c.exec("UPDATE cloud_sync_queue SET synced_at = ?1 WHERE id = ?2", now_epoch(), id));
  return {};
}

Result<void> increment_sync_attempts(Connection& c, std::int64_t id) {
  VZ_DB_TRY(c.exec("UPDATE cloud_sync_queue SET attempts = attempts + 1 WHERE id = ?1", id));
  return {};
}

Result<std::int64_t> prune_synced(Connection& c, std::int64_t cutoff) {
  VZ_DB_TRY(c.exec("DELETE FROM cloud_sync_queue WHERE synced_at IS NOT NULL AND synced_at < ?1", cutoff));
  return c.changes();
}

Result<std::int64_t> count_unsynced(Connection& c) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM cloud_sync_queue WHERE synced_at IS NULL"));
  return n.value_or(0);
}

std::string sync_batch_body(std::vector<SyncQueueRow> const& rows) {
  auto items = nlohmann::json::array();
  for (auto const& r : rows) {
    auto payload = nlohmann::json::parse(r.payload, nullptr, false);
    if (payload.is_discarded()) payload = nlohmann::json::object();
    nlohmann::json item;
    item["entity_id"] = r.entity_id;
    item["entity_type"] = r.entity_type;
    item["enqueued_at"] = r.created_at;
    item["op"] = r.op;
    item["payload"] = std::move(payload);
    item["queue_id"] = r.id;
    items.push_back(std::move(item));
  }
  // Stored texts may hold bytes that are not UTF-8: replaced, never thrown.
  return nlohmann::json{{"items", std::move(items)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> upsert_connection_status(Connection& c, bool connected, std::optional<std::int64_t> connected_at,
                                      std::optional<std::int64_t> disconnected_at,
                                      std::optional<std::int64_t> next_reconnect_at,
                                      std::optional<std::string_view> last_error) {
  VZ_DB_TRY(c.exec(
      "INSERT INTO cloud_connection_state (id, connected, connected_at, disconnected_at, next_reconnect_at, "
      "last_error, updated_at) VALUES ('singleton', ?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET "
      "connected = excluded.connected, connected_at = excluded.connected_at, disconnected_at = "
      "excluded.disconnected_at, next_reconnect_at = excluded.next_reconnect_at, last_error = excluded.last_error, "
      "updated_at = excluded.updated_at",
      static_cast<std::int64_t>(connected ? 1 : 0), connected_at, disconnected_at, next_reconnect_at, last_error,
      now_epoch()));
  return {};
}

Result<std::optional<ConnectionStateRow>> get_connection_status(Connection& c) {
  VZ_DB_TRY_ASSIGN(s, c.prepare("SELECT connected, connected_at, disconnected_at, next_reconnect_at, last_error FROM "
                                "cloud_connection_state WHERE id = 'singleton' LIMIT 1"));
  VZ_DB_TRY_ASSIGN(has, s.step());
  if (!has) return std::optional<ConnectionStateRow>{};
  ConnectionStateRow r;
  VZ_TRY_ASSIGN(connected, rows::int64(s, 0));
  VZ_TRY_ASSIGN(connected_at, rows::opt_int64(s, 1));
  VZ_TRY_ASSIGN(disconnected_at, rows::opt_int64(s, 2));
  VZ_TRY_ASSIGN(next_at, rows::opt_int64(s, 3));
  VZ_TRY_ASSIGN(error, rows::opt_text(s, 4));
  r.connected = connected != 0;
  r.connected_at = connected_at;
  r.disconnected_at = disconnected_at;
  r.next_reconnect_at = next_at;
  r.last_error = std::move(error);
  return std::optional<ConnectionStateRow>{std::move(r)};
}

Result<std::optional<std::int64_t>> get_last_backup_at(Connection& c) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT last_backup_at FROM cloud_connection_state WHERE id = 'singleton' LIMIT 1"));
  return v;
}

Result<void> set_last_backup_at(Connection& c, std::int64_t at) {
  VZ_DB_TRY(c.exec("INSERT OR IGNORE INTO cloud_connection_state (id) VALUES ('singleton')"));
  VZ_DB_TRY(c.exec("UPDATE cloud_connection_state SET last_backup_at = ?1, updated_at = ?2 WHERE id = 'singleton'", at,
                   now_epoch()));
  return {};
}

}  // namespace veradazud_db::cloud::queries
