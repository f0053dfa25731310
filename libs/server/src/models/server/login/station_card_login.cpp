// A member card held to a station's reader: the UID checked, stations that
// keep presenting bad cards slowed down, the holder logged in by the login
// core and the card's use counted.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <ctime>
#include <mutex>
#include <unordered_map>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/member_cards/queries.hpp"
#include "veradazud_server/models/server/login/station_login.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/member_cards.hpp"

namespace veradazud_server::models::server {

using veradazud_types::in_error;
namespace mc = veradazud_types::types::member_cards;
namespace asio = boost::asio;

namespace {

std::uint64_t now_secs() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

struct ThrottleEntry {
  std::uint32_t failures = 0;
  std::uint64_t window_start = 0;
  std::uint64_t blocked_until = 0;
};

struct CardLoginThrottle {
  std::mutex m;
  std::unordered_map<std::string, ThrottleEntry> map;
};

CardLoginThrottle& CARD_LOGIN_THROTTLE() {
  static CardLoginThrottle& t = *new CardLoginThrottle;
  return t;
}

}  // namespace

std::optional<std::uint64_t> card_login_retry_after(std::string const& ip) {
  auto& t = CARD_LOGIN_THROTTLE();
  auto const now = now_secs();
  std::lock_guard lk(t.m);
  auto it = t.map.find(ip);
  if (it == t.map.end()) return std::nullopt;
  if (now < it->second.blocked_until) return it->second.blocked_until - now;
  if (it->second.blocked_until != 0) t.map.erase(it);
  return std::nullopt;
}

void note_card_login_failure(std::string const& ip) {
  auto& t = CARD_LOGIN_THROTTLE();
  auto const now = now_secs();
  std::lock_guard lk(t.m);
  std::erase_if(t.map, [&](auto const& e) {
    auto const& v = e.second;
    auto const age = now > v.window_start ? now - v.window_start : 0;
    return now >= v.blocked_until && age >= CARD_LOGIN_WINDOW_SECS;
  });
  auto [it, fresh] = t.map.try_emplace(ip, ThrottleEntry{0, now, 0});
  auto& e = it->second;
  auto const age = now > e.window_start ? now - e.window_start : 0;
  if (age >= CARD_LOGIN_WINDOW_SECS) {
    e = ThrottleEntry{1, now, 0};
    return;
  }
  e.failures += 1;
  if (e.failures >= CARD_LOGIN_MAX_FAILURES) e = ThrottleEntry{0, now, now + CARD_LOGIN_WINDOW_SECS};
}

void clear_card_login_failures(std::string const& ip) {
  auto& t = CARD_LOGIN_THROTTLE();
  std::lock_guard lk(t.m);
  t.map.erase(ip);
}

bool card_attempt_was_spent(std::string_view error) {
  auto const code = error.substr(0, error.find(':'));
  for (std::string_view kept : {"seatReserved", "seatReservedNow", "cardLookupFailed", "memberLoginDisabled",
                                "memberNoBalanceOrTime", "memberAlreadyOnlineElsewhere",
                                "memberLoginBlockedOpenSession"}) {
    if (code == kept) return false;
  }
  return true;
}

std::string mask_card_uid(std::string_view uid, std::string_view reason) {
  if (reason == CARD_REVOKED || reason == CARD_NOT_ASSIGNED) return std::string(uid);
  return mc::mask_card_uid_tail(uid);
}

asio::awaitable<Result<cs::LoginData>> login_user_with_card(ServerHandle server, std::string uid, std::string ip,
                                                            std::string mac, std::string hostname) {
  using R = Result<cs::LoginData>;
  if (auto wait = card_login_retry_after(ip)) {
    co_return R{in_error, std::string(CARD_LOGIN_THROTTLED) + ":" + std::to_string(*wait)};
  }
  auto const card = mc::normalize_card_uid(uid);
  if (!mc::is_plausible_card_uid(card)) {
    note_card_login_failure(ip);
    co_return R{in_error, std::string(CARD_NOT_RECOGNIZED)};
  }
  if (!veradazud_types::types::settings::global_settings()->snapshot().member_cards.enabled) {
    note_card_login_failure(ip);
    co_return R{in_error, std::string(CARD_LOGIN_DISABLED)};
  }
  auto run = login_user_inner(server, cs::UserLoginData{}, ip, mac, hostname, card);
  auto out = co_await std::move(run);
  if (!out) {
    if (card_attempt_was_spent(out.error())) note_card_login_failure(ip);
    co_return out;
  }
  // The card's use was counted with the login's own rows.
  clear_card_login_failures(ip);
  co_return out;
}

}  // namespace veradazud_server::models::server
