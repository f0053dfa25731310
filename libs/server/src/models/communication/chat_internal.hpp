#pragma once
// Shared by the chat paths of this folder.

#include "veradazud_server/models/communication/chat.hpp"
#include "veradazud_types/types/settings/communication.hpp"

namespace veradazud_server::models::communication::chat::detail {

// The live communication section, copied and normalised.
veradazud_types::types::settings::CommunicationSettings live_settings();
std::int64_t unix_now();

template <class T>
ChatResult<T> refuse(std::uint32_t status, std::string code) {
  return ChatResult<T>{veradazud_types::in_error, ChatFailure{status, std::move(code)}};
}

// The blocking work of voice messages (hashing, copying, decoding, files).
boost::asio::any_io_executor voice_pool();

// A reply that came back without an error.
bool delivered(veradazud_types::Result<server::ServerResponse> const& reply);

}  // namespace veradazud_server::models::communication::chat::detail
