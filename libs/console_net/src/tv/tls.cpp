#include "veradazud_console_net/tv/tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "veradazud_console_net/deadline.hpp"

namespace veradazud_console_net::tv {

namespace asio = boost::asio;
using error::ConsoleNetError;

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::string openssl_error_text() {
  unsigned long const code = ERR_peek_last_error();
  char buf[256] = {};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return code != 0 ? std::string(buf) : std::string("unknown error");
}

// True when the last PEM error only says no (further) block was found.
bool only_no_block() {
  unsigned long const code = ERR_peek_last_error();
  return ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE;
}

std::unique_ptr<BIO, BioFree> memory_bio(std::string_view text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

}  // namespace

TlsConfig local_television_config() {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  // Any certificate is accepted; OpenSSL still checks the handshake's
  // signatures with the presented certificate's key.
  SSL_CTX_set_verify(ctx->native_handle(), SSL_VERIFY_NONE, nullptr);
  return ctx;
}

boost::system::result<TlsConfig, ConsoleNetError> local_television_config_with_client_auth(
    std::string_view certificate_pem, std::string_view key_pem) {
  ERR_clear_error();
  std::vector<std::unique_ptr<X509, X509Free>> chain;
  {
    auto bio = memory_bio(certificate_pem);
    while (true) {
      std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!cert) {
        if (!only_no_block()) return error::malformed("client certificate: " + openssl_error_text());
        ERR_clear_error();
        break;
      }
      chain.push_back(std::move(cert));
    }
  }
  if (chain.empty()) return error::malformed("client certificate is empty");
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  {
    auto bio = memory_bio(key_pem);
    // The key reader does not tell a text without blocks from a bad block.
    if (key_pem.find("-----BEGIN ") == std::string_view::npos) return error::malformed("client key is empty");
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) return error::malformed("client key: " + openssl_error_text());
  }
  auto config = local_television_config();
  auto* ctx = config->native_handle();
  bool ok = SSL_CTX_use_certificate(ctx, chain.front().get()) == 1;
  for (std::size_t i = 1; ok && i < chain.size(); ++i) {
    // The context takes a reference of its own.
    ok = SSL_CTX_add1_chain_cert(ctx, chain[i].get()) == 1;
  }
  ok = ok && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) return ConsoleNetError{error::Kind::Refused, "client auth: " + openssl_error_text()};
  return config;
}

asio::awaitable<boost::system::result<void, ConsoleNetError>> tls_connect_into(TlsStream& stream,
                                                                              asio::ip::tcp::endpoint to,
                                                                              std::chrono::milliseconds limit) {
  using R = boost::system::result<void, ConsoleNetError>;
  auto ex = co_await asio::this_coro::executor;
  auto* raw = &stream.next_layer();
  Deadline deadline(ex, limit, [raw] {
    boost::system::error_code ignored;
    raw->close(ignored);
  });
  boost::system::error_code ec;
  co_await stream.next_layer().async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (deadline.disarm()) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::NoReply, {}});
  if (ec) co_return R(boost::system::in_place_error, error::io(ec.message()));
  co_return R{};
}

asio::awaitable<boost::system::result<std::unique_ptr<TlsStream>, ConsoleNetError>> tls_connect(
    TlsConfig config, asio::ip::tcp::endpoint to, std::chrono::milliseconds limit) {
  using R = boost::system::result<std::unique_ptr<TlsStream>, ConsoleNetError>;
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<TlsStream>(ex, *config);
  auto done = co_await tls_connect_into(*stream, to, limit);
  if (!done) co_return R(boost::system::in_place_error, done.error());
  co_return std::move(stream);
}

}  // namespace veradazud_console_net::tv
