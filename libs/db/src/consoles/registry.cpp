// The console registry: reads, writes and deletes of `consoles` rows.

#include <limits>

#include "row_reader.hpp"
#include "veradazud_db/consoles/queries.hpp"

namespace veradazud_db::consoles::queries {

using detail::err;
using detail::RowReader;
namespace gen = veradazud_types::types::general;

namespace {

constexpr char SELECT_ONE[] =
    "SELECT id, name, console_type, mac_address, pricing_type, price, cashier_id, created_at, floor_id, is_table, "
    "table_label, pricing_group_id FROM consoles WHERE id = ?1";

std::string out_of_range(std::int64_t v, std::string_view name) {
  return "Integral value out of range: " + std::to_string(v) + ", name: " + std::string(name);
}

// Every column by name, with the conversions the record asks for: the id
// within 32 unsigned bits, a creation time that is not negative, a floor
// within 32 signed bits and the pricing text exactly "default" or "custom".
Result<ConsoleDeviceInfo> read_console(RowReader const& r) {
  ConsoleDeviceInfo d;
  VZ_TRY_ASSIGN(id, r.i64("id"));
  if (id < 0 || id > std::numeric_limits<std::uint32_t>::max()) return {in_error, out_of_range(id, "id")};
  d.id = static_cast<std::uint32_t>(id);
  VZ_TRY_ASSIGN(created, r.opt_i64("created_at"));
  if (created) {
    if (*created < 0) return {in_error, out_of_range(*created, "created_at")};
    d.created_at = static_cast<std::uint64_t>(*created);
  }
  VZ_READ_INTO(d.name, r.text("name"));
  VZ_READ_INTO(d.console_type, r.text("console_type"));
  VZ_READ_INTO(d.mac_address, r.opt_text("mac_address"));
  VZ_TRY_ASSIGN(pricing, r.text("pricing_type"));
  VZ_READ_INTO(d.pricing_type, gen::pricing_type_from_column(pricing));
  VZ_READ_INTO(d.price, r.i64("price"));
  VZ_READ_INTO(d.cashier_id, r.opt_text("cashier_id"));
  VZ_TRY_ASSIGN(floor, r.opt_i64("floor_id"));
  if (floor) {
    if (*floor < std::numeric_limits<std::int32_t>::min() || *floor > std::numeric_limits<std::int32_t>::max())
      return {in_error, out_of_range(*floor, "floor_id")};
    d.floor_id = static_cast<std::int32_t>(*floor);
  }
  VZ_TRY_ASSIGN(is_table, r.i64("is_table"));
  d.is_table = is_table != 0;
  VZ_READ_INTO(d.table_label, r.opt_text("table_label"));
  VZ_READ_INTO(d.pricing_group_id, r.opt_text("pricing_group_id"));
  return d;
}

std::optional<std::int64_t> floor_param(std::optional<std::int32_t> f) {
  if (!f) return std::nullopt;
  return static_cast<std::int64_t>(*f);
}

}  // namespace

Result<ConsoleDeviceInfo> get_console(Connection& c, std::uint32_t id) {
  auto st = c.prepare(SELECT_ONE);
  if (!st) return {in_error, err(st.error())};
  st->bind(1, static_cast<std::int64_t>(id));
  auto has = st->step();
  if (!has) return {in_error, err(has.error())};
  if (!*has) return {in_error, detail::NO_ROWS};
  return read_console(RowReader(*st));
}

Result<ConsoleDeviceInfo> add_console(Connection& c, ConsoleDeviceInfo const& d) {
  auto w = c.exec(
      "INSERT INTO consoles (name, console_type, mac_address, pricing_type, price, cashier_id, floor_id, is_table, "
      "pricing_group_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      d.name, d.console_type, d.mac_address, gen::pricing_type_column_text(d.pricing_type), d.price, d.cashier_id,
      floor_param(d.floor_id), d.is_table ? 1 : 0, d.pricing_group_id);
  if (!w) return {in_error, err(w.error())};
  auto const id = c.last_insert_rowid();
  if (id < 0 || id > std::numeric_limits<std::uint32_t>::max()) return {in_error, INVALID_INSERTED_ID};
  return get_console(c, static_cast<std::uint32_t>(id));
}

Result<std::map<std::string, ConsoleDeviceInfo>> get_consoles(Connection& c) {
  auto st = c.prepare("SELECT * FROM consoles ORDER BY name ASC");
  if (!st) return {in_error, err(st.error())};
  std::map<std::string, ConsoleDeviceInfo> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    VZ_TRY_ASSIGN(d, read_console(RowReader(*st)));
    auto name = d.name;
    out.insert_or_assign(std::move(name), std::move(d));
  }
  return out;
}

