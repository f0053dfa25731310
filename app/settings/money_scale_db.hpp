#pragma once
// The database half of a money-scale change. The database is the authority on
// the money scale: the app_settings key "pricing.fraction_digits" changes in
// the same transaction as every stored amount, together with two recovery
// markers that carry what a later start needs to bring the settings file
// (a projection of the authority) into line after a crash.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::settings {

using veradazud_types::Result;

inline constexpr std::string_view KEY_FRACTION_DIGITS = "pricing.fraction_digits";
inline constexpr std::string_view KEY_PENDING_PRICING_JSON = "pricing.fraction_digits.pending_pricing_json.v1";
inline constexpr std::string_view KEY_PENDING_FROM_DIGITS = "pricing.fraction_digits.pending_from_digits.v1";

inline constexpr std::string_view ERR_OUT_OF_RANGE = "fractionDigitsOutOfRange";
inline constexpr std::string_view ERR_CHANGE_FAILED = "fractionDigitsChangeFailed";
inline constexpr std::string_view ERR_RECOVERY_FAILED = "fractionDigitsRecoveryFailed";
inline constexpr std::string_view ERR_RUNTIME_RECOVERY_FAILED = "fractionDigitsRuntimeRecoveryFailed";

inline constexpr std::uint8_t MAX_FRACTION_DIGITS = 8;

// In one transaction with synchronous=FULL: checks that the stored digits (if
// any) are `from`, rescales every stored amount, writes the new digits and
// both markers, commits. Any failure rolls the whole transaction back; the
// error is "fractionDigitsRecoveryFailed" for a stored scale other than
// `from`, the rescale's code, or the database's text. synchronous goes back
// to NORMAL afterwards (a failure there is only logged).
[[nodiscard]] Result<void> commit_database_step(veradazud_db::Connection& c, std::uint8_t from, std::uint8_t to,
                                                std::string_view pricing_json);

// Removes both markers in one transaction; on failure both stay.
[[nodiscard]] Result<void> clear_money_scale_recovery_marker(veradazud_db::DbConn& db);

}  // namespace VeradAzud::settings
