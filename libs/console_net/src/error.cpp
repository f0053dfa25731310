#include "veradazud_console_net/error.hpp"

#include <array>

namespace veradazud_console_net::error {

namespace {

struct Row {
  char const* text;  // "{}" stands for the detail
  char const* key;
};

constexpr std::array<Row, 16> ROWS{{
    {"io: {}", "consoles.power.error.network"},
    {"no reply from device", "consoles.power.error.timeout"},
    {"no reply from device during {}", "consoles.power.error.timeout"},
    {"standby accepted but console did not reach rest mode", "consoles.power.error.restModeUnconfirmed"},
    {"malformed reply: {}", "consoles.power.error.malformedReply"},
    {"console closed the connection: {}", "consoles.power.error.connectionClosed"},
    {"console is busy during {}", "consoles.power.error.busy"},
    {"pairing rejected", "consoles.power.error.pinRejected"},
    {"console asked for a login passcode during {} and none is stored", "consoles.power.error.passcodeRequired"},
    {"console rejected the login passcode during {}", "consoles.power.error.passcodeRejected"},
    {"console is not paired", "consoles.power.error.notPaired"},
    {"device refused command: {}", "consoles.power.error.refused"},
    {"smart plug error: {}", "consoles.power.error.smartPlug"},
    {"invalid address: {}", "consoles.power.error.invalidAddress"},
    {"no driver for this device", "consoles.power.error.unsupportedDevice"},
    {"device does not report its power state", "consoles.power.error.stateUnknown"},
}};

}  // namespace

std::string ConsoleNetError::display() const {
  std::string out = ROWS[static_cast<std::size_t>(kind)].text;
  if (auto const at = out.find("{}"); at != std::string::npos) out.replace(at, 2, detail);
  return out;
}

std::string_view ConsoleNetError::error_key() const { return ROWS[static_cast<std::size_t>(kind)].key; }

}  // namespace veradazud_console_net::error
