#include "veradazud_db/integrations/unreconciled.hpp"

#include "store_rows.hpp"

namespace veradazud_db::integrations::queries {

Result<bool> has_open_unreconciled_settlement(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM odeal_unreconciled_settlements "
                                    "WHERE mac = ?1 AND cleared_at IS NULL)",
                                    mac));
  return v.value_or(0) != 0;
}

}  // namespace veradazud_db::integrations::queries
