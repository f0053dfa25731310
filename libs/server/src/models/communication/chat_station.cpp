// What stations send: chat messages (stored once per id, relayed to another
// station when one is named), read receipts and the bootstrap after a
// (re)connect.

#include <chrono>
#include <map>

#include <boost/asio/thread_pool.hpp>

#include "models/communication/chat_internal.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::communication::chat {

namespace asio = boost::asio;
namespace q = veradazud_db::communication::queries;
namespace text = veradazud_types::text;
namespace cmd = veradazud_types::types::client_server::command;
using detail::refuse;
using veradazud_types::in_error;

namespace detail {

veradazud_types::types::settings::CommunicationSettings live_settings() {
  auto const copy = veradazud_types::types::settings::global_settings()->lock()->communication;
  return copy.normalized();
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

asio::any_io_executor voice_pool() {
  static asio::thread_pool& pool = *new asio::thread_pool(2);
  return pool.get_executor();
}

bool delivered(veradazud_types::Result<server::ServerResponse> const& reply) {
  return reply && server::response_ok(*reply);
}

}  // namespace detail

namespace {

veradazud_remote::chat::RateLimiter& rate_state() {
  static veradazud_remote::chat::RateLimiter r;
  return r;
}

// The stored message answered again to a station that resent it: its target
// is the first other station of the conversation.
ChatResult<comm::ChatMessage> stored_again(veradazud_db::Connection& c, q::CommunicationMessageRow const& row,
                                           std::string const& mac, std::string const& session) {
  auto parts = q::list_client_participants(c, row.conversation_id);
  if (!parts) return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
  std::optional<std::string> tm, ts;
  for (auto const& [pm, ps] : *parts) {
    if (text::equals_ignore_ascii_case(pm, mac) && ps == session) continue;
    tm = pm;
    ts = ps;
    break;
  }
  return row_to_message(row, std::move(tm), std::move(ts));
}

bool same_sender(q::CommunicationMessageRow const& row, std::string const& mac, std::string const& session,
                 std::string const& body) {
  return row.sender_mac == mac && row.sender_session_id == session && row.body == body;
}

bool yes(veradazud_types::Result<bool> const& r) { return r && *r; }

}  // namespace

asio::awaitable<ChatResult<comm::ChatMessage>> send_from_client(server::ServerHandle server, std::string sender_mac,
                                                                comm::ChatSendRequest request) {
  using R = ChatResult<comm::ChatMessage>;
  if (!veradazud_remote::chat::valid_message_id(request.message_id))
    co_return refuse<comm::ChatMessage>(400, "communicationInvalidMessageId");
  auto checked = veradazud_remote::chat::validate_body(request.body);
  if (checked.failure) co_return R{in_error, *checked.failure};
  std::string const body = *checked.body;
  auto const settings = detail::live_settings();
  if (!settings.chat_enabled) co_return refuse<comm::ChatMessage>(403, "communicationChatDisabled");

  auto sender = co_await snapshot_client(server, sender_mac);
  if (!sender) co_return refuse<comm::ChatMessage>(404, "clientNotConnected");
  if (!sender->session_active) co_return refuse<comm::ChatMessage>(409, "communicationSessionRequired");
  std::string const mac = sender->mac;
  std::string const session = sender->session_id;

  auto db = co_await communication_db(server);
  if (!db) co_return R{in_error, db.error()};

  {
    auto c = (*db)->get_conn();
    auto existing = q::get_message(*c, request.message_id);
    if (!existing) co_return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
    if (*existing) {
      if (!same_sender(**existing, mac, session, body))
        co_return refuse<comm::ChatMessage>(409, "communicationDuplicateMessage");
      co_return stored_again(*c, **existing, mac, session);
    }
  }

  if (!rate_state().admit(sender_mac, std::chrono::steady_clock::now()))
    co_return refuse<comm::ChatMessage>(429, "communicationRateLimited");

  std::optional<ClientChatSnapshot> target;
  if (request.target_mac) {
    target = co_await snapshot_client(server, *request.target_mac);
    if (!target) co_return refuse<comm::ChatMessage>(404, "communicationTargetOffline");
    if (!target->session_active || !target->connected || !request.target_session_id ||
        *request.target_session_id != target->session_id)
      co_return refuse<comm::ChatMessage>(409, "communicationTargetSessionChanged");
    if (!server::client_supports_communication(target->client_version))
      co_return refuse<comm::ChatMessage>(426, "communicationTargetUnsupported");
  }

  std::string conversation_id;
  std::int64_t const now = detail::unix_now();
  {
    auto c = (*db)->get_conn();
    bool continuing = false;
    if (request.conversation_id) {
      auto const& cid = *request.conversation_id;
      continuing = yes(q::conversation_has_participant(*c, cid, "client", mac, session)) &&
                   yes(q::conversation_is_open(*c, cid));
      if (continuing) {
        bool const has_receiver =
            target ? yes(q::conversation_has_participant(*c, cid, "client", target->mac, target->session_id))
                   : yes(q::conversation_has_participant(*c, cid, "server", "", ""));
        if (!has_receiver) co_return refuse<comm::ChatMessage>(403, "communicationConversationTargetDenied");
        conversation_id = cid;
      }
    }
    if (!continuing) {
      if (!target && !settings.client_can_start_with_server)
        co_return refuse<comm::ChatMessage>(403, "communicationClientToServerStartDisabled");
      if (target && !settings.client_can_start_with_client)
        co_return refuse<comm::ChatMessage>(403, "communicationClientToClientStartDisabled");
      conversation_id = request.message_id;
    }
    std::vector<q::CommunicationParticipant> parts{{"client", mac, session}};
    if (target)
      parts.push_back({"client", target->mac, target->session_id});
    else
      parts.push_back({"server", "", ""});
    auto ensured = q::ensure_conversation(*c, conversation_id, target ? "client_client" : "server_client", "client",
                                          std::string_view(mac), std::string_view(session), parts, now);
    if (!ensured) co_return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
    auto inserted = q::insert_message_if_new(*c, request.message_id, conversation_id, "text", "client",
                                             std::string_view(mac), std::string_view(session), body, now);
    if (!inserted) co_return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
    if (!*inserted) {
      // Another send of the same id won the race.
      auto again = q::get_message(*c, request.message_id);
      if (!again) co_return refuse<comm::ChatMessage>(500, "communicationPersistFailed");
      if (!*again || !same_sender(**again, mac, session, body))
        co_return refuse<comm::ChatMessage>(409, "communicationDuplicateMessage");
      co_return row_to_message(**again, request.target_mac, request.target_session_id);
    }
  }

  comm::ChatMessage m;
  m.id = request.message_id;
  m.conversation_id = conversation_id;
  m.sender = comm::ChatEndpoint::Client;
  m.sender_mac = mac;
  m.sender_session_id = session;
  if (target) {
    m.target_mac = target->mac;
    m.target_session_id = target->session_id;
  }
  m.body = body;
  m.created_at = now;
  m.delivery_status = "delivered";

  if (target) {
    server::Command deliver{cmd::ChatDeliver{m}};
    auto sent = server::send_command(server, target->mac, std::move(deliver));
    auto reply = co_await std::move(sent);
    if (!detail::delivered(reply)) {
      m.delivery_status = "failed";
      m.failure_code = "communicationDeliveryFailed";
    }
  }

  auto db2 = co_await communication_db(server);
  if (!db2) co_return R{in_error, db2.error()};
  {
    auto c = (*db2)->get_conn();
    (void)q::update_delivery(*c, m.id, m.delivery_status,
                             m.failure_code ? std::optional<std::string_view>(*m.failure_code) : std::nullopt,
                             detail::unix_now());
  }
  co_await emit_message(server, m);
  co_return m;
}

asio::awaitable<ChatResult<void>> mark_read_from_client(server::ServerHandle server, std::string sender_mac,
                                                        comm::ChatReadReceipt receipt) {
  using R = ChatResult<void>;
  auto sender = co_await snapshot_client(server, sender_mac);
  if (!sender) co_return refuse<void>(404, "clientNotConnected");
  if (!sender->session_active || !receipt.session_id || *receipt.session_id != sender->session_id)
    co_return refuse<void>(409, "communicationSessionChanged");
  if (!server::client_supports_communication(sender->client_version))
    co_return refuse<void>(426, "communicationClientUpgradeRequired");
  auto db = co_await communication_db(server);
  if (!db) co_return R{in_error, db.error()};
  auto c = (*db)->get_conn();
  auto marked = q::mark_read(*c, receipt.conversation_id, "client", sender->mac, sender->session_id,
                             receipt.message_id);
  if (!marked) co_return refuse<void>(500, "communicationPersistFailed");
  if (!*marked) co_return refuse<void>(404, "communicationMessageNotFound");
  co_return R{};
}

asio::awaitable<ChatResult<comm::CommunicationBootstrap>> bootstrap(server::ServerHandle server, std::string mac) {
  using R = ChatResult<comm::CommunicationBootstrap>;
  auto const settings = detail::live_settings();
  auto self = co_await snapshot_client(server, mac);
  if (!self) co_return refuse<comm::CommunicationBootstrap>(404, "clientNotConnected");
  if (!self->session_active) co_return refuse<comm::CommunicationBootstrap>(409, "communicationSessionRequired");
  if (!server::client_supports_communication(self->client_version))
    co_return refuse<comm::CommunicationBootstrap>(426, "communicationClientUpgradeRequired");
  std::string const session = self->session_id;

  std::vector<std::string> macs;
  {
    auto g = co_await server->lock();
    for (auto const& [m, _] : g->client_list()) macs.push_back(m);
  }
  comm::CommunicationBootstrap out;
  std::map<veradazud_remote::chat::PeerKey, std::string> names;
  if (settings.chat_enabled && settings.client_can_start_with_client) {
    for (auto const& other : macs) {
      if (text::equals_ignore_ascii_case(other, mac)) continue;
      auto snap = co_await snapshot_client(server, other);
      if (!snap || !snap->session_active || !snap->connected ||
          !server::client_supports_communication(snap->client_version))
        continue;
      names[veradazud_remote::chat::peer_key(snap->mac, snap->session_id)] = snap->display_name;
      comm::ChatConversationSummary contact;
      contact.conversation_type = "client_client";
      contact.peer_mac = snap->mac;
      contact.peer_name = snap->display_name;
      contact.peer_session_id = snap->session_id;
      out.peers.push_back(std::move(contact));
    }
  }

  auto db = co_await communication_db(server);
  if (!db) co_return R{in_error, db.error()};
  {
    auto c = (*db)->get_conn();
    auto const failed = [] { return refuse<comm::CommunicationBootstrap>(500, "communicationHistoryFailed"); };
    if (!q::close_stale_client_conversations(*c, mac, session, detail::unix_now())) co_return failed();
    auto convs = q::list_conversation_ids_for_participant(*c, "client", mac, session, 50);
    if (!convs) co_return failed();
    for (auto const& conv : *convs) {
      auto parts = q::list_client_participants(*c, conv.conversation_id);
      if (!parts) co_return failed();
      comm::ChatConversationSummary s;
      s.conversation_id = conv.conversation_id;
      s.conversation_type = conv.conversation_type;
      for (auto const& [pm, ps] : *parts) {
        if (text::equals_ignore_ascii_case(pm, mac) && ps == session) continue;
        s.peer_mac = pm;
        s.peer_session_id = ps;
        break;
      }
      auto unread = q::unread_count_for_client(*c, conv.conversation_id, mac, session);
      if (!unread) co_return failed();
      s.updated_at = conv.updated_at;
      s.unread_count = *unread;
      s.closed = conv.closed;
      auto rows = q::list_messages(*c, conv.conversation_id, std::nullopt, 100);
      if (!rows) co_return failed();
      for (auto const& row : *rows)
        if (row.message_type == "text") out.messages.push_back(row_to_message(row, std::nullopt, std::nullopt));
      out.conversations.push_back(std::move(s));
    }
  }
  for (auto const& s : out.conversations) {
    if (!s.peer_mac || !s.peer_session_id) continue;
    auto key = veradazud_remote::chat::peer_key(*s.peer_mac, *s.peer_session_id);
    if (names.contains(key)) continue;
    auto snap = co_await snapshot_client(server, *s.peer_mac);
    if (snap && snap->session_id == *s.peer_session_id) names[key] = snap->display_name;
  }
  for (auto& s : out.conversations)
    s.peer_name = s.peer_mac ? veradazud_remote::chat::peer_display_name(
                                   std::string_view(*s.peer_mac), s.peer_session_id.value_or(""), names)
                             : veradazud_remote::chat::peer_display_name(std::nullopt, "", names);
  auto const cfg = settings.client_config();
  out.config = comm::CommunicationClientConfig{cfg.chat_enabled,  cfg.client_can_start_with_server,
                                               cfg.client_can_start_with_client, cfg.voice_enabled,
                                               cfg.voice_auto_play, cfg.voice_max_seconds};
  out.session_id = session;
  co_return out;
}

}  // namespace veradazud_server::models::communication::chat
