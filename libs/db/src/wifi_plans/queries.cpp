// The Wi-Fi plan store.

#include "veradazud_db/wifi_plans/queries.hpp"

#include <sqlite3.h>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::wifi_plans::queries {

namespace {

using veradazud_db::detail::RowReader;

constexpr char SELECT_PLAN[] =
    "SELECT id, name, duration_minutes, data_mb, max_devices, down_kbps, up_kbps, price_minor, expires_in_hours, "
    "sort_order, active, deleted, created_at, updated_at, cashier_id FROM wifi_plans ";

Result<std::string> ok_text(std::string s) { return Result<std::string>(boost::system::in_place_value, std::move(s)); }

Result<WifiPlan> map_row(Stmt const& s) {
  RowReader const r(s);
  WifiPlan p;
  std::int64_t flag = 0;
  VZ_READ_INTO(flag, r.i64("active"));
  p.active = flag != 0;
  VZ_READ_INTO(flag, r.i64("deleted"));
  p.deleted = flag != 0;
  std::string id;
  VZ_READ_INTO(id, r.text("id"));
  p.id = std::move(id);
  VZ_READ_INTO(p.name, r.text("name"));
  VZ_READ_INTO(p.duration_minutes, r.opt_i64("duration_minutes"));
  VZ_READ_INTO(p.data_mb, r.opt_i64("data_mb"));
  VZ_READ_INTO(p.max_devices, r.i64("max_devices"));
  VZ_READ_INTO(p.down_kbps, r.opt_i64("down_kbps"));
  VZ_READ_INTO(p.up_kbps, r.opt_i64("up_kbps"));
  VZ_READ_INTO(p.price_minor, r.i64("price_minor"));
  VZ_READ_INTO(p.expires_in_hours, r.opt_i64("expires_in_hours"));
  VZ_READ_INTO(p.sort_order, r.i64("sort_order"));
  p.created_at = r.lenient_i64("created_at");
  p.updated_at = r.lenient_i64("updated_at");
  p.cashier_id = r.lenient_text("cashier_id");
  return p;
}

Result<std::vector<WifiPlan>> collect(Stmt& s) {
  std::vector<WifiPlan> out;
  for (;;) {
    auto has = s.step();
    if (!has) return {in_error, to_text(has.error())};
    if (!*has) break;
    auto p = map_row(s);
    if (!p) return {in_error, p.error()};
    out.push_back(std::move(*p));
  }
  return out;
}

Result<std::vector<WifiPlan>> list_where(Connection& c, std::string_view where) {
  auto s = c.prepare(std::string(SELECT_PLAN) + std::string(where) + " ORDER BY sort_order ASC, name ASC");
  if (!s) return {in_error, to_text(s.error())};
  return collect(*s);
}

Result<bool> name_taken(Connection& c, std::string_view name, std::optional<std::string_view> exclude_id) {
  auto v = c.query_int64(
      "SELECT EXISTS (SELECT 1 FROM wifi_plans WHERE deleted = 0 AND name = ?1 COLLATE NOCASE "
      "AND (?2 IS NULL OR id != ?2))",
      name, exclude_id);
  if (!v) return {in_error, to_text(v.error())};
  return v->value_or(0) != 0;
}

Result<bool> has_issued_tickets(Connection& c, std::string_view id) {
  auto v = c.query_int64(
      "SELECT EXISTS (SELECT 1 FROM ticket_wifi_limits WHERE wifi_plan_id = ?1) "
      "OR EXISTS (SELECT 1 FROM ticket_package_wifi_limits WHERE wifi_plan_id = ?1)",
      id);
  if (!v) return {in_error, to_text(v.error())};
  return v->value_or(0) != 0;
}

bool positive(std::optional<std::int64_t> v) { return v && *v > 0; }
std::optional<std::int64_t> positive_or_null(std::optional<std::int64_t> v) {
  return positive(v) ? v : std::nullopt;
}

// The unique name index refused the write: another live plan has the name
// (a write racing the check, or a check that compared differently).
std::string write_error(Connection& c, DbError const& e) {
  if (sqlite3_extended_errcode(c.raw()) == SQLITE_CONSTRAINT_UNIQUE ||
      e.message.find("UNIQUE constraint failed: wifi_plans.name") != std::string::npos) {
    return NAME_TAKEN;
  }
  return to_text(e);
}

}  // namespace

Result<std::vector<WifiPlan>> list_active(Connection& c) { return list_where(c, "WHERE deleted = 0 AND active = 1"); }

Result<std::vector<WifiPlan>> list_all(Connection& c) { return list_where(c, "WHERE deleted = 0"); }

Result<std::optional<WifiPlan>> get_by_id(Connection& c, std::string_view id) {
  auto s = c.prepare(std::string(SELECT_PLAN) + "WHERE id = ?1 AND deleted = 0");
  if (!s) return {in_error, to_text(s.error())};
  s->bind(1, id);
  auto rows = collect(*s);
  if (!rows) return {in_error, rows.error()};
  if (rows->empty()) return std::optional<WifiPlan>{};
  return std::optional<WifiPlan>{std::move(rows->front())};
}

