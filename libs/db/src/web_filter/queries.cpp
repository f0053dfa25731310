#include "veradazud_db/web_filter/queries.hpp"

#include <algorithm>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_db::web_filter::queries {

std::atomic<std::int64_t> LAST_PRUNE_AT{0};

namespace {

using Row = veradazud_types::types::web_filter::WebFilterBlockRow;
constexpr std::uint32_t PAGE_LIMIT = 500;

constexpr char const* BLOCK_COLUMNS = "SELECT id, created_at, client_mac, pc_name, domain, reason, via FROM web_filter_blocks";

std::int64_t page_limit(std::uint32_t limit) { return std::clamp<std::uint32_t>(limit, 1, PAGE_LIMIT); }

// A blank station filter lets every station through.
std::optional<std::string_view> station_filter(std::optional<std::string_view> mac) {
  if (!mac) return std::nullopt;
  auto const t = veradazud_types::text::trim(*mac);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> search_pattern(std::optional<std::string_view> search) {
  if (!search) return std::nullopt;
  auto const t = veradazud_types::text::trim(*search);
  if (t.empty()) return std::nullopt;
  std::string out = "%";
  for (char ch : veradazud_types::text::unicode_lower(t)) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

Result<std::vector<Row>> read_rows(Stmt& s) {
  std::vector<Row> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(more, s.step());
    if (!more) break;
    Row r;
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

}  // namespace

Result<std::int64_t> insert_block(Connection& c, std::int64_t created_at, std::string_view client_mac,
                                  std::string_view pc_name, std::string_view domain, std::string_view reason,
                                  std::string_view via) {
  VZ_DB_TRY(c.exec_cached("INSERT INTO web_filter_blocks (created_at, client_mac, pc_name, domain, reason, via) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          created_at, client_mac, pc_name, domain, reason, via));
  auto const id = c.last_insert_rowid();
  // Of several inserts that see the hour gone by, the one whose swap wins
  // prunes; the marker keeps its new value whatever the prune's outcome.
  std::int64_t seen = LAST_PRUNE_AT.load();
  if (created_at - seen >= PRUNE_EVERY_SECS && LAST_PRUNE_AT.compare_exchange_strong(seen, created_at))
    (void)prune_older_than(c, created_at - KEEP_SECS);
  return id;
}

Result<std::int64_t> prune_older_than(Connection& c, std::int64_t cutoff) {
  VZ_DB_TRY(c.exec_cached("DELETE FROM web_filter_blocks WHERE created_at < ?1", cutoff));
  return c.changes();
}

Result<std::vector<Row>> list_blocks(Connection& c, std::optional<std::string_view> mac, std::uint32_t limit,
                                     std::uint32_t offset) {
  VZ_DB_TRY_ASSIGN(s, c.prepare_cached(std::string(BLOCK_COLUMNS) +
                                       " WHERE (?1 IS NULL OR client_mac = ?1) "
                                       "ORDER BY created_at DESC, id DESC LIMIT ?2 OFFSET ?3"));
  s.bind_all(station_filter(mac), page_limit(limit), static_cast<std::int64_t>(offset));
  return read_rows(s);
}

Result<std::vector<Row>> list_blocks_filtered(Connection& c, BlockFilter const& f) {
  VZ_DB_TRY_ASSIGN(s, c.prepare_cached(std::string(BLOCK_COLUMNS) +
                                       " WHERE (?1 IS NULL OR client_mac = ?1) AND (?2 IS NULL OR created_at >= ?2) "
                                       "AND (?3 IS NULL OR created_at <= ?3) "
                                       "AND (?4 IS NULL OR LOWER(domain) LIKE ?4 ESCAPE '\\') "
                                       "ORDER BY created_at DESC, id DESC LIMIT ?5 OFFSET ?6"));
  s.bind_all(station_filter(f.mac), f.from, f.to, search_pattern(f.search), page_limit(f.limit),
             static_cast<std::int64_t>(f.offset));
  return read_rows(s);
}

Result<std::optional<std::string>> latest_reason(Connection& c, std::string_view domain) {
  VZ_DB_TRY_ASSIGN(
      v, c.query_text("SELECT reason FROM web_filter_blocks WHERE domain = ?1 ORDER BY created_at DESC, id DESC LIMIT 1",
                      domain));
  return v;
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
