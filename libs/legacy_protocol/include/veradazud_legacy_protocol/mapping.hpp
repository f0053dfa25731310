#pragma once
// The command byte of an older record, `CafeCommand`, and the bytes the
// server gives a meaning to. Bytes outside the valid set make a record
// undecodable; valid bytes without a meaning reach the handler as
// unsupported.

#include <cstdint>

#include "veradazud_legacy_protocol/error.hpp"

namespace veradazud_legacy_protocol::mapping {

struct CafeCommand {
  std::uint8_t byte = 0;

  // 0 to 58, 67, 74 and 75; any other byte fails with UnknownCommand.
  [[nodiscard]] static LegacyResult<CafeCommand> from_byte(std::uint8_t byte);

  bool operator==(CafeCommand const&) const = default;
};

// In: from the station; out: from the server.
inline constexpr std::uint8_t LOGIN_REQUEST = 0;          // in
inline constexpr std::uint8_t LOGIN = 1;                  // out
inline constexpr std::uint8_t LOGOUT = 2;                 // in (ended at the station), out
inline constexpr std::uint8_t SCREENSHOT = 4;             // in
inline constexpr std::uint8_t STATUS = 6;                 // in
inline constexpr std::uint8_t MESSAGE = 7;                // in, out
inline constexpr std::uint8_t SHUTDOWN = 8;               // in, out
inline constexpr std::uint8_t REBOOT = 9;                 // in, out
inline constexpr std::uint8_t OPEN_URL = 12;              // out
inline constexpr std::uint8_t CLOSE_CLIENT = 13;          // out
inline constexpr std::uint8_t TERMINATE_APPS = 15;        // out
inline constexpr std::uint8_t ADD_TIME = 16;              // in, out
inline constexpr std::uint8_t PAUSE = 17;                 // out: data 0 pauses, 1 resumes
inline constexpr std::uint8_t SESSION_ENDED = 18;         // in: not ended at the station
inline constexpr std::uint8_t BEACON = 24;                // out, by the UDP listener
inline constexpr std::uint8_t SET_REMAINING_MINUTES = 29; // out
inline constexpr std::uint8_t RESET_SESSION = 30;         // out
inline constexpr std::uint8_t SCREENSHOT_REQUEST = 36;    // in, out
inline constexpr std::uint8_t LOG_OFF = 37;               // out
inline constexpr std::uint8_t TERMINATE_ACTIVE_APP = 48;  // out
inline constexpr std::uint8_t AFTER_LOGIN = 56;           // out
inline constexpr std::uint8_t BLOCK_SHUTDOWN = 57;        // out
inline constexpr std::uint8_t ALLOW_SHUTDOWN = 58;        // out
inline constexpr std::uint8_t DISK_PROTECTION_DEEP_FREEZE = 74;      // out
inline constexpr std::uint8_t DISK_PROTECTION_SHADOW_DEFENDER = 75;  // out

}  // namespace veradazud_legacy_protocol::mapping

namespace veradazud_legacy_protocol {
using mapping::CafeCommand;
}  // namespace veradazud_legacy_protocol
