#pragma once
// Where the vendor cloud is: the live link's WebSocket URL, from the
// environment variable VERADAZUD_CLOUD_URL or the built-in address, and the
// origin of the cloud's HTTP API derived from it.

#include <optional>
#include <string>
#include <string_view>

namespace veradazud_server::models::cloud_link {

inline constexpr char CLOUD_URL_ENV[] = "VERADAZUD_CLOUD_URL";
inline constexpr std::string_view DEFAULT_CLOUD_LINK_URL = "wss://api.veradazud.com/cloud/ws";

// The variable's value when it is set and valid UTF-8, else the built-in URL;
// none when that text is empty or only white space (the link is switched
// off). The text is given untrimmed.
std::optional<std::string> resolve_cloud_url();

// "https://" or "http://" and the authority of the same text (the variable
// as it is, also when blank, else the built-in URL): secure when it begins
// with "wss://" or "https://"; the authority is what follows the first "://"
// (up to a second "://") up to its first "/". A blank text gives "http://".
std::string cloud_api_base();
// The same rule over a given text.
std::string cloud_api_base_of(std::string_view url);

// The HTTP base (scheme and authority) of the cloud's requests from the
// variable as it is (unset: the built-in URL), trimmed, "wss://" and "ws://"
// read as "https://" and "http://"; plain http only for this machine, named
// without a user part. None when the text is blank.
std::optional<std::string> cloud_http_base();

}  // namespace veradazud_server::models::cloud_link
