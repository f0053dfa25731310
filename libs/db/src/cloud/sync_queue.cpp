#include "veradazud_db/cloud/sync_queue.hpp"

#include "store_rows.hpp"

namespace veradazud_db::cloud::queries {

Result<void> enqueue_sync(Connection& c, std::string_view entity_type, std::string_view entity_id,
                          std::string_view op, std::string_view payload) {
  VZ_DB_TRY(c.exec("INSERT INTO cloud_sync_queue (entity_type, entity_id, op, payload) VALUES (?1, ?2, ?3, ?4)",
                   entity_type, entity_id, op, payload));
  return {};
}

}  // namespace veradazud_db::cloud::queries
