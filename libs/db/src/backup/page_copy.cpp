// Why a page copy is a sound snapshot here. The server's only connection is
// held by the caller, so nothing in this process writes meanwhile. The log of
// recent changes (the WAL) is first folded into the main file and emptied;
// then a read transaction starts. If the log is still empty once that
// transaction holds its snapshot, the snapshot is exactly the main file, and
// no other process can fold later changes into the main file while the
// transaction lasts (they only append to the log): the file's pages stay put
// for the copy. If the log is not empty, someone wrote in between, and the
// caller falls back to SQLite's own snapshot. In rollback-journal mode the
// read transaction's shared lock keeps every writer out of the file.
//
// The copy is flushed before it is reported, and its header is marked as a
// rollback-journal file, so it opens on its own, without a log beside it,
// like the files SQLite's VACUUM INTO writes.

#include "backup/page_copy.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace veradazud_db::backup::detail {

namespace {

using veradazud_types::in_error;
using Copied = Result<std::optional<std::uint64_t>>;

// Byte offsets of the file header's write and read format versions: 1 for a
// rollback journal, 2 for write-ahead logging.
constexpr off_t FORMAT_WRITE_VERSION = 18;
constexpr unsigned char ROLLBACK_FORMAT[2] = {1, 1};

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Ends the read transaction whatever happens to the copy.
struct ReadTransaction {
  Connection& c;
  bool open = false;
  ~ReadTransaction() {
    if (open) (void)c.execute("ROLLBACK");
  }
};

std::int64_t pragma_int(Connection& c, char const* sql) {
  auto v = c.query_int64(sql);
  return v && *v ? **v : -1;
}

Result<void> copy_bytes(int in, int out, std::uint64_t bytes) {
  std::uint64_t done = 0;
  while (done < bytes) {
    auto const want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - done, 1u << 30));
    auto const n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return {in_error, "database file ended early"};
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return {in_error, errno_text(errno)};
    // A file system without in-kernel copies: plain reads and writes.
    char buf[1 << 16];
    while (done < bytes) {
      auto const r = ::pread(in, buf, std::min<std::uint64_t>(sizeof buf, bytes - done), static_cast<off_t>(done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return {in_error, r == 0 ? std::string("database file ended early") : errno_text(errno)};
      std::size_t off = 0;
      while (off < static_cast<std::size_t>(r)) {
        auto const w = ::pwrite(out, buf + off, static_cast<std::size_t>(r) - off, static_cast<off_t>(done + off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return {in_error, errno_text(errno)};
        off += static_cast<std::size_t>(w);
      }
      done += static_cast<std::uint64_t>(r);
    }
  }
  return {};
}

}  // namespace

Result<void> flush_path(std::string const& path, bool directory) {
  Fd f{::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC)};
  if (f.fd < 0) return {in_error, errno_text(errno)};
  if (::fsync(f.fd) != 0) return {in_error, errno_text(errno)};
  return {};
}

Copied copy_pages(Connection& c, std::string const& target) {
  if (!sqlite3_get_autocommit(c.raw())) return std::optional<std::uint64_t>{};
  char const* file = sqlite3_db_filename(c.raw(), "main");
  if (file == nullptr || *file == '\0') return std::optional<std::uint64_t>{};
  std::string const db_path(file);
  auto mode = c.query_text("PRAGMA journal_mode");
  bool const wal = mode && *mode && **mode == "wal";
  if (wal) {
    auto s = c.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!s) return std::optional<std::uint64_t>{};
    auto row = s->step();
    if (!row || !*row || s->int64(0) != 0) return std::optional<std::uint64_t>{};
  }
  ReadTransaction tx{c};
  if (!c.execute("BEGIN")) return std::optional<std::uint64_t>{};
  tx.open = true;
  // The first read takes the snapshot.
  if (!c.query_int64("SELECT COUNT(*) FROM sqlite_master")) return std::optional<std::uint64_t>{};
  auto const page_count = pragma_int(c, "PRAGMA page_count");
  auto const page_size = pragma_int(c, "PRAGMA page_size");
  if (page_count < 1 || page_size < 512) return std::optional<std::uint64_t>{};
  if (wal) {
    struct stat log {};
    if (::stat((db_path + "-wal").c_str(), &log) == 0 && log.st_size != 0) return std::optional<std::uint64_t>{};
  }
  auto const bytes = static_cast<std::uint64_t>(page_count) * static_cast<std::uint64_t>(page_size);

  Fd in{::open(db_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return {in_error, "opening database file: " + errno_text(errno)};
  struct stat st {};
  if (::fstat(in.fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < bytes) {
    return std::optional<std::uint64_t>{};
  }
  Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
  if (out.fd < 0) return {in_error, "creating snapshot file: " + errno_text(errno)};
  auto fail = [&](std::string const& what) -> Copied {
    ::unlink(target.c_str());
    return {in_error, what};
  };
  if (auto r = copy_bytes(in.fd, out.fd, bytes); !r) return fail("copying database pages: " + r.error());
  if (wal && ::pwrite(out.fd, ROLLBACK_FORMAT, sizeof ROLLBACK_FORMAT, FORMAT_WRITE_VERSION) != 2) {
    return fail("marking snapshot header: " + errno_text(errno));
  }
  if (::fsync(out.fd) != 0) return fail("flushing snapshot: " + errno_text(errno));
  return std::optional<std::uint64_t>(bytes);
}

}  // namespace veradazud_db::backup::detail
