#pragma once
// Chat between the cashier's window and the stations: conversations, their
// participants (a station is its MAC together with its current link session),
// messages stored once by their id, read marks and the retention clean-up.
// Messages are ordered by (created_at, id) everywhere. Every time written is
// the caller's; the store never reads the clock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::communication::queries {

using veradazud_types::Result;

struct CommunicationMessageRow {
  std::string id;
  std::string conversation_id;
  std::string message_type;
  std::string sender_kind;
  std::optional<std::string> sender_mac;
  std::optional<std::string> sender_session_id;
  std::string body;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> delivered_at;
  std::string delivery_status;
  std::optional<std::string> failure_code;

  bool operator==(CommunicationMessageRow const&) const = default;
};

// The server is kind "server" with an empty MAC and session id.
struct CommunicationParticipant {
  std::string participant_kind;
  std::string client_mac;
  std::string session_id;
};

struct ServerConversationRow {
  std::string conversation_id;
  std::string conversation_type;
  std::int64_t updated_at = 0;
  bool closed = false;
  std::string client_mac;
  std::string client_session_id;
  std::uint32_t unread_count = 0;
  std::string last_message_body;
  std::string last_message_sender_kind;
  std::string last_message_type;
  std::int64_t last_message_at = 0;

  bool operator==(ServerConversationRow const&) const = default;
};

struct ParticipantConversation {
  std::string conversation_id;
  std::string conversation_type;
  std::int64_t updated_at = 0;
  bool closed = false;

  bool operator==(ParticipantConversation const&) const = default;
};

struct MessageCursor {
  std::int64_t created_at = 0;
  std::string id;
};

// Creates the conversation unless it exists (an existing one keeps its type,
// creator and closing) and adds the participants not yet in it, all in one
// transaction. True when the conversation row was created.
[[nodiscard]] Result<bool> ensure_conversation(Connection& c, std::string_view id, std::string_view type,
                                               std::string_view creator_kind,
                                               std::optional<std::string_view> creator_mac,
                                               std::optional<std::string_view> creator_session_id,
                                               std::span<CommunicationParticipant const> participants,
                                               std::int64_t now);

// Stores the message and moves the conversation's updated_at to its time;
// false, changing nothing, when the id is stored already.
[[nodiscard]] Result<bool> insert_message_if_new(Connection& c, std::string_view id, std::string_view conversation_id,
                                                 std::string_view message_type, std::string_view sender_kind,
                                                 std::optional<std::string_view> sender_mac,
                                                 std::optional<std::string_view> sender_session_id,
                                                 std::string_view body, std::int64_t created_at);

[[nodiscard]] Result<std::optional<CommunicationMessageRow>> get_message(Connection& c, std::string_view id);

// The newest messages before the cursor (all when none), oldest first; the
// limit is held to 1..200.
[[nodiscard]] Result<std::vector<CommunicationMessageRow>> list_messages(Connection& c,
                                                                         std::string_view conversation_id,
                                                                         std::optional<MessageCursor> const& cursor,
                                                                         std::int64_t limit);

// Sets any status; delivered_at is written the first time the message is
// delivered, downloaded or played. False when there is no such message.
[[nodiscard]] Result<bool> update_delivery(Connection& c, std::string_view id, std::string_view status,
                                           std::optional<std::string_view> failure_code, std::int64_t now);

[[nodiscard]] Result<bool> conversation_is_open(Connection& c, std::string_view id);
[[nodiscard]] Result<bool> conversation_has_participant(Connection& c, std::string_view id, std::string_view kind,
                                                        std::string_view client_mac, std::string_view session_id);
// (MAC, session id) of the station participants, by joining time.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> list_client_participants(Connection& c,
                                                                                               std::string_view id);

// The cashier's list: one line per station participant of each conversation
// the server takes part in, newest first; the limit is held to 1..200.
[[nodiscard]] Result<std::vector<ServerConversationRow>> list_server_conversations(Connection& c,
                                                                                   std::int64_t limit);

// The participant's conversations, closed ones too, newest first; the limit
// is held to 1..100.
[[nodiscard]] Result<std::vector<ParticipantConversation>> list_conversation_ids_for_participant(
    Connection& c, std::string_view kind, std::string_view client_mac, std::string_view session_id,
    std::int64_t limit);

// Moves the participant's read mark to the message; false when the message
// is not in that conversation or the participant is not in it.
[[nodiscard]] Result<bool> mark_read(Connection& c, std::string_view conversation_id, std::string_view kind,
                                     std::string_view client_mac, std::string_view session_id,
                                     std::string_view message_id);

// Messages after the station's read mark that this station did not send in
// this session; 0 when it takes no part.
[[nodiscard]] Result<std::uint32_t> unread_count_for_client(Connection& c, std::string_view conversation_id,
                                                            std::string_view client_mac, std::string_view session_id);

// Closes the open conversations of the station under any other session.
[[nodiscard]] Result<std::int64_t> close_stale_client_conversations(Connection& c, std::string_view client_mac,
                                                                    std::string_view current_session_id,
                                                                    std::int64_t now);

// Deletes the oldest messages before the cut-off (the limit held to 1..500)
// and then the closed conversations left without a message. The number of
// messages deleted.
[[nodiscard]] Result<std::int64_t> cleanup_retention_batch(Connection& c, std::int64_t cutoff, std::int64_t limit);

}  // namespace veradazud_db::communication::queries
