#include "veradazud_db/profile_layers/queries.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "row_reader.hpp"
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

namespace {

namespace pl = veradazud_types::types::profile_layer;
using veradazud_types::in_error;

// Binds the parameters and steps to the one row.
Result<void> one_row(Stmt& s, std::initializer_list<std::string_view> params) {
  auto const needed = sqlite3_bind_parameter_count(s.raw());
  if (static_cast<int>(params.size()) != needed) {
    return {in_error, "Wrong number of parameters passed to query. Got " + std::to_string(params.size()) +
                          ", needed " + std::to_string(needed)};
  }
  int i = 0;
  for (auto const p : params) s.bind(++i, p);
  auto more = s.step();
  if (!more) return {in_error, to_text(more.error())};
  if (!*more) return {in_error, std::string(detail::NO_ROWS)};
  return {};
}

Result<std::optional<bool>> opt_flag(Stmt const& s, int col) {
  auto v = rows::opt_int64(s, col);
  if (!v) return {in_error, v.error()};
  if (!*v) return std::optional<bool>{};
  return std::optional<bool>{**v != 0};
}

Result<std::optional<std::uint64_t>> opt_size(Stmt const& s, int col) {
  auto v = rows::opt_int64(s, col);
  if (!v) return {in_error, v.error()};
  if (!*v) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>{**v < 0 ? 0u : static_cast<std::uint64_t>(**v)};
}

Result<std::optional<std::uint32_t>> opt_days(Stmt const& s, int col) {
  auto v = rows::opt_int64(s, col);
  if (!v) return {in_error, v.error()};
  if (!*v) return std::optional<std::uint32_t>{};
  auto const days = std::clamp<std::int64_t>(**v, 0, std::numeric_limits<std::uint32_t>::max());
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(days)};
}

}  // namespace

Result<pl::ProfileLayerPrefs> read_prefs_row(Stmt& s, std::initializer_list<std::string_view> params) {
  VZ_TRY(one_row(s, params));
  pl::ProfileLayerPrefs p;
  bool pl::ProfileLayerPrefs::*const fields[] = {&pl::ProfileLayerPrefs::clear_history,
                                                 &pl::ProfileLayerPrefs::clear_cookies,
                                                 &pl::ProfileLayerPrefs::keep_passwords,
                                                 &pl::ProfileLayerPrefs::clear_downloads};
  for (int col = 0; col < 4; ++col) {
    auto v = rows::int64(s, col);
    if (!v) return {in_error, v.error()};
    p.*fields[col] = *v != 0;
  }
  return p;
}

Result<pl::ProfileLayerPolicy> read_policy_row(Stmt& s, std::initializer_list<std::string_view> params) {
  VZ_TRY(one_row(s, params));
  pl::ProfileLayerPolicy p;
  VZ_READ_INTO(p.enabled, opt_flag(s, 0));
  VZ_READ_INTO(p.quota_bytes, opt_size(s, 1));
  VZ_READ_INTO(p.allow_cookies, opt_flag(s, 2));
  VZ_READ_INTO(p.allow_passwords, opt_flag(s, 3));
  VZ_READ_INTO(p.retention_days, opt_days(s, 4));
  VZ_READ_INTO(p.max_file_bytes, opt_size(s, 5));
  VZ_READ_INTO(p.keep_downloads, opt_flag(s, 6));
  VZ_READ_INTO(p.keep_history, opt_flag(s, 7));
  VZ_READ_INTO(p.show_prep_screen, opt_flag(s, 8));
  VZ_READ_INTO(p.station_download_bps, opt_size(s, 9));
  VZ_READ_INTO(p.station_upload_bps, opt_size(s, 10));
  VZ_READ_INTO(p.total_download_bps, opt_size(s, 11));
  VZ_READ_INTO(p.total_upload_bps, opt_size(s, 12));
  return p;
}

}  // namespace veradazud_db::profile_layers::queries
