#pragma once
// The disk-protection passwords are kept sealed in "settings.json" under the
// installation key (the "vzs1:" form of veradazud_types/install_key.hpp);
// every copy of the document in memory, the live settings included, holds
// them in plain text. A password key of an older file that holds a plain
// text is read as that password and sealed at the next write.
//
// Writers seal a copy on its way to the file; readers that use the
// passwords open them after the lenient parse. A text already in the sealed
// form is never sealed twice, so a document read without opening (the
// money-scale recovery) writes its sealed values back unchanged.

#include <string_view>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings.hpp"

namespace VeradAzud::settings {

inline constexpr std::string_view ERR_INSTALLATION_KEY_UNAVAILABLE = "installationKeyUnavailable";

// The file's text of the document, its passwords sealed. Fails without an
// installation key when there is a plain password to seal.
[[nodiscard]] veradazud_types::Result<std::string> settings_file_text(
    veradazud_types::types::settings::Settings const& settings);

// Opens the sealed passwords of a document read from the file. A sealed
// password that does not open (no installation key, or another one) stays
// as it is, is logged, and so is written back unchanged.
void open_sealed_passwords(veradazud_types::types::settings::Settings& settings);

// The lenient parse of the file's text with the passwords opened.
[[nodiscard]] veradazud_types::Result<veradazud_types::types::settings_repair::LenientSettings> parse_settings_file(
    std::string_view text);

}  // namespace VeradAzud::settings
