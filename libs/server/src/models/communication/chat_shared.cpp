// The small operations every chat path shares: the station snapshot, the
// database behind the server, the stored row as a message and the window
// event.

#include <nlohmann/json.hpp>

#include "models/server/link/internal.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/communication/chat.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::communication::chat {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
using veradazud_types::in_error;

asio::awaitable<std::optional<ClientChatSnapshot>> snapshot_client(server::ServerHandle server, std::string mac) {
  std::optional<server::ClientHandle> record;
  {
    auto g = co_await server->lock();
    record = g->get_client(mac);
  }
  if (!record) co_return std::nullopt;
  auto c = co_await (*record)->lock();
  ClientChatSnapshot s;
  s.mac = c->mac_address.empty() ? mac : c->mac_address;
  s.ip = c->ip;
  s.display_name = c->display_name.empty() ? c->hostname : c->display_name;
  if (c->session && c->session->session_id)
    s.session_id = std::string(veradazud_types::text::trim(*c->session->session_id));
  s.client_version = c->version;
  auto const st = c->status;
  s.session_active = !s.session_id.empty() &&
                     (st == cs::ClientStatus::Online || st == cs::ClientStatus::Paused || st == cs::ClientStatus::Busy);
  s.connected = static_cast<bool>(c->connection);
  co_return s;
}

asio::awaitable<ChatResult<std::shared_ptr<veradazud_db::DbConn>>> communication_db(server::ServerHandle server) {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return ChatResult<std::shared_ptr<veradazud_db::DbConn>>{
      in_error, ChatFailure{503, "communicationUnavailable"}};
  co_return app->db;
}

comm::ChatMessage row_to_message(veradazud_db::communication::queries::CommunicationMessageRow const& row,
                                 std::optional<std::string> target_mac,
                                 std::optional<std::string> target_session_id) {
  comm::ChatMessage m;
  m.id = row.id;
  m.conversation_id = row.conversation_id;
  m.sender = row.sender_kind == "client" ? comm::ChatEndpoint::Client : comm::ChatEndpoint::Server;
  m.sender_mac = row.sender_mac;
  m.sender_session_id = row.sender_session_id;
  m.target_mac = std::move(target_mac);
  m.target_session_id = std::move(target_session_id);
  m.body = row.body;
  m.created_at = row.created_at;
  m.delivery_status = row.delivery_status;
  m.failure_code = row.failure_code;
  return m;
}

asio::awaitable<void> emit_message(server::ServerHandle server, comm::ChatMessage const& message) {
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await server->lock();
    ui = g->ui;
  }
  if (auto const* target = server::detail::ui_target(ui))
    (void)target->emit_json(EVENT_MESSAGE, veradazud_types::json_codec::to_json(message));
}

}  // namespace veradazud_server::models::communication::chat
