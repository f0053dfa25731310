#pragma once
// Text chat between the cashier's window and the stations, and between two
// stations through the server. A station takes part as the pair (MAC,
// session id) of the session it had when it joined; asking for the bootstrap
// in a new session closes its older conversations. Every accepted message is
// shown in the window as "communication://message".
//
// Locks are taken one at a time: the live settings (copy only), the server
// and then one station (inside snapshot_client), the database connection for
// one step; none while a station's reply is awaited.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_remote/chat/rules.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/communication/records.hpp"

namespace veradazud_db {
class DbConn;
class Connection;
}  // namespace veradazud_db

namespace veradazud_db::communication::queries {
struct CommunicationMessageRow;
}

namespace veradazud_server::models::communication::chat {

namespace comm = veradazud_types::types::communication;
using veradazud_remote::chat::ChatFailure;
template <class T>
using ChatResult = veradazud_types::Result<T, ChatFailure>;

inline constexpr std::string_view EVENT_MESSAGE = "communication://message";

// One station's chat-relevant state, copied under its lock.
struct ClientChatSnapshot {
  std::string mac;
  std::string ip;
  std::string display_name;  // the host name when the display name is empty
  std::string session_id;    // trimmed; empty without a session
  std::string client_version;
  bool session_active = false;  // a session id and status Online, Paused or Busy
  bool connected = false;
};

boost::asio::awaitable<std::optional<ClientChatSnapshot>> snapshot_client(server::ServerHandle server,
                                                                          std::string mac);
// The database behind the server, or (503 "communicationUnavailable").
boost::asio::awaitable<ChatResult<std::shared_ptr<veradazud_db::DbConn>>> communication_db(
    server::ServerHandle server);

comm::ChatMessage row_to_message(veradazud_db::communication::queries::CommunicationMessageRow const& row,
                                 std::optional<std::string> target_mac,
                                 std::optional<std::string> target_session_id);
// Through the server's UI handle (the process-wide one when unset).
boost::asio::awaitable<void> emit_message(server::ServerHandle server, comm::ChatMessage const& message);

// A station's message (`ChatSend`) and read receipt (`ChatRead`).
boost::asio::awaitable<ChatResult<comm::ChatMessage>> send_from_client(server::ServerHandle server,
                                                                       std::string sender_mac,
                                                                       comm::ChatSendRequest request);
boost::asio::awaitable<ChatResult<void>> mark_read_from_client(server::ServerHandle server, std::string sender_mac,
                                                               comm::ChatReadReceipt receipt);
// What a station's chat window needs after it (re)connects.
boost::asio::awaitable<ChatResult<comm::CommunicationBootstrap>> bootstrap(server::ServerHandle server,
                                                                           std::string mac);
// The cashier's message to one station: stored, delivered with `ChatDeliver`
// and returned "delivered" or "failed".
boost::asio::awaitable<ChatResult<comm::ChatMessage>> send_from_server(server::ServerHandle server,
                                                                       std::string target_mac,
                                                                       std::optional<std::string> conversation_id,
                                                                       std::string body);

// ---- retention ----
inline constexpr std::int64_t RETENTION_BATCH = 500;
inline constexpr char RETENTION_FAILED[] = "communication retention cleanup failed";
// One pass at `now` (Unix seconds) keeping `retention_days` (normalised
// 1..365): batches of at most 500 messages older than the cut-off, the
// connection released between them. The size of every batch run.
veradazud_types::Result<std::vector<std::int64_t>> retention_pass(veradazud_db::DbConn& db, std::int64_t now,
                                                                  std::uint16_t retention_days);
// The daily worker: first pass 60 s after the call, then every 24 h after
// the end of the previous one, reading the live settings at each pass.
// Detached on a thread of its own (so no runtime's end waits for its day);
// runs until the process ends.
void start_retention_worker(std::shared_ptr<veradazud_db::DbConn> db);

}  // namespace veradazud_server::models::communication::chat
