#pragma once
// Remote Play registration: the request body and path, the console's
// registration record and the user credential read from it, and the
// PlayStation Network sign-in that yields the account id a registration
// names. Include from .cpp files only (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"
#include "veradazud_console_net/remoteplay/crypto.hpp"

namespace veradazud_console_net::remoteplay::registration {

using error::ConsoleNetError;
template <class T>
using Result = boost::system::result<T, ConsoleNetError>;

inline constexpr std::uint16_t REGISTRATION_PORT = 9295;

struct PsnEndpoints {
  std::string authorize_url;
  std::string token_url;
  std::string redirect_uri;
  std::string client_id;
  std::string client_secret;
};

struct RegistrationRecord {
  std::string regist_key;
  std::optional<std::string> nickname;
  crypto::Block16 rp_key{};
  std::optional<std::string> mac_address;
};

std::string authorization_url(PsnEndpoints const& endpoints);
// UDP 0.0.0.0:`port` with address and port reuse.
Result<boost::asio::ip::udp::socket> bind_probe_socket(boost::asio::any_io_executor ex,
                                                       std::uint16_t port = REGISTRATION_PORT);
std::string registration_path(std::uint8_t version, bool ps5);
// The 480-byte padding block, then the request text encrypted.
std::vector<std::uint8_t> build_registration_body(ProtocolValues const& values, std::uint8_t version, bool ps5,
                                                  std::uint32_t pin, std::string_view account_id,
                                                  crypto::Block16 const& nonce);
// The key that seals the body and the console's reply.
crypto::Block16 registration_key(ProtocolValues const& values, std::uint8_t version, bool ps5, std::uint32_t pin);
std::optional<RegistrationRecord> parse_registration_record(std::string_view text);
Result<std::string> credential_from_regist_key(std::string_view regist_key);
Result<std::string> encode_account_id(std::string_view user_id);
std::optional<std::string> extract_json_string(std::string_view json, std::string_view key);
std::optional<std::string> extract_authorization_code(std::string_view pasted);

// The authorisation code for the account id: the token, then the token's
// information; the HTTP exchanges run on `blocking`.
boost::asio::awaitable<Result<std::string>> fetch_account_id(PsnEndpoints endpoints, std::string code,
                                                             boost::asio::any_io_executor blocking);

}  // namespace veradazud_console_net::remoteplay::registration