Result<ConsoleDeviceInfo> update_console(Connection& c, ConsoleDeviceInfo const& d) {
  auto w = c.exec(
      "UPDATE consoles SET name = ?1, console_type = ?2, mac_address = ?3, pricing_type = ?4, price = ?5, "
      "is_table = ?6, pricing_group_id = ?7 WHERE id = ?8",
      d.name, d.console_type, d.mac_address, gen::pricing_type_column_text(d.pricing_type), d.price,
      d.is_table ? 1 : 0, d.pricing_group_id, static_cast<std::int64_t>(d.id));
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, CONSOLE_NOT_FOUND_CODE};
  return get_console(c, d.id);
}

Result<std::uint32_t> delete_console(Connection& c, std::uint32_t id) {
  auto w = c.exec("DELETE FROM consoles WHERE id = ?1", static_cast<std::int64_t>(id));
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, CONSOLE_NOT_FOUND};
  return id;
}

Result<std::vector<std::uint32_t>> delete_consoles(Connection& c, std::vector<std::uint32_t> const& ids) {
  std::vector<std::uint32_t> deleted;
  {
    // The guard rolls back on every early return, so a failing id leaves
    // the consoles deleted before it in place.
    auto tx = Transaction::begin(c);
    if (!tx) return {in_error, err(tx.error())};
    for (auto const id : ids) {
      auto w = c.exec("DELETE FROM consoles WHERE id = ?1", static_cast<std::int64_t>(id));
      if (!w) return {in_error, err(w.error())};
      if (c.changes() > 0) deleted.push_back(id);
    }
    auto done = tx->commit();
    if (!done) return {in_error, err(done.error())};
  }
  if (deleted.empty()) return {in_error, NO_CONSOLES_DELETED};
  return deleted;
}

Result<std::uint32_t> get_console_count(Connection& c) {
  auto n = c.query_int64("SELECT COUNT(id) FROM consoles");
  if (!n) return {in_error, err(n.error())};
  auto const v = n->value_or(0);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(v, 0),
                                                           std::numeric_limits<std::uint32_t>::max()));
}

Result<std::vector<std::string>, DbError> get_console_types(Connection& c) {
  auto st = c.prepare("SELECT DISTINCT console_type FROM consoles WHERE is_table = 0 ORDER BY console_type ASC");
  if (!st) return {in_error, st.error()};
  std::vector<std::string> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, has.error()};
    if (!*has) break;
    auto t = RowReader(*st).text("console_type");
    if (!t) return {in_error, DbError{SQLITE_MISMATCH, t.error()}};
    out.push_back(std::move(*t));
  }
  return out;
}

Result<void> set_console_floor(Connection& c, std::uint32_t id, std::optional<std::int32_t> floor_id) {
  auto w = c.exec("UPDATE consoles SET floor_id = ?1 WHERE id = ?2", floor_param(floor_id),
                  static_cast<std::int64_t>(id));
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, CONSOLE_NOT_FOUND};
  return {};
}

Result<void> set_console_table_label(Connection& c, std::uint32_t id, std::optional<std::string> const& label) {
  auto w = c.exec("UPDATE consoles SET table_label = ?1 WHERE id = ?2", label, static_cast<std::int64_t>(id));
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, CONSOLE_NOT_FOUND_CODE};
  return {};
}

Result<bool> console_session_start_taken(Connection& c, std::uint32_t console_id, std::int64_t start_time) {
  auto v = c.query_int64("SELECT 1 FROM console_sessions WHERE device_id = ?1 AND start_time = ?2",
                         static_cast<std::int64_t>(console_id), start_time);
  if (!v) return {in_error, err(v.error())};
  return v->has_value();
}

Result<bool> console_session_ended_since_row(Connection& c, std::uint32_t console_id, std::int64_t transaction_id) {
  auto v = c.query_int64(
      "SELECT 1 FROM console_sessions s, transactions t WHERE t.id = ?2 AND s.device_id = ?1 AND "
      "s.end_time IS NOT NULL AND s.end_time >= t.timestamp LIMIT 1",
      static_cast<std::int64_t>(console_id), transaction_id);
  if (!v) return {in_error, err(v.error())};
  return v->has_value();
}

}  // namespace veradazud_db::consoles::queries
