#pragma once
// The access-log folder: one text file per local day, appended while the day
// is current; once the day is over it is sealed (a SHA-256 digest of its text,
// linked to the previous sealed day's digest) and compressed with zstd, so
// that the owner can show that a day was not changed afterwards. Old days are
// removed by retention.
//
// Files for a day key D:
//   access-D.log           the plain day text
//   access-D.log.zst       the same text after sealing, one zstd frame
//   access-D.sha256        the seal
//   access-D.log.zst.tmp, access-D.sha256.tmp   being written
//
// Everything here is synchronous plain-file work, called from blocking
// threads. Sealing, compressing, removing and the writer's appends are kept
// apart by one process-wide lock, so a day is never sealed twice at once and
// never appended to while it is hashed; readers see seals and compressed
// files only whole (they appear by rename).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "veradazud_access_log_core/line.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_access_log_core::store {

namespace fs = std::filesystem;

// An I/O failure with the system's text. A day without a log is
// no_such_file_or_directory with the text DAY_MISSING; a compressed day that
// does not decode is illegal_byte_sequence.
struct IoError {
  std::error_code code;
  std::string text;

  bool operator==(IoError const&) const = default;
};

inline constexpr char DAY_MISSING[] = "accessLogDayMissing";

template <class T>
using IoResult = veradazud_types::Result<T, IoError>;

// Optional signing of seals. The texts are the signer's own; the seal keeps
// them verbatim. Shared and used from any thread.
class SealSigner {
 public:
  virtual ~SealSigner() = default;
  virtual std::string algorithm() const = 0;
  virtual std::string public_key() const = 0;
  virtual std::string sign(std::string_view bytes) const = 0;
};
using SharedSealSigner = std::shared_ptr<SealSigner const>;

// File names of a day.
fs::path plain_path(fs::path const& dir, std::string_view day);
fs::path compressed_path(fs::path const& dir, std::string_view day);
fs::path seal_path(fs::path const& dir, std::string_view day);

// The current local day key.
std::string today_key();

// Appends lines to the file of each entry's day. Owned by one task at a time
// (it has no lock of its own); movable.
//
// An entry whose day is already sealed or compressed (it arrived late, or a
// client's clock is behind) is appended to today's file instead (or, when
// the clock went back onto a sealed day, to the open day or a later one), so
// that a sealed day's content never changes. When the writer leaves a day for
// another, it seals the day it leaves only when that day is over; a current
// or future day is just closed.
class DayWriter {
 public:
  explicit DayWriter(fs::path dir = {}, SharedSealSigner signer = nullptr);
  DayWriter(DayWriter&& other) noexcept;
  DayWriter& operator=(DayWriter&& other) noexcept;
  DayWriter(DayWriter const&) = delete;
  DayWriter& operator=(DayWriter const&) = delete;
  ~DayWriter();

  // Appends every entry, in order, each as its line and one line feed written
  // straight to the file. The first error ends the call; later entries are
  // not written.
  [[nodiscard]] IoResult<void> write(std::span<line::Entry const> entries);
  // Closes the open day and seals it; failures are printed, not returned.
  void close_and_seal();
  // Closes the open day without sealing it.
  void close();
  // Follows a moved folder: the open day is closed, not sealed.
  void set_dir(fs::path const& dir);

  fs::path const& dir() const { return dir_; }
  std::string const& day() const { return day_; }
  bool has_open_file() const { return fd_ >= 0; }

 private:
  [[nodiscard]] IoResult<void> open_day_file(std::string const& day);
  void leave_open_day(std::string const& today);
  std::string target_day(std::string const& day, std::string const& today, bool open_checked) const;

  fs::path dir_;
  std::string day_;
  SharedSealSigner signer_;
  int fd_ = -1;
};

// Seals day D (when its plain file exists and it has no seal yet) and
// compresses it; a sealed day whose plain file is still there is compressed
// again.
[[nodiscard]] IoResult<void> seal_day(fs::path const& dir, std::string_view day, SharedSealSigner const& signer);
[[nodiscard]] IoResult<void> compress_day(fs::path const& dir, std::string_view day);

struct DayHash {
  std::string sha256_hex;  // 64 lower-case hex digits
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;  // line-feed bytes
};
// SHA-256 of the day's plain text, streamed in 64 KiB chunks.
[[nodiscard]] IoResult<DayHash> hash_day(fs::path const& dir, std::string_view day);

struct ResolvedDay {
  fs::path path;
  bool compressed = false;
};
// The plain file when it exists, else the compressed file, else none.
std::optional<ResolvedDay> resolve_day(fs::path const& dir, std::string_view day);

// Reads a day's plain text, decompressing when the day is compressed.
class DayReader {
 public:
  DayReader(DayReader&&) noexcept;
  DayReader& operator=(DayReader&&) noexcept;
  ~DayReader();

  // Up to `buffer.size()` bytes of plain text; 0 at the end.
  [[nodiscard]] IoResult<std::size_t> read(std::span<char> buffer);

 private:
  friend std::optional<DayReader> open_day(fs::path const& dir, std::string_view day);
  struct Impl;
  explicit DayReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
std::optional<DayReader> open_day(fs::path const& dir, std::string_view day);

// The seal's items, key to value; empty when there is no readable seal.
std::map<std::string, std::string> read_seal(fs::path const& dir, std::string_view day);

// Day keys with a log, compressed log or seal in the folder, ascending.
std::vector<std::string> all_days(fs::path const& dir);
// Day keys that have a log, newest first, at most `limit`.
std::vector<std::string> available_days(fs::path const& dir, std::size_t limit);

struct DayInfo {
  std::string date;
  bool exists = false;  // the log could be read to its end
  std::string file_name;
  std::string file_path;
  std::uint64_t size_bytes = 0;  // plain text
  std::uint64_t disk_bytes = 0;  // file on disk
  bool compressed = false;
  std::uint64_t line_count = 0;
  std::string current_hash;
  std::string sealed_hash;
  std::string previous_hash;
  std::int64_t sealed_at = 0;
  bool verified = false;
  bool tampered = false;
  bool signed_ = false;  // the seal holds a signature

  bool operator==(DayInfo const&) const = default;
};
DayInfo day_info(fs::path const& dir, std::string_view day);

// Writes the day's plain text to `destination` and, when the day is sealed,
// a copy of the seal beside it with the extension "sha256".
[[nodiscard]] IoResult<void> export_day(fs::path const& dir, std::string_view day, fs::path const& destination);

// Seals every day before today that is not sealed yet and removes the days
// older than today minus max(retention_days, 1). Failures are printed.
void seal_pending_and_prune(fs::path const& dir, std::uint32_t retention_days, SharedSealSigner const& signer);

}  // namespace veradazud_access_log_core::store
