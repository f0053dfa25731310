#pragma once
// Helpers shared by the schema tests: a fresh connection, statements that
// must succeed, and a readable dump of the schema objects of a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace vz_test {

using veradazud_db::Connection;

// An in-memory database with foreign keys enforced, as the handle's
// connection has them.
inline std::unique_ptr<Connection> memory_db() {
  auto c = Connection::open(":memory:");
  if (!c) throw std::runtime_error(c.error().message);
  (void)(*c)->execute("PRAGMA foreign_keys = ON");
  return std::move(*c);
}

// Runs SQL that the test itself relies on; a failure stops the test.
inline void must(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << r.error().message << "\nin: " << sql;
}

inline std::int64_t int_of(Connection& c, std::string_view sql) {
  auto r = c.query_int64(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + std::string(sql));
  return r->value_or(-999999);
}

inline std::string text_of(Connection& c, std::string_view sql) {
  auto r = c.query_text(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + std::string(sql));
  return r->value_or("<null>");
}

// Rows of a query, each row's columns joined with "|" (NULL as "<null>").
inline std::vector<std::string> rows_of(Connection& c, std::string_view sql) {
  auto s = c.prepare(sql);
  if (!s) throw std::runtime_error(s.error().message + " in: " + std::string(sql));
  std::vector<std::string> out;
  for (;;) {
    auto r = s->step();
    if (!r) throw std::runtime_error(r.error().message);
    if (!*r) break;
    std::string row;
    for (int i = 0; i < s->column_count(); ++i) {
      if (i) row += "|";
      row += s->is_null(i) ? std::string("<null>") : s->text(i);
    }
    out.push_back(row);
  }
  return out;
}

// Every schema object with its stored SQL, in a stable order.
inline std::vector<std::string> schema_of(Connection& c) {
  return rows_of(c, "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
}

// Column names of a table, in order.
inline std::vector<std::string> columns_of(Connection& c, std::string const& table) {
  return rows_of(c, "SELECT name FROM pragma_table_info('" + table + "')");
}

class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vzschema-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(std::string const& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace vz_test
