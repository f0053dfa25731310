#include "veradazud_console_net/tv/androidtv/identity.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace veradazud_console_net::tv::androidtv::identity {

using error::ConsoleNetError;

namespace {

std::string last_error() {
  unsigned long const code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256] = {};
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

ConsoleNetError refused_at(char const* step) { return {error::Kind::Refused, std::string(step) + last_error()}; }

std::vector<std::uint8_t> big_endian(BIGNUM const* n) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());  // already without leading zero bytes
  return out;
}

std::string bio_text(BIO* b) {
  char* data = nullptr;
  long const n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(BIGNUM* b) const { BN_free(b); }
  void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

}  // namespace

Result<ClientIdentity> generate() {
  ERR_clear_error();
  Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
  if (!key) return refused_at("rsa key: ");
  Owned<BIO> key_bio(BIO_new(BIO_s_secmem()));
  if (!key_bio || PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return refused_at("rsa key encoding: ");
  ClientIdentity id;
  id.private_key_pem = bio_text(key_bio.get());
  Owned<X509> cert(X509_new());
  Owned<ASN1_TIME> from(ASN1_TIME_new()), until(ASN1_TIME_new());
  bool ok = cert && from && until && X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            ASN1_TIME_set_string(from.get(), "19750101000000Z") == 1 &&
            ASN1_TIME_set_string(until.get(), "40960101000000Z") == 1 && X509_set1_notBefore(cert.get(), from.get()) == 1 &&
            X509_set1_notAfter(cert.get(), until.get()) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1;
  if (ok) {
    auto* name = X509_get_subject_name(cert.get());
    ok = X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<unsigned char const*>("veradazud"), -1,
                                    -1, 0) == 1 &&
         X509_set_issuer_name(cert.get(), name) == 1;
  }
  if (ok) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:veradazud");
    X509_EXTENSION* basic = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "CA:FALSE");
    ok = san && basic && X509_add_ext(cert.get(), san, -1) == 1 && X509_add_ext(cert.get(), basic, -1) == 1;
    X509_EXTENSION_free(san);
    X509_EXTENSION_free(basic);
  }
  if (!ok) return refused_at("certificate params: ");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return refused_at("certificate: ");
  Owned<BIO> cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) return refused_at("certificate: ");
  id.certificate_pem = bio_text(cert_bio.get());
  return id;
}

Result<PublicNumbers> public_numbers_from_der(std::span<std::uint8_t const> der) {
  ERR_clear_error();
  auto const* p = der.data();
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) return error::malformed("certificate: " + last_error());
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (!key) return error::malformed("public key: " + last_error());
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return ConsoleNetError{error::Kind::UnsupportedDevice, {}};
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    return error::malformed("public key: " + last_error());
  }
  Owned<BIGNUM> n_owned(n), e_owned(e);
  return PublicNumbers{big_endian(n), big_endian(e)};
}

Result<PublicNumbers> public_numbers_from_pem(std::string_view certificate_pem) {
  ERR_clear_error();
  Owned<BIO> bio(BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
  Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return error::malformed("certificate pem: " + last_error());
  unsigned char* der = nullptr;
  int const len = i2d_X509(cert.get(), &der);
  if (len <= 0) return error::malformed("certificate pem: " + last_error());
  std::vector<std::uint8_t> bytes(der, der + len);
  OPENSSL_free(der);
  return public_numbers_from_der(bytes);
}

}  // namespace veradazud_console_net::tv::androidtv::identity
