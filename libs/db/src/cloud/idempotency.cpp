// Idempotency keys of cloud commands, owner-app writes and payment
// confirmations.

#include "veradazud_db/cloud/idempotency.hpp"

#include <limits>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"

namespace veradazud_db::cloud::queries {

namespace {

// A pending claim at or before this time is stale.
std::int64_t stale_before(std::int64_t now) {
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  return now < MIN + CLAIM_LIFETIME_SECONDS ? MIN : now - CLAIM_LIFETIME_SECONDS;
}

struct StoredKey {
  std::string command_type;
  std::string status;
  std::optional<std::string> result_json;
  std::int64_t processed_at = 0;
};

Result<StoredKey> stored_key(Connection& c, std::string_view key) {
  VZ_DB_TRY_ASSIGN(s, c.prepare("SELECT command_type, status, result_json, processed_at FROM processed_cloud_commands "
                                "WHERE idempotency_key = ?1"));
  s.bind(1, key);
  VZ_DB_TRY_ASSIGN(has, s.step());
  // Inserted or found a moment ago under the same lock: gone means the
  // database misbehaves.
  if (!has) return {in_error, std::string(detail::NO_ROWS)};
  StoredKey k;
  VZ_TRY_ASSIGN(type, rows::text(s, 0));
  VZ_TRY_ASSIGN(status, rows::text(s, 1));
  VZ_TRY_ASSIGN(result, rows::opt_text(s, 2));
  VZ_TRY_ASSIGN(at, rows::int64(s, 3));
  k.command_type = std::move(type);
  k.status = std::move(status);
  k.result_json = std::move(result);
  k.processed_at = at;
  return k;
}

// Inserts a pending claim; true when this call made the row.
Result<bool> insert_claim(Connection& c, std::string_view key, std::string_view type,
                          std::optional<std::string_view> result, std::int64_t now) {
  VZ_DB_TRY(c.exec("INSERT OR IGNORE INTO processed_cloud_commands (idempotency_key, command_type, processed_at, "
                   "status, result_json) VALUES (?1, ?2, ?3, 'pending', ?4)",
                   key, type, now, result));
  return c.changes() == 1;
}

}  // namespace

Result<MobileWriteClaim> claim_mobile_write(Connection& c, std::string_view key, std::string_view type) {
  auto const now = now_epoch();
  VZ_TRY_ASSIGN(claimed, insert_claim(c, key, type, std::nullopt, now));
  if (claimed) return MobileWriteClaim{MobileWriteClaimKind::Claimed, {}};
  VZ_TRY_ASSIGN(k, stored_key(c, key));
  if (k.command_type != type) return MobileWriteClaim{MobileWriteClaimKind::Conflict, {}};
  if (k.status == "indeterminate") return MobileWriteClaim{MobileWriteClaimKind::Indeterminate, {}};
  if (k.status == "completed") {
    if (!k.result_json) return MobileWriteClaim{MobileWriteClaimKind::Indeterminate, {}};
    return MobileWriteClaim{MobileWriteClaimKind::Completed, std::move(*k.result_json)};
  }
  if (k.status == "pending") {
    if (k.processed_at > stale_before(now)) return MobileWriteClaim{MobileWriteClaimKind::InProgress, {}};
    return MobileWriteClaim{MobileWriteClaimKind::Indeterminate, {}};
  }
  return {in_error, "invalid mobile idempotency status: " + k.status};
}

Result<bool> complete_mobile_write(Connection& c, std::string_view key, std::string_view type,
                                   std::string_view result_json) {
  VZ_DB_TRY(c.exec("UPDATE processed_cloud_commands SET status = 'completed', result_json = ?3, processed_at = ?4 "
                   "WHERE idempotency_key = ?1 AND command_type = ?2 AND status = 'pending'",
                   key, type, result_json, now_epoch()));
  return c.changes() > 0;
}

Result<bool> mark_mobile_write_indeterminate(Connection& c, std::string_view key, std::string_view type) {
  VZ_DB_TRY(c.exec("INSERT INTO processed_cloud_commands (idempotency_key, command_type, processed_at, status, "
                   "result_json) VALUES (?1, ?2, ?3, 'indeterminate', NULL) ON CONFLICT(idempotency_key) DO UPDATE "
                   "SET status = 'indeterminate', processed_at = excluded.processed_at "
                   "WHERE processed_cloud_commands.command_type = excluded.command_type "
                   "AND processed_cloud_commands.status = 'pending'",
                   key, type, now_epoch()));
  return c.changes() > 0;
}

Result<LegacyCommandClaim> claim_legacy_command(Connection& c, std::string_view key, std::string_view type,
                                                std::string_view fingerprint) {
  auto const now = now_epoch();
  VZ_TRY_ASSIGN(claimed, insert_claim(c, key, type, fingerprint, now));
  if (claimed) return LegacyCommandClaim::Claimed;
  // A claim nobody ended in time: its effect may or may not have happened.
  VZ_DB_TRY(c.exec("UPDATE processed_cloud_commands SET status = 'indeterminate', processed_at = ?3 "
                   "WHERE idempotency_key = ?1 AND command_type = ?2 AND status = 'pending' AND processed_at <= ?4",
                   key, type, now, stale_before(now)));
  VZ_TRY_ASSIGN(k, stored_key(c, key));
  if (k.command_type != type) return LegacyCommandClaim::TypeConflict;
  if (!k.result_json) return LegacyCommandClaim::Indeterminate;
  if (*k.result_json != fingerprint) return LegacyCommandClaim::PayloadConflict;
  if (k.status == "indeterminate") return LegacyCommandClaim::Indeterminate;
  if (k.status == "completed") return LegacyCommandClaim::Completed;
  if (k.status == "pending") return LegacyCommandClaim::Pending;
  return {in_error, "invalid legacy command idempotency status: " + k.status};
}

Result<bool> complete_legacy_command(Connection& c, std::string_view key, std::string_view type) {
  VZ_DB_TRY(c.exec("UPDATE processed_cloud_commands SET status = 'completed', processed_at = ?3 "
                   "WHERE idempotency_key = ?1 AND command_type = ?2 AND status = 'pending'",
                   key, type, now_epoch()));
  return c.changes() > 0;
}

Result<bool> release_legacy_command_claim(Connection& c, std::string_view key, std::string_view type) {
  VZ_DB_TRY(c.exec("DELETE FROM processed_cloud_commands WHERE idempotency_key = ?1 AND command_type = ?2 "
                   "AND status = 'pending'",
                   key, type));
  return c.changes() > 0;
}

Result<bool> mark_legacy_command_indeterminate(Connection& c, std::string_view key, std::string_view type,
                                               std::string_view fingerprint) {
  VZ_DB_TRY(c.exec("INSERT INTO processed_cloud_commands (idempotency_key, command_type, processed_at, status, "
                   "result_json) VALUES (?1, ?2, ?3, 'indeterminate', ?4) ON CONFLICT(idempotency_key) DO UPDATE "
                   "SET status = 'indeterminate', processed_at = excluded.processed_at, "
                   "result_json = COALESCE(processed_cloud_commands.result_json, excluded.result_json) "
                   "WHERE processed_cloud_commands.command_type = excluded.command_type "
                   "AND processed_cloud_commands.status = 'pending'",
                   key, type, now_epoch(), fingerprint));
  return c.changes() > 0;
}

Result<bool> try_mark_command_processed(Connection& c, std::string_view key, std::string_view type) {
  VZ_DB_TRY(c.exec("INSERT OR IGNORE INTO processed_cloud_commands (idempotency_key, command_type, processed_at) "
                   "VALUES (?1, ?2, ?3)",
                   key, type, now_epoch()));
  return c.changes() == 1;
}

}  // namespace veradazud_db::cloud::queries
