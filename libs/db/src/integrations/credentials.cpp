/*
 * Stores the sealed credentials of three fiscal services and the chosen checkbox terminal, each in
 * its own table as a single row with id 1. Saving is an upsert on that id, so a later save
 * replaces the earlier one, and reading gives an empty optional when there is no row. The getters
 * share read_one, which runs the query and hands a Reader to a small function that fills the
 * struct column by column. Ciphers and nonces pass through as raw bytes; nothing is encrypted or
 * decrypted here.
 */
#include "veradazud_db/integrations/credentials.hpp"

#include "store_rows.hpp"

namespace veradazud_db::integrations::queries {

namespace {

using veradazud_types::in_error;

// A BLOB column read as bytes; any other storage class is refused, so text
// written where sealed bytes belong never reaches the opener.
Result<Bytes> blob(Stmt const& s, int col) {
  // NULL is a storage class of its own and is refused as well, so an absent secret has to be
  // stored as a zero-length BLOB, which bytes_of takes care of.
  if (s.column_type(col) != ColumnType::Blob) return {in_error, rows::wrong_type(s, col)};
  return s.blob(col);
}

// Walks across one row and remembers the first error. Once an error is set, later reads do
// nothing, so the fill functions can call read after read without checks and read_one tests the
// error once at the end.
struct Reader {
  Stmt const& s;
  // The next column to read. Each read moves it on by one, so the calls must follow the order of
  // the SELECT list.
  int i = 0;
  std::optional<std::string> error;
  void bytes(Bytes& out) {
    if (error) return;
    auto v = blob(s, i++);
    if (!v) error = v.error(); else out = std::move(*v);
  }
  void text(std::string& out) {
    if (error) return;
    auto v = rows::text(s, i++);
    if (!v) error = v.error(); else out = std::move(*v);
  }
  void flag(bool& out) {
    if (error) return;
    auto v = rows::int64(s, i++);
    // Zero is false and any other number is true, so 2 reads as true.
    if (!v) error = v.error(); else out = *v != 0;
  }
};

// Runs a query without parameters and looks at its first row only. The result has three cases to
// tell apart: an error, an empty optional for no row, and a filled value.
template <class T, class F>
Result<std::optional<T>> read_one(Connection& c, std::string_view sql, F&& fill) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<T>{};
  T v;
  Reader r{st, 0, std::nullopt};
  fill(r, v);
  // One bad column discards the whole value, so a caller never sees half-filled credentials.
  if (r.error) return {in_error, *r.error};
  return std::optional<T>{std::move(v)};
}

// Empty bytes bind as a zero-length BLOB, not as NULL.
std::span<std::uint8_t const> bytes_of(Bytes const& b) {
  // An empty container may hand out a null data pointer, and SQLite binds a null pointer as NULL,
  // which blob would refuse on the next read. The address of this byte with length 0 avoids that,
  // and being static it stays valid after the function returns.
  static constexpr std::uint8_t none = 0;
  return b.empty() ? std::span<std::uint8_t const>(&none, 0) : std::span<std::uint8_t const>(b);
}

}  // namespace

// The reads repeat the SELECT order. Swapping two of the byte reads would still pass the type
// check but pair a cipher with the wrong nonce.
Result<std::optional<StoredOdealCredentials>> get_odeal_credentials(Connection& c) {
  return read_one<StoredOdealCredentials>(
      c,
      "SELECT merchant_key_cipher, merchant_key_nonce, secret_key_cipher, secret_key_nonce, environment, "
      "merchant_hint, secret_hint FROM odeal_credentials WHERE id = 1",
      [](Reader& r, StoredOdealCredentials& v) {
        r.bytes(v.merchant_key_cipher);
        r.bytes(v.merchant_key_nonce);
        r.bytes(v.secret_key_cipher);
        r.bytes(v.secret_key_nonce);
        r.text(v.environment);
        r.text(v.merchant_hint);
        r.text(v.secret_hint);
      });
}

