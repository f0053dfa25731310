// Power links, their sealed secrets, sweep observations and power events.

#include "veradazud_db/consoles/power_queries.hpp"

#include <limits>

#include "row_reader.hpp"

namespace veradazud_db::consoles::power_queries {

using detail::err;
using detail::RowReader;
namespace gen = veradazud_types::types::general;

namespace {

constexpr char LINK_COLUMNS[] =
    "id, console_id, role, protocol, host_id, host_name, host_type, ip_address, mac_address, input_id, "
    "manual_address, paired, paired_at, last_power_state, last_app_name, last_app_title_id, last_seen_at, "
    "last_error, created_at, updated_at";

constexpr char NOW[] = "CAST(strftime('%s','now') AS INTEGER)";

std::string link_query(std::string_view tail) {
  return "SELECT " + std::string(LINK_COLUMNS) + " FROM console_power_links " + std::string(tail);
}

std::int64_t id_param(std::uint32_t id) { return static_cast<std::int64_t>(id); }
std::string_view role_param(ConsolePowerRole r) { return gen::power_role_text(r); }

Result<std::uint32_t> console_id_of(RowReader const& r) {
  VZ_TRY_ASSIGN(v, r.i64("console_id"));
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    return {in_error, "Integral value out of range: " + std::to_string(v) + ", name: console_id"};
  return static_cast<std::uint32_t>(v);
}

Result<std::vector<ConsolePowerLink>> read_links(Stmt& st) {
  std::vector<ConsolePowerLink> out;
  for (;;) {
    auto has = st.step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    VZ_TRY_ASSIGN(link, map_link(st));
    out.push_back(std::move(link));
  }
  return out;
}

}  // namespace

Result<ConsolePowerLink> map_link(Stmt const& row) {
  RowReader const r(row);
  ConsolePowerLink l;
  VZ_READ_INTO(l.id, r.i64("id"));
  VZ_READ_INTO(l.console_id, console_id_of(r));
  VZ_TRY_ASSIGN(role, r.text("role"));
  l.role = gen::power_role_from_text(role);
  VZ_TRY_ASSIGN(protocol, r.text("protocol"));
  l.protocol = gen::power_protocol_from_str_lossy(protocol);
  VZ_READ_INTO(l.host_id, r.text("host_id"));
  VZ_READ_INTO(l.host_name, r.text("host_name"));
  VZ_TRY_ASSIGN(host_type, r.opt_text("host_type"));
  if (host_type) l.host_type = gen::ps_host_type_from_header(*host_type);
  VZ_READ_INTO(l.ip_address, r.opt_text("ip_address"));
  VZ_READ_INTO(l.mac_address, r.opt_text("mac_address"));
  VZ_READ_INTO(l.input_id, r.opt_text("input_id"));
  VZ_TRY_ASSIGN(manual, r.i64("manual_address"));
  l.manual_address = manual != 0;
  VZ_TRY_ASSIGN(paired, r.i64("paired"));
  l.paired = paired != 0;
  VZ_READ_INTO(l.paired_at, r.opt_i64("paired_at"));
  VZ_TRY_ASSIGN(state, r.text("last_power_state"));
  l.last_power_state = gen::power_state_from_str_lossy(state);
  VZ_READ_INTO(l.last_app_name, r.opt_text("last_app_name"));
  VZ_READ_INTO(l.last_app_title_id, r.opt_text("last_app_title_id"));
  VZ_READ_INTO(l.last_seen_at, r.opt_i64("last_seen_at"));
  VZ_READ_INTO(l.last_error, r.opt_text("last_error"));
  VZ_READ_INTO(l.created_at, r.i64("created_at"));
  VZ_READ_INTO(l.updated_at, r.i64("updated_at"));
  return l;
}

Result<std::optional<ConsolePowerLink>> get_power_link(Connection& c, std::uint32_t console_id,
                                                       ConsolePowerRole role) {
  auto st = c.prepare(link_query("WHERE console_id = ?1 AND role = ?2"));
  if (!st) return {in_error, err(st.error())};
  st->bind_all(id_param(console_id), role_param(role));
  VZ_TRY_ASSIGN(links, read_links(*st));
  if (links.empty()) return std::optional<ConsolePowerLink>{};
  return std::optional<ConsolePowerLink>{std::move(links.front())};
}

Result<std::vector<ConsolePowerLink>> get_power_links(Connection& c) {
  auto st = c.prepare(link_query("ORDER BY console_id ASC, CASE role WHEN 'console' THEN 0 ELSE 1 END, id ASC"));
  if (!st) return {in_error, err(st.error())};
  return read_links(*st);
}

Result<std::vector<ConsolePowerLink>> get_console_power_links(Connection& c, std::uint32_t console_id) {
  auto st = c.prepare(
      link_query("WHERE console_id = ?1 ORDER BY CASE role WHEN 'console' THEN 0 ELSE 1 END, id ASC"));
  if (!st) return {in_error, err(st.error())};
  st->bind(1, id_param(console_id));
  return read_links(*st);
}

Result<ConsolePowerLink> upsert_power_link(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                           PowerLinkInput const& in) {
  std::optional<std::string_view> host_type;
  if (in.host_type) host_type = gen::ps_host_type_text(*in.host_type);
  auto w = c.exec(std::string(
                      "INSERT INTO console_power_links (console_id, role, protocol, host_id, host_name, host_type, "
                      "ip_address, mac_address, input_id, manual_address) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                      "?9, ?10) ON CONFLICT(console_id, role) DO UPDATE SET protocol = excluded.protocol, "
                      "host_id = excluded.host_id, host_name = excluded.host_name, host_type = excluded.host_type, "
                      "ip_address = excluded.ip_address, "
                      "mac_address = COALESCE(excluded.mac_address, console_power_links.mac_address), "
                      "input_id = COALESCE(excluded.input_id, console_power_links.input_id), "
                      "manual_address = excluded.manual_address, updated_at = ") +
                      NOW,
                  id_param(console_id), role_param(role), gen::power_protocol_text(in.protocol), in.host_id,
                  in.host_name, host_type, in.ip_address, in.mac_address, in.input_id, in.manual_address ? 1 : 0);
  if (!w) return {in_error, err(w.error())};
  VZ_TRY_ASSIGN(link, get_power_link(c, console_id, role));
  if (!link) return {in_error, POWER_LINK_NOT_FOUND};
  return std::move(*link);
}

