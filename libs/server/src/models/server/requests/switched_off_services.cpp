// Station requests of services this server runs switched off: the walk-in
// signup by code, the member shop and the customer AI chat. Each answers exactly
// as its service does when the cafe has not turned it on, so that a station
// shows the feature as unavailable instead of waiting or retrying.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/server/requests/requests.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/virtual_print/service.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"

namespace veradazud_server::models::server::requests {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace wire = veradazud_types::network::wire;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

namespace {

template <class T>
R payload_or_empty(std::string const& id, T const& v) {
  auto bytes = wire::encode_wire(v);
  return R{ok_payload(id, bytes ? std::move(*bytes) : Bytes{})};
}

template <class T>
R payload_or_error(std::string const& id, T const& v, std::string_view prefix) {
  auto bytes = wire::encode_wire(v);
  if (!bytes) return R{in_error, std::string(prefix) + bytes.error()};
  return R{ok_payload(id, std::move(*bytes))};
}

R refused(std::string const& id, std::uint32_t code, std::string_view key) {
  return R{ServerResponse::fail(id, code, key)};
}

}  // namespace

Answer switched_off_service(ServerHandle, ClientServerData const& data, RequestContext const&) {
  auto const& id = data.cmd;
  auto const& rid = data.id;
  // Walk-in signup by code through the member app (the form is answered
  // by its own handler).
  if (id.get_if<cmd::WalkinSignupStart>()) co_return refused(rid, 403, "walkinSignupDisabled");
  if (id.get_if<cmd::WalkinClaimAnswer>()) co_return refused(rid, 404, "walkinClaimNotFound");
  // Member shop and customer AI chat.
  if (id.get_if<cmd::GetMemberShopPackages>() || id.get_if<cmd::MemberShopCheckoutStart>())
    co_return refused(rid, 403, "memberShopDisabled");
  if (id.get_if<cmd::MemberShopCheckoutCancel>()) co_return R{ok_payload(rid, {})};
  if (id.get_if<cmd::GetAiChatInfo>()) {
    cs::AiChatInfoData info;
    info.enabled = false;
    co_return payload_or_error(rid, info, "encodeAiChatInfoFailed:");
  }
  if (id.get_if<cmd::AiChatMessageInSession>()) co_return refused(rid, 403, "aiChatDisabled");
  co_return R{in_error, std::string(ERR_MESSAGE_NOT_HANDLED) + ": " + std::string(data.cmd.name())};
}

// The virtual printer: refusals travel inside the answers; an upload that
// produced no quote is answered without data.
Answer virtual_print_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& c = data.cmd;
  auto const& rid = data.id;
  if (auto const* open = c.get_if<cmd::VirtualPrintOpen>()) {
    auto run = virtual_print::open(h, ctx.mac, open->value);
    auto const out = co_await std::move(run);
    co_return payload_or_empty(rid, out);
  }
  if (auto const* upload = c.get_if<cmd::VirtualPrintUpload>()) {
    auto run = virtual_print::upload_slice(h, ctx.mac, upload->value);
    auto const quote = co_await std::move(run);
    if (!quote) co_return R{ok_payload(rid, {})};
    co_return payload_or_empty(rid, *quote);
  }
  if (auto const* decide = c.get_if<cmd::VirtualPrintDecide>()) {
    auto run = virtual_print::decide_job(h, ctx.mac, decide->value);
    auto const out = co_await std::move(run);
    co_return payload_or_empty(rid, out);
  }
  if (auto const* sync = c.get_if<cmd::VirtualPrintSync>()) {
    auto run = virtual_print::sync(h, ctx.mac, sync->value);
    auto const out = co_await std::move(run);
    co_return payload_or_empty(rid, out);
  }
  co_return R{in_error, std::string(ERR_MESSAGE_NOT_HANDLED) + ": " + std::string(data.cmd.name())};
}

}  // namespace veradazud_server::models::server::requests
