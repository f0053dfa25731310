/*
 * Reads the cloud's base address over a connection obtained from the database handle; both
 * functions give the same result.
 */
#include "veradazud_server/models/telemetry/cloud_base.hpp"

#include "veradazud_db/db_conn.hpp"

namespace veradazud_server::models::telemetry {

std::string api_base(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  return cloud_http::api_base(*conn);
}

std::string cloud_api_base(veradazud_db::DbConn& db) { return api_base(db); }

}  // namespace veradazud_server::models::telemetry
