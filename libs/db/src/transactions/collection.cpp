/*
 * Tells internal payment methods from the rest, both in C++ and as an SQL condition built from the
 * same list, and splits an amount into a method's discount and the remainder.
 */
#include "veradazud_db/transactions/collection.hpp"

#include <algorithm>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::collection {

bool is_internal_payment_method(std::string_view method) {
  auto const t = veradazud_types::text::trim(method);
  return std::any_of(std::begin(INTERNAL_PAYMENT_METHODS), std::end(INTERNAL_PAYMENT_METHODS),
                     [&](std::string_view m) { return veradazud_types::text::equals_ignore_ascii_case(t, m); });
}

// The column is spliced in as raw SQL, so it must never come from user input. COALESCE is needed
// because NULL NOT IN (...) is NULL and would drop the row.
std::string collection_row(std::string_view column) {
  std::string s = "COALESCE(LOWER(";
  s += column;
  s += "), '') NOT IN (";
  bool first = true;
  for (auto const m : INTERNAL_PAYMENT_METHODS) {
    if (!first) s += ", ";
    s += "'";
    s += m;
    s += "'";
    first = false;
  }
  s += ")";
  return s;
}

std::pair<std::int64_t, std::int64_t> apply_method_discount(std::int64_t amount_minor, std::int64_t bps) {
  if (amount_minor <= 0 || bps <= 0) return {0, std::max<std::int64_t>(amount_minor, 0)};
  bps = std::min<std::int64_t>(bps, 10000);
  // Adding 5000 rounds to the nearest unit: 999 at 250 bps is 249750 + 5000, which gives 25. The
  // 128-bit product cannot overflow.
  __int128 const product = static_cast<__int128>(amount_minor) * bps + 5000;
  auto discount = static_cast<std::int64_t>(product / 10000);
  discount = std::min(discount, amount_minor);
  return {discount, amount_minor - discount};
}

}  // namespace veradazud_db::transactions::collection
