// Runtime session rows: one row per station in client_runtime_sessions.

#include <limits>

#include <nlohmann/json.hpp>

#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_db/session_pricing/queries.hpp"

namespace veradazud_db::session_pricing::queries {

namespace {

using veradazud_types::in_error;

constexpr std::string_view RUNTIME_COLUMNS =
    "mac_address, session_id, status, session_info_json, running_apps_json, os_json, ram_json, equipment_json, "
    "active_pricing_slot_id, prepaid_pricing_mode, computed_amount, charged_amount_override, "
    "charged_override_note, created_at, updated_at";

// The override pair follows the session: a save of the same session keeps a
// stored value when it brings none, a save of another session (NULL counted
// as the empty text) takes what it brings, none included.
constexpr std::string_view UPSERT_RUNTIME = R"sql(
INSERT INTO client_runtime_sessions (mac_address, session_id, status, session_info_json, running_apps_json,
    os_json, ram_json, equipment_json, active_pricing_slot_id, prepaid_pricing_mode, computed_amount,
    charged_amount_override, charged_override_note)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT(mac_address) DO UPDATE SET
    session_id = excluded.session_id,
    status = excluded.status,
    session_info_json = excluded.session_info_json,
    running_apps_json = excluded.running_apps_json,
    os_json = excluded.os_json,
    ram_json = excluded.ram_json,
    equipment_json = excluded.equipment_json,
    active_pricing_slot_id = excluded.active_pricing_slot_id,
    prepaid_pricing_mode = excluded.prepaid_pricing_mode,
    computed_amount = excluded.computed_amount,
    charged_amount_override = CASE
        WHEN COALESCE(client_runtime_sessions.session_id, '') <> COALESCE(excluded.session_id, '')
        THEN excluded.charged_amount_override
        ELSE COALESCE(excluded.charged_amount_override, client_runtime_sessions.charged_amount_override) END,
    charged_override_note = CASE
        WHEN COALESCE(client_runtime_sessions.session_id, '') <> COALESCE(excluded.session_id, '')
        THEN excluded.charged_override_note
        ELSE COALESCE(excluded.charged_override_note, client_runtime_sessions.charged_override_note) END,
    updated_at = strftime('%s','now'))sql";

int column_named(Stmt const& row, std::string_view name) {
  for (int i = 0; i < row.column_count(); ++i) {
    if (row.column_name(i) == name) return i;
  }
  return -1;
}

std::string missing_column(std::string_view name) { return "Invalid column name: " + std::string(name); }

// A JSON integer that is not negative, as unsigned 32 bits with saturation.
std::optional<std::uint32_t> non_negative_u32(nlohmann::json const& obj, char const* key) {
  if (!obj.is_object()) return std::nullopt;
  auto const it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto const v = it->get<std::uint64_t>();
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
  }
  if (it->is_number_integer()) {
    auto const v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

}  // namespace

bool LiveSessions::note_is_tagged(std::string_view note) const {
  for (auto const& id : runtime_ids) {
    if (note.size() < id.size() + 1) continue;
    auto const tail = note.substr(note.size() - id.size() - 1);
    if (tail.front() == ':' && tail.substr(1) == id) return true;
  }
  return false;
}

Result<void> upsert_runtime_session(Connection& c, RuntimeSessionSnapshot const& s) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(UPSERT_RUNTIME));
  st.bind_all(s.mac_address, s.session_id, s.status, s.session_info_json, s.running_apps_json, s.os_json,
               s.ram_json, s.equipment_json, s.active_pricing_slot_id, s.prepaid_pricing_mode, s.computed_amount,
               s.charged_amount_override, s.charged_override_note);
  VZ_DB_TRY(st.run());
  return {};
}

