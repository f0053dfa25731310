#pragma once
// A fresh database file for the staff, till and ledger store tests, built from
// the table definitions plus the ledger columns that the upgrade steps add to
// every file, with the money scale recorded in app_settings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "schema/tables.hpp"
#include "veradazud_db/db_conn.hpp"

namespace money_test {

inline constexpr char UPGRADED_COLUMNS[] = R"sql(
ALTER TABLE transactions ADD COLUMN device_label TEXT;
ALTER TABLE transactions ADD COLUMN payment_provider TEXT;
ALTER TABLE transactions ADD COLUMN payment_txn_ref TEXT;
ALTER TABLE transactions ADD COLUMN fiscal_receipt_no TEXT;
ALTER TABLE transactions ADD COLUMN installment_count INTEGER;
ALTER TABLE transactions ADD COLUMN override_fee_minor INTEGER NOT NULL DEFAULT 0;
ALTER TABLE transactions ADD COLUMN settlement_state TEXT NOT NULL DEFAULT 'confirmed';
ALTER TABLE transactions ADD COLUMN settlement_error TEXT;
ALTER TABLE transactions ADD COLUMN session_kind TEXT;
ALTER TABLE transactions ADD COLUMN refund_request_id TEXT;
ALTER TABLE transactions ADD COLUMN walkin_conversion_id TEXT;
CREATE UNIQUE INDEX IF NOT EXISTS idx_transactions_refund_request ON transactions(refund_request_id) WHERE refund_request_id IS NOT NULL;
ALTER TABLE cashiers ADD COLUMN source TEXT;
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);
INSERT OR REPLACE INTO app_settings (key, value) VALUES ('pricing.fraction_digits', '2');
)sql";

// Creates every table on the connection.
inline void create_schema(veradazud_db::Connection& c) {
  namespace t = veradazud_db::schema::tables;
  for (auto const sql : {t::MAIN_MEMBERS, t::MAIN_STAFF_LEDGER, t::MAIN_STATIONS_SESSIONS, t::MAIN_PRODUCTS_ORDERS,
                         t::MAIN_CLIENT_MENU_MONITORING, t::MAIN_LICENCES_LAYERS, t::MAIN_CAFETERIA_SUBSCRIPTIONS,
                         t::MAIN_INTEGRATIONS, t::LATE_PENDING_MONETARY_WRITES, t::LATE_INVENTORY_PAYMENTS}) {
    auto r = c.execute_batch(sql);
    ASSERT_TRUE(r) << r.error().message;
  }
  auto r = c.execute_batch(UPGRADED_COLUMNS);
  ASSERT_TRUE(r) << r.error().message;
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
