#pragma once
// The text the welcome message's content hash is taken over (the hash a
// station echoes in its acknowledgement, so it must stay the same byte for
// byte across releases): {"contents":[...],"require_accept":..,"style":"..",
// "accent_color":"..","image_asset_checksum":".."} in this order, compact,
// the texts escaped as `welcome_content_compact_text` escapes them. The other
// fields do not change what the customer reads and stay out of it.

#include <string>

#include "veradazud_types/types/settings/welcome_message.hpp"

namespace veradazud_types::types::settings {

std::string welcome_fingerprint_text(WelcomeMessageConfig const& config);

}  // namespace veradazud_types::types::settings
