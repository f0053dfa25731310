#include "veradazud_db/web_filter/queries.hpp"

#include "store_rows.hpp"

namespace veradazud_db::web_filter::queries {

Result<std::int64_t> insert_block(Connection& c, std::int64_t created_at, std::string_view client_mac,
                                  std::string_view pc_name, std::string_view domain, std::string_view reason,
                                  std::string_view via) {
  VZ_DB_TRY(c.exec_cached("INSERT INTO web_filter_blocks (created_at, client_mac, pc_name, domain, reason, via) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          created_at, client_mac, pc_name, domain, reason, via));
  return c.last_insert_rowid();
}

Result<std::vector<veradazud_types::types::web_filter::WebFilterBlockRow>> list_blocks(
    Connection& c, std::optional<std::string_view> mac, std::uint32_t limit, std::uint32_t offset) {
  VZ_DB_TRY_ASSIGN(s, c.prepare("SELECT id, created_at, client_mac, pc_name, domain, reason, via "
                                "FROM web_filter_blocks WHERE (?1 IS NULL OR client_mac = ?1) "
                                "ORDER BY created_at DESC, id DESC LIMIT ?2 OFFSET ?3"));
  s.bind_all(mac, static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset));
  std::vector<veradazud_types::types::web_filter::WebFilterBlockRow> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(more, s.step());
    if (!more) break;
    veradazud_types::types::web_filter::WebFilterBlockRow r;
    VZ_TRY_ASSIGN(id, rows::int64(s, 0));
    VZ_TRY_ASSIGN(at, rows::int64(s, 1));
    VZ_TRY_ASSIGN(m, rows::text(s, 2));
    VZ_TRY_ASSIGN(pc, rows::text(s, 3));
    VZ_TRY_ASSIGN(domain, rows::text(s, 4));
    VZ_TRY_ASSIGN(reason, rows::text(s, 5));
    VZ_TRY_ASSIGN(via, rows::text(s, 6));
    r.id = id;
    r.created_at = at;
    r.client_mac = std::move(m);
    r.pc_name = std::move(pc);
    r.domain = std::move(domain);
    r.reason = std::move(reason);
    r.via = std::move(via);
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::int64_t> count_since(Connection& c, std::int64_t since) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM web_filter_blocks WHERE created_at >= ?1", since));
  return n.value_or(0);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> count_by_reason_since(Connection& c, std::int64_t since) {
  VZ_DB_TRY_ASSIGN(s, c.prepare("SELECT reason, COUNT(*) AS n FROM web_filter_blocks WHERE created_at >= ?1 "
                                "GROUP BY reason ORDER BY n DESC, reason ASC"));
  s.bind_all(since);
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(more, s.step());
    if (!more) break;
    VZ_TRY_ASSIGN(reason, rows::text(s, 0));
    out.emplace_back(std::move(reason), s.int64(1));
  }
  return out;
}

}  // namespace veradazud_db::web_filter::queries
