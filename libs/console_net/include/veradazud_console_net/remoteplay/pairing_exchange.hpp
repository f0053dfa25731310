#pragma once
// The two network steps of a Remote Play registration: the datagram that
// readies the console for it, then the registration request that carries
// the PIN and the account id and brings back the console's keys.
// Include from .cpp files only (Asio).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "veradazud_console_net/remoteplay/crypto.hpp"
#include "veradazud_console_net/remoteplay/registration.hpp"

namespace veradazud_console_net::remoteplay::registration {

struct RegistrationResult {
  std::string regist_key;
  std::string user_credential;
  std::optional<std::string> nickname;
  std::optional<std::string> mac_address;
  crypto::Block16 rp_key{};
};

// Where the exchange goes; tests point both at doubles and bind the probe
// socket to a free port.
struct RegistrationPorts {
  std::uint16_t search = REGISTRATION_PORT;        // the console's datagram port
  std::uint16_t search_local = REGISTRATION_PORT;  // ours, bound with address and port reuse
  std::uint16_t http = REGISTRATION_PORT;
};

// "SRC3" (PS5) or "SRC2" to the console, then up to 10 s for any reply and
// a 100 ms pause. Fails only when the socket cannot be opened or the
// datagram cannot be sent; a silent or odd console is not an error.
boost::asio::awaitable<Result<void>> pre_registration_search(boost::asio::ip::address_v4 address, bool ps5,
                                                             RegistrationPorts ports = {});

// The registration request (20 s in all, the HTTP exchange on `blocking`).
// A refusal reads the console's reason; an unreadable answer is a rejected
// PIN.
boost::asio::awaitable<Result<RegistrationResult>> register_client(ProtocolValues const& values,
                                                                   boost::asio::ip::address_v4 address,
                                                                   crypto::RemotePlayVersion version, bool ps5,
                                                                   std::uint32_t pin, std::string account_id,
                                                                   boost::asio::any_io_executor blocking,
                                                                   RegistrationPorts ports = {});

// The refusal of a registration by its "RP-Application-Reason" (empty when
// absent or unprintable).
ConsoleNetError registration_refusal(std::string_view reason);

}  // namespace veradazud_console_net::remoteplay::registration
