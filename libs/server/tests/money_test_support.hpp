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
#include "veradazud_server/models/live_log.hpp"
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

// Installs a live-log store over the `logs` and `clients` tables of whatever
// connection the log writer is handed (the process-wide store may have been
// left pointing at another test's fakes).
inline void install_sql_log_store() {
  namespace ll = veradazud_server::models::live_log;
  ll::Store s;
  s.add_log = [](veradazud_db::Connection& c, ll::LogRow const& r) -> veradazud_types::Result<std::int64_t> {
    auto w = c.exec(
        "INSERT INTO logs (source, level, category, action, cashier_id, pc, ip, member_id, message) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        static_cast<std::int64_t>(r.source), static_cast<std::int64_t>(r.level), r.category, r.action, r.cashier_id,
        r.pc, r.ip, r.member_id, r.message);
    if (!w) return {veradazud_types::in_error, w.error().message};
    return c.changes();
  };
  s.resolve_mac_by_identifier = [](veradazud_db::Connection&, std::string const&) -> std::optional<std::string> {
    return std::nullopt;
  };
  s.station_display_name = [](veradazud_db::Connection& c, std::string const& mac) -> std::optional<std::string> {
    auto v = c.query_text("SELECT display_name FROM clients WHERE mac = ?1 COLLATE NOCASE", mac);
    return v ? *v : std::nullopt;
  };
  s.member_display_name = [](veradazud_db::Connection&, std::string const&) -> std::optional<std::string> {
    return std::nullopt;
  };
  s.newest_logs = [](veradazud_db::Connection&, std::size_t) -> veradazud_types::Result<std::vector<ll::StoredLog>> {
    return std::vector<ll::StoredLog>{};
  };
  ll::install_store(std::move(s));
}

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
