#pragma once
// The voice work folder: drafts and the copies sent to stations live in
// "veradazud-voice-server" inside the system's temporary folder. That folder
// is shared with every user of the machine, so the server keeps its own
// folder private: mode 0700, owned by the server's user, never a link; its
// files are created exclusively with mode 0600, and the start-up sweep
// deletes only regular files it finds there, following no link.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::communication::voice {

inline constexpr char WORK_FOLDER_NAME[] = "veradazud-voice-server";
inline constexpr char TEMP_DIR_FAILED[] = "voiceTempDirFailed:";

// TMPDIR (else /tmp) joined with the folder's name.
std::filesystem::path voice_work_folder_path();

// The folder, created with its parents when missing and held to mode 0700.
// A link, another kind of file or another owner in its place is refused with
// "voiceTempDirFailed:" and the reason.
veradazud_types::Result<std::filesystem::path> ensure_voice_work_folder();

// Creates `path` exclusively (an existing file or link is an error) with
// mode 0600 and writes `bytes`; the error text of the system on failure.
veradazud_types::Result<void> write_private_file(std::filesystem::path const& path, std::string_view bytes);

// The start-up sweep: removes the regular files of `folder` named "*.wav"
// whose modification time is at least an hour before `now`. Links and
// folders are left alone; a folder that is itself a link is not entered.
// The number of files removed.
std::size_t cleanup_stale_voice_files(std::filesystem::path const& folder,
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace veradazud_server::models::communication::voice
