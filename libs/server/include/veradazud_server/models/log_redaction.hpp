#pragma once
// Masking of what must not reach a log file, the live log or the window in
// the clear: secret values (passwords, tokens, keys, authorization headers,
// pairing codes) and, for log files, MAC, e-mail and IP addresses and the user
// names in home-folder paths.

#include <string>
#include <string_view>

namespace veradazud_server::models::log_redaction {

// Every rule, in order: MAC addresses, secrets, e-mail, IPv4, IPv6, home paths.
std::string sanitize_line(std::string_view text);

// The secret rules only; addresses and paths stay readable.
std::string mask_secrets(std::string_view text);

}  // namespace veradazud_server::models::log_redaction
