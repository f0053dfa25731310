#include "veradazud_types/types/settings/communication.hpp"

#include <algorithm>

namespace veradazud_types::types::settings {

namespace {

std::uint16_t bounded_voice_seconds(std::uint16_t v) { return std::clamp<std::uint16_t>(v, 1, 120); }

}  // namespace

CommunicationSettings CommunicationSettings::normalized() const {
  CommunicationSettings out = *this;
  out.voice_max_seconds = bounded_voice_seconds(voice_max_seconds);
  out.history_retention_days = std::clamp<std::uint16_t>(history_retention_days, 1, 365);
  out.message_display_seconds = std::clamp<std::uint8_t>(message_display_seconds, 3, 60);
  return out;
}

CommunicationClientConfig CommunicationSettings::client_config() const {
  return CommunicationClientConfig{
      .chat_enabled = chat_enabled,
      .client_can_start_with_server = client_can_start_with_server,
      .client_can_start_with_client = client_can_start_with_client,
      .voice_enabled = voice_enabled,
      .voice_auto_play = voice_auto_play,
      .voice_max_seconds = bounded_voice_seconds(voice_max_seconds),
  };
}

}  // namespace veradazud_types::types::settings
