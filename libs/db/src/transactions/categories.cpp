// The ledger's row types.

#include "veradazud_db/transactions/categories.hpp"

#include <optional>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::transactions::queries {

using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// Collects the first column of every row as text and skips NULLs. A range is bound to ?1 and ?2,
// so sql must use both placeholders exactly when a range is given.
Result<std::vector<std::string>> text_column(Connection& c, char const* sql, std::optional<std::pair<std::int64_t, std::int64_t>> range) {
  auto st = c.prepare(sql);
  if (!st) return {in_error, st.error().message};
  if (range) {
    st->bind(1, range->first);
    st->bind(2, range->second);
  }
  std::vector<std::string> out;
  while (true) {
    auto has = st->step();
    if (!has) return {in_error, has.error().message};
    if (!*has) break;
    if (!st->is_null(0)) out.push_back(st->text(0));
  }
  return out;
}

}  // namespace

// Has no filter on deleted, so a type found only on deleted rows is listed too, unlike in
// get_categories_in_range.
Result<std::vector<std::string>> get_categories(Connection& c) {
  return text_column(c, "SELECT DISTINCT transaction_type FROM transactions ORDER BY transaction_type ASC", std::nullopt);
}

// BETWEEN includes both ends: a range of 100 to 200 takes in a row at 200.
Result<std::vector<std::string>> get_categories_in_range(Connection& c, std::int64_t from, std::int64_t to) {
  return text_column(c,
                     "SELECT DISTINCT transaction_type FROM transactions WHERE deleted = 0 AND timestamp BETWEEN ?1 AND "
                     "?2 ORDER BY transaction_type ASC",
                     std::pair{from, to});
}

}  // namespace veradazud_db::transactions::queries
