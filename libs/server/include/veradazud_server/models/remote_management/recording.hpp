#pragma once
// Recording a remote view to MP4: one recording per remote session, in the
// data folder's "recordings" folder as "record-<label>-<session>.mp4" (the
// next free "_<n>" when taken). The frame emitter hands every frame of a
// recorded session to write_recording_frame on the blocking pool; the file
// begins at the first keyframe with its parameter sets. The registry is
// process-wide; its lock is held only for map operations, each recording
// has a lock of its own held while a frame is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::remote_management {

inline constexpr char ERR_RECORDERS_POISONED[] = "recorders mutex poisoned";

// Starts recording `session_id` (a running recording is left as it is).
// `label` is the station's MAC; it becomes a file-name part.
[[nodiscard]] veradazud_types::Result<void> start_recording(std::uint64_t session_id, std::string const& label);
// Finishes the session's recording, if any; always succeeds once the
// registry could be read. Blocking (finalises the file).
[[nodiscard]] veradazud_types::Result<void> stop_recording(std::uint64_t session_id);
// Adds one frame to the session's recording; does nothing when the session
// is not recorded. Blocking (disk work).
void write_recording_frame(std::uint64_t session_id, std::span<std::uint8_t const> frame, bool hevc);
bool is_recording(std::uint64_t session_id);
std::size_t active_recording_count();

// The file a recording of `session_id` labelled `label` would get now in
// `folder`.
std::filesystem::path recording_file_path(std::filesystem::path const& folder, std::string const& label,
                                          std::uint64_t session_id);

}  // namespace veradazud_server::models::remote_management
