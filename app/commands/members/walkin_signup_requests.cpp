// UI commands over the walk-in signups waiting for a cashier's approval:
// the list, the approval that creates the member and finishes the signup,
// and the rejection that tells the station.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/action_log.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/members/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/login/walkin_signup.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace ws = veradazud_server::models::server::walkin_signup;
using namespace dispatch;

asio::awaitable<Result<Json>> list_signup_requests(Ctx&, std::shared_ptr<AppState> state) {
  auto list = ws::list_pending_approvals(state->server);
  auto entries = co_await std::move(list);
  co_return ok(dispatch::to_json(entries));
}

// The right to add members is settled before the store is called, so a refused cashier leaves the
// request untouched. On success the store's value is used twice, in the action log and as the JSON
// answer.
asio::awaitable<Result<Json>> approve_signup_request(Ctx&, std::shared_ptr<AppState> state, std::string request_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // request_id is given up here and must not be read further down, for example for the log line.
  auto run = ws::approve_pending(state->server, std::move(request_id));
  auto approved = co_await std::move(run);
  // Returning here skips the log call, so a failed approval leaves no "walkinSignupApproved" line.
  if (!approved) co_return fail(approved.error().message);
  // The approval has already gone through, and what this call returns is dropped, so only an
  // exception could still change the answer.
  auto line = log_action(*state, "cashier", "walkinSignupApproved", std::nullopt, std::nullopt, *approved,
                         std::nullopt, std::nullopt);
  co_await std::move(line);
  co_return ok(Json(*approved));
}

// Rejecting needs the same MEMBER_ADD right as approving.
asio::awaitable<Result<Json>> reject_signup_request(Ctx&, std::shared_ptr<AppState> state, std::string request_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_ADD);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto run = ws::reject_pending(state->server, std::move(request_id));
  auto rejected = co_await std::move(run);
  if (!rejected) co_return fail(rejected.error().message);
  // Where an approval logs its result, this passes nullopt, so the line doesn't say which request
  // was turned down.
  auto line = log_action(*state, "cashier", "walkinSignupRejected", std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt);
  co_await std::move(line);
  // A default Json is null: success with nothing to show.
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> walkin_signup_request_commands() {
  // Static because the returned span only points at the rows, which must outlive the call.
  static CommandRow const ROWS[] = {
      async_row<list_signup_requests>("list_signup_requests", STATE),
      async_row<approve_signup_request>("approve_signup_request", STATE, arg<std::string>("requestId")),
      async_row<reject_signup_request>("reject_signup_request", STATE, arg<std::string>("requestId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
