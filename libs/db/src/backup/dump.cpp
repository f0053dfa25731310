// The SQL dump: the whole database as SQL text that rebuilds it, written
// from a temporary snapshot through a buffered file, optionally gzip.

#include <fcntl.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "backup/in_flight.hpp"
#include "veradazud_db/backup.hpp"
#include "veradazud_db/maintenance.hpp"

namespace veradazud_db::backup {

namespace fs = std::filesystem;
using maintenance::lossy_utf8;
using maintenance::quote_path;

namespace {

constexpr std::string_view DUMP_HEADER = "PRAGMA foreign_keys=OFF;\nBEGIN TRANSACTION;\n";
constexpr std::string_view DUMP_TRAILER = "COMMIT;\n";
// The comparison yields 1 for tables and 0 for the rest, so DESC puts tables ahead of the indexes,
// views and triggers that refer to them. Automatic indexes have a NULL sql and are skipped, since
// SQLite makes them again with their table.
constexpr char SCHEMA_QUERY[] =
    "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
    "ORDER BY (type = 'table') DESC, name";
constexpr std::size_t WRITE_BUFFER = 8192;
constexpr int GZIP_LEVEL = 6;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A file behind an 8192-byte write buffer.
class BufferedFile final : public ByteSink {
 public:
  explicit BufferedFile(int fd) : fd_(fd) { buf_.reserve(WRITE_BUFFER); }
  // Closes the descriptor when sync_and_close did not get that far. Bytes still in the buffer are
  // dropped here, so a file counts as complete only after sync_and_close has succeeded.
  ~BufferedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // With 8000 bytes held, a 300-byte piece would make 8300, so the held bytes go out first and the
  // piece starts a new buffer. A piece of 8192 bytes or more skips the buffer, which is empty by
  // then, so the byte order is kept.
  Result<void> write(std::string_view bytes) override {
    if (buf_.size() + bytes.size() > WRITE_BUFFER) {
      if (auto r = drain(); !r) return r;
    }
    if (bytes.size() >= WRITE_BUFFER) return write_all(bytes);
    buf_.append(bytes);
    return {};
  }
  Result<void> flush() override { return drain(); }
  // Forces the written bytes to the disk and closes the file.
  Result<void> sync_and_close() {
    if (auto r = drain(); !r) return r;
    if (::fsync(fd_) != 0) return {in_error, errno_text(errno)};
    int const fd = fd_;
    // Forgotten before the close, even one that fails, so that the destructor cannot close the
    // same number a second time after it may have been given to another file.
    fd_ = -1;
    if (::close(fd) != 0) return {in_error, errno_text(errno)};
    return {};
  }

