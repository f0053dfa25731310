// UI commands of what lives beside a member's account: the social profile
// and its links, the bar on the member's mobile-app actions and the mobile
// link itself, and the administrator's anti-cheat record (the linked Steam
// id, a manual cheat ban, the stored Steam ban check and the cafe's latest
// tamper events). None writes an operations-log or audit entry.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/members/tables.hpp"
#include "commands/members/member_text.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cheat_detection/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/social_profile.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace sp = veradazud_db::members::social_profile;
namespace cd = veradazud_db::cheat_detection;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr char INVALID_TEXT[] = "invalidText";
constexpr char MEMBER_NOT_FOUND[] = "memberNotFound";
constexpr char MOBILE_DISCONNECT_CLOUD_FAILED[] = "mobileAppDisconnectCloudFailed";
constexpr char LINK_LOG[] = "member_link";
constexpr std::uint32_t RECENT_TAMPER_EVENTS = 50;

asio::awaitable<Result<Json>> get_member_social_profile(Ctx&, std::shared_ptr<AppState> state,
                                                        std::string member_id) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto profile = with_conn(*state, [&](auto& c) { return sp::get_member_social_profile(c, member_id); });
  if (!profile) co_return fail(profile.error());
  if (!*profile) co_return fail(MEMBER_NOT_FOUND);
  co_return ok(to_json(**profile));
}

asio::awaitable<Result<Json>> set_member_social_links(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                      std::vector<sp::MemberSocialLink> links) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  for (auto const& l : links) {
    if (!member_text::is_clean_text(l.platform) || !member_text::is_clean_text(l.url)) co_return fail(INVALID_TEXT);
  }
  co_return answer(with_conn(*state, [&](auto& c) { return sp::set_member_social_links(c, member_id, links); }));
}

asio::awaitable<Result<Json>> set_member_mobile_login_blocked(Ctx&, std::shared_ptr<AppState> state,
                                                              std::string member_id, bool blocked) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto r = with_conn(*state, [&](auto& c) { return sp::set_member_mobile_login_blocked(c, member_id, blocked); });
  if (!r) co_return fail(r.error());
  co_return ok(Json(true));
}

// The cloud's base URL: VERADAZUD_CLOUD_URL, trimmed, its WebSocket scheme
// turned into the HTTP one, cut to scheme and host, and made HTTPS unless it
// names this machine. None when unset or blank: the cloud link has no
// built-in address in this build.
std::optional<std::string> cloud_http_base() {
  char const* env = std::getenv("VERADAZUD_CLOUD_URL");
  if (!env) return std::nullopt;
  std::string url(veradazud_types::text::trim(env));
  if (url.empty()) return std::nullopt;
  if (url.starts_with("wss://")) url.replace(0, 6, "https://");
  else if (url.starts_with("ws://")) url.replace(0, 5, "http://");
  std::size_t slashes = 0;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '/' && ++slashes == 3) {
      url.resize(i);
      break;
    }
  }
  if (url.starts_with("http://")) {
    std::string_view const host = std::string_view(url).substr(7);
    if (host != "localhost" && !host.starts_with("localhost:") && !host.starts_with("127.") &&
        !host.starts_with("[::1]")) {
      url.replace(0, 7, "https://");
    }
  }
  return url;
}

// Asks the cloud to drop the member's link. The request needs the cloud
// access token, which only the cloud pairing stores; until a cafe is paired
// with the cloud there is none, and the step is skipped as failed.
bool unregister_member_link() {
  if (!cloud_http_base()) {
    vzlog::warn(LINK_LOG, "member_link_unregister: no cloud URL configured, skipping");
    return false;
  }
  vzlog::warn(LINK_LOG, "member_link_unregister: no cloud access token configured, skipping");
  return false;
}

