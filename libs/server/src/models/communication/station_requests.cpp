// The chat messages a station sends, answered by the chat service: the
// message or an empty success, else the refusal's status and code.

#include "models/server/requests/requests.hpp"
#include "veradazud_server/models/communication/chat.hpp"
#include "veradazud_server/models/communication/voice.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_types/network/wire.hpp"

namespace veradazud_server::models::server::requests {

namespace cmd = veradazud_types::types::client_server::command;
namespace wire = veradazud_types::network::wire;
namespace chat = communication::chat;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

namespace {

template <class T>
R answer(std::string const& id, chat::ChatResult<T> const& r) {
  if (!r) return R{ServerResponse::fail(id, r.error().status, r.error().code)};
  if constexpr (std::is_void_v<T>) {
    return R{ok_payload(id, {})};
  } else {
    auto bytes = wire::encode_wire(*r);
    if (!bytes) return R{in_error, "encodeCommunicationFailed:" + bytes.error()};
    return R{ok_payload(id, std::move(*bytes))};
  }
}

}  // namespace

Answer communication_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& c = data.cmd;
  auto const& rid = data.id;
  std::string mac = ctx.mac;
  if (auto const* send = c.get_if<cmd::ChatSend>()) {
    auto request = send->value;
    auto r = co_await chat::send_from_client(h, mac, std::move(request));
    co_return answer(rid, r);
  }
  if (auto const* read = c.get_if<cmd::ChatRead>()) {
    auto receipt = read->value;
    auto r = co_await chat::mark_read_from_client(h, mac, std::move(receipt));
    co_return answer(rid, r);
  }
  if (c.get_if<cmd::GetCommunicationBootstrap>()) {
    auto r = co_await chat::bootstrap(h, mac);
    co_return answer(rid, r);
  }
  if (auto const* receipt = c.get_if<cmd::VoiceMessageReceipt>()) {
    auto value = receipt->value;
    auto r = co_await communication::voice::record_receipt(h, mac, std::move(value));
    co_return answer(rid, r);
  }
  co_return R{in_error, std::string(ERR_MESSAGE_NOT_HANDLED) + ": " + std::string(data.cmd.name())};
}

}  // namespace veradazud_server::models::server::requests
