#pragma once
// Rows the console store tests build on: consoles and table seats, archived
// console sessions with their play segments, and their ledger rows.

#include <cstdint>
#include <optional>
#include <string>

#include "store_fixtures.hpp"

namespace vz_test {

inline std::int64_t add_console_row(Connection& c, std::string const& name, std::string const& type = "PS5",
                                    bool is_table = false, std::string const& pricing = "default") {
  must(c.exec("INSERT INTO consoles (name, console_type, pricing_type, price, is_table) VALUES (?1, ?2, ?3, 500, ?4)",
              name, type, pricing, is_table ? 1 : 0));
  return c.last_insert_rowid();
}

// A completed archived session of the console.
inline std::int64_t add_console_session(Connection& c, std::int64_t console_id, std::int64_t start,
                                        std::optional<std::int64_t> end, std::int64_t used_time,
                                        std::int64_t controller_charge = 0, bool completed = true) {
  must(c.exec("INSERT INTO console_sessions (device_id, start_time, end_time, used_time, completed, "
              "controller_charge) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              console_id, start, end, used_time, completed ? 1 : 0, controller_charge));
  return c.last_insert_rowid();
}

inline void add_console_segment(Connection& c, std::int64_t session_id, std::int64_t start, std::int64_t end) {
  must(c.exec("INSERT INTO console_alt_sessions (session_id, start_time, end_time, completed) VALUES (?1, ?2, ?3, 1)",
              session_id, start, end));
}

// A ledger row of the console session; refunds carry a positive amount.
inline void add_console_ledger(Connection& c, std::int64_t session_id, std::int64_t amount, bool refund = false,
                               bool deleted = false, std::string const& type = "consoles") {
  must(c.exec("INSERT INTO transactions (transaction_type, session_id, base_amount, vat_amount, gross_amount, "
              "net_amount, amount, currency, payment_method, is_refund, deleted) "
              "VALUES (?1, ?2, ?3, 0, ?3, ?3, ?3, 'EUR', 'cash', ?4, ?5)",
              type, session_id, amount, refund ? 1 : 0, deleted ? 1 : 0));
}

inline std::int64_t count_of(Connection& c, std::string const& sql) {
  auto v = c.query_int64(sql);
  if (!v) throw std::runtime_error(v.error().message);
  return v->value_or(0);
}

}  // namespace vz_test
