/*
 * Derives a repeatable receipt id from a source and source_id pair and keeps at most one owed
 * service receipt per pair in checkbox_service_receipts. Owing inserts a pending row under that
 * id; forgetting reads the row back and deletes it unless it is confirmed. The id depends on
 * nothing but its two inputs, so the same pair gives the same id on each call.
 */
#include "veradazud_db/expenses/service_receipts.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "row_reader.hpp"
#include "store_rows.hpp"

namespace veradazud_db::expenses::service_receipts {

namespace {

// Hashed ahead of the name as the 16-byte namespace of a version 5 UUID; changing a byte would
// change each id derived from here on.
constexpr std::string_view RECEIPT_NAMESPACE = "VeradAzudCheckbx";
static_assert(RECEIPT_NAMESPACE.size() == 16);

}  // namespace

std::string service_receipt_id(std::string_view source, std::string_view source_id) {
  std::string const name = "mc-service-" + std::string(source) + "-" + std::string(source_id);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx, RECEIPT_NAMESPACE.data(), RECEIPT_NAMESPACE.size()) != 1 ||
      EVP_DigestUpdate(ctx, name.data(), name.size()) != 1 || EVP_DigestFinal_ex(ctx, digest.data(), &len) != 1) {
    // Freeing a null context does nothing, so this one branch serves both a failed allocation and
    // a failed digest step.
    EVP_MD_CTX_free(ctx);
    throw std::runtime_error("SHA-1 unavailable");
  }
  EVP_MD_CTX_free(ctx);
  // Puts version 5 in the high nibble and keeps the low one, so 0xAB becomes 0x5B.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  // Sets the top two bits to binary 10, the UUID variant, so 0xFF becomes 0xBF.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  std::string out;
  char hex[3];
  // SHA-1 yields 20 bytes and the first 16 are used; dashes before bytes 4, 6, 8 and 10 give the
  // 8-4-4-4-12 layout.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    std::snprintf(hex, sizeof hex, "%02x", digest[static_cast<std::size_t>(i)]);
    out += hex;
  }
  return out;
}

Result<bool> owe_service_receipt(Connection& c, std::string_view source, std::string_view source_id,
                                 std::int64_t amount_minor) {
  // Negative amounts are accepted and both limits are inclusive; zero or anything beyond returns
  // false without touching the table.
  if (amount_minor == 0 || amount_minor < -SERVICE_RECEIPT_LIMIT_MINOR || amount_minor > SERVICE_RECEIPT_LIMIT_MINOR) {
    return false;
  }
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO checkbox_service_receipts (source, source_id, receipt_id, amount_minor, state) "
      "VALUES (?1, ?2, ?3, ?4, 'pending') ON CONFLICT(source, source_id) DO NOTHING",
      source, source_id, service_receipt_id(source, source_id), amount_minor));
  // False here means the pair already had a row, which keeps its first amount and state.
  return c.changes() > 0;
}

Result<std::optional<ServiceReceiptRecord>> forget_service_receipt(Connection& c, std::string_view source,
                                                                   std::string_view source_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT receipt_id, amount_minor, state, fiscal_receipt_no, error, created_at "
                           "FROM checkbox_service_receipts WHERE source = ?1 AND source_id = ?2"));
  st.bind(1, source).bind(2, source_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<ServiceReceiptRecord>{};
  ServiceReceiptRecord r;
  r.source = std::string(source);
  r.source_id = std::string(source_id);
  VZ_READ_INTO(r.receipt_id, rows::text(st, 0));
  VZ_READ_INTO(r.amount_minor, rows::int64(st, 1));
  VZ_READ_INTO(r.state, rows::text(st, 2));
  VZ_READ_INTO(r.fiscal_receipt_no, rows::opt_text(st, 3));
  VZ_READ_INTO(r.error, rows::opt_text(st, 4));
  VZ_READ_INTO(r.created_at, rows::int64(st, 5));
  // The select still stands on its row, so it is reset before the same table is written.
  st.reset();
  // A confirmed row stays stored but is still returned, so the caller must look at state to tell
  // whether the row was removed.
  if (r.state != "confirmed") {
    VZ_DB_TRY(c.exec_cached("DELETE FROM checkbox_service_receipts WHERE source = ?1 AND source_id = ?2", source,
                            source_id));
  }
  return std::optional<ServiceReceiptRecord>{std::move(r)};
}

}  // namespace veradazud_db::expenses::service_receipts
