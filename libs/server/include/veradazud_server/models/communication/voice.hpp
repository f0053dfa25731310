#pragma once
// Voice messages to stations: the stations' receipts moving a message
// through its delivery states, shown in the window as
// "communication://voice-receipt".

#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/communication/chat.hpp"

namespace veradazud_server::models::communication::voice {

inline constexpr std::string_view EVENT_VOICE_RECEIPT = "communication://voice-receipt";

// A station's receipt: accepted when it repeats the stored status, follows
// "pending" or "offered", or is "played" or "failed" after "downloaded";
// only a participant of the message's conversation in its current session
// may report.
boost::asio::awaitable<chat::ChatResult<void>> record_receipt(server::ServerHandle server, std::string sender_mac,
                                                              chat::comm::VoiceMessageReceipt receipt);

}  // namespace veradazud_server::models::communication::voice

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace veradazud_server::models::communication::voice {

// The outcome of a voice send for one requested station ("mac" as given).
struct VoiceFanoutResult {
  std::string mac;
  std::optional<std::string> message_id;
  std::string status;  // "offered" or "failed"
  std::optional<std::string> error;
  bool operator==(VoiceFanoutResult const&) const = default;
};

inline constexpr std::uint64_t MAX_VOICE_FILE_BYTES = 16'777'216;
inline constexpr std::size_t VOICE_FANOUT_PARALLEL = 32;
inline constexpr std::int64_t VOICE_TOKEN_SECONDS = 900;

// Size and SHA-256 (lower-case hex) of a file; blocking.
veradazud_types::Result<std::pair<std::uint64_t, std::string>> file_sha256(std::filesystem::path const& path);

// Offers the WAV file to every listed station (32 at a time): one new
// conversation and voice message each, the file registered with the file
// link under a one-time token and announced with `VoiceMessageAvailable`.
// One result per MAC in the given order, or the whole call's refusal
// ("communicationVoiceDisabled", "communicationVoiceDurationInvalid",
// "communicationVoiceFileInvalid", ...). After a successful call the file is
// deleted 960 s later; after a failed one it is left alone.
boost::asio::awaitable<veradazud_types::Result<std::vector<VoiceFanoutResult>>> offer_voice_message(
    server::ServerHandle server, std::vector<std::string> macs, std::filesystem::path file, std::uint32_t duration_ms);

}  // namespace veradazud_server::models::communication::voice
