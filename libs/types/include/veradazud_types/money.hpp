#pragma once
// Money is a signed 64-bit count of minor units. The scale is 10 to the power
// of the number of fraction digits (0 to 8). Arithmetic here never overflows
// silently: checked operations return nullopt, saturating ones clamp.

#include <cstdint>
#include <optional>
#include <string>

namespace veradazud_types::money {

inline constexpr std::uint32_t MAX_FRACTION_DIGITS = 8;

// 10^digits for digits 0..18; nullopt beyond.
std::optional<std::int64_t> pow10(std::uint32_t digits);

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checked_sub(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b);
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

// Rounds up to the next multiple of step (towards +infinity). A step of zero or
// less leaves the amount unchanged. Saturates at the int64 limit.
std::int64_t round_up_to_step(std::int64_t amount_minor, std::int64_t step_minor);

// amount * bps / 10000 rounded half away from zero, computed in 128 bits;
// nullopt when the result does not fit.
std::optional<std::int64_t> apply_bps(std::int64_t amount_minor, std::int64_t bps);

// Formats minor units with the given number of fraction digits: 12345, 2 -> "123.45".
std::string format_minor(std::int64_t amount_minor, std::uint32_t fraction_digits);

// ---- The minor-unit convention as the rest of the system names it -------------
// These three take any digit count of the 8-bit setting and treat every count
// above 9 as 9, so the scale is never 0 and a caller may always divide by it.

// 10^digits with digits capped at 9: 1, 10, ... 1,000,000,000.
std::int64_t minor_scale_i64(std::uint8_t fraction_digits);

// The amount in major units as a double (12345 at 2 digits gives 123.45); not
// rounded further. Exact for magnitudes up to 2^53.
double minor_to_display(std::int64_t amount_minor, std::uint8_t fraction_digits);

// The smallest multiple of the step that is not below the amount: with step
// 100, 101 gives 200 and -150 gives -100. A step of 0 or less returns the
// amount unchanged. Where the next multiple lies beyond the largest signed
// 64-bit value the result saturates at that value.
std::int64_t round_up_to_step_minor(std::int64_t amount_minor, std::int64_t step_minor);

}  // namespace veradazud_types::money

// The module name under which the commerce records use them.
namespace veradazud_types::types::money {
using veradazud_types::money::minor_scale_i64;
using veradazud_types::money::minor_to_display;
using veradazud_types::money::round_up_to_step_minor;
}  // namespace veradazud_types::types::money