 private:
  Result<void> drain() {
    if (buf_.empty()) return {};
    auto r = write_all(buf_);
    // The buffer is emptied even when the write failed. There is no retry after an error: the
    // caller has to give up the file, as dump_snapshot does by removing it.
    buf_.clear();
    return r;
  }
  Result<void> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take fewer bytes than offered; the loop drops the part it took and offers
      // the rest.
      auto const n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return {in_error, errno_text(errno)};
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  int fd_;
  std::string buf_;
};

// One gzip member (level 6, no name, time 0, operating system 255) in front
// of another sink.
class GzipSink final : public ByteSink {
 public:
  explicit GzipSink(ByteSink& inner) : inner_(inner) {
    // A window of 15 bits is 32 KiB, and adding 16 asks zlib for a gzip wrapper instead of its
    // own. A constructor cannot return an error, so a failure is kept in ok_ and reported by the
    // first pump.
    ok_ = deflateInit2(&z_, GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (ok_) {
      header_.os = 255;
      header_.time = 0;
      // zlib keeps a pointer to the header and reads it when output starts, so the header is a
      // member and not a local.
      ok_ = deflateSetHeader(&z_, &header_) == Z_OK;
    }
  }
  ~GzipSink() override { deflateEnd(&z_); }
  Result<void> write(std::string_view bytes) override { return pump(bytes, Z_NO_FLUSH); }
  // A sync flush pushes out all pending data but leaves the gzip member open. The stream still
  // needs finish afterwards, which writes the end marker and checksum and leaves draining the
  // inner sink to its owner.
  Result<void> flush() override {
    if (auto r = pump({}, Z_SYNC_FLUSH); !r) return r;
    return inner_.flush();
  }
  Result<void> finish() { return pump({}, Z_FINISH); }

 private:
  // Feeds the input to deflate and hands each filled part of the 16384-byte block to the inner
  // sink. Only Z_STREAM_ERROR is fatal; Z_BUF_ERROR just means there was nothing to do, as for an
  // empty write.
  Result<void> pump(std::string_view in, int mode) {
    if (!ok_) return {in_error, "gzip compressor could not start"};
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    unsigned char out[16384];
    for (;;) {
      z_.next_out = out;
      z_.avail_out = sizeof out;
      int const rc = deflate(&z_, mode);
      if (rc == Z_STREAM_ERROR) return {in_error, "deflate failed"};
      auto const produced = sizeof out - z_.avail_out;
      if (produced > 0) {
        if (auto r = inner_.write({reinterpret_cast<char const*>(out), produced}); !r) return r;
      }
      // Finishing is over only at Z_STREAM_END. In the other modes the input must be used up and
      // the block must have room left: a completely full block can mean that more output is
      // waiting.
      if (mode == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
    return {};
  }
  ByteSink& inner_;
  z_stream z_{};
  gz_header header_{};
  bool ok_ = false;
};

// The columns a dump writes: visible columns from table_xinfo (generated
// and hidden ones left out), or table_info's names when that fails.
std::vector<std::string> dump_columns(Connection& c, std::string const& table) {
  std::vector<std::string> cols;
  if (auto s = c.prepare("PRAGMA table_xinfo(" + escape_identifier(table) + ")")) {
    bool ok = true;
    for (;;) {
      auto row = s->step();
      if (!row) { ok = false; break; }
      if (!*row) break;
      // Field 1 is the column's name and field 6 its hidden flag, which is 0 for an ordinary
      // column. Any other types mean the answer cannot be relied on, and the table_info query
      // takes over.
      if (s->column_type(1) != ColumnType::Text || s->column_type(6) != ColumnType::Integer) { ok = false; break; }
      if (s->int64(6) == 0) cols.push_back(s->text(1));
    }
    if (ok) return cols;
  }
  // Drops names gathered before the failure, or the fallback would list them twice.
  cols.clear();
  auto s = c.prepare("PRAGMA table_info(" + escape_identifier(table) + ")");
  if (!s) return cols;
  for (;;) {
    auto row = s->step();
    if (!row || !*row) break;
    if (s->column_type(1) != ColumnType::Text) continue;
    cols.push_back(s->text(1));
  }
  return cols;
}

// Writes one statement per row, such as INSERT INTO "t" VALUES(1,'a'); without column names. This
// works because SQLite leaves hidden and generated columns out of the implied list too, and the
// order is the table's own. A table without readable columns writes nothing and counts as success.
Result<void> write_rows(Connection& c, std::string const& table, ByteSink& sink) {
  auto const cols = dump_columns(c, table);
  if (cols.empty()) return {};
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i) sql += ", ";
    sql += escape_identifier(cols[i]);
  }
  sql += " FROM " + escape_identifier(table);
  auto s = c.prepare(sql);
  if (!s) return {in_error, s.error().message};
  std::string const lead = "INSERT INTO " + escape_identifier(table) + " VALUES(";
  int const n = static_cast<int>(cols.size());
  for (;;) {
    auto row = s->step();
    if (!row) return {in_error, row.error().message};
    if (!*row) break;
    if (auto r = sink.write(lead); !r) return r;
    for (int i = 0; i < n; ++i) {
      if (i) {
        if (auto r = sink.write(","); !r) return r;
      }
      if (auto r = sink.write(encode_value(*s, i)); !r) return r;
    }
    if (auto r = sink.write(");\n"); !r) return r;
  }
  return {};
}

Result<void> write_dump_body(Connection& c, ByteSink& sink) {
  VZ_TRY(sink.write(DUMP_HEADER));
  struct SchemaRow { std::string type, name, sql; };
  std::vector<SchemaRow> schema;
  {
    auto s = c.prepare(SCHEMA_QUERY);
    if (!s) return {in_error, s.error().message};
    for (;;) {
      auto row = s->step();
      if (!row) return {in_error, row.error().message};
      if (!*row) break;
      schema.push_back({s->text(0), s->text(1), s->text(2)});
    }
  }
  std::vector<std::string> tables;
  for (auto const& r : schema) {
    VZ_TRY(sink.write(r.sql));
    // SQLite stores the schema text without a closing semicolon.
    VZ_TRY(sink.write(";\n"));
    if (r.type == "table") tables.push_back(r.name);
  }
  for (auto const& t : tables) VZ_TRY(write_rows(c, t, sink));
  // The AUTOINCREMENT counters: without them a rebuilt database would hand
  // out again the keys of rows deleted before the dump.
  auto has_seq = c.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'");
  if (!has_seq) return {in_error, has_seq.error().message};
  if (has_seq->value_or(0) > 0) {
    // Creating and filling AUTOINCREMENT tables makes SQLite add its own counter rows during the
    // rebuild. They are cleared first, so each table ends with one row. If the highest key left is
    // 7 but the counter stood at 12, the rebuild goes on from 12.
    VZ_TRY(sink.write("DELETE FROM sqlite_sequence;\n"));
    VZ_TRY(write_rows(c, "sqlite_sequence", sink));
  }
  VZ_TRY(sink.write(DUMP_TRAILER));
  return sink.flush();
}

}  // namespace

// Doubles inner quotes, so a"b becomes "a""b" and any table or column name can stand in the SQL
// text.
std::string escape_identifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// Seventeen decimals give 18 significant digits, enough to read the same double back. The exponent
// is trimmed: e+00 becomes e0 and e-07 becomes e-7. Infinity is written as a literal too large for
// a double, which SQLite reads back as infinity; NaN becomes NULL, as SQLite stores it.
std::string encode_real(double v) {
  if (std::isnan(v)) return "NULL";
  if (std::isinf(v)) return v > 0 ? "9.0e999" : "-9.0e999";
  char buf[64];
  int const n = std::snprintf(buf, sizeof buf, "%.17e", v);
  std::string_view s(buf, static_cast<std::size_t>(n));
  auto const e = s.find('e');
  std::string out(s.substr(0, e + 1));
  auto exp = s.substr(e + 1);
  if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
    if (exp.front() == '-') out += '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += exp;
  return out;
}

// Chooses the literal by the type of the value in the current row, not the column's declared type,
// since SQLite lets rows of one column differ. Text doubles its quotes: it's becomes 'it''s'.
std::string encode_value(Stmt const& s, int col) {
  switch (s.column_type(col)) {
    case ColumnType::Null: return "NULL";
    case ColumnType::Integer: return std::to_string(s.int64(col));
    case ColumnType::Real: return encode_real(s.real(col));
    case ColumnType::Text: {
      auto const text = lossy_utf8(s.text(col));
      std::string out = "'";
      for (char ch : text) {
        if (ch == '\'') out += '\'';
        out += ch;
      }
      out += '\'';
      return out;
    }
    case ColumnType::Blob: {
      static constexpr char HEX[] = "0123456789ABCDEF";
      auto const bytes = s.blob(col);
      std::string out = "X'";
      out.reserve(bytes.size() * 2 + 3);
      for (auto b : bytes) {
        // The high half of the byte comes first: 0x4F gives 4, then F.
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
      }
      out += '\'';
      return out;
    }
  }
  return "NULL";
}

Result<void> write_sql_dump(Connection& c, ByteSink& sink) {
  if (auto r = write_dump_body(c, sink); !r) return {in_error, "writing SQL dump: " + r.error()};
  return {};
}

namespace {

Result<mt::BackupFileInfo> dump_snapshot(std::string const& snap, std::string const& dir, bool gzip) {
  sqlite3* raw = nullptr;
  int const rc = sqlite3_open_v2(snap.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still returns a handle, which holds the message and must be closed. It
    // is null only when memory ran out; closing null does nothing.
    std::string const msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close(raw);
    return {in_error, "opening snapshot " + quote_path(snap) + " for dump: " + msg};
  }
  Connection conn(raw);

  auto const name = std::string(FILE_PREFIX) + timestamp_for_filename() + "-dump." + (gzip ? "sql.gz" : "sql");
  fs::path const final_path = fs::path(dir) / name;
  std::string const partial = final_path.string() + PARTIAL_SUFFIX;
  // Registered before the file exists, so a cleanup running at the same time does not take it for
  // a leftover.
  detail::InFlightFile const writing(partial);
  int const fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {in_error, "creating dump file " + quote_path(final_path.string()) + ": " + errno_text(errno)};

  // The sinks live only inside this lambda, so the descriptor is closed before the file is removed
  // or renamed below.
  auto const written = [&]() -> Result<void> {
    BufferedFile file(fd);
    if (gzip) {
      GzipSink z(file);
      VZ_TRY(write_sql_dump(conn, z));
      // Must precede sync_and_close, because the end of the gzip stream still passes through the
      // file's buffer.
      if (auto r = z.finish(); !r) return {in_error, "finishing gzip stream: " + r.error()};
    } else {
      VZ_TRY(write_sql_dump(conn, file));
    }
    if (auto r = file.sync_and_close(); !r) return {in_error, "flushing dump file: " + r.error()};
    return {};
  }();
  std::error_code ec;
  if (!written) {
    fs::remove(partial, ec);
    return {in_error, written.error()};
  }
  fs::rename(partial, final_path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return {in_error, "promoting dump to " + quote_path(final_path.string()) + ": " + ec.message()};
  }
  auto const size = fs::file_size(final_path, ec);
  if (ec) return {in_error, "stat dump file " + quote_path(final_path.string()) + ": " + ec.message()};

  mt::BackupFileInfo info;
  info.file_name = name;
  info.file_path = lossy_utf8(final_path.string());
  info.size_bytes = static_cast<std::uint64_t>(size);
  info.created_at = static_cast<std::int64_t>(std::time(nullptr));
  info.trigger = mt::BackupJobTrigger::Manual;
  info.is_dump = true;
  return info;
}

}  // namespace

// The caller's connection is used only to make the snapshot; the slower writing of SQL reads the
// snapshot through a connection of its own.
Result<mt::BackupFileInfo> create_dump(Connection& c, std::string const& dir, bool gzip) {
  if (auto r = ensure_backup_directory(dir); !r) return {in_error, r.error()};
  auto const snap = (fs::path(dir) / (std::string(FILE_PREFIX) + timestamp_for_filename() + DUMP_SNAPSHOT_SUFFIX)).string();
  // The snapshot's name counts as unfinished, so it is registered before the cleanup below looks
  // through the folder.
  detail::InFlightFile const writing(snap);
  remove_stale_unfinished_files(dir);
  if (auto size = maintenance::vacuum_into(c, snap); !size) return {in_error, size.error()};
  auto outcome = dump_snapshot(snap, dir, gzip);
  std::error_code ec;
  // A snapshot that cannot be removed is only logged, and the dump's own result stands. Its name
  // lets a later cleanup find it.
  if (fs::exists(fs::symlink_status(snap, ec))) {
    fs::remove(snap, ec);
    if (ec) spdlog::warn("create_dump: failed to remove temp snapshot path={} error={}", quote_path(snap), ec.message());
  }
  return outcome;
}

}  // namespace veradazud_db::backup
