#pragma once
// Permission masks travel to and from the interface as JSON strings of
// decimal digits, so that masks above 2^53 survive a JavaScript reader.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general::mask_string {

// The decimal digits of the mask, no sign, no leading zeros.
std::string to_text(std::uint64_t mask);

// Reads one mask: a JSON integer of 0 or more, or a string that is, after
// trimming white space, an optional "+" and one or more decimal digits up to
// 18446744073709551615. Errors: "negative permission mask",
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", or an invalid-type error
// expecting "a u64 permission mask as a decimal string or an integer".
[[nodiscard]] Result<std::uint64_t> read(nlohmann::json const& value);

// The string rule alone, for a text already taken out of its JSON string.
[[nodiscard]] Result<std::uint64_t> parse_text(std::string const& text);

}  // namespace veradazud_types::types::general::mask_string
