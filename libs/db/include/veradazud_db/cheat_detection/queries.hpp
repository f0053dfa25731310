#pragma once
// The list of banned machines: one row per hardware-id hash, with the reason,
// who banned it, the member whose cheating led to it and a sample of the
// machine's names. The station login refuses a station whose hash is listed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_db/cheat_detection/tamper_events.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_db::cheat_detection {

struct HwidBlacklistRow {
  std::string hwid_hash;
  std::string reason;
  std::optional<std::string> banned_by;
  std::optional<std::string> original_member_id;
  std::optional<std::string> sample_mac;
  std::optional<std::string> sample_hostname;
  std::int64_t created_at = 0;
  std::optional<std::string> note;
  bool operator==(HwidBlacklistRow const&) const = default;
};
constexpr std::string_view record_name(HwidBlacklistRow const*) { return "HwidBlacklistRow"; }
constexpr auto fields(HwidBlacklistRow const*) {
  using veradazud_types::record::field;
  using R = HwidBlacklistRow;
  return std::tuple{field("hwid_hash", &R::hwid_hash),
                    field("reason", &R::reason),
                    field("banned_by", &R::banned_by),
                    field("original_member_id", &R::original_member_id),
                    field("sample_mac", &R::sample_mac),
                    field("sample_hostname", &R::sample_hostname),
                    field("created_at", &R::created_at),
                    field("note", &R::note)};
}

struct HwidBlacklistInput {
  std::string hwid_hash;
  std::string reason;
  std::optional<std::string> banned_by;
  std::optional<std::string> original_member_id;
  std::optional<std::string> sample_mac;
  std::optional<std::string> sample_hostname;
  std::optional<std::string> note;
};

// A stored Steam ban check of one Steam id.
struct VacResultRow {
  std::string steam_id;
  bool vac_banned = false;
  std::int32_t number_of_vac_bans = 0;
  std::int32_t days_since_last_ban = 0;
  bool community_banned = false;
  std::int32_t number_of_game_bans = 0;
  std::optional<std::string> economy_ban;
  std::int64_t checked_at = 0;
  bool operator==(VacResultRow const&) const = default;
};
constexpr std::string_view record_name(VacResultRow const*) { return "VacResultRow"; }
constexpr auto fields(VacResultRow const*) {
  using veradazud_types::record::field;
  using R = VacResultRow;
  return std::tuple{field("steam_id", &R::steam_id),
                    field("vac_banned", &R::vac_banned),
                    field("number_of_vac_bans", &R::number_of_vac_bans),
                    field("days_since_last_ban", &R::days_since_last_ban),
                    field("community_banned", &R::community_banned),
                    field("number_of_game_bans", &R::number_of_game_bans),
                    field("economy_ban", &R::economy_ban),
                    field("checked_at", &R::checked_at)};
}

namespace queries {

// The stored ban check of exactly this Steam id; none when none is stored.
[[nodiscard]] Result<std::optional<VacResultRow>> get_vac_result(Connection& c, std::string_view steam_id);
// The members' Steam ids (not blank) without a stored check or with one
// strictly older than `max_age_secs` before now, as stored, in no order.
[[nodiscard]] Result<std::vector<std::string>> list_steam_ids_needing_refresh(Connection& c,
                                                                              std::int64_t max_age_secs);
// Stores the check, or replaces every value of the id's stored one.
[[nodiscard]] Result<void> upsert_vac_result(Connection& c, VacResultRow const& row);

// Newest listing first; a row that cannot be read is left out.
[[nodiscard]] Result<std::vector<HwidBlacklistRow>> list_hwid_bans(Connection& c);
// Lists the hash, or renews its row in place (every field but the first
// listing time, absent optional fields clearing the stored ones).
[[nodiscard]] Result<void> insert_hwid_ban(Connection& c, HwidBlacklistInput const& ban);
// True when a row was deleted.
[[nodiscard]] Result<bool> remove_hwid_ban(Connection& c, std::string_view hwid_hash);
// True when the hash is listed.
[[nodiscard]] Result<bool> is_hwid_banned(Connection& c, std::string_view hwid_hash);

}  // namespace queries

}  // namespace veradazud_db::cheat_detection
