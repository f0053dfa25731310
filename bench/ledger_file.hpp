/*
 * Fills an SQLite file with members and ledger rows whose values all derive from the loop index,
 * so equal row counts give equal data. A caller takes a folder from work_dir(), clears an earlier
 * file with remove_db() if needed, and passes the path to build(), which deletes no file itself.
 * Inside build() the order matters: schema, index drop, members, ledger, commit, schema again,
 * checkpoint. Ledger rows name members by formatting the same id again, so both format strings
 * must stay identical.
 */
#pragma once
// A busy cafe's database file for the benchmarks: members and ledger rows in
// the current schema, as the start-up and backup benchmarks use it.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/maintenance.hpp"
#include "veradazud_db/schema.hpp"

namespace bench_ledger_file {

namespace fs = std::filesystem;
using veradazud_db::DbConn;

using bench_support::check;

inline void remove_db(fs::path const& p) {
  // In write-ahead mode SQLite keeps two side files next to the database, and a stale one must not
  // meet a new file of the same name. Removing a file that does not exist is no error.
  for (char const* suffix : {"", "-wal", "-shm"}) fs::remove(p.string() + suffix);
}

inline void check(veradazud_db::Result<void, veradazud_db::DbError> const& r, char const* what) {
  // Three arguments select the bench_support overload, so this does not call itself. The error is
  // read only when the result holds one.
  check(bool(r), std::string(what) + ":", r ? "" : r.error().message);
}

// A fresh, empty folder for the run (the program's own scratch folder).
inline fs::path const& work_dir() {
  // Emptied on the first call only; later calls return the same path and leave files made since
  // then alone.
  static fs::path const dir = [] {
    auto const& d = bench_support::bench_dir();
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Builds a busy cafe's file: the current schema, then the rows
// written with the tables' indexes dropped (so that loading is quick), then
// one start-up run that creates the indexes again, as the first start after
// an upgrade would.
inline void build(fs::path const& p, int ledger_rows, int member_rows) {
  {
    auto db = DbConn::open(p.string());
    check(bool(db), "open large file");
    auto g = (*db)->get_conn();
    check(veradazud_db::schema::create_tables(*g), "first schema run");
    check(veradazud_db::schema::create_tables(*g), "second schema run");
    auto& c = *g;

    std::vector<std::string> indexes;
    {
      // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have no SQL text and cannot be
      // dropped, so they are left out. The names are collected first because an index cannot be
      // dropped while this SELECT is still open.
      auto s = c.prepare(
          "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name IN ('transactions', 'members') "
          "AND sql IS NOT NULL");
      check(bool(s), "list indexes");
      while (*s->step()) indexes.push_back(s->text(0));
    }
    // One transaction spans the index drop and both loads, which spares a commit for each row.
    check(c.execute_batch("BEGIN"), "begin load");
    for (auto const& name : indexes) check(c.execute("DROP INDEX \"" + name + "\""), "drop index");

    char const* const genders[] = {"male", "female", "unknown"};
    {
      auto s = c.prepare(
          "INSERT INTO members (id, username, display_name, email, mobile, gender, last_seen, legacy_id, created_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
      check(bool(s), "prepare members");
      char id[40];
      for (int i = 0; i < member_rows; ++i) {
        // Always 36 characters for these counts, within the 40 bytes: i = 255 gives
        // 000000ff-4b1d-4c2e-9f00-000000000255.
        std::snprintf(id, sizeof id, "%08x-4b1d-4c2e-9f00-%012d", i, i);
        std::string const n = std::to_string(i);
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        s->reset();
        s->bind_all(std::string_view(id), "user" + n, "Member " + n, "user" + n + "@example.org", "+49170" + n,
                    genders[i % 3], std::int64_t{1'700'000'000} + i, (i % 10 == 0) ? std::optional<int>(i) : std::nullopt,
                    std::int64_t{1'600'000'000} + i);
        check(s->run(), "insert member");
      }
    }
    {
      auto s = c.prepare(
          "INSERT INTO transactions (timestamp, transaction_type, mac, cashier_id, session_id, order_id, member_id, "
          "base_amount, vat_amount, gross_amount, net_amount, amount, discount_amount, vat_rate, currency, "
          "payment_method, note, duration_minutes, legacy_id, session_kind) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 'EUR', ?15, ?16, ?17, ?18, ?19)");
      check(bool(s), "prepare transactions");
      char const* const types[] = {"sessions", "consoles", "sale", "member_wallet_topup"};
      char const* const methods[] = {"cash", "card", "online"};
      char mac[24];
      char member[40];
      for (int i = 0; i < ledger_rows; ++i) {
        int const kind = i % 4;
        std::int64_t const base = 100 + (i % 5000);
        // Integer division drops the fraction: i = 3 gives base 103, VAT 20, gross 123. The
        // divisor 5 matches the rate of 0.2 bound below.
        std::int64_t const vat = base / 5;
        std::int64_t const gross = base + vat;
        std::snprintf(mac, sizeof mac, "AA:BB:CC:00:%02X:%02X", (i / 256) % 256, i % 256);
        // Needs member_rows above zero whenever there are ledger rows. With 1,000 members, row
        // 2502 belongs to member 502.
        int const m = i % member_rows;
        std::snprintf(member, sizeof member, "%08x-4b1d-4c2e-9f00-%012d", m, m);
        bool const has_session = kind < 2;
        s->reset();
        // The order follows the placeholders; the currency is a literal in the SQL and takes none.
        // Row 300, for example, is a "sessions" row with session 150, no order, a member, base
        // 400, VAT 80, gross 480, paid in cash, with the note partial_payment:300, 60 minutes,
        // legacy id 300 and kind "pc".
        s->bind_all(std::int64_t{1'650'000'000} + i * 30, types[kind], std::string_view(mac), "cashier-1",
                    has_session ? std::optional<int>(i / 2) : std::nullopt,
                    kind == 2 ? std::optional<int>(i / 4) : std::nullopt,
                    (i % 3 == 0) ? std::optional<std::string_view>(member) : std::nullopt, base, vat, gross, gross,
                    gross, 0, 0.2, methods[i % 3],
                    (i % 50 == 0) ? std::optional<std::string>("partial_payment:" + std::to_string(i)) : std::nullopt,
                    has_session ? 60 : 0, (i % 20 == 0) ? std::optional<int>(i) : std::nullopt,
                    has_session ? std::optional<std::string_view>(kind == 0 ? "pc" : "console") : std::nullopt);
        check(s->run(), "insert transaction");
      }
    }
    check(c.execute_batch("COMMIT"), "commit load");
    // Follows the commit, so the indexes are built over complete tables instead of being updated
    // with each insert.
    check(veradazud_db::schema::create_tables(c), "schema run after load");
    veradazud_db::checkpoint_truncate(c);
  }
}


}  // namespace bench_ledger_file
