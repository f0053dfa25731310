#pragma once
// Start-up and shutdown housekeeping: the pid file and the screens folder.
//
// The pid file "veradazud.pid" lies in the system temporary folder, which
// other users share: it is created only by this user, never through a
// symbolic link, with permission bits 0600, and removed only when it is this
// user's regular file.

#include <filesystem>
#include <string>

#include "veradazud_types/result.hpp"

namespace VeradAzud {

inline constexpr char PID_FILE_NAME[] = "veradazud.pid";

// TMPDIR (else /tmp) joined with "veradazud.pid".
std::filesystem::path pid_file_path();

// Writes the process id in decimal, without a line break. A stale file of this
// user (left by a crash) is replaced; a file of another user or a link is
// refused. False when nothing was written; callers ignore it.
bool write_pid_file();
// Removes the pid file when it is this user's regular file; failures ignored.
void delete_pid_file();

// Deletes everything inside the folder (files, and folders with their
// contents; other entries are left). The first failure stops the walk.
[[nodiscard]] veradazud_types::Result<void> clear_screens_dir(std::filesystem::path const& dir);

}  // namespace VeradAzud
