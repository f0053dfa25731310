#include "veradazud_db/client_restrictions/queries.hpp"

#include <algorithm>
#include <atomic>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::client_restrictions::queries {

namespace {

std::optional<std::string> trimmed(std::optional<std::string> const& v) {
  if (!v) return std::nullopt;
  auto const t = veradazud_types::text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The search text as a LIKE pattern that matches it literally anywhere.
std::string like_substring(std::string_view text) {
  std::string p = "%";
  for (char ch : text) {
    if (ch == '\\' || ch == '%' || ch == '_') p += '\\';
    p += ch;
  }
  p += '%';
  return p;
}

}  // namespace

Result<std::vector<BlockedAppAttemptRow>> list_blocked_attempts(Connection& c, BlockedAttemptFilter const& f) {
  auto const mac = trimmed(f.mac);
  auto const search = trimmed(f.search);
  std::optional<std::string> const pattern = search ? std::optional<std::string>(like_substring(*search)) : std::nullopt;
  auto const limit = std::clamp<std::uint32_t>(f.limit, 1, BLOCKED_ATTEMPTS_MAX_LIMIT);
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT id, created_at, client_mac, pc_name, member_name, exe, path FROM blocked_app_attempts "
                           "WHERE (?1 IS NULL OR client_mac = ?1) AND (?2 IS NULL OR created_at >= ?2) "
                           "AND (?3 IS NULL OR created_at <= ?3) "
                           "AND (?4 IS NULL OR exe LIKE ?4 ESCAPE '\\' OR path LIKE ?4 ESCAPE '\\') "
                           "ORDER BY created_at DESC, id DESC LIMIT ?5 OFFSET ?6"));
  st.bind_all(mac, f.from, f.to, pattern, static_cast<std::int64_t>(limit), static_cast<std::int64_t>(f.offset));
  std::vector<BlockedAppAttemptRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    BlockedAppAttemptRow r;
    VZ_READ_INTO(r.id, rows::int64(st, 0));
    VZ_READ_INTO(r.created_at, rows::int64(st, 1));
    VZ_READ_INTO(r.client_mac, rows::text(st, 2));
    VZ_READ_INTO(r.pc_name, rows::text(st, 3));
    VZ_READ_INTO(r.member_name, rows::text(st, 4));
    VZ_READ_INTO(r.exe, rows::text(st, 5));
    VZ_READ_INTO(r.path, rows::text(st, 6));
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::int64_t> count_blocked_attempts_since(Connection& c, std::int64_t since) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM blocked_app_attempts WHERE created_at >= ?1", since));
  return n.value_or(0);
}

namespace {
std::atomic<std::int64_t> last_prune{0};
}  // namespace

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
