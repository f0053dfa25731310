#pragma once
// The `communication` section: text chat and voice messages between the
// server and the client PCs, switched on and off and bounded here.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// What stations are told of the section (note: voice_auto_play comes before
// voice_max_seconds here, unlike in the section).
struct CommunicationClientConfig {
  bool chat_enabled = true;
  bool client_can_start_with_server = false;
  bool client_can_start_with_client = false;
  bool voice_enabled = true;
  bool voice_auto_play = true;
  std::uint16_t voice_max_seconds = 30;

  bool operator==(CommunicationClientConfig const&) const = default;
};

constexpr std::string_view record_name(CommunicationClientConfig const*) { return "CommunicationClientConfig"; }
constexpr auto fields(CommunicationClientConfig const*) {
  using record::field;
  using C = CommunicationClientConfig;
  return std::tuple{field("chat_enabled", &C::chat_enabled),
                    field("client_can_start_with_server", &C::client_can_start_with_server),
                    field("client_can_start_with_client", &C::client_can_start_with_client),
                    field("voice_enabled", &C::voice_enabled),
                    field("voice_auto_play", &C::voice_auto_play),
                    field("voice_max_seconds", &C::voice_max_seconds)};
}

struct CommunicationSettings {
  bool chat_enabled = true;
  bool server_can_start = true;
  bool client_can_start_with_server = false;
  bool client_can_start_with_client = false;
  bool voice_enabled = true;
  std::uint16_t voice_max_seconds = 30;  // seconds
  bool voice_auto_play = true;
  std::uint16_t history_retention_days = 30;
  std::uint8_t message_display_seconds = 10;

  // The section with its bounded fields brought into range: voice_max_seconds
  // 1..120, history_retention_days 1..365, message_display_seconds 3..60.
  // Values read from a file are kept as read; every user normalises its copy.
  [[nodiscard]] CommunicationSettings normalized() const;
  // The part stations receive; voice_max_seconds is bounded again, so stations
  // never see a value outside 1..120 even from a section never normalised.
  [[nodiscard]] CommunicationClientConfig client_config() const;

  bool operator==(CommunicationSettings const&) const = default;
};

constexpr std::string_view record_name(CommunicationSettings const*) { return "CommunicationSettings"; }
constexpr auto fields(CommunicationSettings const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using C = CommunicationSettings;
  return std::tuple{field("chat_enabled", &C::chat_enabled, DEFAULT_IF_MISSING),
                    field("server_can_start", &C::server_can_start, DEFAULT_IF_MISSING),
                    field("client_can_start_with_server", &C::client_can_start_with_server, DEFAULT_IF_MISSING),
                    field("client_can_start_with_client", &C::client_can_start_with_client, DEFAULT_IF_MISSING),
                    field("voice_enabled", &C::voice_enabled, DEFAULT_IF_MISSING),
                    field("voice_max_seconds", &C::voice_max_seconds, DEFAULT_IF_MISSING),
                    field("voice_auto_play", &C::voice_auto_play, DEFAULT_IF_MISSING),
                    field("history_retention_days", &C::history_retention_days, DEFAULT_IF_MISSING),
                    field("message_display_seconds", &C::message_display_seconds, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings

// The section also answers to the module of the chat records. (Its client
// config is not aliased there: that module has its own wire record of that
// name, and both headers must be usable in one translation unit.)
namespace veradazud_types::types::communication {
using settings::CommunicationSettings;
}  // namespace veradazud_types::types::communication
