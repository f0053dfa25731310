#pragma once
// A fresh database file for the staff, till and ledger store tests, built by
// the schema run of a start, with the money scale recorded in app_settings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"

namespace money_test {

// Creates every table with the schema run of a start, and records a money
// scale of two fraction digits.
inline void create_schema(veradazud_db::Connection& c) {
  auto r = veradazud_db::schema::create_tables(c);
  ASSERT_TRUE(r) << r.error().message;
  auto s = c.execute_batch("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('pricing.fraction_digits', '2')");
  ASSERT_TRUE(s) << s.error().message;
}

// A temporary folder with one database file, removed at the end.
class TempDb {
 public:
  TempDb() {
    char tmpl[] = "/tmp/vz-money-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    dir_ = d;
    path_ = (dir_ / "veradazud.db").string();
    auto db = veradazud_db::DbConn::open(path_);
    if (!db) std::abort();
    db_ = *db;
    auto g = db_->get_conn();
    create_schema(*g);
  }
  ~TempDb() {
    db_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempDb(TempDb const&) = delete;
  TempDb& operator=(TempDb const&) = delete;

  std::string const& path() const { return path_; }
  std::filesystem::path const& dir() const { return dir_; }
  std::shared_ptr<veradazud_db::DbConn> const& db() const { return db_; }
  veradazud_db::ConnGuard conn() const { return db_->get_conn(); }

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::shared_ptr<veradazud_db::DbConn> db_;
};

}  // namespace money_test
