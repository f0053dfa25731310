#include "veradazud_db/log_ship/queries.hpp"

#include <chrono>

#include "store_rows.hpp"

namespace veradazud_db::log_ship::queries {

Result<void> record_ship(Connection& c, std::string_view source, std::string_view day, ShipOutcome const& o) {
  auto const now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  VZ_DB_TRY(c.exec("INSERT OR REPLACE INTO log_ship_log (source, log_date, shipped_at, ok, had_file, byte_size, error) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   source, day, static_cast<std::int64_t>(now), o.ok, o.had_file, o.byte_size, o.error));
  return {};
}

Result<std::set<std::string>> sources_done_on(Connection& c, std::string_view day) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT source FROM log_ship_log WHERE log_date = ?1 AND ok = 1"));
  st.bind(1, day);
  std::set<std::string> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    if (st.column_type(0) == ColumnType::Text) out.insert(st.text(0));
  }
  return out;
}

Result<std::int64_t> prune_older_than(Connection& c, std::string_view cutoff_day) {
  VZ_DB_TRY(c.exec("DELETE FROM log_ship_log WHERE log_date < ?1", cutoff_day));
  return c.changes();
}

}  // namespace veradazud_db::log_ship::queries
