#pragma once
// The client identity the server pairs with an Android TV (a self-signed
// certificate and its RSA key, made once per pairing and kept by the
// caller), and the RSA public numbers a pairing secret is computed from.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

#include "veradazud_console_net/error.hpp"

namespace veradazud_console_net::tv::androidtv::identity {

template <class T>
using Result = boost::system::result<T, error::ConsoleNetError>;

struct ClientIdentity {
  std::string certificate_pem;
  std::string private_key_pem;  // PKCS#8
};

struct PublicNumbers {
  std::vector<std::uint8_t> modulus;   // big-endian, no leading zeros
  std::vector<std::uint8_t> exponent;  // big-endian, no leading zeros
};

// RSA 2048 with SHA-256; common name and DNS name "veradazud". CPU-heavy:
// callers run it on a blocking thread.
Result<ClientIdentity> generate();
Result<PublicNumbers> public_numbers_from_pem(std::string_view certificate_pem);
Result<PublicNumbers> public_numbers_from_der(std::span<std::uint8_t const> der);

}  // namespace veradazud_console_net::tv::androidtv::identity
