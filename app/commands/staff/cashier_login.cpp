// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/staff/cashier_login.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "commands/action_log.hpp"
#include "commands/cashier_access.hpp"
#include "veradazud_server/models/pairing/setup_window.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

struct CashierLoginAttemptState {
  std::vector<LoginClock::time_point> failures;  // oldest first
  std::optional<LoginClock::time_point> locked_until;
};

// CASHIER_LOGIN_ATTEMPTS: its mutex is held only for the map operations of one
// call, never across a wait or a database call.
struct Attempts {
  std::mutex mu;
  std::map<std::string, CashierLoginAttemptState> by_username;
};
Attempts& attempts() {
  static Attempts a;
  return a;
}

void drop_expired(CashierLoginAttemptState& s, LoginClock::time_point now) {
  std::erase_if(s.failures, [&](auto t) { return now - t > LOGIN_FAILURE_WINDOW; });
}

}  // namespace

std::string normalize_login_username(std::string_view username) {
  return veradazud_types::text::ascii_lower(veradazud_types::text::trim(username));
}

std::optional<std::int64_t> get_cashier_login_lock_remaining(std::string_view username, LoginClock::time_point now) {
  auto const key = normalize_login_username(username);
  if (key.empty()) return std::nullopt;
  auto& a = attempts();
  std::lock_guard lk(a.mu);
  auto const it = a.by_username.find(key);
  if (it == a.by_username.end()) return std::nullopt;
  auto& s = it->second;
  if (s.locked_until) {
    if (*s.locked_until > now) {
      return std::chrono::duration_cast<std::chrono::seconds>(*s.locked_until - now).count();
    }
    s.locked_until.reset();
  }
  drop_expired(s, now);
  return std::nullopt;
}

std::int64_t record_cashier_login_failure(std::string_view username, LoginClock::time_point now) {
  auto const key = normalize_login_username(username);
  auto& a = attempts();
  std::lock_guard lk(a.mu);
  auto& s = a.by_username[key];
  drop_expired(s, now);
  bool const locks = s.failures.size() + 1 >= LOGIN_FAILURES_BEFORE_LOCK;
  s.failures.push_back(now);
  if (!locks) return 0;
  s.failures.clear();
  s.locked_until = now + LOGIN_LOCK_DURATION;
  return LOGIN_LOCK_DURATION.count();
}

void clear_cashier_login_failures(std::string_view username) {
  auto const key = normalize_login_username(username);
  if (key.empty()) return;
  auto& a = attempts();
  std::lock_guard lk(a.mu);
  a.by_username.erase(key);
}

void reset_cashier_login_attempts() {
  auto& a = attempts();
  std::lock_guard lk(a.mu);
  a.by_username.clear();
}

boost::asio::awaitable<veradazud_types::types::general::Cashier> complete_cashier_sign_in(
    veradazud_server::state::AppState const& state, veradazud_types::types::general::Cashier cashier,
    std::string username) {
  clear_cashier_login_failures(username);
  // The pairing set-up window is open only between the first
  // administrator's creation and the first sign-in. The card terminal's
  // attending cashier belongs to the card POS, which does not exist yet.
  veradazud_server::models::pairing::close_setup_window();
  // Each call is made before its co_await: g++ 12 destroys temporaries that
  // stand inside a co_await expression twice.
  auto replace = replace_signed_in_cashier(state, cashier);
  co_await std::move(replace);
  auto line = log_action(state, "cashier", "cashierLogin", std::nullopt, std::nullopt, std::string("cashierLoginMsg"),
                         std::nullopt, cashier.id);
  co_await std::move(line);
  co_return cashier;
}

}  // namespace VeradAzud::commands
