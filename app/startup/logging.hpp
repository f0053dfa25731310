#pragma once
// The application's own log: one file per UTC day in the application-log
// folder ("veradazud-server.YYYY-MM-DD.log"), written by a lossy non-blocking
// writer thread, every file line passed through sanitize_log_line; the same
// lines on standard output with secret values masked. Files older than seven
// days are removed at start-up.
//
// Filters: files take warnings and errors of every target plus the
// information lines of a fixed list of targets; standard output takes what
// SPDLOG_LEVEL says ("info" when unset or unreadable), with libmdns=error.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/log.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::logging {

inline constexpr char FILE_PREFIX[] = "veradazud-server";
inline constexpr char FILE_SUFFIX[] = "log";
inline constexpr std::size_t QUEUE_LINES = 128'000;
inline constexpr std::chrono::seconds KEEP_FILES_FOR{604'800};
inline constexpr char FILE_FILTER[] =
    "warn,client_update=info,idle_action=info,client_closing=info,app_start=info,listener=info,cmd_timing=info,"
    "veradazud_server::models::pairing=info,veradazud_server::models::network_check=info,"
    "veradazud_server::models::profile_layer=info,libmdns=error";
inline constexpr char CONSOLE_DEFAULT_FILTER[] = "info,libmdns=error";

// Sets logging up once; a later call reports success and changes nothing.
// Error: the folder's creation error, or "rolling appender: ..." (standard
// output alone is then installed).
[[nodiscard]] veradazud_types::Result<void> init_logging(std::filesystem::path const& dir);
// The same with another bound on the writer's queue; 0 means no queue and no
// writer thread (lines are written by the thread that logs). The idle-memory
// benchmark compares the two.
[[nodiscard]] veradazud_types::Result<void> init_logging_with_queue(std::filesystem::path const& dir,
                                                                    std::size_t queue_lines);

// Rules 0 to 12 and the compound-secret rules, in order (see log_redaction).
std::string sanitize_log_line(std::string_view text);

// "veradazud-server.2026-12-16.log" for a time on that UTC day.
std::string day_file_name(std::chrono::system_clock::time_point t);

// Deletes the program's log files in `dir` last modified before now - 7 days.
void prune_old_logs(std::filesystem::path const& dir, std::chrono::system_clock::time_point now);

// A comma-separated list of "level" and "target=level" directives; a target
// covers itself and the targets below it ("a" covers "a::b"); the longest
// matching target wins.
class Directives {
 public:
  static std::optional<Directives> parse(std::string_view text);
  bool enabled(std::string_view target, veradazud_types::log::Level level) const;
  // The lowest level any directive lets through (nothing when all are off).
  std::optional<veradazud_types::log::Level> lowest() const;

 private:
  struct Entry {
    std::string target;
    int level;  // index into Level, or 5 for off
  };
  int default_level_ = 5;
  std::vector<Entry> entries_;
};

// The line layout of both outputs:
// "2026-12-16T14:49:16.123456Z  WARN target: message key=value".
std::string format_line(std::chrono::system_clock::time_point t, veradazud_types::log::Level level,
                        std::string_view target, std::string_view message);

}  // namespace VeradAzud::logging
