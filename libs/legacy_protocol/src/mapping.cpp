#include "veradazud_legacy_protocol/mapping.hpp"

namespace veradazud_legacy_protocol::mapping {

LegacyResult<CafeCommand> CafeCommand::from_byte(std::uint8_t byte) {
  if (byte <= 58 || byte == 67 || byte == 74 || byte == 75) return CafeCommand{byte};
  return LegacyProtocolError::unknown_command(byte);
}

}  // namespace veradazud_legacy_protocol::mapping