Result<void> delete_power_link(Connection& c, std::uint32_t console_id, std::optional<ConsolePowerRole> role) {
  auto w = role ? c.exec("DELETE FROM console_power_links WHERE console_id = ?1 AND role = ?2", id_param(console_id),
                         role_param(*role))
                : c.exec("DELETE FROM console_power_links WHERE console_id = ?1", id_param(console_id));
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<std::optional<std::string>> get_power_credential(Connection& c, std::uint32_t console_id,
                                                        ConsolePowerRole role) {
  auto v = c.query_text(
      "SELECT credential_encrypted FROM console_power_links WHERE console_id = ?1 AND role = ?2 AND paired != 0 "
      "AND credential_encrypted IS NOT NULL",
      id_param(console_id), role_param(role));
  if (!v) return {in_error, err(v.error())};
  return std::move(*v);
}

Result<void> set_power_credential(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                  std::string const& sealed) {
  auto w = c.exec(std::string("UPDATE console_power_links SET credential_encrypted = ?3, paired = 1, paired_at = ") +
                      NOW + ", last_error = NULL, updated_at = " + NOW + " WHERE console_id = ?1 AND role = ?2",
                  id_param(console_id), role_param(role), sealed);
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, POWER_LINK_NOT_FOUND};
  return {};
}

Result<void> replace_power_credential(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                      std::string const& sealed) {
  auto w = c.exec(std::string("UPDATE console_power_links SET credential_encrypted = ?3, updated_at = ") + NOW +
                      " WHERE console_id = ?1 AND role = ?2 AND paired != 0",
                  id_param(console_id), role_param(role), sealed);
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, NOT_PAIRED};
  return {};
}