// The PIN columns are read whatever uses_pin says, so they must hold BLOBs, if only empty ones,
// even when no PIN is used.
Result<std::optional<StoredCheckboxCredentials>> get_checkbox_credentials(Connection& c) {
  return read_one<StoredCheckboxCredentials>(
      c,
      "SELECT license_key_cipher, license_key_nonce, cashier_login_cipher, cashier_login_nonce, "
      "cashier_password_cipher, cashier_password_nonce, cashier_pin_cipher, cashier_pin_nonce, uses_pin, "
      "license_hint, cashier_hint FROM checkbox_credentials WHERE id = 1",
      [](Reader& r, StoredCheckboxCredentials& v) {
        r.bytes(v.license_key_cipher);
        r.bytes(v.license_key_nonce);
        r.bytes(v.cashier_login_cipher);
        r.bytes(v.cashier_login_nonce);
        r.bytes(v.cashier_password_cipher);
        r.bytes(v.cashier_password_nonce);
        r.bytes(v.cashier_pin_cipher);
        r.bytes(v.cashier_pin_nonce);
        r.flag(v.uses_pin);
        r.text(v.license_hint);
        r.text(v.cashier_hint);
      });
}

// Follows the same pattern with a single sealed key; the environment and the hint are plain text.
Result<std::optional<StoredFacturapiCredentials>> get_facturapi_credentials(Connection& c) {
  return read_one<StoredFacturapiCredentials>(
      c, "SELECT api_key_cipher, api_key_nonce, environment, key_hint FROM facturapi_credentials WHERE id = 1",
      [](Reader& r, StoredFacturapiCredentials& v) {
        r.bytes(v.api_key_cipher);
        r.bytes(v.api_key_nonce);
        r.text(v.environment);
        r.text(v.key_hint);
      });
}

// An empty optional means that no terminal has been chosen, which is not an error.
Result<std::optional<CheckboxTerminalSelection>> get_checkbox_terminal(Connection& c) {
  return read_one<CheckboxTerminalSelection>(c, "SELECT terminal_id, label FROM checkbox_terminal WHERE id = 1",
                                             [](Reader& r, CheckboxTerminalSelection& v) {
                                               r.text(v.terminal_id);
                                               r.text(v.label);
                                             });
}

// The row is replaced as a whole, so the caller must pass a complete record and not just the
// changed fields. In the conflict branch, excluded stands for the row that could not be inserted,
// which brings the new updated_at along too.
Result<void> save_odeal_credentials(Connection& c, StoredOdealCredentials const& v) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "INSERT INTO odeal_credentials (id, merchant_key_cipher, merchant_key_nonce, "
                           "secret_key_cipher, secret_key_nonce, environment, merchant_hint, secret_hint, updated_at) "
                           "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, strftime('%s','now')) ON CONFLICT(id) DO UPDATE SET "
                           "merchant_key_cipher = excluded.merchant_key_cipher, "
                           "merchant_key_nonce = excluded.merchant_key_nonce, "
                           "secret_key_cipher = excluded.secret_key_cipher, "
                           "secret_key_nonce = excluded.secret_key_nonce, environment = excluded.environment, "
                           "merchant_hint = excluded.merchant_hint, secret_hint = excluded.secret_hint, "
                           "updated_at = excluded.updated_at"));
  // The id is a literal in VALUES and takes no parameter number, so the first cipher is ?1.
  // Secrets must go through bind_blob to read back as BLOBs.
  st.bind_blob(1, bytes_of(v.merchant_key_cipher)).bind_blob(2, bytes_of(v.merchant_key_nonce));
  st.bind_blob(3, bytes_of(v.secret_key_cipher)).bind_blob(4, bytes_of(v.secret_key_nonce));
  st.bind(5, v.environment).bind(6, v.merchant_hint).bind(7, v.secret_hint);
  VZ_DB_TRY(st.run());
  return {};
}

