// The walk-in guest's signup form as a station sends it: handed to the
// walk-in signup, whose refusals reach the station unchanged as the failure's
// code and key (202 "walkinSignupAwaitingApproval" among them).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/server/requests/requests.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/login/walkin_signup.hpp"
#include "veradazud_types/types/client_server/command.hpp"

namespace veradazud_server::models::server::requests {

namespace cmd = veradazud_types::types::client_server::command;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

Answer walkin_signup_direct(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const* form = data.cmd.get_if<cmd::WalkinSignupDirect>();
  if (!form) co_return R{in_error, std::string(ERR_MESSAGE_NOT_HANDLED) + ": " + std::string(data.cmd.name())};
  auto run = walkin_signup::direct(h, ctx.mac, form->value);
  auto done = co_await std::move(run);
  if (!done) co_return R{ServerResponse::fail(data.id, done.error().code, done.error().message)};
  co_return R{ok_payload(data.id, {})};
}

}  // namespace veradazud_server::models::server::requests
