#pragma once
#include <cstdint>

namespace veradazud_types::time {
// Seconds since the Unix epoch, UTC.
std::int64_t now_secs();
// Milliseconds since the Unix epoch, UTC.
std::int64_t now_millis();
}  // namespace veradazud_types::time
