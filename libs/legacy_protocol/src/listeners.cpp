#include "veradazud_legacy_protocol/listeners.hpp"

#include <algorithm>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_legacy_protocol::listeners {

namespace asio = boost::asio;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {
std::uint16_t port_after(std::uint16_t base, std::uint32_t offset) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(base + offset, 65535));
}
}  // namespace

Result<ListenerConfigs> configs_from_settings(veradazud_types::types::settings::LegacySupportSettings const& s,
                                              std::uint8_t fraction_digits) {
  std::string const key(veradazud_types::text::trim(s.key));
  if (key.empty()) return {in_error, std::string(EMPTY_KEY)};
  boost::system::error_code ec;
  auto const group = asio::ip::make_address_v4(s.udp_multicast_ip, ec);
  if (ec) return {in_error, "bad multicast ip: " + s.udp_multicast_ip};
  auto const variant = wire::variant_from_str(s.protocol_variant);

  ListenerConfigs c;
  c.tcp.encoding = s.encoding;
  c.tcp.key = key;
  c.tcp.bind = {asio::ip::address_v4::any(), port_after(s.udp_server_port, 2)};
  c.tcp.max_connections = 512;
  c.tcp.variant = variant;
  c.tcp.protocol_version = s.protocol_version;
  c.tcp.fraction_digits = fraction_digits;

  c.udp.encoding = s.encoding;
  c.udp.key = key;
  c.udp.server_version = s.server_version_string;
  c.udp.beacon_interval = std::chrono::seconds(10);
  c.udp.max_datagram = 5348;
  c.udp.group = group;
  c.udp.iface = asio::ip::address_v4::any();
  c.udp.ttl = 1;
  c.udp.server_port = s.udp_server_port;
  c.udp.client_port = s.udp_client_port;
  c.udp.variant = variant;
  c.udp.fraction_digits = fraction_digits;

  c.files.encoding = s.encoding;
  c.files.bind = {asio::ip::address_v4::any(), port_after(s.udp_server_port, 7)};
  c.files.max_file_size = 8'388'608;
  return c;
}

asio::awaitable<void> LegacyListeners::shutdown() {
  co_await tcp.shutdown();
  co_await udp.shutdown();
  co_await files.shutdown();
}

Result<LegacyListeners> start_listeners(asio::any_io_executor ex, ListenerConfigs configs,
                                        std::shared_ptr<server::LegacyEventHandler> handler,
                                        std::shared_ptr<file_transfer::LegacyFileHandler> file_handler) {
  auto tcp = server::LegacyServer::start(ex, std::move(configs.tcp), handler);
  if (!tcp) return {in_error, tcp.error().display()};
  auto udp = udp::start(ex, std::move(configs.udp), handler);
  if (!udp) return {in_error, udp.error().display()};
  auto files = file_transfer::start(ex, std::move(configs.files), std::move(file_handler));
  if (!files) return {in_error, files.error().display()};
  return LegacyListeners{std::move(*tcp), std::move(*udp), std::move(*files)};
}

}  // namespace veradazud_legacy_protocol::listeners
