#pragma once
// The desktop side's small rules of the remote clipboard: the pacing of
// progress events and which of the clipboard's old transfer folders a sweep
// removes. Pictures are decoded by the clipboard's PNG helpers
// (clipboard_helpers.hpp), within the bound of a station's pictures.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veradazud_remote::clipboard_bridge {

inline constexpr std::chrono::milliseconds PROGRESS_EVERY{150};
inline constexpr std::chrono::seconds TEMP_MAX_AGE{86'400};

// Reports of one stage pass at most once per 150 ms; a new stage at once.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now());
  bool admit(std::string_view stage, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_;
  std::string stage_;
};

struct TempEntry {
  std::string name;
  std::chrono::nanoseconds age{0};
};
// The names of the folders under `root` that the clipboard's paths point into.
std::set<std::string> referenced_temp_names(std::span<std::filesystem::path const> clipboard,
                                            std::filesystem::path const& root);
// Entries strictly older than `limit` and, when `referenced` is not empty,
// not in it; in the entries' order.
std::vector<std::string> stale_dirs(std::span<TempEntry const> entries, std::chrono::nanoseconds limit,
                                    std::set<std::string> const& referenced);

}  // namespace veradazud_remote::clipboard_bridge
