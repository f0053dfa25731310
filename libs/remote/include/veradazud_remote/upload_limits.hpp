#pragma once
// The accounting of a file a station uploads over the file link: how far
// the declared size may exceed the expected one, the largest upload (with
// its environment override), the part file's name beside the destination,
// and the check of every read against the declared size and the cap.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veradazud_remote::upload_limits {

inline constexpr std::uint64_t DEFAULT_UPLOAD_MAX = 107'374'182'400ULL;  // 100 GiB
inline constexpr std::uint64_t MIN_TOLERANCE = 10'485'760;               // 10 MiB
inline constexpr std::uint64_t FREE_SPACE_MARGIN = 536'870'912;          // 512 MiB
inline constexpr std::uint64_t SPACE_RECHECK_EVERY = 67'108'864;         // 64 MiB
inline constexpr char UPLOAD_MAX_ENV[] = "VERADAZUD_REMOTE_FS_UPLOAD_MAX_BYTES";

// expected + max(expected / 10, 10 MiB), saturating.
std::uint64_t declared_size_limit(std::uint64_t expected);
// The override's value when it is a positive decimal (blanks around it and
// one leading "+" allowed) that fits 64 bits; else 100 GiB.
std::uint64_t upload_max_from(std::optional<std::string_view> env_value);
// Reads the environment.
std::uint64_t upload_max_bytes();
// "<name>.<ext or bin>.<id without other than [A-Za-z0-9-]>.mcpart" in the
// destination's folder.
std::filesystem::path part_file_path(std::filesystem::path const& destination, std::string_view transfer_id);
// Whether `needed` bytes fit in `available` less the margin.
bool room_for(std::uint64_t available, std::uint64_t needed);

// The outcome of one read of `n` bytes with `received` already written: an
// error code, or nothing when the bytes may be written.
std::optional<std::string> check_read(std::uint64_t received, std::uint64_t n, std::uint64_t declared,
                                      std::uint64_t max);

}  // namespace veradazud_remote::upload_limits
