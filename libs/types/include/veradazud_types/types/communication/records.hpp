#pragma once
// Text chat and voice messages between the server and stations.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::communication {

using namespace std::string_view_literals;

// What stations are told of the communication settings.
struct CommunicationClientConfig {
  bool chat_enabled = false;
  bool client_can_start_with_server = false;
  bool client_can_start_with_client = false;
  bool voice_enabled = false;
  bool voice_auto_play = false;
  std::uint16_t voice_max_seconds = 0;

  bool operator==(CommunicationClientConfig const&) const = default;
  friend constexpr std::string_view record_name(CommunicationClientConfig const*) { return "CommunicationClientConfig"; }
  friend constexpr auto fields(CommunicationClientConfig const*) {
    using namespace veradazud_types::record;
    using R = CommunicationClientConfig;
    return field_list(field("chat_enabled", &R::chat_enabled),
                      field("client_can_start_with_server", &R::client_can_start_with_server),
                      field("client_can_start_with_client", &R::client_can_start_with_client),
                      field("voice_enabled", &R::voice_enabled),
                      field("voice_auto_play", &R::voice_auto_play),
                      field("voice_max_seconds", &R::voice_max_seconds));
  }
};

enum class ChatEndpoint : std::uint8_t { Server, Client };
constexpr std::string_view record_name(ChatEndpoint const*) { return "ChatEndpoint"; }
constexpr auto enum_names(ChatEndpoint const*) {
  using enum ChatEndpoint;
  return std::array{std::pair{Server, "server"sv}, std::pair{Client, "client"sv}};
}
constexpr auto enum_debug_names(ChatEndpoint const*) {
  using enum ChatEndpoint;
  return std::array{std::pair{Server, "Server"sv}, std::pair{Client, "Client"sv}};
}

struct ChatMessage {
  std::string id;
  std::string conversation_id;
  ChatEndpoint sender = ChatEndpoint::Server;
  std::optional<std::string> sender_mac;
  std::optional<std::string> sender_session_id;
  std::optional<std::string> target_mac;
  std::optional<std::string> target_session_id;
  std::string body;
  std::int64_t created_at = 0;
  std::string delivery_status;
  std::optional<std::string> failure_code;

  bool operator==(ChatMessage const&) const = default;
  friend constexpr std::string_view record_name(ChatMessage const*) { return "ChatMessage"; }
  friend constexpr auto fields(ChatMessage const*) {
    using namespace veradazud_types::record;
    using R = ChatMessage;
    return field_list(field("id", &R::id),
                      field("conversation_id", &R::conversation_id),
                      field("sender", &R::sender),
                      field("sender_mac", &R::sender_mac),
                      field("sender_session_id", &R::sender_session_id),
                      field("target_mac", &R::target_mac),
                      field("target_session_id", &R::target_session_id),
                      field("body", &R::body),
                      field("created_at", &R::created_at),
                      field("delivery_status", &R::delivery_status),
                      field("failure_code", &R::failure_code));
  }
};

struct ChatSendRequest {
  std::string message_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> target_mac;
  std::optional<std::string> target_session_id;
  std::string body;

  bool operator==(ChatSendRequest const&) const = default;
  friend constexpr std::string_view record_name(ChatSendRequest const*) { return "ChatSendRequest"; }
  friend constexpr auto fields(ChatSendRequest const*) {
    using namespace veradazud_types::record;
    using R = ChatSendRequest;
    return field_list(field("message_id", &R::message_id),
                      field("conversation_id", &R::conversation_id),
                      field("target_mac", &R::target_mac),
                      field("target_session_id", &R::target_session_id),
                      field("body", &R::body));
  }
};

struct ChatReadReceipt {
  std::string conversation_id;
  std::string message_id;
  std::optional<std::string> session_id;

  bool operator==(ChatReadReceipt const&) const = default;
  friend constexpr std::string_view record_name(ChatReadReceipt const*) { return "ChatReadReceipt"; }
  friend constexpr auto fields(ChatReadReceipt const*) {
    using namespace veradazud_types::record;
    using R = ChatReadReceipt;
    return field_list(field("conversation_id", &R::conversation_id),
                      field("message_id", &R::message_id),
                      field("session_id", &R::session_id));
  }
};

// A voice message announced to one station, fetched by its token.
struct VoiceMessageOffer {
  std::string message_id;
  std::string conversation_id;
  std::string asset_token;
  std::uint64_t file_size = 0;
  std::string sha256;
  std::uint32_t duration_ms = 0;
  std::string target_session_id;
  std::int64_t expires_at = 0;
  bool auto_play = false;

