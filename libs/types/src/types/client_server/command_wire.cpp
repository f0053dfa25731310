// The binary codec of the whole message set. This translation unit
// instantiates the codecs of every payload record; it is kept apart so that
// the rest of the code only sees three plain functions.
#include "veradazud_types/types/client_server/command.hpp"

namespace veradazud_types::types::client_server {

namespace wire = veradazud_types::network::wire;

void vz_wire_size(wire::Sizer& s, Command const& c) {
  s.add(wire::varint_size(c.code()));
  c.visit([&](auto const& m) { wire::size(s, m); });
}

void vz_wire_write(wire::Writer& w, Command const& c) {
  w.varint(c.code());
  c.visit([&](auto const& m) { wire::write(w, m); });
}

namespace {
template <class M>
bool read_message(wire::Reader& r, Command& c) {
  M m{};
  if (!wire::read(r, m)) return false;  // what was read is released here
  c = Command(std::move(m));
  return true;
}
}  // namespace

bool vz_wire_read(wire::Reader& r, Command& c) {
  // The code is claimed as an enumeration index (4 bytes), whatever its size.
  if (!r.claim(4)) return false;
  std::uint64_t code = 0;
  if (!r.read_varint(code, 32, false)) return false;
  switch (code) {
#define VZ_CMD_READ(code, Name, ...) \
  case code:                         \
    return read_message<command::Name>(r, c);
    VZ_CLIENT_LINK_COMMANDS(VZ_CMD_READ, VZ_CMD_READ, VZ_CMD_READ, VZ_CMD_READ)
#undef VZ_CMD_READ
    default:
      return r.fail_unknown_variant(&wire::type_name<Command>, COMMAND_COUNT - 1, code);
  }
}

Command Command::with_code(std::uint32_t code) {
  switch (code) {
#define VZ_CMD_MAKE(code, Name, ...) \
  case code:                         \
    return Command(command::Name{});
    VZ_CLIENT_LINK_COMMANDS(VZ_CMD_MAKE, VZ_CMD_MAKE, VZ_CMD_MAKE, VZ_CMD_MAKE)
#undef VZ_CMD_MAKE
    default:
      return Command();
  }
}

std::string_view command_name(std::uint32_t code) {
#define VZ_CMD_NAME(code, Name, ...) std::string_view{#Name},
  static constexpr std::string_view names[] = {
      VZ_CLIENT_LINK_COMMANDS(VZ_CMD_NAME, VZ_CMD_NAME, VZ_CMD_NAME, VZ_CMD_NAME)};
#undef VZ_CMD_NAME
  static_assert(std::size(names) == COMMAND_COUNT);
  return code < COMMAND_COUNT ? names[code] : std::string_view{};
}

std::string_view Command::name() const { return command_name(code()); }

void Command::destroy() {
  visit([](auto& m) {
    using T = std::remove_cvref_t<decltype(m)>;
    m.~T();
  });
}

Command::Command(Command const& o) {
  o.visit([&](auto const& m) { ::new (static_cast<void*>(storage_)) std::remove_cvref_t<decltype(m)>(m); });
  code_ = o.code_;
}

Command::Command(Command&& o) noexcept {
  o.visit([&](auto& m) { ::new (static_cast<void*>(storage_)) std::remove_cvref_t<decltype(m)>(std::move(m)); });
  code_ = o.code_;
}

Command& Command::operator=(Command const& o) {
  if (this != &o) {
    Command copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Command& Command::operator=(Command&& o) noexcept {
  if (this != &o) {
    destroy();
    o.visit([&](auto& m) { ::new (static_cast<void*>(storage_)) std::remove_cvref_t<decltype(m)>(std::move(m)); });
    code_ = o.code_;
  }
  return *this;
}

Command::~Command() { destroy(); }

bool operator==(Command const& a, Command const& b) {
  if (a.code() != b.code()) return false;
  return a.visit([&](auto const& m) { return m == *b.get_if<std::remove_cvref_t<decltype(m)>>(); });
}

}  // namespace veradazud_types::types::client_server
