#pragma once
// How long nobody has used the server PC itself (keyboard or pointer), as the
// desktop session reports it. On Wayland the desktop's idle-monitor service on
// the session bus answers; otherwise the X server's screen-saver extension.
// Both queries are synchronous and open their own connection each time.

#include <cstdint>
#include <string>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::idle {

using veradazud_types::Result;

[[nodiscard]] Result<std::uint64_t> os_idle_ms();
// os_idle_ms() / 1000, rounded down.
[[nodiscard]] Result<std::uint64_t> get_os_idle_s();
// The seconds of a millisecond count, rounded down.
constexpr std::uint64_t whole_seconds(std::uint64_t ms) { return ms / 1000; }

}  // namespace veradazud_server::models::idle
