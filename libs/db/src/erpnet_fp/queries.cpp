/*
 * Hands out one sale number per idempotency key and keeps a single operator row, both in SQLite.
 * Allocation looks the key up first, inserts a number only when there is none, then reads the row
 * back, so a repeated key gets its first number again. The operator's password passes through as
 * cipher and nonce blobs, which are stored and returned as they are.
 */
#include "veradazud_db/erpnet_fp/queries.hpp"

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::erpnet_fp::queries {

namespace {

Result<std::optional<std::int64_t>> stored_sequence(Connection& c, std::string_view key) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT sequence FROM erpnet_fp_sale_numbers WHERE idempotency_key = ?1"));
  st.bind(1, key);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<std::int64_t>{};
  VZ_TRY_ASSIGN(seq, rows::int64(st, 0));
  return std::optional<std::int64_t>{seq};
}

}  // namespace

// The key is trimmed before any lookup, so " a1 " and "a1" share one number, and a key of blanks
// alone is refused.
Result<std::uint32_t> allocate_sale_sequence(Connection& c, std::string_view idempotency_key) {
  auto const key = veradazud_types::text::trim(idempotency_key);
  if (key.empty()) return {in_error, ERPNET_FP_SALE_KEY_MISSING};
  // A key that has its number keeps it, even once every number is taken
  // (the table checks the new number before it sees the key's conflict).
  VZ_TRY_ASSIGN(known, stored_sequence(c, key));
  // An empty table gives 0 + 1 = 1, and a highest number of 41 gives 42. WHERE true keeps SQLite's
  // parser from taking ON CONFLICT for a join's ON clause.
  if (!known) {
    // The next number is worked out in the statement that stores it, so two
    // keys can never be handed the same one.
    auto const inserted = c.exec(
        "INSERT INTO erpnet_fp_sale_numbers (idempotency_key, sequence) "
        "SELECT ?1, COALESCE(MAX(sequence), 0) + 1 FROM erpnet_fp_sale_numbers "
        "WHERE true ON CONFLICT(idempotency_key) DO NOTHING",
        key);
    if (!inserted) {
      if (inserted.error().message.find("CHECK constraint failed") != std::string::npos)
        return {in_error, ERPNET_FP_SALE_SEQUENCE_EXHAUSTED};
      return {in_error, to_text(inserted.error())};
    }
    // Read back instead of computed, because DO NOTHING may have left a row that was already
    // there, and that row's number is the answer.
    VZ_TRY_ASSIGN(stored, stored_sequence(c, key));
    known = stored;
  }
  if (!known) return {in_error, detail::NO_ROWS};
  // Keeps the cast below in range, whatever the table holds.
  if (*known < 1 || *known > SALE_SEQUENCE_MAX) return {in_error, ERPNET_FP_SALE_SEQUENCE_EXHAUSTED};
  return static_cast<std::uint32_t>(*known);
}

Result<std::optional<StoredErpNetFpOperator>> get_erpnet_fp_operator(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT operator_code, operator, password_cipher, password_nonce "
                                 "FROM erpnet_fp_operator WHERE id = 1"));
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<StoredErpNetFpOperator>{};
  StoredErpNetFpOperator op;
  VZ_READ_INTO(op.operator_code, rows::text(st, 0));
  VZ_READ_INTO(op.operator_, rows::text(st, 1));
  // NULL becomes an empty optional, while any type other than a blob is an error, so text is never
  // passed on as cipher bytes.
  auto blob = [&](int col) -> Result<std::optional<std::vector<std::uint8_t>>> {
    auto const t = st.column_type(col);
    if (t == ColumnType::Null) return std::optional<std::vector<std::uint8_t>>{};
    if (t != ColumnType::Blob) return {in_error, rows::wrong_type(st, col)};
    return std::optional<std::vector<std::uint8_t>>{st.blob(col)};
  };
  VZ_READ_INTO(op.password_cipher, blob(2));
  VZ_READ_INTO(op.password_nonce, blob(3));
  return std::optional<StoredErpNetFpOperator>{std::move(op)};
}

// The id is fixed at 1, so a second save overwrites the first. An absent cipher or nonce is
// written as NULL and erases the stored one.
Result<void> save_erpnet_fp_operator(Connection& c, StoredErpNetFpOperator const& op) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("INSERT INTO erpnet_fp_operator (id, operator_code, operator, password_cipher, "
                                 "password_nonce, updated_at) VALUES (1, ?1, ?2, ?3, ?4, strftime('%s','now')) "
                                 "ON CONFLICT(id) DO UPDATE SET operator_code = excluded.operator_code, "
                                 "operator = excluded.operator, password_cipher = excluded.password_cipher, "
                                 "password_nonce = excluded.password_nonce, updated_at = excluded.updated_at"));
  st.bind(1, op.operator_code).bind(2, op.operator_);
  if (op.password_cipher) st.bind_blob(3, *op.password_cipher);
  else st.bind(3, std::nullopt);
  if (op.password_nonce) st.bind_blob(4, *op.password_nonce);
  else st.bind(4, std::nullopt);
  VZ_DB_TRY(st.run());
  return {};
}

}  // namespace veradazud_db::erpnet_fp::queries
