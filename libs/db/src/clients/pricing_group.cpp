#include "veradazud_db/clients/pricing_group.hpp"

namespace veradazud_db::clients::queries {

std::optional<std::string> get_pricing_group_id_by_mac(Connection& c, std::string_view mac) {
  auto st = c.prepare_cached("SELECT pricing_group_id FROM clients WHERE mac = ?1");
  if (!st) return std::nullopt;
  st->bind(1, mac);
  auto has = st->step();
  if (!has || !*has) return std::nullopt;
  if (st->column_type(0) != ColumnType::Text) return std::nullopt;
  return st->text(0);
}

}  // namespace veradazud_db::clients::queries
