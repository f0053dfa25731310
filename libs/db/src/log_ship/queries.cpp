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

}  // namespace veradazud_db::log_ship::queries
