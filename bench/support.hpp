#pragma once
// What every benchmark program shares: stopping the run with a message when a
// set-up step fails, the run's own scratch folder, and a fresh database file
// with the program's schema. Each program names itself once:
//   bench_support::Program const bench_support::PROGRAM{"members bench", "members"};

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"

namespace bench_support {

namespace fs = std::filesystem;

struct Program {
  char const* name;  // in failure messages, e.g. "members bench"
  char const* slug;  // in the scratch folder's name, e.g. "members"
};
extern Program const PROGRAM;

// Ends the run when a set-up step failed: a figure measured on a broken
// fixture would mean nothing.
inline void check(bool ok, std::string_view what, std::string_view why = {}) {
  if (ok) return;
  std::fprintf(stderr, "%s: %.*s%s%.*s\n", PROGRAM.name, static_cast<int>(what.size()), what.data(),
               why.empty() ? "" : " ", static_cast<int>(why.size()), why.data());
  std::exit(1);
}

// The run's own folder under the temporary directory (not created here);
// the program removes it when the run ends.
inline fs::path const& bench_dir() {
  static fs::path const dir =
      fs::temp_directory_path() / ("vz-" + std::string(PROGRAM.slug) + "-bench-" + std::to_string(::getpid()));
  return dir;
}

// A new, empty bench folder holding "veradazud.db" opened with the schema a
// start creates.
inline std::shared_ptr<veradazud_db::DbConn> fresh_schema_db() {
  auto const& dir = bench_dir();
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto opened = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  check(bool(opened), "open");
  auto g = (*opened)->get_conn();
  check(bool(veradazud_db::schema::create_tables(*g)), "schema");
  return *opened;
}

// Pages the file's connection has written to the write-ahead log so far. A
// commit's cost on the disk grows with its pages: a one-row update writes
// one, a new row one for its table and one for each of its indexes.
inline std::int64_t pages_written(veradazud_db::DbConn& db) {
  auto c = db.get_conn();
  int now = 0, high = 0;
  sqlite3_db_status(c->raw(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &high, 0);
  return now;
}

}  // namespace bench_support
