// UI commands of the loyalty programme and the wallet top-up bonus: the
// tiers, the programme's configuration and the bonus rule. Anyone who may
// view members reads them; only an administrator changes them. The two
// configuration saves hold the money-scale lock, since both carry an amount
// in minor units (the money per point, the bonus minimum).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/memberships/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/loyalty.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace loyalty = veradazud_db::members::loyalty;
namespace ms = veradazud_db::members::membership_service;
using namespace dispatch;
using loyalty::LoyaltyConfig;
using loyalty::LoyaltyTier;
using loyalty::TopUpBonusConfig;
using veradazud_types::in_error;


// The permission check is awaited first, and a refusal returns its own error before with_conn is
// reached, so a caller without the member view right causes no read of the tiers.
asio::awaitable<Result<Json>> list_loyalty_tiers(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [](auto& c) { return loyalty::list_loyalty_tiers(c); }));
}

// Changing a tier asks for administrator write access instead of the member view right that the
// listing needs. The tier is a by-value parameter and so lives in the coroutine frame, which keeps
// the lambda's reference to it valid after the co_await. Success carries no data back; the store's
// error is passed on.
asio::awaitable<Result<Json>> upsert_loyalty_tier(Ctx&, std::shared_ptr<AppState> state, LoyaltyTier tier) {
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(with_conn(*state, [&](auto& c) { return loyalty::upsert_loyalty_tier(c, tier); }));
}

// Same order as the upsert: access first, then one store call. The code is handed to the store as
// it was sent, with no trimming or existence check here, so what an unknown code means is decided
// by the store's answer.
asio::awaitable<Result<Json>> delete_loyalty_tier(Ctx&, std::shared_ptr<AppState> state, std::string code) {
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(with_conn(*state, [&](auto& c) { return loyalty::delete_loyalty_tier(c, code); }));
}

// Reads go through the membership ledger's namespace, while the matching save goes through the
// loyalty one.
asio::awaitable<Result<Json>> get_loyalty_config(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [](auto& c) { return ms::get_loyalty_config(c); }));
}

asio::awaitable<Result<Json>> set_loyalty_config(Ctx&, std::shared_ptr<AppState> state, LoyaltyConfig config) {
  // The read side is enough here because this command relies on the money scale staying put and
  // does not change it. It is taken before the access check, so the scale cannot move between that
  // check and the write.
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  // The guard is never read again but must keep its name: it holds the lock until the coroutine
  // ends, whereas an unnamed result would release it at once, ahead of the write.
  auto const scale = co_await std::move(scale_wait);
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(with_conn(*state, [&](auto& c) { return loyalty::set_loyalty_config(c, config); }));
}

asio::awaitable<Result<Json>> get_topup_bonus_config(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [](auto& c) { return ms::get_topup_bonus_config(c); }));
}

asio::awaitable<Result<Json>> set_topup_bonus_config(Ctx&, std::shared_ptr<AppState> state, TopUpBonusConfig config) {
  // The lock comes first here too, and its guard outlives the store call, so the bonus minimum is
  // stored under the same scale that was in force when the lock was granted.
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(with_conn(*state, [&](auto& c) { return loyalty::set_topup_bonus_config(c, config); }));
}

}  // namespace

// The rows have static storage, so the returned span stays valid for the life of the program. In
// each row the quoted name is what the window calls, and the arg entries must match the handler's
// parameters after the state in type and order.
std::span<CommandRow const> loyalty_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_loyalty_tiers>("list_loyalty_tiers", STATE),
      async_row<upsert_loyalty_tier>("upsert_loyalty_tier", STATE, arg<LoyaltyTier>("tier")),
      async_row<delete_loyalty_tier>("delete_loyalty_tier", STATE, arg<std::string>("code")),
      async_row<get_loyalty_config>("get_loyalty_config", STATE),
      async_row<set_loyalty_config>("set_loyalty_config", STATE, arg<LoyaltyConfig>("config")),
      async_row<get_topup_bonus_config>("get_topup_bonus_config", STATE),
      async_row<set_topup_bonus_config>("set_topup_bonus_config", STATE, arg<TopUpBonusConfig>("config")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
