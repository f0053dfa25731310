#pragma once
// The UI-command breadcrumbs: a memory-mapped ring of the names of the last 16
// UI commands in "ipc-breadcrumbs.bin" of the application-log folder. When a
// run ends without an orderly exit, the next start logs which commands the
// interface sent last.
//
// File layout (1088 bytes, integers little-endian):
//   header, 64 bytes: magic "MCIPCBC1", run state (1 running, 2 orderly exit), zeros;
//   16 slots of 64 bytes at 64 + 64 * i: sequence number (u64, 0 = empty),
//   wall-clock milliseconds (u64), name length (u8, 0..47), name (47 bytes).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace VeradAzud::ipc_breadcrumb {

inline constexpr char FILE_NAME[] = "ipc-breadcrumbs.bin";
inline constexpr std::size_t HEADER_BYTES = 64;
inline constexpr std::size_t SLOT_BYTES = 64;
inline constexpr std::size_t SLOTS = 16;
inline constexpr std::size_t FILE_BYTES = HEADER_BYTES + SLOT_BYTES * SLOTS;
inline constexpr std::size_t NAME_MAX_BYTES = 47;
inline constexpr std::uint8_t RUNNING = 1;
inline constexpr std::uint8_t CLEAN = 2;

struct Crumb {
  std::string name;
  std::uint64_t seq = 0;
  std::uint64_t unix_ms = 0;
};

// Opens the file, reports the previous run's commands when it did not end in
// order, and starts a new run. Problems are logged; the feature is then off.
void init(std::filesystem::path const& log_dir);
// Records one command name (no allocation, no flush).
void record(std::string_view name);
// Marks the run as ended in order.
void mark_clean();

// The previous run's crumbs, oldest first, when the image says the run did
// not end in order; nothing otherwise.
std::optional<std::vector<Crumb>> unclean_crumbs(std::uint8_t const* image, std::size_t size);
// The name cut to at most 47 bytes at a UTF-8 character boundary.
std::string_view cut_name(std::string_view name);
// "name@ms name@ms ...".
std::string format_crumbs(std::vector<Crumb> const& crumbs);

// Closes the mapping (tests).
void shutdown_for_tests();

}  // namespace VeradAzud::ipc_breadcrumb
