#include "veradazud_db/pricing_plans/queries.hpp"

#include "row_reader.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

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

namespace {

Result<PricingPlan> map_plan_row(Stmt const& s) {
  detail::RowReader const row(s);
  PricingPlan p;
  std::string id;
  VZ_READ_INTO(id, row.text("id"));
  p.id = std::move(id);
  VZ_READ_INTO(p.name, row.text("name"));
  VZ_READ_INTO(p.duration_minutes, row.i64("duration_minutes"));
  VZ_READ_INTO(p.price_minor, row.i64("price_minor"));
  VZ_READ_INTO(p.sort_order, row.i64("sort_order"));
  std::int64_t active = 0, deleted = 0;
  VZ_READ_INTO(active, row.i64("active"));
  VZ_READ_INTO(deleted, row.i64("deleted"));
  p.active = active != 0;
  p.deleted = deleted != 0;
  VZ_READ_INTO(p.created_at, row.opt_i64("created_at"));
  VZ_READ_INTO(p.updated_at, row.opt_i64("updated_at"));
  VZ_READ_INTO(p.cashier_id, row.opt_text("cashier_id"));
  return p;
}

Result<std::vector<PricingPlan>> list_where(Connection& c, std::string_view where) {
  auto st = c.prepare("SELECT id, name, duration_minutes, price_minor, sort_order, active, deleted, created_at, "
                      "updated_at, cashier_id FROM pricing_plans WHERE " +
                      std::string(where) + " ORDER BY sort_order ASC, name ASC");
  if (!st) return {in_error, st.error().message};
  std::vector<PricingPlan> out;
  for (;;) {
    auto more = st->step();
    if (!more) return {in_error, more.error().message};
    if (!*more) break;
    auto p = map_plan_row(*st);
    if (!p) return {in_error, p.error()};
    out.push_back(std::move(*p));
  }
  return out;
}

}  // namespace

Result<std::string> insert(Connection& c, PricingPlan const& plan, std::optional<std::string> const& cashier_id) {
  auto id = veradazud_types::new_uuid_v4();
  auto w = c.exec(
      "INSERT INTO pricing_plans (id, name, duration_minutes, price_minor, sort_order, active, cashier_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      id, std::string(veradazud_types::text::trim(plan.name)), plan.duration_minutes, plan.price_minor,
      plan.sort_order, plan.active, cashier_id);
  if (!w) return {in_error, w.error().message};
  return detail::ok_text(std::move(id));
}

Result<std::int64_t> update(Connection& c, PricingPlan const& plan) {
  auto w = c.exec(
      "UPDATE pricing_plans SET name = ?2, duration_minutes = ?3, price_minor = ?4, sort_order = ?5, active = ?6, "
      "updated_at = strftime('%s','now') WHERE id = ?1 AND deleted = 0",
      plan.id.value_or(""), std::string(veradazud_types::text::trim(plan.name)), plan.duration_minutes,
      plan.price_minor, plan.sort_order, plan.active);
  if (!w) return {in_error, w.error().message};
  return c.changes();
}

Result<std::vector<PricingPlan>> list_active(Connection& c) { return list_where(c, "deleted = 0 AND active = 1"); }
Result<std::vector<PricingPlan>> list_all(Connection& c) { return list_where(c, "deleted = 0"); }

}  // namespace veradazud_db::pricing_plans::queries
