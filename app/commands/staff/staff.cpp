// UI commands of cashier sign-in and sign-out and of the signed-in cashier's
// role. None of them runs an access check.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/action_log.hpp"
#include "commands/cashier_access.hpp"
#include "commands/staff/cashier_login.hpp"
#include "commands/staff/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "services/windows.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace cashiers = veradazud_db::cashiers::queries;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// A hash of the same cost as the stored ones, verified when a username is
// unknown, so that a wrong username takes as long to refuse as a wrong
// password and the answer tells nothing about which accounts exist.
std::string const& timing_decoy_hash() {
  static std::string const hash = [] {
    auto h = cashiers::hash_password("timing decoy");
    return h ? *h : std::string();
  }();
  return hash;
}

// The store's login, with the decoy check when the username is unknown.
Result<Cashier, gen::DBError> check_credentials(veradazud_db::DbConn& db, std::string const& username,
                                                std::string const& password) {
  auto result = [&] {
    auto conn = db.get_conn();
    return cashiers::login(*conn, username, password);
  }();
  if (!result && std::holds_alternative<gen::db_error::UserNotFound>(result.error())) {
    (void)cashiers::verify_password(timing_decoy_hash(), password);
  }
  return result;
}

asio::awaitable<Result<Json>> cashier_login(Ctx&, std::shared_ptr<AppState> state, std::string username,
                                            std::string password) {
  auto const name = std::string(veradazud_types::text::trim(username));
  if (name.empty() || veradazud_types::text::trim(password).empty()) co_return Result<Json>{in_error, USER_OR_PWD_EMPTY};

  if (auto const remaining = get_cashier_login_lock_remaining(name)) {
    auto line = log_action(*state, "cashier", CASHIER_LOGIN_LOCKED, std::nullopt, std::nullopt,
                           std::string(CASHIER_LOGIN_LOCKED) + ":" + name + ":" + std::to_string(*remaining),
                           std::nullopt, std::nullopt);
    co_await std::move(line);
    co_return Result<Json>{in_error, CASHIER_LOGIN_LOCKED};
  }

  // Argon2 takes a noticeable moment: it runs on the blocking pool.
  auto db = state->db;
  auto job = [db, name, password] { return check_credentials(*db, name, password); };
  auto checked = co_await spawn_blocking(runtime_a(), std::move(job));
  std::optional<std::string> failure;
  if (!checked) failure = checked.error();
  else if (!*checked) failure = gen::describe(checked->error());

  if (failure) {
    auto const locked_for = record_cashier_login_failure(name);
    bool const locked = locked_for > 0;
    auto line = log_action(*state, "cashier", locked ? CASHIER_LOGIN_LOCKED : CASHIER_LOGIN_FAILED, std::nullopt,
                           std::nullopt,
                           locked ? std::string(CASHIER_LOGIN_LOCKED) + ":" + name + ":" + std::to_string(locked_for)
                                  : std::string(CASHIER_LOGIN_FAILED) + ":" + name,
                           std::nullopt, std::nullopt);
    co_await std::move(line);
    vzlog::warn("veradazud_server::commands", "cashier login failed", {{"error", *failure}});
    co_return Result<Json>{in_error, locked ? CASHIER_LOGIN_LOCKED : CASHIER_LOGIN_FAILED};
  }

  auto completion = complete_cashier_sign_in(*state, std::move(**checked), name);
  auto signed_in = co_await std::move(completion);
  co_return ok(to_json(signed_in));
}

asio::awaitable<Result<Json>> cashier_logout(Ctx& ctx, std::shared_ptr<AppState> state) {
  auto const signed_in = co_await signed_in_cashier(*state);
  std::optional<std::string> cashier_id;
  if (signed_in) cashier_id = signed_in->id;
  auto sign_out = replace_signed_in_cashier(*state, std::nullopt);
  co_await std::move(sign_out);
  // The card terminal's attending cashier belongs to the card POS, which does
  // not exist yet. The cashier's other windows close with the sign-out.
  windows::close_auxiliary_windows(ctx.app);
  auto line = log_action(*state, "cashier", "cashierLogout", std::nullopt, std::nullopt, std::string("cashierLogoutMsg"),
                         std::nullopt, cashier_id);
  co_await std::move(line);
  co_return ok(Json());
}

asio::awaitable<Result<Json>> get_current_cashier_role(Ctx&, std::shared_ptr<AppState> state) {
  auto role = co_await current_cashier_role(*state);
  if (!role) co_return Result<Json>{in_error, role.error()};
  co_return ok(to_json(*role));
}

}  // namespace

std::span<CommandRow const> staff_commands() {
  static CommandRow const ROWS[] = {
      async_row<cashier_login>("cashier_login", STATE, arg<std::string>("username"), arg<std::string>("password")),
      async_row<cashier_logout>("cashier_logout", STATE),
      async_row<get_current_cashier_role>("get_current_cashier_role", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
