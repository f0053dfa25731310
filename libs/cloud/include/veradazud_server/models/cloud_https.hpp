#pragma once
// The plain-http rule of every cloud address: plain http only for this
// machine, named without a user part.

#include <string>

namespace veradazud_server::models::cloud_http {

// The URL itself when it is not plain http or names this machine (exactly
// "localhost", an address of 127.0.0.0/8 or "[::1]", no user part:
// "http://127.0.0.1@example.com" is example.com); otherwise its https form
// with port, path and query kept.
std::string enforce_https(std::string url);

}  // namespace veradazud_server::models::cloud_http
