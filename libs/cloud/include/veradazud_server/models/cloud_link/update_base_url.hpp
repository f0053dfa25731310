#pragma once
// The download folders that the update catalogue names: how a folder is cut
// from an artifact's URL, and which folders the server accepts. Installers
// and server packages are fetched only from below the vendor's release
// folder, so a catalogue answer cannot point the update machinery anywhere
// else.

#include <optional>
#include <string>
#include <string_view>

namespace veradazud_server::models::cloud_link {

// The vendor's release download host and folder.
inline constexpr std::string_view RELEASE_DOWNLOAD_HOST = "dl.veradazud.com";
inline constexpr std::string_view ALLOWED_RELEASE_PREFIX = "https://dl.veradazud.com/releases/";

// The artifact URL without its last two path segments (a version folder and
// a file name), trailing "/" ignored; none when no path below the host would
// remain. Never ends with "/".
std::optional<std::string> derive_client_base_url(std::string_view url);

// True when the base lies below the release folder: it begins, byte for byte,
// with ALLOWED_RELEASE_PREFIX and holds nothing after it that could lead a
// URL parser or a server out of that folder again: no "." or ".." segment
// (also written with percent escapes), no "@", "?" or "#", no backslash (a
// URL parser reads it as "/"), no percent-encoded slash or backslash, and no blank
// or control character (a URL parser drops tabs and line breaks, which would
// join "." and "." into "..").
bool is_allowed_update_base_url(std::string_view base);

}  // namespace veradazud_server::models::cloud_link
