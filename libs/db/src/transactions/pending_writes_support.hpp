#pragma once
// Small helpers of the money-write journal: exact money-scale steps and the
// strict integer read of an app setting.

#include <cstdint>
#include <optional>
#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"

namespace veradazud_db::transactions::pending_writes::support {

// 10^n for n from 0 to 18; "fractionDigitsChangeTooLarge" beyond.
[[nodiscard]] Result<std::int64_t> power_of_ten(std::uint8_t n);

// Keep, multiply ("fractionDigitsChangeOverflow" outside 64 bits) or divide
// ("fractionDigitsChangeWouldRound" when a remainder is left).
[[nodiscard]] Result<std::int64_t> rescale_value(std::int64_t value, ScaleStep step);

// The money scale recorded in app_settings: none when absent, an error when
// it cannot be read or is not an integer.
[[nodiscard]] Result<std::optional<std::int64_t>> recorded_fraction_digits(Connection& c);

// The current time in whole seconds, 0 when the clock reads before 1970.
std::int64_t now();

}  // namespace veradazud_db::transactions::pending_writes::support
