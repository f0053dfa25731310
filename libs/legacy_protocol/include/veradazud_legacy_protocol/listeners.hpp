#pragma once
// The three older-protocol listeners started together from the `legacy`
// settings section, in the order TCP, UDP, files. The older-client bridge
// owns the result: it stops the running listeners before starting new ones
// when the settings change, and it is what calls this (nothing else starts
// the listeners).

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_legacy_protocol/file_transfer.hpp"
#include "veradazud_legacy_protocol/server.hpp"
#include "veradazud_legacy_protocol/udp.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings/legacy.hpp"

namespace veradazud_legacy_protocol::listeners {

inline constexpr std::string_view EMPTY_KEY = "legacy.emptyKey";

struct ListenerConfigs {
  server::LegacyServerConfig tcp;
  udp::LegacyUdpConfig udp;
  file_transfer::LegacyFileConfig files;
};

// The configurations of the settings: the key trimmed of white space (empty
// is refused with "legacy.emptyKey"), TCP on the UDP server port + 2 and files
// on + 7 (both capped at 65535), the multicast group parsed ("bad multicast
// ip: ..."), the variant from its name. `fraction_digits` is the cafe's
// `pricing.fraction_digits`.
[[nodiscard]] veradazud_types::Result<ListenerConfigs> configs_from_settings(
    veradazud_types::types::settings::LegacySupportSettings const& settings, std::uint8_t fraction_digits);

struct LegacyListeners {
  server::LegacyServerHandle tcp;
  udp::LegacyUdpHandle udp;
  file_transfer::LegacyFileHandle files;

  // Stops all three and waits until their loops have ended.
  boost::asio::awaitable<void> shutdown();
};

// Starts TCP, UDP and file listeners in that order; a start error stops what
// was started and comes back as the library's display text.
[[nodiscard]] veradazud_types::Result<LegacyListeners> start_listeners(
    boost::asio::any_io_executor ex, ListenerConfigs configs, std::shared_ptr<server::LegacyEventHandler> handler,
    std::shared_ptr<file_transfer::LegacyFileHandler> file_handler);

}  // namespace veradazud_legacy_protocol::listeners
