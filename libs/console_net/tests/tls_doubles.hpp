#pragma once
// TLS peers for the tests: self-signed certificates made on the spot and a
// one-connection TLS server on loopback.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

namespace vz_console_doubles {

struct Pem {
  std::string certificate;
  std::string key;
};

// An RSA key and a self-signed certificate for `name`, valid from
// `from_s` to `until_s` seconds relative to now.
inline Pem self_signed(std::string const& name, long from_s, long until_s) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), from_s);
  X509_gmtime_adj(X509_getm_notAfter(x), until_s);
  X509_set_pubkey(x, key);
  auto* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x, subject);
  X509_sign(x, key, EVP_sha256());
  auto text = [](auto write) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b);
    char* data = nullptr;
    long const n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
  };
  Pem pem{text([&](BIO* b) { PEM_write_bio_X509(b, x); }),
          text([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })};
  X509_free(x);
  EVP_PKEY_free(key);
  return pem;
}

// Accepts one TLS connection on loopback with `pem` and runs `serve` on it
// (in its own thread). `tls12_only` keeps the handshake at TLS 1.2.
struct TlsServer {
  boost::asio::io_context io;
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::thread thread;
  std::string peer_certificate_subject;  // of the client's certificate, if it sent one
  bool handshake_ok = false;

  using Serve = std::function<void(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>&)>;
  TlsServer(Pem const& pem, Serve serve, bool tls12_only = false, bool want_client_cert = false) {
    ctx.use_certificate_chain(boost::asio::buffer(pem.certificate));
    ctx.use_private_key(boost::asio::buffer(pem.key), boost::asio::ssl::context::pem);
    if (tls12_only) SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    if (want_client_cert)
      SSL_CTX_set_verify(ctx.native_handle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         [](int, X509_STORE_CTX*) { return 1; });
    thread = std::thread([this, serve = std::move(serve)] {
      boost::asio::ssl::stream<boost::asio::ip::tcp::socket> s(io, ctx);
      boost::system::error_code ec;
      acceptor.accept(s.next_layer(), ec);
      if (ec) return;
      s.handshake(boost::asio::ssl::stream_base::server, ec);
      if (ec) return;
      handshake_ok = true;
      if (X509* peer = SSL_get1_peer_certificate(s.native_handle())) {
        char buf[256] = {};
        X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof buf);
        peer_certificate_subject = buf;
        X509_free(peer);
      }
      if (serve) serve(s);
      s.shutdown(ec);
    });
  }
  ~TlsServer() {
    boost::system::error_code ec;
    acceptor.close(ec);
    thread.join();
  }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

}  // namespace vz_console_doubles