Result<RuntimeSessionSnapshot> map_runtime_session_row(Stmt const& row) {
  RuntimeSessionSnapshot out;
  auto idx = [&](std::string_view name) { return column_named(row, name); };
  auto req_text = [&](std::string_view name, std::string& into) -> Result<void> {
    int const i = idx(name);
    if (i < 0) return {in_error, missing_column(name)};
    VZ_TRY_ASSIGN(v, rows::text(row, i));
    into = std::move(v);
    return {};
  };
  auto opt_text = [&](std::string_view name, std::optional<std::string>& into) -> Result<void> {
    int const i = idx(name);
    if (i < 0) return {in_error, missing_column(name)};
    VZ_TRY_ASSIGN(v, rows::opt_text(row, i));
    into = std::move(v);
    return {};
  };
  auto req_int = [&](std::string_view name, std::int64_t& into) -> Result<void> {
    int const i = idx(name);
    if (i < 0) return {in_error, missing_column(name)};
    VZ_TRY_ASSIGN(v, rows::int64(row, i));
    into = v;
    return {};
  };
  VZ_TRY(req_text("mac_address", out.mac_address));
  VZ_TRY(opt_text("session_id", out.session_id));
  VZ_TRY(req_text("status", out.status));
  VZ_TRY(req_text("session_info_json", out.session_info_json));
  VZ_TRY(req_text("running_apps_json", out.running_apps_json));
  VZ_TRY(opt_text("os_json", out.os_json));
  VZ_TRY(opt_text("ram_json", out.ram_json));
  // Added to older files by an upgrade: whatever cannot be read is none.
  if (int const i = idx("equipment_json"); i >= 0) {
    if (auto v = rows::opt_text(row, i)) out.equipment_json = std::move(*v);
  }
  VZ_TRY(opt_text("active_pricing_slot_id", out.active_pricing_slot_id));
  VZ_TRY(opt_text("prepaid_pricing_mode", out.prepaid_pricing_mode));
  VZ_TRY(req_int("computed_amount", out.computed_amount));
  {
    int const i = idx("charged_amount_override");
    if (i < 0) return {in_error, missing_column("charged_amount_override")};
    VZ_TRY_ASSIGN(v, rows::opt_int64(row, i));
    out.charged_amount_override = v;
  }
  VZ_TRY(opt_text("charged_override_note", out.charged_override_note));
  VZ_TRY(req_int("created_at", out.created_at));
  VZ_TRY(req_int("updated_at", out.updated_at));
  return out;
}

Result<std::optional<RuntimeSessionSnapshot>> get_runtime_session(Connection& c, std::string_view mac) {
  static std::string const sql =
      "SELECT " + std::string(RUNTIME_COLUMNS) + " FROM client_runtime_sessions WHERE mac_address = ?1";
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  st.bind(1, mac);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<RuntimeSessionSnapshot>{};
  VZ_TRY_ASSIGN(row, map_runtime_session_row(st));
  return std::optional<RuntimeSessionSnapshot>{std::move(row)};
}

Result<std::vector<RuntimeSessionSnapshot>> list_runtime_sessions(Connection& c) {
  static std::string const sql = "SELECT " + std::string(RUNTIME_COLUMNS) +
                                 " FROM client_runtime_sessions ORDER BY updated_at DESC, id DESC";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  std::vector<RuntimeSessionSnapshot> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(row, map_runtime_session_row(st));
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::optional<std::optional<std::string>>> runtime_session_owner(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT session_id FROM client_runtime_sessions WHERE mac_address = ?1"));
  st.bind(1, mac);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::optional<std::string>>{};
  VZ_TRY_ASSIGN(id, rows::opt_text(st, 0));
  return std::optional<std::optional<std::string>>{std::move(id)};
}

Result<bool> mac_has_runtime_session(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT 1 FROM client_runtime_sessions WHERE mac_address = ?1 LIMIT 1"));
  st.bind(1, mac);
  VZ_DB_TRY_ASSIGN(has, st.step());
  return has;
}

Result<std::optional<std::uint32_t>> runtime_session_total(Connection& c, std::string_view mac,
                                                           std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(json_text, c.query_text("SELECT session_info_json FROM client_runtime_sessions "
                                           "WHERE mac_address = ?1 AND session_id = ?2",
                                           mac, session_id));
  if (!json_text) return std::optional<std::uint32_t>{};
  auto const doc = nlohmann::json::parse(*json_text, nullptr, false);
  if (doc.is_discarded()) return std::optional<std::uint32_t>{};
  return non_negative_u32(doc, "total_seconds");
}

Result<bool> set_runtime_session_total(Connection& c, std::string_view mac, std::string_view session_id,
                                       std::uint32_t total_seconds) {
  VZ_DB_TRY_ASSIGN(json_text, c.query_text("SELECT session_info_json FROM client_runtime_sessions "
                                           "WHERE mac_address = ?1 AND session_id = ?2",
                                           mac, session_id));
  if (!json_text) return false;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*json_text);
  } catch (nlohmann::json::exception const& e) {
    return {in_error, std::string("runtime snapshot: ") + e.what()};
  }
  if (!doc.is_object()) return {in_error, "runtime snapshot: not an object"};
  std::uint32_t const used = non_negative_u32(doc, "used_seconds").value_or(0);
  doc["total_seconds"] = total_seconds;
  doc["remaining_seconds"] = total_seconds > used ? total_seconds - used : 0U;
  std::string written;
  try {
    written = doc.dump();  // compact, keys in ascending order
  } catch (nlohmann::json::exception const& e) {
    return {in_error, e.what()};
  }
  VZ_DB_TRY(c.exec("UPDATE client_runtime_sessions SET session_info_json = ?3 WHERE mac_address = ?1 AND session_id = ?2",
                   mac, session_id, written));
  return c.changes() > 0;
}

