// The binary codec of the whole message set. This translation unit
// instantiates the codecs of every payload record; it is kept apart so that
// the rest of the code only sees three plain functions.
#include "veradazud_types/types/client_server/command.hpp"

namespace veradazud_types::types::client_server {

namespace wire = veradazud_types::network::wire;

void vz_wire_size(wire::Sizer& s, Command const& c) { wire::size_builtin(s, c); }

void vz_wire_write(wire::Writer& w, Command const& c) { wire::write_builtin(w, c); }

bool vz_wire_read(wire::Reader& r, Command& c) { return wire::read_builtin(r, c); }

std::string_view command_name(std::uint32_t code) {
#define VZ_CMD_NAME(code, Name, ...) std::string_view{#Name},
  static constexpr std::string_view names[] = {
      VZ_CLIENT_LINK_COMMANDS(VZ_CMD_NAME, VZ_CMD_NAME, VZ_CMD_NAME, VZ_CMD_NAME)};
#undef VZ_CMD_NAME
  static_assert(std::size(names) == COMMAND_COUNT);
  return code < COMMAND_COUNT ? names[code] : std::string_view{};
}

std::string_view Command::name() const { return command_name(code()); }

}  // namespace veradazud_types::types::client_server
