#pragma once
// What the chat and voice commands share: the message permission, the draft
// store, the preset folder and the preview slot.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_server::state {
struct AppState;
}

namespace VeradAzud::communication {

using veradazud_types::Result;
using AppState = veradazud_server::state::AppState;

// Write access to the station-messages bit (0x400) of the authentication area.
boost::asio::awaitable<Result<void>> require_message_permission(AppState const& state);
// The same bit without the write rule (the reading commands).
boost::asio::awaitable<Result<void>> require_message_read(AppState const& state);

// A recorded voice message waiting to be sent, saved or discarded.
struct FinishedDraft {
  std::filesystem::path path;
  std::uint32_t duration_ms = 0;
};
struct Drafts {
  std::mutex m;
  std::unordered_map<std::string, FinishedDraft> by_id;
};
Drafts& drafts();

// The preset folder ("voice_presets" in the assets folder) and one preset's file.
std::filesystem::path voice_presets_dir();
std::filesystem::path voice_preset_path(std::filesystem::path const& dir, std::string const& id);
// The file and duration of a stored preset ("communicationVoicePresetMissing").
boost::asio::awaitable<Result<std::pair<std::filesystem::path, std::uint32_t>>> voice_preset_file(
    AppState const& state, std::string id);

// Ends the preview that is playing, if any.
void stop_preview();

// Where the voice commands' blocking work runs.
boost::asio::any_io_executor voice_blocking();

}  // namespace VeradAzud::communication