  bool operator==(VoiceMessageOffer const&) const = default;
  friend constexpr std::string_view record_name(VoiceMessageOffer const*) { return "VoiceMessageOffer"; }
  friend constexpr auto fields(VoiceMessageOffer const*) {
    using namespace veradazud_types::record;
    using R = VoiceMessageOffer;
    return field_list(field("message_id", &R::message_id),
                      field("conversation_id", &R::conversation_id),
                      field("asset_token", &R::asset_token, DEBUG_SECRET),
                      field("file_size", &R::file_size),
                      field("sha256", &R::sha256),
                      field("duration_ms", &R::duration_ms),
                      field("target_session_id", &R::target_session_id),
                      field("expires_at", &R::expires_at),
                      field("auto_play", &R::auto_play));
  }
};

enum class VoiceMessageReceiptStatus : std::uint8_t { Offered, Downloaded, Played, Rejected, Expired, Failed };
constexpr std::string_view record_name(VoiceMessageReceiptStatus const*) { return "VoiceMessageReceiptStatus"; }
constexpr auto enum_names(VoiceMessageReceiptStatus const*) {
  using enum VoiceMessageReceiptStatus;
  return std::array{std::pair{Offered, "offered"sv}, std::pair{Downloaded, "downloaded"sv}, std::pair{Played, "played"sv}, std::pair{Rejected, "rejected"sv}, std::pair{Expired, "expired"sv}, std::pair{Failed, "failed"sv}};
}
constexpr auto enum_debug_names(VoiceMessageReceiptStatus const*) {
  using enum VoiceMessageReceiptStatus;
  return std::array{std::pair{Offered, "Offered"sv}, std::pair{Downloaded, "Downloaded"sv}, std::pair{Played, "Played"sv}, std::pair{Rejected, "Rejected"sv}, std::pair{Expired, "Expired"sv}, std::pair{Failed, "Failed"sv}};
}

struct VoiceMessageReceipt {
  std::string message_id;
  std::string conversation_id;
  std::string session_id;
  VoiceMessageReceiptStatus status = VoiceMessageReceiptStatus::Offered;
  std::optional<std::string> failure_code;

  bool operator==(VoiceMessageReceipt const&) const = default;
  friend constexpr std::string_view record_name(VoiceMessageReceipt const*) { return "VoiceMessageReceipt"; }
  friend constexpr auto fields(VoiceMessageReceipt const*) {
    using namespace veradazud_types::record;
    using R = VoiceMessageReceipt;
    return field_list(field("message_id", &R::message_id),
                      field("conversation_id", &R::conversation_id),
                      field("session_id", &R::session_id),
                      field("status", &R::status),
                      field("failure_code", &R::failure_code));
  }
};

// One line of a station's conversation list (binary form only).
struct ChatConversationSummary {
  std::string conversation_id;
  std::string conversation_type;
  std::optional<std::string> peer_mac;
  std::string peer_name;
  std::optional<std::string> peer_session_id;
  std::int64_t updated_at = 0;
  std::uint32_t unread_count = 0;
  bool closed = false;

  bool operator==(ChatConversationSummary const&) const = default;
  friend constexpr std::string_view record_name(ChatConversationSummary const*) { return "ChatConversationSummary"; }
  friend constexpr auto fields(ChatConversationSummary const*) {
    using namespace veradazud_types::record;
    using R = ChatConversationSummary;
    return field_list(field("conversation_id", &R::conversation_id),
                      field("conversation_type", &R::conversation_type),
                      field("peer_mac", &R::peer_mac),
                      field("peer_name", &R::peer_name),
                      field("peer_session_id", &R::peer_session_id),
                      field("updated_at", &R::updated_at),
                      field("unread_count", &R::unread_count),
                      field("closed", &R::closed));
  }
};

// Everything a station needs to show its chat after it connects (binary only).
struct CommunicationBootstrap {
  CommunicationClientConfig config;
  std::optional<std::string> session_id;
  std::vector<ChatConversationSummary> peers;
  std::vector<ChatConversationSummary> conversations;
  std::vector<ChatMessage> messages;

  bool operator==(CommunicationBootstrap const&) const = default;
  friend constexpr std::string_view record_name(CommunicationBootstrap const*) { return "CommunicationBootstrap"; }
  friend constexpr auto fields(CommunicationBootstrap const*) {
    using namespace veradazud_types::record;
    using R = CommunicationBootstrap;
    return field_list(field("config", &R::config),
                      field("session_id", &R::session_id),
                      field("peers", &R::peers),
                      field("conversations", &R::conversations),
                      field("messages", &R::messages));
  }
};

}  // namespace veradazud_types::types::communication
