#pragma once
// Reading the text of a command message the interface sends.

#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"

#include <nlohmann/json_fwd.hpp>

namespace VeradAzud::dispatch {

// Parses the message text. A text that is not JSON fails with
// "malformed command message". An object anywhere in it that gives one key
// twice fails with "duplicate key `<key>`": the records the commands read
// (a role with two "log_mask" keys, say) must not be taken with whichever
// value a parser happens to keep.
veradazud_types::Result<nlohmann::json, std::string> parse_message(std::string_view text);

}  // namespace VeradAzud::dispatch