// Needs a complete record as well: an empty PIN cipher in the argument overwrites a stored one.
Result<void> save_checkbox_credentials(Connection& c, StoredCheckboxCredentials const& v) {
  VZ_DB_TRY_ASSIGN(
      st, c.prepare_cached(
              "INSERT INTO checkbox_credentials (id, license_key_cipher, license_key_nonce, cashier_login_cipher, "
              "cashier_login_nonce, cashier_password_cipher, cashier_password_nonce, cashier_pin_cipher, "
              "cashier_pin_nonce, uses_pin, license_hint, cashier_hint, updated_at) "
              "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, strftime('%s','now')) "
              "ON CONFLICT(id) DO UPDATE SET license_key_cipher = excluded.license_key_cipher, "
              "license_key_nonce = excluded.license_key_nonce, cashier_login_cipher = excluded.cashier_login_cipher, "
              "cashier_login_nonce = excluded.cashier_login_nonce, "
              "cashier_password_cipher = excluded.cashier_password_cipher, "
              "cashier_password_nonce = excluded.cashier_password_nonce, "
              "cashier_pin_cipher = excluded.cashier_pin_cipher, cashier_pin_nonce = excluded.cashier_pin_nonce, "
              "uses_pin = excluded.uses_pin, license_hint = excluded.license_hint, "
              "cashier_hint = excluded.cashier_hint, updated_at = excluded.updated_at"));
  st.bind_blob(1, bytes_of(v.license_key_cipher)).bind_blob(2, bytes_of(v.license_key_nonce));
  st.bind_blob(3, bytes_of(v.cashier_login_cipher)).bind_blob(4, bytes_of(v.cashier_login_nonce));
  st.bind_blob(5, bytes_of(v.cashier_password_cipher)).bind_blob(6, bytes_of(v.cashier_password_nonce));
  st.bind_blob(7, bytes_of(v.cashier_pin_cipher)).bind_blob(8, bytes_of(v.cashier_pin_nonce));
  // The numbers go on after the eight byte columns: the flag is ?9 and the hints are ?10 and ?11,
  // as in the VALUES list.
  st.bind(9, v.uses_pin).bind(10, v.license_hint).bind(11, v.cashier_hint);
  VZ_DB_TRY(st.run());
  return {};
}

// A new column has to be added to the insert list, the VALUES and the conflict branch; left out of
// the last, it would be set by the first save and never updated by later ones.
Result<void> save_facturapi_credentials(Connection& c, StoredFacturapiCredentials const& v) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "INSERT INTO facturapi_credentials (id, api_key_cipher, api_key_nonce, environment, "
                           "key_hint, updated_at) VALUES (1, ?1, ?2, ?3, ?4, strftime('%s','now')) "
                           "ON CONFLICT(id) DO UPDATE SET api_key_cipher = excluded.api_key_cipher, "
                           "api_key_nonce = excluded.api_key_nonce, environment = excluded.environment, "
                           "key_hint = excluded.key_hint, updated_at = excluded.updated_at"));
  st.bind_blob(1, bytes_of(v.api_key_cipher)).bind_blob(2, bytes_of(v.api_key_nonce));
  st.bind(3, v.environment).bind(4, v.key_hint);
  VZ_DB_TRY(st.run());
  return {};
}

// Deleting a row that is not there succeeds too. The terminal choice lives in another table, and
// this statement does not touch it.
Result<void> clear_checkbox_credentials(Connection& c) {
  VZ_DB_TRY(c.exec("DELETE FROM checkbox_credentials WHERE id = 1"));
  return {};
}

// After this, get_facturapi_credentials returns an empty optional until the next save.
Result<void> clear_facturapi_credentials(Connection& c) {
  VZ_DB_TRY(c.exec("DELETE FROM facturapi_credentials WHERE id = 1"));
  return {};
}

// An empty selection clears the choice, and a given one replaces it.
Result<void> set_checkbox_terminal(Connection& c, std::optional<CheckboxTerminalSelection> const& sel) {
  if (!sel) {
    VZ_DB_TRY(c.exec("DELETE FROM checkbox_terminal"));
    return {};
  }
  // The insert does not name updated_at, so a first choice takes the column's default; only a
  // replaced choice is stamped here.
  VZ_DB_TRY(c.exec("INSERT INTO checkbox_terminal (id, terminal_id, label) VALUES (1, ?1, ?2) "
                   "ON CONFLICT(id) DO UPDATE SET terminal_id = excluded.terminal_id, label = excluded.label, "
                   "updated_at = strftime('%s','now')",
                   sel->terminal_id, sel->label));
  return {};
}

}  // namespace veradazud_db::integrations::queries
