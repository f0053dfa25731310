#include "veradazud_db/pricing_plans/queries.hpp"

namespace veradazud_db::pricing_plans::queries {

using veradazud_types::in_error;

Result<void> reorder(Connection& c, std::vector<std::string> const& ids) {
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  for (std::size_t pos = 0; pos < ids.size(); ++pos) {
    auto w = c.exec(
        "UPDATE pricing_plans SET sort_order = ?1, updated_at = strftime('%s','now') WHERE id = ?2 AND deleted = 0",
        static_cast<std::int64_t>(pos), ids[pos]);
    if (!w) return {in_error, w.error().message};  // the transaction rolls back when it goes
  }
  if (auto done = tx->commit(); !done) return {in_error, done.error().message};
  return {};
}

Result<std::int64_t> soft_delete(Connection& c, std::string const& id) {
  auto w = c.exec("UPDATE pricing_plans SET deleted = 1, active = 0, updated_at = strftime('%s','now') WHERE id = ?1",
                  id);
  if (!w) return {in_error, w.error().message};
  return c.changes();
}

}  // namespace veradazud_db::pricing_plans::queries