Result<std::int64_t> update_runtime_session_tick(Connection& c, std::string_view mac,
                                                 std::optional<std::string_view> session_id,
                                                 std::int64_t computed_amount, std::string_view status,
                                                 std::optional<std::string_view> active_slot_id,
                                                 std::optional<std::string_view> prepaid_mode) {
  // A row whose figures are already those of this tick is left alone: most
  // ticks change nothing (a rounded amount moves a few times an hour), and an
  // unchanged row costs no page write.
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "UPDATE client_runtime_sessions SET computed_amount = ?3, status = ?4, "
                             "active_pricing_slot_id = ?5, prepaid_pricing_mode = ?6, updated_at = strftime('%s','now') "
                             "WHERE mac_address = ?1 AND session_id IS ?2 AND (computed_amount IS NOT ?3 OR "
                             "status IS NOT ?4 OR active_pricing_slot_id IS NOT ?5 OR prepaid_pricing_mode IS NOT ?6)"));
    st.bind_all(mac, session_id, computed_amount, status, active_slot_id, prepaid_mode);
    VZ_DB_TRY(st.run());
  }
  if (auto const written = c.changes(); written > 0) return written;
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT COUNT(*) FROM client_runtime_sessions "
                                        "WHERE mac_address = ?1 AND session_id IS ?2"));
  st.bind_all(mac, session_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  return has ? st.int64(0) : 0;
}

Result<std::optional<RuntimeTickRow>> runtime_tick_row(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT session_id, charged_amount_override, charged_override_note, "
                                        "computed_amount, status, active_pricing_slot_id, prepaid_pricing_mode "
                                        "FROM client_runtime_sessions WHERE mac_address = ?1"));
  st.bind(1, mac);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<RuntimeTickRow>{};
  auto integer = [&](int col) {
    return st.column_type(col) == ColumnType::Integer ? std::optional<std::int64_t>(st.int64(col)) : std::nullopt;
  };
  auto text = [&](int col) {
    return st.column_type(col) == ColumnType::Text ? std::optional<std::string>(st.text(col)) : std::nullopt;
  };
  RuntimeTickRow row;
  row.session_id = text(0);
  row.charged_amount_override = integer(1);
  row.charged_override_note = text(2);
  row.computed_amount = integer(3);
  row.status = text(4);
  row.active_pricing_slot_id = text(5);
  row.prepaid_pricing_mode = text(6);
  row.slot_is_null = st.column_type(5) == ColumnType::Null;
  row.mode_is_null = st.column_type(6) == ColumnType::Null;
  return std::optional<RuntimeTickRow>{std::move(row)};
}

bool tick_figures_current(RuntimeTickRow const& row, std::string_view session_id, std::int64_t computed_amount,
                          std::string_view status, std::optional<std::string_view> active_slot_id,
                          std::optional<std::string_view> prepaid_mode) {
  // The same test as the narrow write's own, on the values read: a text
  // equals only the same text, NULL only NULL.
  auto same = [](std::optional<std::string> const& stored, bool stored_null, std::optional<std::string_view> v) {
    return v ? stored && *stored == *v : stored_null;
  };
  return row.session_id && *row.session_id == session_id && row.computed_amount == computed_amount &&
         row.status && *row.status == status && same(row.active_pricing_slot_id, row.slot_is_null, active_slot_id) &&
         same(row.prepaid_pricing_mode, row.mode_is_null, prepaid_mode);
}

