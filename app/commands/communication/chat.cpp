// UI commands "send_chat_message", "get_chat_history",
// "get_client_conversations", "list_server_conversations" and
// "mark_chat_conversation_read". Each first needs write access to the
// station-messages bit of the authentication area.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"
#include "commands/communication/tables.hpp"
#include "commands/communication/voice_state.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/communication/chat.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace chat = veradazud_server::models::communication::chat;
namespace q = veradazud_db::communication::queries;
using namespace dispatch;
using veradazud_types::in_error;

using communication::require_message_permission;
using communication::require_message_read;

// A missing value goes out as JSON null, so the key is still present in the answer and the UI can
// tell it from an empty text.
Json opt_text(std::optional<std::string> const& v) { return v ? Json(*v) : Json(nullptr); }

// Builds one entry of the list that get_chat_history returns. The sender's mac, session id and the
// failure code are optional in the row and go through opt_text; the other fields are copied as
// they are.
Json history_json(q::CommunicationMessageRow const& r) {
  return Json{{"id", r.id},
              {"conversationId", r.conversation_id},
              {"sender", r.sender_kind},
              {"senderMac", opt_text(r.sender_mac)},
              {"senderSessionId", opt_text(r.sender_session_id)},
              {"body", r.body},
              {"createdAt", r.created_at},
              {"deliveryStatus", r.delivery_status},
              {"failureCode", opt_text(r.failure_code)},
              {"messageType", r.message_type}};
}

// The message is handed to the server model, which does the sending; this handler checks the
// permission first and turns the outcome into JSON. Without a conversationId the model gets an
// empty optional and has to settle the conversation itself.
asio::awaitable<Result<Json>> send_chat_message(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                std::optional<std::string> conversation_id, std::string body) {
  auto check = require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto server = state->server;
  auto run = chat::send_from_server(server, std::move(mac), std::move(conversation_id), std::move(body));
  auto sent = co_await std::move(run);
  // The error of this call is a structure, unlike the plain strings of the queries below, and its
  // code alone is passed on to the UI.
  if (!sent) co_return Result<Json>{in_error, sent.error().code};
  co_return ok(dispatch::to_json(*sent));
}

// Returns one page of a conversation. The caller pages by passing the time and id of a message it
// already has as beforeAt and beforeId, and leaves both out when it has no such message.
asio::awaitable<Result<Json>> get_chat_history(Ctx&, std::shared_ptr<AppState> state, std::string conversation_id,
                                               std::optional<std::int64_t> before_at,
                                               std::optional<std::string> before_id, std::uint64_t limit) {
  auto check = require_message_read(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  std::optional<q::MessageCursor> cursor;
  // A cursor needs both halves. If just the time or just the id arrives, it is ignored and the
  // query runs as if no position had been given, without an error.
  if (before_at && before_id) cursor = q::MessageCursor{*before_at, *before_id};
  // The connection is taken after the awaited permission check, so none is held while the
  // coroutine is suspended. The other handlers here keep the same order.
  auto c = state->db->get_conn();
  // The cap is applied while the number is still unsigned. A limit of 5000 becomes 200, and so
  // does 18446744073709551615, which would turn into -1 if it were cast first. A limit of 0 is
  // passed on as 0.
  auto rows = q::list_messages(*c, conversation_id, cursor, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, 200)));
  if (!rows) co_return Result<Json>{in_error, rows.error()};
  Json out = Json::array();
  for (auto const& r : *rows) out.push_back(history_json(r));
  co_return ok(std::move(out));
}

// Gives the conversation list of the server side, each entry with its unread count and the data of
// its last message, so the UI needs no history call per conversation to draw the list.
asio::awaitable<Result<Json>> list_server_conversations(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_message_read(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto c = state->db->get_conn();
  // At most 100 conversations are asked for. The command has no paging argument, so a caller
  // cannot reach further ones through it.
  auto rows = q::list_server_conversations(*c, 100);
  if (!rows) co_return Result<Json>{in_error, rows.error()};
  Json out = Json::array();
  for (auto const& r : *rows)
    out.push_back(Json{{"id", r.conversation_id},
                       {"conversationType", r.conversation_type},
                       {"updatedAt", r.updated_at},
                       {"closed", r.closed},
                       {"clientMac", r.client_mac},
                       {"sessionId", r.client_session_id},
                       {"unreadCount", r.unread_count},
                       {"lastBody", r.last_message_body},
                       {"lastSenderKind", r.last_message_sender_kind},
                       {"lastMessageType", r.last_message_type},
                       {"lastCreatedAt", r.last_message_at}});
  co_return ok(std::move(out));
}

// Lists the conversations of one station session. Both the mac and the session id go into the
// query, and the entries carry no unread count or last message, unlike those of
// list_server_conversations.
asio::awaitable<Result<Json>> get_client_conversations(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                       std::string session_id) {
  auto check = require_message_read(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto c = state->db->get_conn();
  // The text "client" names the kind of participant to look for, and 50 is the most rows asked
  // for.
  auto rows = q::list_conversation_ids_for_participant(*c, "client", mac, session_id, 50);
  if (!rows) co_return Result<Json>{in_error, rows.error()};
  Json out = Json::array();
  for (auto const& r : *rows)
    out.push_back(Json{{"id", r.conversation_id},
                       {"conversationType", r.conversation_type},
                       {"updatedAt", r.updated_at},
                       {"closed", r.closed}});
  co_return ok(std::move(out));
}

// Records how far the server side has read a conversation, with message_id as the position of the
// mark.
asio::awaitable<Result<Json>> mark_chat_conversation_read(Ctx&, std::shared_ptr<AppState> state,
                                                          std::string conversation_id, std::string message_id) {
  auto check = require_message_read(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto c = state->db->get_conn();
  // The reader is the kind "server", not a station, so no station's mac or session goes into the
  // call. Passing a station's values here would set the mark for a different participant.
  auto marked = q::mark_read(*c, conversation_id, "server", "", "", message_id);
  if (!marked) co_return Result<Json>{in_error, marked.error()};
  // The query's own result is the answer, so the UI sees what the database call reported and not a
  // fixed value.
  co_return ok(*marked);
}

}  // namespace

// Each row ties a command name to its handler. The arguments stand in the order of the handler's
// parameters after the context and the state, so a changed signature needs the same change here.
// The quoted names are what the UI sends; an opt argument may be absent, and its handler takes a
// std::optional.
std::span<CommandRow const> chat_commands() {
  static CommandRow const ROWS[] = {
      async_row<send_chat_message>("send_chat_message", STATE, arg<std::string>("mac"),
                                   opt<std::string>("conversationId"), arg<std::string>("body")),
      async_row<get_chat_history>("get_chat_history", STATE, arg<std::string>("conversationId"),
                                  opt<std::int64_t>("beforeAt"), opt<std::string>("beforeId"),
                                  arg<std::uint64_t>("limit")),
      async_row<list_server_conversations>("list_server_conversations", STATE),
      async_row<get_client_conversations>("get_client_conversations", STATE, arg<std::string>("mac"),
                                          arg<std::string>("sessionId")),
      async_row<mark_chat_conversation_read>("mark_chat_conversation_read", STATE,
                                             arg<std::string>("conversationId"), arg<std::string>("messageId")),
  };
  // The span points into the static array, which lives until the program ends, so callers may keep
  // it.
  return ROWS;
}

}  // namespace VeradAzud::commands