asio::awaitable<Result<Json>> disconnect_member_mobile_app(Ctx&, std::shared_ptr<AppState> state,
                                                           std::string member_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // Read and cleared under one hold of the lock, so two disconnects at once
  // tell the cloud once; the lock is released before the cloud is asked.
  auto token = with_conn(*state, [&](auto& c) { return sp::clear_member_cloud_link_token(c, member_id); });
  if (!token) co_return fail(token.error());
  if (!*token) co_return ok(Json(true));
  // The server no longer holds the link whatever the cloud answers.
  if (!unregister_member_link()) co_return fail(MOBILE_DISCONNECT_CLOUD_FAILED);
  co_return ok(Json(true));
}

asio::awaitable<Result<Json>> get_member_security_info(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  auto check = require_admin(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  Json out;
  {
    // One hold of the lock across the three reads, so no write of this
    // process falls between them. Each read falls back to an empty value.
    auto conn = state->db->get_conn();
    std::optional<std::string> steam_id;
    bool banned = false;
    std::optional<std::string> reason;
    if (auto s = conn->prepare("SELECT steam_id, COALESCE(cheat_banned, 0), cheat_ban_reason FROM members WHERE id = ?1")) {
      s->bind(1, member_id);
      if (auto step = s->step(); step && *step) {
        steam_id = s->opt_text(0);
        banned = s->opt_int64(1).value_or(0) != 0;
        reason = s->opt_text(2);
      }
    }
    Json vac;
    if (steam_id && !veradazud_types::text::trim(*steam_id).empty()) {
      if (auto v = cd::queries::get_vac_result(*conn, *steam_id); v && *v) vac = to_json(**v);
    }
    auto events = cd::queries::list_recent_tamper_events(*conn, RECENT_TAMPER_EVENTS, std::nullopt, std::nullopt);
    out = Json::object();
    out["member_id"] = member_id;
    out["steam_id"] = steam_id ? Json(*steam_id) : Json();
    out["cheat_banned"] = banned;
    out["cheat_ban_reason"] = reason ? Json(*reason) : Json();
    out["vac_result"] = std::move(vac);
    out["recent_tamper_events"] = events ? to_json(*events) : Json::array();
  }
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> set_member_cheat_ban(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                   bool banned, std::optional<std::string> reason) {
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (reason && !member_text::is_clean_text(*reason)) co_return fail(INVALID_TEXT);
  auto r = with_conn(*state, [&](auto& c) {
    return c.exec("UPDATE members SET cheat_banned = ?1, cheat_ban_reason = ?2, updated_at = strftime('%s','now') "
                  "WHERE id = ?3",
                  static_cast<std::int64_t>(banned ? 1 : 0), reason, member_id);
  });
  if (!r) co_return fail(r.error().message);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> set_member_steam_id(Ctx&, std::shared_ptr<AppState> state, std::string member_id,
                                                  std::optional<std::string> steam_id) {
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (steam_id && !member_text::is_clean_text(*steam_id)) co_return fail(INVALID_TEXT);
  auto r = with_conn(*state, [&](auto& c) {
    return c.exec("UPDATE members SET steam_id = ?1, updated_at = strftime('%s','now') WHERE id = ?2", steam_id,
                  member_id);
  });
  if (!r) co_return fail(r.error().message);
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> member_profile_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_member_social_profile>("get_member_social_profile", STATE, arg<std::string>("memberId")),
      async_row<set_member_social_links>("set_member_social_links", STATE, arg<std::string>("memberId"),
                                         arg<std::vector<sp::MemberSocialLink>>("links")),
      async_row<set_member_mobile_login_blocked>("set_member_mobile_login_blocked", STATE,
                                                 arg<std::string>("memberId"), arg<bool>("blocked")),
      async_row<disconnect_member_mobile_app>("disconnect_member_mobile_app", STATE, arg<std::string>("memberId")),
      async_row<get_member_security_info>("get_member_security_info", STATE, arg<std::string>("memberId")),
      async_row<set_member_cheat_ban>("set_member_cheat_ban", STATE, arg<std::string>("memberId"),
                                      arg<bool>("banned"), opt<std::string>("reason")),
      async_row<set_member_steam_id>("set_member_steam_id", STATE, arg<std::string>("memberId"),
                                     opt<std::string>("steamId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
