#include "veradazud_db/client_restrictions/queries.hpp"

#include <atomic>

#include "store_rows.hpp"

namespace veradazud_db::client_restrictions::queries {

namespace {
std::atomic<std::int64_t> last_prune{0};
}

Result<std::int64_t> insert_blocked_attempt(Connection& c, std::int64_t created_at, std::string_view client_mac,
                                            std::string_view pc_name, std::optional<std::string_view> member_id,
                                            std::string_view member_name,
                                            std::optional<std::string_view> session_id, std::string_view exe,
                                            std::string_view path) {
  VZ_DB_TRY(c.exec_cached("INSERT INTO blocked_app_attempts (created_at, client_mac, pc_name, member_id, member_name, "
                          "session_id, exe, path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                          created_at, client_mac, pc_name, member_id, member_name, session_id, exe, path));
  auto const id = c.last_insert_rowid();
  auto last = last_prune.load();
  if (created_at - last >= 3600 && last_prune.compare_exchange_strong(last, created_at))
    (void)prune_blocked_attempts_older_than(c, created_at - BLOCKED_ATTEMPT_RETENTION_SECS);
  return id;
}

Result<void> prune_blocked_attempts_older_than(Connection& c, std::int64_t cutoff) {
  VZ_DB_TRY(c.exec_cached("DELETE FROM blocked_app_attempts WHERE created_at < ?1", cutoff));
  return {};
}

}  // namespace veradazud_db::client_restrictions::queries
