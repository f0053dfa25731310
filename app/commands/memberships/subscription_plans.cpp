// UI commands of the subscription plan catalogue and the subscription
// options: anyone who may view members reads them, only an administrator
// changes them. A product's subscription units left to a member are read
// here too. The plan store checks and normalises; these commands decide who
// may call it and hold the money-scale lock around the plan save, whose
// price is an amount in minor units.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/memberships/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/subscriptions/consumption.hpp"
#include "veradazud_db/subscriptions/plans.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace plans = veradazud_db::subscriptions::plans;
namespace consumption = veradazud_db::subscriptions::consumption;
using namespace dispatch;
using plans::SubscriptionConfig;
using plans::SubscriptionPlan;
using veradazud_types::in_error;


// The state and the other arguments are taken by value because the coroutine may be suspended at
// the access check; the frame then keeps its own copies alive until the answer is built.
asio::awaitable<Result<Json>> list_subscription_plans(Ctx&, std::shared_ptr<AppState> state,
                                                      std::optional<bool> include_inactive) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [&](auto& c) {
    // A missing flag counts as true, so switched-off plans are listed too; a caller that wants
    // only the active ones must send false.
    return plans::list_subscription_plans(c, include_inactive.value_or(true));
  }));
}

asio::awaitable<Result<Json>> get_subscription_plan(Ctx&, std::shared_ptr<AppState> state, std::string plan_id) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // The lambda borrows plan_id from the coroutine frame. That holds because with_conn is not
  // awaited: its result is complete before the frame goes away.
  co_return answer(with_conn(*state, [&](auto& c) { return plans::get_subscription_plan(c, plan_id); }));
}

asio::awaitable<Result<Json>> upsert_subscription_plan(Ctx&, std::shared_ptr<AppState> state, SubscriptionPlan plan) {
  // The guard in `scale` is never read, yet it must stay a named local: it holds the read side of
  // the lock until the coroutine ends, so the scale cannot switch between the access check and the
  // save. It is taken first, so the rights are judged after the wait and not before it.
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // The creator is the administrator signed in, whatever the window sent;
  // the store keeps the first creator when the plan already exists.
  std::optional<std::string> const creator = access->cashier.id;
  // Unlike the other catalogue changes, this one answers with what the store returns, so the
  // window can show the plan as it was saved.
  co_return answer(with_conn(*state, [&](auto& c) { return plans::upsert_subscription_plan(c, plan, creator); }));
}

// Takes no money-scale lock, as the call carries an id and no amount.
asio::awaitable<Result<Json>> delete_subscription_plan(Ctx&, std::shared_ptr<AppState> state, std::string plan_id) {
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(with_conn(*state, [&](auto& c) { return plans::delete_subscription_plan(c, plan_id); }));
}

// The order of `ids` is itself the new order, so it is handed to the store exactly as it came.
asio::awaitable<Result<Json>> reorder_subscription_plans(Ctx&, std::shared_ptr<AppState> state,
                                                         std::vector<std::string> ids) {
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(with_conn(*state, [&](auto& c) { return plans::reorder_subscription_plans(c, ids); }));
}

// Asks only for the right to read members, so a cashier who cannot change the options can still
// work by them.
asio::awaitable<Result<Json>> get_subscription_config(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [](auto& c) { return plans::get_subscription_config(c); }));
}

asio::awaitable<Result<Json>> set_subscription_config(Ctx&, std::shared_ptr<AppState> state,
                                                      SubscriptionConfig config) {
  // The check comes before with_conn, so a refused caller never takes up a database connection.
  auto check = require_admin_write_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(with_conn(*state, [&](auto& c) { return plans::set_subscription_config(c, config); }));
}

// Reports a figure and takes no lock, so the units left may have changed by the time somebody uses
// them; whatever consumes units cannot rely on this answer.
asio::awaitable<Result<Json>> subscription_available_units(Ctx&, std::shared_ptr<AppState> state,
                                                           std::string member_id, std::int64_t product_id) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [&](auto& c) {
    return consumption::available_product_units(c, member_id, product_id);
  }));
}

}  // namespace

// Ties each command name to its coroutine. The entries after the name follow the coroutine's
// parameters in order, leaving out Ctx: STATE fills the shared state, arg a required value and opt
// a std::optional one. The quoted keys are the names the window sends, so renaming a C++ parameter
// changes nothing for it, while renaming a key does. The table names no rights; a new command has
// to make its own access check.
std::span<CommandRow const> subscription_plan_commands() {
  // Static because the returned span only points at the rows; a plain local array would be gone
  // when the caller reads it.
  static CommandRow const ROWS[] = {
      async_row<list_subscription_plans>("list_subscription_plans", STATE, opt<bool>("includeInactive")),
      async_row<get_subscription_plan>("get_subscription_plan", STATE, arg<std::string>("planId")),
      async_row<upsert_subscription_plan>("upsert_subscription_plan", STATE, arg<SubscriptionPlan>("plan")),
      async_row<delete_subscription_plan>("delete_subscription_plan", STATE, arg<std::string>("planId")),
      async_row<reorder_subscription_plans>("reorder_subscription_plans", STATE,
                                            arg<std::vector<std::string>>("ids")),
      async_row<get_subscription_config>("get_subscription_config", STATE),
      async_row<set_subscription_config>("set_subscription_config", STATE, arg<SubscriptionConfig>("config")),
      async_row<subscription_available_units>("subscription_available_units", STATE, arg<std::string>("memberId"),
                                              arg<std::int64_t>("productId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
