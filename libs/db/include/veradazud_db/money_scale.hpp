#pragma once
// Changing the number of money fraction digits.
//
// Every amount of money is a signed 64-bit count of minor units; how many
// fraction digits one minor unit stands for is the app_settings key
// "pricing.fraction_digits". When that number changes, every stored amount is
// multiplied or divided by the same power of ten so that it keeps its value
// (with 2 digits 1250 means 12.50; with 3 digits it must read 12500). Nothing
// is ever rounded: a reduction that would drop a non-zero digit is refused.
//
// scale_factor and rescale_value are also the one rule by which every other
// copy of an amount (settings prices, pending writes, in-memory station and
// console state, console snapshots) is rescaled, so all copies refuse exactly
// the same values.
//
// The database rewrite never opens or ends a transaction of its own: the
// caller tests with rescale_would_round (a savepoint that is always rolled
// back), then runs rescale_all_in_existing_transaction and writes the new
// "pricing.fraction_digits" in one transaction that it commits or rolls back.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::money_scale {

// Error codes that reach the window unchanged.
inline constexpr std::string_view ERR_TOO_LARGE = "fractionDigitsChangeTooLarge";
inline constexpr std::string_view ERR_OVERFLOW = "fractionDigitsChangeOverflow";
inline constexpr std::string_view ERR_WOULD_ROUND = "fractionDigitsChangeWouldRound";
inline constexpr std::string_view ERR_RUNTIME_SNAPSHOT_INVALID = "fractionDigitsRuntimeSnapshotInvalid";

// The conversion between two scales.
struct MoneyRescale {
  enum class Kind : std::uint8_t { Keep, Multiply, Divide };
  Kind kind = Kind::Keep;
  std::int64_t factor = 1;  // 10^k; 1 for Keep

  static MoneyRescale keep() { return {}; }
  static MoneyRescale multiply(std::int64_t f) { return {Kind::Multiply, f}; }
  static MoneyRescale divide(std::int64_t f) { return {Kind::Divide, f}; }
  bool operator==(MoneyRescale const&) const = default;
};

// 10^n; "fractionDigitsChangeTooLarge" from n = 19 on.
[[nodiscard]] Result<std::int64_t> power_of_ten(std::uint8_t n);
// Keep for equal counts, Multiply when `to` has more digits, Divide when fewer.
[[nodiscard]] Result<MoneyRescale> scale_factor(std::uint8_t from, std::uint8_t to);
// One amount: a product outside the 64-bit range is
// "fractionDigitsChangeOverflow", a division with a remainder
// "fractionDigitsChangeWouldRound" (negative amounts alike: -150 / 100 leaves -50).
[[nodiscard]] Result<std::int64_t> rescale_value(std::int64_t value, MoneyRescale rescale);

// One stored amount column: `condition` is an SQL boolean expression that
// selects the rows where the column holds money ("1 = 1" for every row).
struct RescaleTarget {
  std::string_view table;
  std::string_view column;
  std::string_view condition;
};

inline constexpr std::string_view EVERY_ROW = "1 = 1";

// The fixed list of money columns, in rewrite order. Names here are the
// program's own and are the only names ever spliced into SQL.
std::span<RescaleTarget const> rescale_targets();

// Existence tests; any error counts as "no".
bool table_exists(Connection& c, std::string_view table);
bool column_exists(Connection& c, std::string_view table, std::string_view column);
// The targets whose table and column exist in this file, in list order (an
// older file, or one without a feature's tables, simply has fewer).
std::vector<RescaleTarget> present_targets(Connection& c);

// (id, plan_snapshot_json) of every subscription with a plan snapshot; empty
// when the table or column is missing or the query cannot run.
std::vector<std::pair<std::string, std::string>> subscription_snapshot_money_amounts(Connection& c);

// True when some stored amount is not a multiple of `factor` (money columns
// first, then the money benefits of plan snapshots).
[[nodiscard]] Result<bool> any_value_not_divisible(Connection& c, std::int64_t factor);

// The rewrite itself, in three steps: plan snapshots, runtime session
// snapshots, money columns. `op` is '*' or '/'. The count returned is the
// number of snapshot rows rewritten plus the number of present column
// targets; callers use only success or failure.
[[nodiscard]] Result<std::int64_t> apply_rescale(Connection& c, char op, std::int64_t factor,
                                                 std::uint8_t new_digits);

// Dry run: whether rescaling every stored amount from `from` to `to` would
// drop a digit. Runs the whole rewrite inside the savepoint
// "money_rescale_dry_run", which is always rolled back, so nothing changes;
// it surfaces what only the rewrite finds (overflow, bad runtime snapshots,
// database errors) as errors.
[[nodiscard]] Result<bool> rescale_would_round(Connection& c, std::uint8_t from, std::uint8_t to);

// The real rewrite inside the caller's open transaction. Issues no BEGIN,
// COMMIT, ROLLBACK or savepoint; on an error the caller rolls back.
[[nodiscard]] Result<std::int64_t> rescale_all_in_existing_transaction(Connection& c, std::uint8_t from,
                                                                       std::uint8_t to);

}  // namespace veradazud_db::money_scale