Result<void> touch_power_link_seen(Connection& c, std::uint32_t console_id, ConsolePowerRole role, bool clear_error,
                                   std::optional<std::string> const& ip_address) {
  auto w = c.exec_cached(
      "UPDATE console_power_links SET last_seen_at = CAST(strftime('%s','now') AS INTEGER), "
      "ip_address = COALESCE(?3, ip_address), updated_at = CAST(strftime('%s','now') AS INTEGER), "
      "last_error = CASE WHEN ?4 != 0 THEN NULL ELSE last_error END WHERE console_id = ?1 AND role = ?2",
      id_param(console_id), role_param(role), ip_address, clear_error ? 1 : 0);
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<void> update_power_observation(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                      ConsolePowerState state, std::optional<std::string> const& app_name,
                                      std::optional<std::string> const& title_id,
                                      std::optional<std::string> const& ip_address) {
  auto w = c.exec_cached(
      "UPDATE console_power_links SET last_power_state = ?3, last_app_name = ?4, last_app_title_id = ?5, "
      "ip_address = COALESCE(?6, ip_address), last_seen_at = CAST(strftime('%s','now') AS INTEGER), "
      "last_error = NULL, updated_at = CAST(strftime('%s','now') AS INTEGER) WHERE console_id = ?1 AND role = ?2",
      id_param(console_id), role_param(role), gen::power_state_text(state), app_name, title_id, ip_address);
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<void> update_power_state_only(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                     ConsolePowerState state, bool clear_error) {
  auto w = clear_error
               ? c.exec_cached("UPDATE console_power_links SET last_power_state = ?3, last_error = NULL, "
                               "updated_at = CAST(strftime('%s','now') AS INTEGER) WHERE console_id = ?1 AND role = ?2",
                               id_param(console_id), role_param(role), gen::power_state_text(state))
               : c.exec_cached("UPDATE console_power_links SET last_power_state = ?3, "
                               "updated_at = CAST(strftime('%s','now') AS INTEGER) "
                               "WHERE console_id = ?1 AND role = ?2 AND last_power_state IS NOT ?3",
                               id_param(console_id), role_param(role), gen::power_state_text(state));
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<void> set_power_error(Connection& c, std::uint32_t console_id, ConsolePowerRole role, ConsolePowerState state,
                             std::string const& error) {
  auto w = c.exec(std::string("UPDATE console_power_links SET last_power_state = ?3, last_error = ?4, updated_at = ") +
                      NOW + " WHERE console_id = ?1 AND role = ?2",
                  id_param(console_id), role_param(role), gen::power_state_text(state), error);
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<void> set_power_error_reason(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                    std::string const& error) {
  auto w = c.exec(std::string("UPDATE console_power_links SET last_error = ?3, last_power_state = CASE "
                              "last_power_state WHEN 'StandbyFailed' THEN 'Unreachable' ELSE last_power_state END, "
                              "updated_at = ") +
                      NOW + " WHERE console_id = ?1 AND role = ?2",
                  id_param(console_id), role_param(role), error);
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<void> log_power_event(Connection& c, std::uint32_t console_id, ConsolePowerEventKind kind, bool success,
                             std::string const& source, std::optional<std::string> const& detail_key,
                             std::optional<std::string> const& cashier_id) {
  auto w = c.exec(std::string("INSERT INTO console_power_events (console_id, kind, success, source, detail_key, "
                              "cashier_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ") +
                      NOW + ")",
                  id_param(console_id), gen::power_event_kind_text(kind), success ? 1 : 0, source, detail_key,
                  cashier_id);
  if (!w) return {in_error, err(w.error())};
  return {};
}

Result<std::vector<ConsolePowerEvent>> get_power_events(Connection& c, std::uint32_t console_id,
                                                        std::uint32_t limit) {
  auto st = c.prepare(
      "SELECT id, console_id, kind, success, source, detail_key, cashier_id, created_at FROM console_power_events "
      "WHERE console_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2");
  if (!st) return {in_error, err(st.error())};
  st->bind_all(id_param(console_id), static_cast<std::int64_t>(limit));
  std::vector<ConsolePowerEvent> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    RowReader const r(*st);
    ConsolePowerEvent e;
    VZ_READ_INTO(e.id, r.i64("id"));
    VZ_READ_INTO(e.console_id, console_id_of(r));
    VZ_TRY_ASSIGN(kind, r.text("kind"));
    e.kind = gen::power_event_kind_from_str_lossy(kind);
    VZ_TRY_ASSIGN(success, r.i64("success"));
    e.success = success != 0;
    VZ_READ_INTO(e.source, r.text("source"));
    VZ_READ_INTO(e.detail_key, r.opt_text("detail_key"));
    VZ_READ_INTO(e.cashier_id, r.opt_text("cashier_id"));
    VZ_READ_INTO(e.created_at, r.i64("created_at"));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::uint64_t> prune_power_events(Connection& c, std::uint32_t days) {
  auto w = c.exec("DELETE FROM console_power_events WHERE created_at < CAST(strftime('%s','now') AS INTEGER) - ?1",
                  static_cast<std::int64_t>(days) * 86400);
  if (!w) return {in_error, err(w.error())};
  return static_cast<std::uint64_t>(c.changes());
}

}  // namespace veradazud_db::consoles::power_queries
