#pragma once
// A fresh in-memory database with the whole schema, for the session store
// tests. The schema is built once per test binary and copied into each new
// database, which is much faster than running the upgrade steps every time.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "schema_test_support.hpp"
#include "veradazud_db/schema.hpp"

namespace vz_test {

inline std::unique_ptr<Connection> schema_db() {
  static std::unique_ptr<Connection> const master = [] {
    auto c = memory_db();
    auto r = veradazud_db::schema::create_tables(*c);
    if (!r) throw std::runtime_error(r.error().message);
    return c;
  }();
  auto c = memory_db();
  sqlite3_backup* b = sqlite3_backup_init(c->raw(), "main", master->raw(), "main");
  if (!b) throw std::runtime_error("backup init failed");
  sqlite3_backup_step(b, -1);
  if (sqlite3_backup_finish(b) != SQLITE_OK) throw std::runtime_error("schema copy failed");
  return c;
}

}  // namespace vz_test
