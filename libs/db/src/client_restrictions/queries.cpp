#include "veradazud_db/client_restrictions/queries.hpp"

#include <algorithm>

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

}  // namespace veradazud_db::client_restrictions::queries