Result<std::optional<RuntimeSessionWindow>> runtime_session_window(Connection& c, std::string_view mac) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT session_id, session_info_json, created_at FROM client_runtime_sessions "
                                 "WHERE mac_address = ?1"));
  st.bind(1, mac);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<RuntimeSessionWindow>{};
  VZ_TRY_ASSIGN(sid, rows::opt_text(st, 0));
  VZ_TRY_ASSIGN(info, rows::text(st, 1));
  VZ_TRY_ASSIGN(created_at, rows::int64(st, 2));

  if (sid && !sid->empty()) {
    VZ_DB_TRY_ASSIGN(closed, c.query_int64("SELECT 1 FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0 "
                                           "LIMIT 1",
                                           *sid));
    if (closed) return std::optional<RuntimeSessionWindow>{};
  }
  RuntimeSessionWindow w;
  if (sid && !veradazud_types::text::trim(*sid).empty()) w.session_id = *sid;
  w.start = created_at;
  auto const doc = nlohmann::json::parse(info, nullptr, false);
  if (!doc.is_discarded() && doc.is_object()) {
    auto const it = doc.find("start_time");
    if (it != doc.end() && it->is_number_integer()) {
      // An unsigned value beyond the signed range is no usable start.
      if (!it->is_number_unsigned() || it->get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
        auto const v = it->get<std::int64_t>();
        if (v > 0) {
          w.start = v;
          w.from_session_record = true;
        }
      }
    }
  }
  return std::optional<RuntimeSessionWindow>{std::move(w)};
}

Result<bool> add_to_prepaid_start_charge(Connection& c, std::string_view session_id, std::int64_t amount) {
  if (amount == 0) return false;
  VZ_DB_TRY(c.exec("UPDATE session_pricing_settlements SET charged_amount = charged_amount + ?2, "
                   "computed_amount = computed_amount + ?2, "
                   "charged_override_amount = CASE WHEN charged_override_amount IS NULL THEN NULL "
                   "ELSE charged_override_amount + ?2 END, updated_at = strftime('%s','now') "
                   "WHERE session_id = ?1 AND settlement_stage = 'start'",
                   session_id, amount));
  return c.changes() > 0;
}

Result<void> delete_runtime_session(Connection& c, std::string_view mac) {
  VZ_DB_TRY(c.exec_cached("DELETE FROM client_runtime_sessions WHERE mac_address = ?1", mac));
  return {};
}

Result<void> delete_runtime_session_for(Connection& c, std::string_view mac, std::string_view session_id) {
  VZ_DB_TRY(c.exec("DELETE FROM client_runtime_sessions WHERE mac_address = ?1 "
                   "AND (session_id = ?2 OR session_id IS NULL)",
                   mac, session_id));
  return {};
}

Result<LiveSessions> live_sessions(Connection& c) {
  LiveSessions out;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare(
                             "SELECT r.session_id FROM client_runtime_sessions r "
                             "WHERE r.session_id IS NOT NULL AND r.session_id <> '' "
                             "AND NOT EXISTS (SELECT 1 FROM sessions s WHERE s.runtime_session_id = r.session_id "
                             "AND s.is_open = 0)"));
    for (;;) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      out.runtime_ids.push_back(std::move(id));
    }
  }
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, runtime_session_id FROM sessions WHERE is_open = 1 "
                                 "AND session_type = 'pc'"));
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(row_id, rows::int64(st, 0));
    VZ_TRY_ASSIGN(rid, rows::opt_text(st, 1));
    out.open_session_row_ids.push_back(row_id);
    if (!rid) continue;
    if (veradazud_types::text::trim(*rid).empty()) continue;
    bool known = false;
    for (auto const& id : out.runtime_ids) known = known || id == *rid;
    if (!known) out.runtime_ids.push_back(std::move(*rid));
  }
  return out;
}

}  // namespace veradazud_db::session_pricing::queries
