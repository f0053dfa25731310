#pragma once
// The tables of the communication area.

#include <span>

#include "dispatch/table.hpp"

namespace VeradAzud::commands {

// Chat with the stations: sending, history, the conversation lists and the
// server's read mark.
std::span<dispatch::CommandRow const> chat_commands();
// Recording at the server's microphone: start, stop, cancel, the devices.
std::span<dispatch::CommandRow const> voice_recording_commands();
// Saved voice messages: list, delete, save a draft, import a file.
std::span<dispatch::CommandRow const> voice_preset_commands();
// Voice messages to stations, from a draft or a preset.
std::span<dispatch::CommandRow const> voice_sending_commands();
// Listening at the server PC before sending.
std::span<dispatch::CommandRow const> voice_preview_commands();

}  // namespace VeradAzud::commands
