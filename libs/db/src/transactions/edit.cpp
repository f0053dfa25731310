/*
 * Rewrites the editable fields of one ledger transaction, recomputes the amounts that depend on
 * them and queues the new state for cloud sync. The row is loaded and checked first, then the
 * input, and only then is anything written. The update and its queue entry share one savepoint,
 * which is released last.
 */
#include "veradazud_db/transactions/edit.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::queries {

namespace {

using veradazud_types::in_error;
using veradazud_types::types::general::Transaction;

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. The limits are tested before the
// cast, because casting a double outside the 64-bit range is undefined.
std::int64_t round_half_away(double x) {
  if (std::isnan(x)) return 0;
  double const r = std::round(x);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The first n characters (Unicode scalar values) of the text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls between characters: "aéb" with n = 2 is
    // cut at byte 3, after the two-byte é.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return std::string(s.substr(0, i));
    ++chars;
  }
  return std::string(s);
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Addition overflows only when both operands have the same sign, so the sign of b tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

Result<Transaction> update_transaction_edit(Connection& c, std::int64_t id,
                                            veradazud_types::types::general::TransactionEdit const& edit) {
  auto sp = Savepoint::begin(c, "transaction_edit");
  if (!sp) return {in_error, sp.error().message};
  VZ_TRY_ASSIGN(found, get_transaction_by_id(c, id));
  if (!found) return {in_error, TRANSACTION_NOT_FOUND};
  auto const& row = *found;
  if (row.deleted) return {in_error, TRANSACTION_DELETED};
  if (row.is_refund) return {in_error, REFUND_EDIT_BLOCKED};
  // A sale with a refund against it, by order item or as a whole, is locked, since new amounts
  // would no longer agree with what was refunded.
  auto linked = c.query_int64(
      "SELECT (SELECT COUNT(*) FROM order_item_refunds WHERE refund_transaction_id = ?1) + "
      "(SELECT COUNT(*) FROM transactions WHERE reverses_transaction_id = ?1 AND is_refund = 1 AND deleted = 0)",
      id);
  if (!linked) return {in_error, linked.error().message};
  if (linked->value_or(0) > 0) return {in_error, REFUND_EDIT_BLOCKED};
  auto const type = std::string(veradazud_types::text::trim(edit.transaction_type));
  if (type.empty()) return {in_error, TRANSACTION_TYPE_REQUIRED};
  auto const method = std::string(veradazud_types::text::trim(edit.payment_method));
  if (method.empty()) return {in_error, PAYMENT_METHOD_REQUIRED};
  if (edit.timestamp < EDIT_MIN_TIMESTAMP || edit.timestamp > EDIT_MAX_TIMESTAMP) {
    return {in_error, TIMESTAMP_OUT_OF_RANGE};
  }
  std::optional<std::string> note;
  if (edit.note) {
    // A note that is absent or blank is stored as NULL, so it clears the old one.
    auto cut = first_chars(veradazud_types::text::trim(*edit.note), EDIT_NOTE_MAX_CHARS);
    if (!cut.empty()) note = std::move(cut);
  }

  auto const gross = std::clamp<std::int64_t>(edit.gross_amount, 0, MAX_BUILD_AMOUNT);
  // The entered gross is what remains after the discount, while VAT is worked out on the amount
  // before it. With gross 1100, discount 100 and rate 0.2, the sum is 1200, the base 1000 and the
  // VAT 200.
  auto const pre_discount = sat_add(gross, row.discount_amount);
  std::int64_t base = pre_discount;
  if (row.vat_rate > 0.0 && std::isfinite(row.vat_rate)) {
    // The cap keeps VAT from going below zero when rounding a huge amount through a double.
    base = std::min(pre_discount, round_half_away(static_cast<double>(pre_discount) / (1.0 + row.vat_rate)));
  }
  auto const vat = pre_discount - base;
  // Net adds the tip and takes off the adjustment and fees, but not VAT: 1100 + 50 - 0 - 20 - 10 =
  // 1120.
  auto const net = sat_add(sat_add(sat_add(sat_add(gross, row.tip_amount), -row.adjustment_amount),
                                   -row.commission_fee),
                           -row.fixed_fee);
  auto w = c.exec(
      "UPDATE transactions SET transaction_type = ?1, payment_method = ?2, timestamp = ?3, note = ?4, "
      "base_amount = ?5, vat_amount = ?6, gross_amount = ?7, net_amount = ?8, amount = ?8 "
      "WHERE id = ?9 AND deleted = 0",
      type, method, edit.timestamp, note, base, vat, gross, net, id);
  if (!w) return {in_error, w.error().message};
  // Read back so that the payload and the returned row hold what was stored.
  VZ_TRY_ASSIGN(back, get_transaction_by_id(c, id));
  if (!back) return {in_error, TRANSACTION_NOT_FOUND};
  nlohmann::json const payload = {
      {"currency", back->currency},
      {"duration_minutes", back->duration_minutes},
      {"id", id},
      {"is_refund", back->is_refund},
      {"mac", back->mac ? nlohmann::json(*back->mac) : nlohmann::json(nullptr)},
      {"net_amount", back->net_amount},
      {"session_id", back->session_id ? nlohmann::json(*back->session_id) : nlohmann::json(nullptr)},
      {"transaction_type", back->transaction_type},
  };
  // The replace handler swaps invalid UTF-8 for a replacement character, where dump would
  // otherwise throw.
  auto q = c.exec("INSERT INTO cloud_sync_queue (entity_type, entity_id, op, payload) VALUES (?1, ?2, ?3, ?4)",
                  "transaction", std::to_string(id), "upsert",
                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!q) return {in_error, q.error().message};
  if (auto r = sp->release(); !r) return {in_error, r.error().message};
  return std::move(*back);
}

}  // namespace veradazud_db::transactions::queries
