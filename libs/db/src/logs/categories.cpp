// The categories and actions of the system log, for the filters of the log view.

#include "store_rows.hpp"
#include "veradazud_db/logs/queries.hpp"

namespace veradazud_db::logs::queries {

namespace {

Result<std::vector<std::string>> read_texts(Stmt& st) {
  std::vector<std::string> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(t, rows::text(st, 0));
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> get_categories(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT DISTINCT category FROM logs ORDER BY category ASC"));
  return read_texts(st);
}

Result<std::vector<std::string>> get_categories_in_range(Connection& c, std::int64_t start, std::int64_t end) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT DISTINCT category FROM logs WHERE timestamp >= ?1 AND timestamp <= ?2 "
                                        "ORDER BY category ASC"));
  st.bind(1, start).bind(2, end);
  return read_texts(st);
}

Result<std::vector<std::string>> get_actions(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT DISTINCT action FROM logs ORDER BY action ASC"));
  return read_texts(st);
}

Result<std::vector<std::string>> get_actions_in_range(Connection& c, std::int64_t start, std::int64_t end) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT DISTINCT action FROM logs WHERE timestamp >= ?1 AND timestamp <= ?2 "
                                        "ORDER BY action ASC"));
  st.bind(1, start).bind(2, end);
  return read_texts(st);
}

}  // namespace veradazud_db::logs::queries
