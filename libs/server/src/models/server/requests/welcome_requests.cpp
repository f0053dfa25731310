// The welcome message a station asks for before or after a login, and what
// the customer did with it.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/server/requests/requests.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/station_policies/welcome_message.hpp"
#include "veradazud_types/network/wire.hpp"

namespace veradazud_server::models::server::requests {

namespace cmd = veradazud_types::types::client_server::command;
namespace wire = veradazud_types::network::wire;
namespace welcome = veradazud_server::models::welcome_message;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

Answer welcome_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  std::optional<veradazud_types::types::client_server::WelcomeMessagePayload> message;
  if (auto const* get = data.cmd.get_if<cmd::GetWelcomeMessage>()) {
    auto asking = welcome::get_welcome_message(h, ctx.mac, get->value);
    message = co_await std::move(asking);
  } else if (auto const* pre = data.cmd.get_if<cmd::GetPreLoginWelcomeMessage>()) {
    auto asking = welcome::get_prelogin_welcome_message(h, ctx.mac, pre->value);
    message = co_await std::move(asking);
  } else {
    // Acknowledgements need no answer of their own.
    if (auto const* ack = data.cmd.get_if<cmd::WelcomeMessageAck>()) {
      auto storing = welcome::record_ack(h, ctx.mac, ack->value);
      co_await std::move(storing);
    } else if (auto const* pre_ack = data.cmd.get_if<cmd::PreLoginWelcomeAck>()) {
      auto storing = welcome::record_prelogin_ack(h, ctx.mac, pre_ack->value);
      co_await std::move(storing);
    }
    co_return R{ok_payload(data.id, {})};
  }
  auto bytes = wire::encode_wire(message);
  if (!bytes) co_return R{in_error, "encodeWelcomeMessageFailed:" + bytes.error()};
  co_return R{ok_payload(data.id, std::move(*bytes))};
}

}  // namespace veradazud_server::models::server::requests
