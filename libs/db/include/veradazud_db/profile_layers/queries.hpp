#pragma once
// Whether a member's or cashier's profile-layer files are kept between
// visits (`profile_layer_prefs`, kept unless the owner turned it off).

#include <initializer_list>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/profile_layer/policy.hpp"
#include "veradazud_types/types/profile_layer/records.hpp"

namespace veradazud_db::profile_layers::queries {

using veradazud_types::Result;

// `owner_kind` is "member" or "cashier".
[[nodiscard]] Result<bool> keeps_files(Connection& c, std::string_view owner_kind, std::string_view owner_id);
// Inserts or updates the owner's row; `updated_at` becomes now.
[[nodiscard]] Result<void> set_keeps_files(Connection& c, std::string_view owner_kind, std::string_view owner_id,
                                           bool keep);

// The statements whose one row the readers below turn into a record.
inline constexpr char PREFS_SQL[] =
    "SELECT clear_history, clear_cookies, keep_passwords, clear_downloads FROM profile_layer_prefs "
    "WHERE owner_kind = ?1 AND owner_id = ?2";
inline constexpr char POLICY_SQL[] =
    "SELECT enabled, quota_bytes, allow_cookies, allow_passwords, retention_days, max_file_bytes, keep_downloads, "
    "keep_history, show_prep_screen, station_download_bps, station_upload_bps, total_download_bps, total_upload_bps "
    "FROM profile_layer_policies WHERE scope = ?1 AND scope_ref = ?2";

// Binds the parameters in order (a count other than the statement's is an
// error and runs nothing), steps once and reads the row by position: every
// column an integer, non-zero true. No row is the "Query returned no rows"
// error.
[[nodiscard]] Result<veradazud_types::types::profile_layer::ProfileLayerPrefs> read_prefs_row(
    Stmt& s, std::initializer_list<std::string_view> params);
// As above, every column an optional integer: NULL leaves the field empty, a
// negative size or rate reads as 0, the retention is held within 32 bits.
[[nodiscard]] Result<veradazud_types::types::profile_layer::ProfileLayerPolicy> read_policy_row(
    Stmt& s, std::initializer_list<std::string_view> params);

}  // namespace veradazud_db::profile_layers::queries
