#pragma once
// Every write of "settings.json" goes through here, so that the file on disk
// is at every moment either the complete old document or the complete new
// one: the bytes go to a fresh temporary file beside the target, are flushed
// to the disk, and the temporary file then takes the target's name in one
// rename, which is flushed too (file, then folder).
//
// Plain blocking calls without a lock of their own: callers that
// read-modify-write the file order themselves with the money-scale lock.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings.hpp"

namespace VeradAzud::settings {

using veradazud_types::Result;

inline constexpr std::string_view ERR_SETTINGS_PATH_INVALID = "settingsPathInvalid";
inline constexpr std::string_view ERR_SETTINGS_FILE_UNREADABLE = "settingsFileUnreadable";

// An unreadable settings file is never replaced by what this process holds
// (the defaults the load fell back to, with the owner's key and port gone):
// the load holds the file while it cannot read it, every write below is then
// refused with "settingsFileUnreadable: <why>" and logged, and the next load
// that reads the file (or finds it gone) releases it.
void hold_unreadable_file(std::filesystem::path const& path, std::string why);
void release_unreadable_file(std::filesystem::path const& path);

// Serialises the document as the file's pretty JSON and writes it atomically.
[[nodiscard]] Result<void> persist_settings_atomically(std::filesystem::path const& path,
                                                      veradazud_types::types::settings::Settings const& settings);

// Writes bytes the caller has already serialised, unchanged. Errors: "settingsFileUnreadable: ..."
// while the file is held (see above), "settingsPathInvalid"
// for a path without a folder part; otherwise the system's text, with
// ` at path "<temporary file>"` for a failed create or write of the temporary file.
[[nodiscard]] Result<void> persist_settings_bytes_atomically(std::filesystem::path const& path,
                                                            std::span<char const> bytes);

namespace detail {

// The points between the steps of a write, for tests that stop the writer
// there (a crash at any of them must leave the old or the new file whole).
enum class PersistStep { TempCreated, TempWritten, TempSynced, Renamed, FileSynced, FolderSynced };

[[nodiscard]] Result<void> persist_bytes_with_hook(std::filesystem::path const& path, std::span<char const> bytes,
                                                   std::function<void(PersistStep)> const& hook);

// `"text"` with quotes, backslashes and control characters escaped, as error
// texts show paths.
std::string debug_quoted(std::string_view text);

// The system's description of an error number, with the number:
// "No space left on device (os error 28)".
std::string os_error_text(int err);

}  // namespace detail

}  // namespace VeradAzud::settings
