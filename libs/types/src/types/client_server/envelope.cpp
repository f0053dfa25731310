#include "veradazud_types/types/client_server/envelope.hpp"

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::client_server {

ClientServerInfo server_identity(std::string connection_key, std::string station_mac) {
  ClientServerInfo i;
  i.version = SERVER_VERSION_TEXT;
  i.protocol = SERVER_PROTOCOL;
  i.protocol_password = std::move(connection_key);
  i.hostname = SERVER_HOSTNAME;
  i.mac = std::move(station_mac);
  return i;
}

std::string envelope_json_text(ClientServerData const& d) {
  namespace jc = veradazud_types::json_codec;
  return jc::to_json<jc::OrderedJson>(d).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veradazud_types::types::client_server
