#pragma once
// The one error of the console and TV protocol clients. Its display text goes
// to the log; its key is the message key the window translates.

#include <cstdint>
#include <string>
#include <string_view>

namespace veradazud_console_net::error {

enum class Kind : std::uint8_t {
  Io,
  NoReply,
  NoReplyDuring,
  RestModeUnconfirmed,
  MalformedReply,
  ConnectionClosed,
  Busy,
  PairingRejected,
  PasscodeRequired,
  PasscodeRejected,
  NotPaired,
  Refused,
  SmartPlug,
  InvalidAddress,
  UnsupportedDevice,
  StateUnknown,
};

struct ConsoleNetError {
  Kind kind = Kind::Io;
  std::string detail;  // the I/O error's text, the phase label or the owned text

  std::string display() const;
  std::string_view error_key() const;
};

inline ConsoleNetError io(std::string text) { return {Kind::Io, std::move(text)}; }
inline ConsoleNetError malformed(std::string text) { return {Kind::MalformedReply, std::move(text)}; }

}  // namespace veradazud_console_net::error
