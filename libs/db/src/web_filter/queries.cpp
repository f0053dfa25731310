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

}  // namespace veradazud_db::web_filter::queries
