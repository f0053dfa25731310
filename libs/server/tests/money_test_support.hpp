#pragma once
// A database file for the money path tests: a temporary folder, the schema
// run of a start and a money scale of two fraction digits. The connection is
// opened on demand, so that a test can fork with no connection open (SQLite
// connections must not cross a fork).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace money_test {

class MoneyDb {
 public:
  MoneyDb() {
    char tmpl[] = "/tmp/vz-money-server-XXXXXX";
    char* d = ::mkdtemp(tmpl);
    if (d == nullptr) std::abort();
    dir_ = d;
    path_ = (dir_ / "veradazud.db").string();
    auto db = open();
    auto c = db->get_conn();
    if (!veradazud_db::schema::create_tables(*c)) std::abort();
    if (!c->execute_batch("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('pricing.fraction_digits', '2')")) {
      std::abort();
    }
  }
  ~MoneyDb() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MoneyDb(MoneyDb const&) = delete;
  MoneyDb& operator=(MoneyDb const&) = delete;

  // A new handle on the file, configured as at start-up.
  std::shared_ptr<veradazud_db::DbConn> open() const {
    auto db = veradazud_db::DbConn::open(path_);
    if (!db) std::abort();
    return *db;
  }
  std::string const& path() const { return path_; }
  std::filesystem::path const& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// A cash sale of `gross` minor units without VAT, noted with `note`.
inline veradazud_types::types::general::Transaction sale(std::int64_t gross, std::string note,
                                                         std::string type = "sessions") {
  veradazud_types::types::general::Transaction t;
  t.transaction_type = std::move(type);
  t.mac = "aa:bb:cc:dd:ee:01";
  t.base_amount = gross;
  t.gross_amount = gross;
  t.net_amount = gross;
  t.currency = "TRY";
  t.payment_method = "cash";
  t.note = std::move(note);
  t.duration_minutes = 60;
  return t;
}

}  // namespace money_test
