#pragma once
// The Steam ban sweep: the members' Steam ids whose stored ban check is
// missing or older than a day are asked of the Steam Web API's player-ban
// lookup in groups of 100, one group after the other, and each player of an
// answer is stored (`cheat_vac_results`). The sweep runs with the key of
// the app settings; without one it asks nothing.
//
// Its diagnostics are standard-error lines beginning "[vac] "; none of them
// shows the request's address or the key.
//
// Include from .cpp files (Asio).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models {
class WorkerClock;
}

namespace veradazud_server::models::cheat_detection {

// Where the Steam Web API is: this variable when set, else Valve's host.
inline constexpr char STEAM_API_URL_ENV[] = "VERADAZUD_STEAM_API_URL";
inline constexpr char DEFAULT_STEAM_API_BASE[] = "https://api.steampowered.com";
inline constexpr char LAST_VAC_SWEEP_SETTING[] = "last_vac_sweep_at";
inline constexpr char APP_STATE_NOT_INITIALISED[] = "AppState not initialised";
inline constexpr std::size_t VAC_BATCH = 100;
inline constexpr std::int64_t VAC_REFRESH_AGE_SECS = 86400;
// The pause of the background sweep, in hours.
inline constexpr std::uint64_t VAC_CHECK_INTERVAL_HOURS = 24;
// A lookup that does not finish in this time counts as failed, so that a
// silent host cannot hold a sweep for ever.
inline constexpr std::chrono::seconds VAC_REQUEST_TIMEOUT{30};

// One player of the lookup's answer; every key is required.
struct SteamPlayerBans {
  std::string steam_id;
  bool community_banned = false;
  bool vac_banned = false;
  std::int32_t number_of_vac_bans = 0;
  std::int32_t days_since_last_ban = 0;
  std::int32_t number_of_game_bans = 0;
  std::string economy_ban;
};
constexpr std::string_view record_name(SteamPlayerBans const*) { return "SteamPlayerBans"; }
constexpr auto fields(SteamPlayerBans const*) {
  using veradazud_types::record::field;
  using R = SteamPlayerBans;
  return std::tuple{field("SteamId", &R::steam_id),
                    field("CommunityBanned", &R::community_banned),
                    field("VACBanned", &R::vac_banned),
                    field("NumberOfVACBans", &R::number_of_vac_bans),
                    field("DaysSinceLastBan", &R::days_since_last_ban),
                    field("NumberOfGameBans", &R::number_of_game_bans),
                    field("EconomyBan", &R::economy_ban)};
}
struct SteamBansResponse {
  std::vector<SteamPlayerBans> players;
};
constexpr std::string_view record_name(SteamBansResponse const*) { return "SteamBansResponse"; }
constexpr auto fields(SteamBansResponse const*) {
  return std::tuple{veradazud_types::record::field("players", &SteamBansResponse::players)};
}

// The lookup's address for one group: the base, the path, the key and the
// ids, each id (and the key) percent-encoded so that no character of theirs
// can change the request; the ids joined with literal commas.
std::string player_bans_url(std::string_view base, std::string_view key, std::vector<std::string> const& ids);

// One sweep. Fails only without the application state in the server
// ("AppState not initialised") or when the due ids cannot be listed; a
// group's failed request, unreadable answer or unstored row is a line on
// standard error and the sweep goes on.
boost::asio::awaitable<veradazud_types::Result<void>> run_vac_sweep(server::ServerHandle server);

// The sweep staff ask for: a failure is "[vac] manual sweep failed: ..." on
// standard error; in every case its finish time goes to "last_vac_sweep_at"
// while the server holds the application state.
boost::asio::awaitable<void> run_manual_vac_sweep(server::ServerHandle server);

// Starts the background sweep on `ex` and returns at once: a sweep at once,
// then one every `interval_hours` on `clock`, for the life of the process. A
// failed sweep is the line "[vac] sweep failed: ..."; the loop records no
// sweep time of its own ("last_vac_sweep_at" is the manual sweep's).
void spawn_vac_check_loop(server::ServerHandle server, boost::asio::any_io_executor ex, std::uint64_t interval_hours,
                          std::shared_ptr<WorkerClock> clock);

}  // namespace veradazud_server::models::cheat_detection
