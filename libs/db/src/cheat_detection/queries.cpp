/*
 * Stores hardware bans and the last known VAC result for each Steam account. Both tables are
 * written by upsert, on hwid_hash and on steam_id, so writing the same key again replaces the
 * details instead of failing. list_steam_ids_needing_refresh compares the checked_at of each
 * stored result with a maximum age to find the accounts that are due, and upsert_vac_result writes
 * a new checked_at, which takes an account off that list until it ages again. Database failures
 * are returned as their message text.
 */
#include "veradazud_db/cheat_detection/queries.hpp"

#include "veradazud_types/time.hpp"

namespace veradazud_db::cheat_detection::queries {

namespace {
using veradazud_types::in_error;
}  // namespace

// Lists the newest bans first. rowid breaks ties between equal times, so the order stays the same
// from call to call.
Result<std::vector<HwidBlacklistRow>> list_hwid_bans(Connection& c) {
  auto s = c.prepare(
      "SELECT hwid_hash, reason, banned_by, original_member_id, sample_mac, sample_hostname, created_at, note "
      "FROM cheat_hwid_blacklist ORDER BY created_at DESC, rowid DESC");
  if (!s) return {in_error, s.error().message};
  std::vector<HwidBlacklistRow> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    // A row written by another tool with the wrong column types is skipped.
    if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Text ||
        s->column_type(6) != ColumnType::Integer) {
      continue;
    }
    HwidBlacklistRow r;
    r.hwid_hash = s->text(0);
    r.reason = s->text(1);
    r.banned_by = s->opt_text(2);
    r.original_member_id = s->opt_text(3);
    r.sample_mac = s->opt_text(4);
    r.sample_hostname = s->opt_text(5);
    r.created_at = s->int64(6);
    r.note = s->opt_text(7);
    out.push_back(std::move(r));
  }
  return out;
}

// Banning a hash again updates the existing row. created_at is in neither column list, so a
// repeated ban keeps its first time and its place in list_hwid_bans, while an empty optional in
// the new input replaces the old detail.
Result<void> insert_hwid_ban(Connection& c, HwidBlacklistInput const& b) {
  auto r = c.exec(
      "INSERT INTO cheat_hwid_blacklist (hwid_hash, reason, banned_by, original_member_id, sample_mac, "
      "sample_hostname, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(hwid_hash) DO UPDATE SET "
      "reason = excluded.reason, banned_by = excluded.banned_by, original_member_id = excluded.original_member_id, "
      "sample_mac = excluded.sample_mac, sample_hostname = excluded.sample_hostname, note = excluded.note",
      b.hwid_hash, b.reason, b.banned_by, b.original_member_id, b.sample_mac, b.sample_hostname, b.note);
  if (!r) return {in_error, r.error().message};
  return {};
}

// False means there was no such ban, which is not an error.
Result<bool> remove_hwid_ban(Connection& c, std::string_view hwid_hash) {
  auto r = c.exec("DELETE FROM cheat_hwid_blacklist WHERE hwid_hash = ?1", hwid_hash);
  if (!r) return {in_error, r.error().message};
  return c.changes() > 0;
}

Result<bool> is_hwid_banned(Connection& c, std::string_view hwid_hash) {
  // Cached: every login at a station asks.
  auto s = c.prepare_cached("SELECT 1 FROM cheat_hwid_blacklist WHERE hwid_hash = ?1 LIMIT 1");
  if (!s) return {in_error, s.error().message};
  s->bind(1, hwid_hash);
  auto row = s->step();
  if (!row) return {in_error, row.error().message};
  // The selected value is never read: whether step() found a row is the answer. A database failure
  // returns an error above, so it is not mistaken for "not banned".
  return *row;
}

Result<std::optional<VacResultRow>> get_vac_result(Connection& c, std::string_view steam_id) {
  auto s = c.prepare("SELECT steam_id, vac_banned, number_of_vac_bans, days_since_last_ban, community_banned, "
                     "number_of_game_bans, economy_ban, checked_at FROM cheat_vac_results WHERE steam_id = ?1");
  if (!s) return {in_error, s.error().message};
  s->bind(1, steam_id);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  // An empty result means no check has been stored for this account, which differs from a stored
  // result without bans.
  if (!*step) return std::optional<VacResultRow>{};
  VacResultRow r;
  r.steam_id = s->text(0);
  // The flags are kept as integers, with any nonzero value read as true.
  r.vac_banned = s->int64(1) != 0;
  r.number_of_vac_bans = static_cast<std::int32_t>(s->int64(2));
  r.days_since_last_ban = static_cast<std::int32_t>(s->int64(3));
  r.community_banned = s->int64(4) != 0;
  r.number_of_game_bans = static_cast<std::int32_t>(s->int64(5));
  r.economy_ban = s->opt_text(6);
  r.checked_at = s->int64(7);
  return std::optional<VacResultRow>(std::move(r));
}

// An id of blanks and tabs alone names no account: it is never asked for.
Result<std::vector<std::string>> list_steam_ids_needing_refresh(Connection& c, std::int64_t max_age_secs) {
  // Results checked before this moment are due. With now at 1000000 and a maximum age of 86400 the
  // threshold is 913600: a check at 913599 is listed, one at exactly 913600 is not.
  auto const threshold = veradazud_types::time::now_secs() - max_age_secs;
  // The LEFT JOIN keeps members without a stored result; their checked_at comes out NULL, and the
  // IS NULL test makes them due at once. TRIM serves only the blank test, so the id is returned as
  // it stands in the members table.
  auto s = c.prepare_cached(
      "SELECT m.steam_id FROM members m LEFT JOIN cheat_vac_results v ON v.steam_id = m.steam_id "
      "WHERE m.steam_id IS NOT NULL AND TRIM(m.steam_id, ' ' || char(9) || char(10) || char(13)) <> '' "
      "AND (v.checked_at IS NULL OR v.checked_at < ?1)");
  if (!s) return {in_error, s.error().message};
  s->bind(1, threshold);
  std::vector<std::string> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    out.push_back(s->text(0));
  }
  return out;
}

// Replaces the whole stored result, so the row has to be complete: an empty economy_ban overwrites
// an earlier one. checked_at comes from the caller and is what the refresh list measures age by.
Result<void> upsert_vac_result(Connection& c, VacResultRow const& row) {
  auto r = c.exec_cached(
      "INSERT INTO cheat_vac_results (steam_id, vac_banned, number_of_vac_bans, days_since_last_ban, "
      "community_banned, number_of_game_bans, economy_ban, checked_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
      "ON CONFLICT(steam_id) DO UPDATE SET vac_banned = excluded.vac_banned, "
      "number_of_vac_bans = excluded.number_of_vac_bans, days_since_last_ban = excluded.days_since_last_ban, "
      "community_banned = excluded.community_banned, number_of_game_bans = excluded.number_of_game_bans, "
      "economy_ban = excluded.economy_ban, checked_at = excluded.checked_at",
      row.steam_id, row.vac_banned, static_cast<std::int64_t>(row.number_of_vac_bans),
      static_cast<std::int64_t>(row.days_since_last_ban), row.community_banned,
      static_cast<std::int64_t>(row.number_of_game_bans), row.economy_ban, row.checked_at);
  if (!r) return {in_error, r.error().message};
  return {};
}

}  // namespace veradazud_db::cheat_detection::queries
