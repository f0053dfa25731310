// The Steam ban sweep.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "models/client_menu/media_pool.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cheat_detection/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cheat_detection/steam_key.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::cheat_detection {

namespace asio = boost::asio;
namespace cd = veradazud_db::cheat_detection;
namespace http = veradazud_server::models::cloud_http;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

void print_line(std::string const& line) { server::print_err(line); }

// An override that is set but empty counts as not set. Trailing slashes are cut off because
// player_bans_url appends a path that begins with one.
std::string steam_api_base() {
  std::string base = DEFAULT_STEAM_API_BASE;
  if (char const* v = std::getenv(STEAM_API_URL_ENV); v != nullptr && *v != '\0') base = v;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Percent-encodes each byte outside letters, digits and the four marks below: a space (0x20)
// becomes %20. The loop variable must stay unsigned, since a negative char shifted right would
// index HEX below its start.
void encode_into(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    bool const plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
}

// The application state the server holds, if any.
asio::awaitable<std::shared_ptr<state::AppState>> app_state_of(server::ServerHandle const& server) {
  auto g = co_await server->lock();
  co_return g->app_state;
}

// Owns its URL, so it can run on a pool thread without referring to anything in the sweep's
// coroutine.
struct LookupJob {
  std::string url;
  http::OutsideAnswer operator()() const {
    http::OutsideGet get;
    get.url = url;
    get.timeout = VAC_REQUEST_TIMEOUT;
    return http::http_get_outside(get);
  }
};

}  // namespace

// The commas between ids are written as they are, while each id is encoded; a comma inside an id
// becomes %2C and cannot split it in two.
std::string player_bans_url(std::string_view base, std::string_view key, std::vector<std::string> const& ids) {
  std::string url(base);
  url += "/ISteamUser/GetPlayerBans/v1/?key=";
  encode_into(url, key);
  url += "&steamids=";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) url += ',';
    encode_into(url, ids[i]);
  }
  return url;
}

// Returns an error if the application state or the list of due ids cannot be had. Trouble with one
// group is printed instead, and the sweep goes on with the next, so success does not mean that
// each id was refreshed.
asio::awaitable<Result<void>> run_vac_sweep(server::ServerHandle server) {
  auto get_state = app_state_of(server);
  auto state = co_await std::move(get_state);
  if (!state || !state->db) co_return Result<void>{in_error, APP_STATE_NOT_INITIALISED};
  auto const db = state->db;

  std::string key;
  {
    auto conn = db->get_conn();
    key = read_steam_api_key(*conn);
  }
  // With no key set there is nothing to ask, and that counts as success, so a server without a key
  // prints no error at each interval.
  if (veradazud_types::text::trim(key).empty()) co_return Result<void>{};

  std::vector<std::string> due;
  {
    // Like the key read above, this connection lives in its own block, so neither is held while
    // the lookups below suspend the coroutine.
    auto conn = db->get_conn();
    auto listed = cd::queries::list_steam_ids_needing_refresh(*conn, VAC_REFRESH_AGE_SECS);
    if (!listed) co_return Result<void>{in_error, listed.error()};
    due = std::move(*listed);
  }

  auto const base = steam_api_base();
  for (std::size_t from = 0; from < due.size(); from += VAC_BATCH) {
    // The last group may be shorter: with a VAC_BATCH of 100, 250 ids are asked for as 0 to 99,
    // 100 to 199 and 200 to 249.
    auto const to = std::min(due.size(), from + VAC_BATCH);
    std::vector<std::string> const group(due.begin() + static_cast<std::ptrdiff_t>(from),
                                         due.begin() + static_cast<std::ptrdiff_t>(to));
    // The lookup blocks: it runs on the menu's pool, never under a lock.
    auto ask = sync::run_blocking(client_menu::detail::media_pool().get_executor(),
                                  LookupJob{player_bans_url(base, key, group)});
    auto answer = co_await std::move(ask);
    // An error without a status means no HTTP answer came at all. An error that comes with a
    // status, or an answer that is too large, is reported below as a parse error.
    if (!answer.error.empty() && !answer.status) {
      print_line("[vac] HTTP error: " + answer.error);
      continue;
    }
    if (!answer.error.empty() || answer.body_too_large || answer.length_too_large) {
      print_line("[vac] parse error: " + (answer.error.empty() ? std::string("answer too large") : answer.error));
      continue;
    }
    auto parsed = veradazud_types::json_text::from_text<SteamBansResponse>(answer.body);
    if (!parsed) {
      print_line("[vac] parse error: " + parsed.error());
      continue;
    }
    // Read once after the answer, so the group's rows carry the same check time.
    auto const checked_at = veradazud_types::time::now_secs();
    // Taken after the last suspension point of this round and released at its end, so no
    // connection is held across a co_await.
    auto conn = db->get_conn();
    // One commit for the group's rows; a row that fails leaves the others.
    auto tx = veradazud_db::Transaction::begin(*conn);
    for (auto const& p : parsed->players) {
      cd::VacResultRow row;
      row.steam_id = p.steam_id;
      row.vac_banned = p.vac_banned;
      row.number_of_vac_bans = p.number_of_vac_bans;
      row.days_since_last_ban = p.days_since_last_ban;
      row.community_banned = p.community_banned;
      row.number_of_game_bans = p.number_of_game_bans;
      // An empty text leaves the row's field at its default, so it is not stored as a value of its
      // own.
      if (!p.economy_ban.empty()) row.economy_ban = p.economy_ban;
      row.checked_at = checked_at;
      if (auto r = cd::queries::upsert_vac_result(*conn, row); !r)
        print_line("[vac] upsert error for " + p.steam_id + ": " + r.error());
    }
    // When begin failed, the upserts above still ran, and there is no transaction to commit.
    if (tx) {
      if (auto done = tx->commit(); !done) print_line("[vac] upsert error for the group: " + done.error().message);
    }
  }
  co_return Result<void>{};
}

// Runs one sweep on request and then records the time. That happens after a failed sweep too, so
// the setting tells when a manual sweep last ended and not whether it succeeded.
asio::awaitable<void> run_manual_vac_sweep(server::ServerHandle server) {
  auto sweep = run_vac_sweep(server);
  auto done = co_await std::move(sweep);
  if (!done) print_line("[vac] manual sweep failed: " + done.error());
  // The state is fetched anew, because run_vac_sweep keeps its own copy to itself and may have
  // failed for want of one.
  auto get_state = app_state_of(server);
  auto state = co_await std::move(get_state);
  if (!state || !state->db) co_return;
  auto conn = state->db->get_conn();
  (void)veradazud_db::app_settings::set(*conn, LAST_VAC_SWEEP_SETTING,
                                        std::to_string(veradazud_types::time::now_secs()));
}

}  // namespace veradazud_server::models::cheat_detection
