#include "veradazud_types/types/client_server/server_response.hpp"

namespace veradazud_types::types::client_server {

namespace {
constexpr std::uint32_t NOT_CONNECTED_CODE = 404;
constexpr std::string_view CLIENT_NOT_CONNECTED = "clientNotConnected";
}  // namespace

ServerResponse ServerResponse::fail(std::string id, std::uint32_t code, std::string_view message) {
  ServerResponse r;
  r.id = std::move(id);
  r.status.value = ResponseStatus::Error{code, std::string(message)};
  return r;
}

ServerResponse ServerResponse::client_not_connected(std::string id) {
  return fail(std::move(id), NOT_CONNECTED_CODE, CLIENT_NOT_CONNECTED);
}

}  // namespace veradazud_types::types::client_server
