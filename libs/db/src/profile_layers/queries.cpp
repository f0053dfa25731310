#include "veradazud_db/profile_layers/queries.hpp"

#include "store_rows.hpp"

namespace veradazud_db::profile_layers::queries {

Result<bool> keeps_files(Connection& c, std::string_view owner_kind, std::string_view owner_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT keep_files FROM profile_layer_prefs WHERE owner_kind = ?1 AND "
                                    "owner_id = ?2",
                                    owner_kind, owner_id));
  return !v || *v != 0;
}

Result<void> set_keeps_files(Connection& c, std::string_view owner_kind, std::string_view owner_id, bool keep) {
  VZ_DB_TRY(c.exec("INSERT INTO profile_layer_prefs (owner_kind, owner_id, keep_files, updated_at) "
                   "VALUES (?1, ?2, ?3, strftime('%s','now')) ON CONFLICT(owner_kind, owner_id) DO UPDATE SET "
                   "keep_files = excluded.keep_files, updated_at = excluded.updated_at",
                   owner_kind, owner_id, keep ? 1 : 0));
  return {};
}

}  // namespace veradazud_db::profile_layers::queries
