// What the subscription screens read: a member's current subscription, one
// subscription in full, a member's history, the live list and the filtered
// list. Each checks the member-area view right and hands its argument to the
// store exactly as sent.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/memberships/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/subscriptions/insights.hpp"
#include "veradazud_db/subscriptions/views.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace views = veradazud_db::subscriptions::views;
namespace insights = veradazud_db::subscriptions::insights;
namespace sub = veradazud_types::types::subscriptions;
using namespace dispatch;
using veradazud_types::in_error;

// Runs `read` on the locked connection once the signed-in cashier may view
// members; the connection is held only for the store call.
template <class Read>
asio::awaitable<Result<Json>> member_read(AppState& state, Read read) {
  auto check = require_cashier_access(state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto conn = state.db->get_conn();
  co_return answer(read(*conn));
}

// "get_member_subscription": the member's current subscription, or null.
asio::awaitable<Result<Json>> get_member_subscription(Ctx&, std::shared_ptr<AppState> state, std::string member_id) {
  co_return co_await member_read(*state, [&](auto& c) { return views::get_member_subscription(c, member_id); });
}

// "get_subscription_detail": one subscription in full, or null.
asio::awaitable<Result<Json>> get_subscription_detail(Ctx&, std::shared_ptr<AppState> state,
                                                      std::string subscription_id) {
  co_return co_await member_read(*state, [&](auto& c) { return views::get_subscription_view(c, subscription_id); });
}

asio::awaitable<Result<Json>> list_member_subscription_history(Ctx&, std::shared_ptr<AppState> state,
                                                               std::string member_id) {
  co_return co_await member_read(*state,
                                 [&](auto& c) { return views::list_member_subscription_history(c, member_id); });
}

// "list_active_subscriptions": every active or grace subscription, or only
// those ending within `withinDays`.
asio::awaitable<Result<Json>> list_active_subscriptions(Ctx&, std::shared_ptr<AppState> state,
                                                        std::optional<std::int64_t> within_days) {
  co_return co_await member_read(*state, [&](auto& c) { return views::list_active_subscriptions(c, within_days); });
}

asio::awaitable<Result<Json>> list_subscriptions(Ctx&, std::shared_ptr<AppState> state,
                                                 sub::SubscriptionListFilter filter) {
  co_return co_await member_read(*state, [&](auto& c) { return insights::list_subscriptions(c, filter); });
}

}  // namespace

std::span<CommandRow const> subscription_view_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_member_subscription>("get_member_subscription", STATE, arg<std::string>("memberId")),
      async_row<get_subscription_detail>("get_subscription_detail", STATE, arg<std::string>("subscriptionId")),
      async_row<list_member_subscription_history>("list_member_subscription_history", STATE,
                                                  arg<std::string>("memberId")),
      async_row<list_active_subscriptions>("list_active_subscriptions", STATE, opt<std::int64_t>("withinDays")),
      async_row<list_subscriptions>("list_subscriptions", STATE, arg<sub::SubscriptionListFilter>("filter")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
