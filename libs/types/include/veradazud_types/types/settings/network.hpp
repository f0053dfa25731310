#pragma once
// The `network` section: where the station server listens for client PCs and
// on what terms it admits them.
//
// `connection_key` is a secret: it admits client PCs and is the passphrase of
// the sealed client administrator password. It has no built-in value; an empty
// key keeps admission, pairing and remote views closed.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// The value of an absent `connection_key`: the empty text.
inline std::string default_connection_key() { return {}; }

struct NetworkSettings {
  std::uint16_t tcp_port = 5001;   // command port of the client link
  std::uint16_t file_port = 5002;  // file link; 0 starts no file listener
  std::uint16_t rm_port = 5003;    // remote-management handshake (TCP)
  std::uint16_t udp_port = 5004;   // remote-management datagrams (UDP)
  std::string connection_key = default_connection_key();
  bool require_authenticated_frames = true;

  bool operator==(NetworkSettings const&) const = default;
};

constexpr std::string_view record_name(NetworkSettings const*) { return "NetworkSettings"; }

// The four ports have no default when the section is read: a stored section
// must name them (the lenient parse fills a missing one from the defaults).
constexpr auto fields(NetworkSettings const*) {
  using namespace veradazud_types::record;
  using T = NetworkSettings;
  return std::tuple{field("tcp_port", &T::tcp_port),
                    field("file_port", &T::file_port),
                    field("rm_port", &T::rm_port),
                    field("udp_port", &T::udp_port),
                    field("connection_key", &T::connection_key, DEFAULT_IF_MISSING),
                    field("require_authenticated_frames", &T::require_authenticated_frames, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
