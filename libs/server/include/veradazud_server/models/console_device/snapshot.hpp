#pragma once
// The restart snapshot of a console's running session: one file per console,
// "<device id>.jsonl" in the consoles folder, holding one line of compact
// JSON (keys in ascending byte order) and a line feed. The line is the
// session record plus "fraction_digits", the money scale of "cost" and of
// each equipment entry's "price_minor" and "charged_minor".
//
// A file is replaced only by writing a temporary file beside it, flushing it,
// renaming it over the target and flushing the folder, so a reader sees the
// old line or the new one, never a part.
//
// Reading takes the scale now in force and, while a money-scale change is
// unfinished, its source scale. A file at another scale is rescaled and
// written back at once; a file that cannot be read at a known scale fails
// with "fractionDigitsConsoleSnapshotInvalid" (or the money-scale helper's
// own refusal) and is left as it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_db/money_scale.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/console.hpp"

namespace veradazud_server::models::console_device {

inline constexpr std::string_view SNAPSHOT_INVALID = "fractionDigitsConsoleSnapshotInvalid";
inline constexpr std::string_view SNAPSHOT_FALLBACK_NAME = "console-session.jsonl";

[[nodiscard]] veradazud_types::Result<void> persist_snapshot_atomically(std::filesystem::path const& path,
                                                                       std::string_view bytes);

[[nodiscard]] veradazud_types::Result<std::optional<veradazud_types::types::general::ConsoleSessionInfo>>
load_console_session_snapshot_at_scale(std::filesystem::path const& path, std::uint8_t target_scale,
                                       bool change_in_progress, std::uint8_t source_scale);

// Rescales the integer under `key`; a missing key, a fraction or a value
// beyond signed 64 bits is "fractionDigitsConsoleSnapshotInvalid".
[[nodiscard]] veradazud_types::Result<void> rescale_snapshot_money_field(nlohmann::json& object,
                                                                        std::string_view key,
                                                                        veradazud_db::money_scale::MoneyRescale f);

// Reads every ".jsonl" file of the folder at scale, in path order, rewriting
// those that need it; the number of such files (0 for a missing folder). The
// first failure ends the run.
[[nodiscard]] veradazud_types::Result<std::size_t> normalize_console_session_snapshots_in_directory(
    std::filesystem::path const& dir, std::uint8_t target_scale, bool change_in_progress,
    std::uint8_t source_scale);

}  // namespace veradazud_server::models::console_device
