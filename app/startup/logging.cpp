/*
 * Turns comma-separated filter text into per-target thresholds and applies them in two spdlog
 * sinks, one appending to day files, one writing standard output. init_logging_with_queue builds
 * both filters, creates the folder, prunes it, opens today's file and then installs the sinks;
 * when the folder or file fails, the console sink is installed alone and the error returned. For a
 * message, a sink asks its own filter, lays the line out through line_of, passes valid UTF-8
 * through redaction, then writes and flushes. The logger name carries the target.
 */
#include "startup/logging.hpp"

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <system_error>

#include "veradazud_server/models/log_redaction.hpp"
#include "veradazud_types/log_install.hpp"

namespace VeradAzud::logging {

namespace fs = std::filesystem;
using veradazud_types::in_error;
using veradazud_types::log::Level;

namespace {

constexpr char DEFAULT_TARGET[] = "veradazud_server";

// Critical has no counterpart in Level, so it falls into the default branch together with err and
// becomes Error.
Level from_spd(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The number is the index into Level, so thresholds compare directly with a message's level; 5
// lies above Error and stands for off. Case is ignored, and an unknown word gives nothing, which
// makes Directives::parse reject the whole text.
std::optional<int> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "trace") return 0;
  if (l == "debug") return 1;
  if (l == "info") return 2;
  if (l == "warn" || l == "warning") return 3;
  if (l == "error" || l == "err") return 4;
  if (l == "off") return 5;
  return std::nullopt;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Takes the sequence length from the lead byte's high bits, then requires each following byte to
// have the form 10xxxxxx. For example 0xE2 announces three bytes, so two continuation bytes must
// follow; a sequence cut off by the end of the text fails, and empty text passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto const c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The logger name serves as the target that the filters match; a message from an unnamed logger
// counts as the default target.
std::string target_of(spdlog::details::log_msg const& msg) {
  return msg.logger_name.size() ? std::string(msg.logger_name.data(), msg.logger_name.size()) : DEFAULT_TARGET;
}

std::string line_of(spdlog::details::log_msg const& msg) {
  return format_line(msg.time, from_spd(msg.level), target_of(msg),
                     std::string_view(msg.payload.data(), msg.payload.size()));
}

std::tm utc(std::chrono::system_clock::time_point t) {
  auto const secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

// The day files: a new file with the first line after each UTC midnight;
// lines are appended, never rewritten. Write errors lose the line.
class DailyFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  DailyFileSink(fs::path dir, Directives filter) : dir_(std::move(dir)), filter_(std::move(filter)) {}
  ~DailyFileSink() override {
    if (file_) std::fclose(file_);
  }

  // Opens today's file; the error text when that fails.
  std::optional<std::string> open_today() {
    // The base class holds this mutex while it calls sink_it_, but this call comes from outside,
    // so it takes the lock itself. open_for must not lock, since std::mutex cannot be taken twice
    // by one thread.
    std::lock_guard lk(mutex_);
    return open_for(std::chrono::system_clock::now());
  }

 protected:
  void sink_it_(spdlog::details::log_msg const& msg) override {
    if (!filter_.enabled(target_of(msg), from_spd(msg.level))) return;
    // The message's own time picks the file, not the time of writing, so a line queued just before
    // midnight and written after it still lands in the file of its day.
    if (auto err = open_for(msg.time); err) return;
    auto line = line_of(msg);
    if (valid_utf8(line)) line = sanitize_log_line(line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing after each line leaves nothing in the stdio buffer to be lost if the process dies.
    std::fflush(file_);
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  std::optional<std::string> open_for(std::chrono::system_clock::time_point t) {
    auto const name = day_file_name(t);
    // The name changes only with the UTC day, so comparing it with the current one detects the
    // rollover without any timer.
    if (file_ && name == current_) return std::nullopt;
    auto const path = dir_ / name;
    // Append mode keeps what an earlier run wrote that day; the e flag closes the descriptor in
    // programs started through exec.
    std::FILE* f = std::fopen(path.c_str(), "abe");
    if (!f) return std::string(std::strerror(errno)) + ": " + path.string();
    // The old file is closed only once the new one is open. After a failed open, file_ and
    // current_ still describe the old file, and the next line tries the new name again.
    if (file_) std::fclose(file_);
    file_ = f;
    current_ = name;
    return std::nullopt;
  }

  fs::path dir_;
  Directives filter_;
  std::FILE* file_ = nullptr;
  std::string current_;
};

// Standard output: the same layout, secret values masked, the level coloured
// unless NO_COLOR is set.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ConsoleSink(Directives filter, bool colour) : filter_(std::move(filter)), colour_(colour) {}

 protected:
  void sink_it_(spdlog::details::log_msg const& msg) override {
    auto const level = from_spd(msg.level);
    if (!filter_.enabled(target_of(msg), level)) return;
    auto line = line_of(msg);
    if (valid_utf8(line)) line = veradazud_server::models::log_redaction::mask_secrets(line);
    if (colour_) {
      // Indexed by Level, Trace to Error, so the order must follow that enum.
      static constexpr char const* COLOURS[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
      // The level sits after the 27-character time stamp and a blank.
      if (line.size() > 33) line = line.substr(0, 28) + COLOURS[static_cast<int>(level)] + line.substr(28, 5) +
                                   "\x1b[0m" + line.substr(33);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  void flush_() override { std::fflush(stdout); }

 private:
  Directives filter_;
  bool colour_;
};

Directives console_filter() {
  char const* env = std::getenv("SPDLOG_LEVEL");
  if (env && *env) {
    if (auto d = Directives::parse(env)) return *d;
  }
  return *Directives::parse(CONSOLE_DEFAULT_FILTER);
}

// The logger needs one threshold that lets through whatever either sink may want; each sink then
// narrows it with its own filter. With warn and info the result is Info. When both filters are
// off, Error is returned because Level has no value for off.
Level lowest_of(Directives const& a, Directives const& b) {
  auto const la = a.lowest(), lb = b.lowest();
  if (la && lb) return std::min(*la, *lb);
  if (la) return *la;
  if (lb) return *lb;
  return Level::Error;
}

void install(std::vector<spdlog::sink_ptr> sinks, Level lowest, std::size_t queue_lines) {
  (void)veradazud_types::log::install(std::move(sinks), queue_lines, to_spd(lowest));
}

}  // namespace

// For "info,libmdns=error" the bare word sets the default to 2 and the pair adds an entry with
// level 4. Empty parts are skipped, a later bare level replaces an earlier one, and text with no
// directive at all gives nothing. Without a bare level the default stays 5, so unlisted targets
// are off.
std::optional<Directives> Directives::parse(std::string_view text) {
  Directives d;
  bool any = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto const comma = text.find(',', start);
    auto const part = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) {
      auto const eq = part.find('=');
      if (eq == std::string::npos) {
        auto const l = parse_level(part);
        if (!l) return std::nullopt;
        d.default_level_ = *l;
      } else {
        auto const target = trim(part.substr(0, eq));
        auto const l = parse_level(trim(part.substr(eq + 1)));
        if (!l || target.empty()) return std::nullopt;
        d.entries_.push_back(Entry{target, *l});
      }
      any = true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!any) return std::nullopt;
  return d;
}

bool Directives::enabled(std::string_view target, Level level) const {
  int threshold = default_level_;
  std::size_t best = 0;
  for (auto const& e : entries_) {
    // The size test guarantees two characters after the prefix for the "::" check, so "a" covers
    // "a::b" but not "ab".
    bool const covers = target == e.target ||
                        (target.size() > e.target.size() + 1 && target.substr(0, e.target.size()) == e.target &&
                         target.substr(e.target.size(), 2) == "::");
    // Greater-or-equal lets the later of two entries for the same target win, and lets the first
    // match replace the default.
    if (covers && e.target.size() >= best) {
      best = e.target.size();
      threshold = e.level;
    }
  }
  return static_cast<int>(level) >= threshold && threshold < 5;
}

std::optional<Level> Directives::lowest() const {
  int low = default_level_;
  for (auto const& e : entries_) low = std::min(low, e.level);
  if (low >= 5) return std::nullopt;
  return static_cast<Level>(low);
}

std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message) {
  // Names are padded to five characters; ConsoleSink colours exactly the five characters at offset
  // 28 and relies on this width.
  static constexpr char const* NAMES[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  auto const tm = utc(t);
  // Whole microseconds since the epoch, reduced to the part within the second. Times before 1970
  // can give a negative remainder, which is printed as 0.
  auto const micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1'000'000;
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros < 0 ? 0 : micros));
  std::string out = stamp;
  out += ' ';
  out += NAMES[static_cast<int>(level)];
  out += ' ';
  out += target;
  out += ": ";
  out += message;
  return out;
}

std::string day_file_name(std::chrono::system_clock::time_point t) {
  auto const tm = utc(t);
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return std::string(FILE_PREFIX) + "." + date + "." + FILE_SUFFIX;
}

void prune_old_logs(fs::path const& dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  auto const cutoff = now - KEEP_FILES_FOR;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto const name = it->path().filename().string();
    // The prefix is 16 characters long, so the length test comes first and also keeps the suffix
    // substr in range. Files with other names are left alone.
    if (name.size() < 16 || !valid_utf8(name) || name.rfind(FILE_PREFIX, 0) != 0 ||
        name.substr(name.size() - 4) != ".log") {
      continue;
    }
    std::error_code e2;
    auto const mtime = fs::last_write_time(it->path(), e2);
    // A file whose time cannot be read is kept, and the loop goes on with the next one.
    if (e2) continue;
    auto const sys = std::chrono::file_clock::to_sys(mtime);
    if (sys < cutoff) fs::remove(it->path(), e2);
  }
}

std::string sanitize_log_line(std::string_view text) { return veradazud_server::models::log_redaction::sanitize_line(text); }

veradazud_types::Result<void> init_logging(fs::path const& dir) { return init_logging_with_queue(dir, QUEUE_LINES); }

veradazud_types::Result<void> init_logging_with_queue(fs::path const& dir, std::size_t queue_lines) {
  if (veradazud_types::log::installed()) return {};
  char const* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset.
  bool const colour = !(no_color && *no_color);
  auto const cfilter = console_filter();
  // Dereferenced without a check because FILE_FILTER is a constant that parses; an edit that
  // breaks its syntax would make this undefined behaviour.
  auto const ffilter = *Directives::parse(FILE_FILTER);
  auto console = std::make_shared<ConsoleSink>(cfilter, colour);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    // Passing the same filter twice yields its own lowest level, with Error standing in when it is
    // off.
    install({console}, lowest_of(cfilter, cfilter), queue_lines);
    return {in_error, ec.message()};
  }
  prune_old_logs(dir, std::chrono::system_clock::now());
  auto file = std::make_shared<DailyFileSink>(dir, ffilter);
  if (auto err = file->open_today()) {
    install({console}, lowest_of(cfilter, cfilter), queue_lines);
    return {in_error, "rolling appender: " + *err};
  }
  install({file, console}, lowest_of(cfilter, ffilter), queue_lines);
  return {};
}

}  // namespace VeradAzud::logging