Result<std::map<std::string, std::string>> names_by_ids(Connection& c, std::vector<std::string> const& ids) {
  std::map<std::string, std::string> out;
  if (ids.empty()) return out;
  std::string sql = "SELECT id, name FROM wifi_plans WHERE id IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  auto s = c.prepare(sql);
  if (!s) return {in_error, to_text(s.error())};
  for (std::size_t i = 0; i < ids.size(); ++i) s->bind(static_cast<int>(i + 1), ids[i]);
  for (;;) {
    auto has = s->step();
    if (!has) return {in_error, to_text(has.error())};
    if (!*has) break;
    RowReader const r(*s);
    auto id = r.text("id");
    if (!id) return {in_error, id.error()};
    auto name = r.text("name");
    if (!name) return {in_error, name.error()};
    out[std::move(*id)] = std::move(*name);
  }
  return out;
}

Result<std::string> validate(Connection& c, WifiPlan const& plan, std::optional<std::string_view> exclude_id) {
  std::string const name(veradazud_types::text::trim(plan.name));
  if (name.empty()) return {in_error, NAME_REQUIRED};
  auto taken = name_taken(c, name, exclude_id);
  if (!taken) return {in_error, taken.error()};
  if (*taken) return {in_error, NAME_TAKEN};
  if (!positive(plan.duration_minutes) && !positive(plan.data_mb)) return {in_error, QUOTA_REQUIRED};
  if (plan.max_devices < MIN_DEVICES || plan.max_devices > MAX_DEVICES) return {in_error, DEVICES_INVALID};
  if ((plan.down_kbps && *plan.down_kbps <= 0) || (plan.up_kbps && *plan.up_kbps <= 0)) {
    return {in_error, SPEED_INVALID};
  }
  if (plan.price_minor <= 0) return {in_error, PRICE_INVALID};
  return ok_text(name);
}

Result<std::string> insert(Connection& c, WifiPlan const& plan, std::optional<std::string> const& cashier_id) {
  auto name = validate(c, plan, std::nullopt);
  if (!name) return {in_error, name.error()};
  std::string id = veradazud_types::new_uuid_v4();
  auto r = c.exec(
      "INSERT INTO wifi_plans (id, name, duration_minutes, data_mb, max_devices, down_kbps, up_kbps, price_minor, "
      "expires_in_hours, sort_order, active, cashier_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      id, *name, positive_or_null(plan.duration_minutes), positive_or_null(plan.data_mb), plan.max_devices,
      plan.down_kbps, plan.up_kbps, plan.price_minor, positive_or_null(plan.expires_in_hours), plan.sort_order,
      plan.active, cashier_id);
  if (!r) return {in_error, write_error(c, r.error())};
  return ok_text(std::move(id));
}

Result<std::int64_t> update(Connection& c, WifiPlan const& plan) {
  if (!plan.id) return {in_error, NOT_FOUND};
  auto name = validate(c, plan, std::string_view(*plan.id));
  if (!name) return {in_error, name.error()};
  auto r = c.exec(
      "UPDATE wifi_plans SET name = ?2, duration_minutes = ?3, data_mb = ?4, max_devices = ?5, down_kbps = ?6, "
      "up_kbps = ?7, price_minor = ?8, expires_in_hours = ?9, sort_order = ?10, active = ?11, "
      "updated_at = CAST(strftime('%s','now') AS INTEGER) WHERE id = ?1 AND deleted = 0",
      *plan.id, *name, positive_or_null(plan.duration_minutes), positive_or_null(plan.data_mb), plan.max_devices,
      plan.down_kbps, plan.up_kbps, plan.price_minor, positive_or_null(plan.expires_in_hours), plan.sort_order,
      plan.active);
  if (!r) return {in_error, write_error(c, r.error())};
  return c.changes();
}

Result<std::int64_t> soft_delete(Connection& c, std::string_view id) {
  auto named = has_issued_tickets(c, id);
  if (!named) return {in_error, named.error()};
  if (*named) return {in_error, HAS_TICKETS};
  VZ_DB_TRY(c.exec("UPDATE wifi_plans SET deleted = 1, active = 0, updated_at = CAST(strftime('%s','now') AS INTEGER) "
                   "WHERE id = ?1",
                   id));
  return c.changes();
}

Result<void> reorder(Connection& c, std::vector<std::string> const& ids) {
  auto sp = Savepoint::begin(c, "wifi_plan_reorder");
  if (!sp) return {in_error, to_text(sp.error())};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    VZ_DB_TRY(c.exec("UPDATE wifi_plans SET sort_order = ?2, updated_at = CAST(strftime('%s','now') AS INTEGER) "
                     "WHERE id = ?1 AND deleted = 0",
                     ids[i], static_cast<std::int64_t>(i)));
  }
  VZ_DB_TRY(sp->release());
  return {};
}

}  // namespace veradazud_db::wifi_plans::queries
