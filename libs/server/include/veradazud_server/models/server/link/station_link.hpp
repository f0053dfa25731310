#pragma once
// The station server's use of the client link message set: a station's
// message is a `ClientServerData` (request id, time stamp, identity block and
// one `Command`), and the answer to a request is a `ServerResponse`. Both
// travel as the payload of one envelope, in the compact binary encoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/envelope.hpp"
#include "veradazud_types/types/client_server/server_response.hpp"

namespace veradazud_server::models::server {

namespace client_server = veradazud_types::types::client_server;
using Bytes = std::vector<std::uint8_t>;
using client_server::ClientServerData;
using client_server::ClientServerInfo;
using client_server::Command;
using client_server::ServerResponse;
using veradazud_types::Result;

// The suffix of `protocol` by which a station offers authenticated frames.
inline constexpr std::string_view AUTH_PROTOCOL_SUFFIX = "+auth1";

// One station message from an envelope's payload (bytes after it are
// ignored); the failure is the decoder's text.
[[nodiscard]] Result<ClientServerData> decode_client_data(std::span<std::uint8_t const> in);
Bytes encode_client_data(ClientServerData const& d);
// The message code of an envelope's payload, read past its id, time and
// identity block without decoding the message itself; none when those do
// not decode.
[[nodiscard]] std::optional<std::uint32_t> peek_command_code(std::span<std::uint8_t const> in);

Bytes encode_response(ServerResponse const& r);
[[nodiscard]] Result<ServerResponse> decode_response(std::span<std::uint8_t const> in);

// True for an `Ok` status.
bool response_ok(ServerResponse const& r);
// The code and text of an `Error` status; 0 and "" for `Ok`.
std::uint32_t response_code(ServerResponse const& r);
std::string_view response_message(ServerResponse const& r);

}  // namespace veradazud_server::models::server
