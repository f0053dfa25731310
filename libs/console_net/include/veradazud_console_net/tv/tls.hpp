#pragma once
// TLS toward TVs on the LAN. TVs present self-signed certificates for names
// of their own, so the server certificate is accepted as it is; what the
// handshake signs is still checked against that certificate's key, so a peer
// without the certificate's private key cannot complete a handshake. The
// Android TV configuration also presents the client identity it was paired
// with. Include from .cpp files only (Asio SSL).

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"

namespace veradazud_console_net::tv {

// Shared by every connection made with it; never changed after it is built.
using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;
using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// TLS 1.2 and 1.3, any server certificate, no client certificate.
TlsConfig local_television_config();
// The same, presenting the certificate chain and key read from PEM:
// `MalformedReply` "client certificate is empty" / "client key is empty"
// when a text holds no block, "client certificate: …" / "client key: …" when
// a block does not read, `Refused` "client auth: …" when TLS refuses the pair.
boost::system::result<TlsConfig, error::ConsoleNetError> local_television_config_with_client_auth(
    std::string_view certificate_pem, std::string_view key_pem);

// The same into a stream the caller owns (a WebSocket's lower layer).
boost::asio::awaitable<boost::system::result<void, error::ConsoleNetError>> tls_connect_into(
    TlsStream& stream, boost::asio::ip::tcp::endpoint to, std::chrono::milliseconds limit);

// A TCP connection and the TLS handshake, together limited to `limit`
// (`NoReply` when it runs out, `Io` when the connection or handshake fails).
boost::asio::awaitable<boost::system::result<std::unique_ptr<TlsStream>, error::ConsoleNetError>> tls_connect(
    TlsConfig config, boost::asio::ip::tcp::endpoint to, std::chrono::milliseconds limit);

}  // namespace veradazud_console_net::tv
