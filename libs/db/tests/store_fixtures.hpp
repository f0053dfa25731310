#pragma once
// Rows the store tests build on: products, order lines with products,
// members, archived sessions and ledger rows, written straight into a
// schema copy (SettlementDb).

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "settlement_test_support.hpp"

namespace vz_test {

inline void must(veradazud_types::Result<void, veradazud_db::DbError> const& r) {
  if (!r) throw std::runtime_error(r.error().message);
}

inline std::int64_t add_product(Connection& c, std::string const& name, double in_stock, bool track = true) {
  must(c.exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) "
              "VALUES (?1, 'drinks', 'pcs', ?2, 100, ?3)",
              name, in_stock, track ? 1 : 0));
  return c.last_insert_rowid();
}

struct OrderSpec {
  std::optional<std::string> mac;
  std::optional<std::string> member_id;
  std::int64_t created_at = 100;
  bool on_account = false;
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> cashier_id;
  std::string status = "open";

  OrderSpec& station(std::string v) { mac = std::move(v); return *this; }
  OrderSpec& member(std::string v) { member_id = std::move(v); return *this; }
  OrderSpec& created(std::int64_t v) { created_at = v; return *this; }
  OrderSpec& account(bool v) { on_account = v; return *this; }
  OrderSpec& tab(std::int64_t v) { tab_id = v; return *this; }
  OrderSpec& cashier(std::string v) { cashier_id = std::move(v); return *this; }
  OrderSpec& with_status(std::string v) { status = std::move(v); return *this; }
};

inline std::int64_t add_order_row(Connection& c, OrderSpec const& o) {
  must(c.exec("INSERT INTO orders (mac, member_id, created_at, on_account, tab_id, cashier_id, status) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              o.mac, o.member_id, o.created_at, o.on_account ? 1 : 0, o.tab_id, o.cashier_id, o.status));
  return c.last_insert_rowid();
}

// A line of `qty` of the product (none: a free-text line) at its total, of
// which `deducted` is already out of stock.
inline std::int64_t add_line(Connection& c, std::int64_t order_id, std::optional<std::int64_t> product_id, double qty,
                             std::int64_t line_total, double deducted = 0) {
  must(c.exec("INSERT INTO order_items (order_id, product_id, product_name, unit_price, qty, line_total, "
              "stock_deducted_qty) VALUES (?1, ?2, 'item', ?3, ?4, ?3, ?5)",
              order_id, product_id, line_total, qty, deducted));
  return c.last_insert_rowid();
}

inline void add_member_row(Connection& c, std::string const& id) {
  must(c.exec("INSERT INTO members (id, username, display_name) VALUES (?1, ?1, ?1)", id));
}

inline void add_cashier_row(Connection& c, std::string const& id) {
  must(c.exec("INSERT INTO cashiers (id, username, password, role_type) VALUES (?1, ?1, 'x', 1)", id));
}

inline double real_of(Connection& c, std::string const& sql) {
  auto st = c.prepare(sql);
  if (!st) throw std::runtime_error(st.error().message);
  auto has = st->step();
  if (!has || !*has) throw std::runtime_error("no row: " + sql);
  return st->real(0);
}

}  // namespace vz_test
