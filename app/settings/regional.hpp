#pragma once
// The server PC's region and interface language, detected from the
// operating system's locale settings: a new installation starts with the
// machine's country and (when the interface has it) its language, and the
// window can ask what was detected.
//
// Detection reads only the process environment and never fails; whatever
// cannot be detected is absent.

#include <optional>
#include <string>
#include <string_view>

namespace veradazud_types::types::settings {
struct Settings;
}

namespace VeradAzud::regional {

// One detection. Sent to the window as compact JSON with the keys "locale",
// "language", "country", "currencyCode", "currencySymbol" in this order, an
// absent value as null.
struct SystemRegional {
  std::optional<std::string> locale;    // de-DE (tag before ".", "_" as "-")
  std::optional<std::string> language;  // de
  std::optional<std::string> country;   // DE
  std::optional<std::string> currency_code;
  std::optional<std::string> currency_symbol;
  bool operator==(SystemRegional const&) const = default;
};

std::string to_json_text(SystemRegional const& r);

// The 27 languages of the interface.
bool is_interface_language(std::string_view code);

namespace platform {
// The tag from LC_ALL, LC_MONETARY, LANG (first usable), its region and the
// interface language.
SystemRegional read();
// The user's preferred interface locale as the system states it (LC_ALL,
// LC_MESSAGES, LANG; "C" and "POSIX" say nothing), e.g. "de_DE.UTF-8".
std::optional<std::string> preferred_ui_locale();
}  // namespace platform

// The region part of a locale tag in upper case: en_US.UTF-8 -> US,
// zh-Hant-TW -> TW, sr_RS@latin -> RS; es-419, de -> none.
std::optional<std::string> region_from_tag(std::string_view tag);

// The lower-cased primary language of a locale text (de_DE.UTF-8 and de-DE
// give de); none for "C" or a text without two letters in front.
std::optional<std::string> language_of_locale(std::string_view locale);
// The same for the user's preferred interface locale.
std::optional<std::string> ui_language();

// Fills a blank country with the detected region (when there is one) and a
// blank language with the detected interface language, or "en". A value
// holding any non-blank text is never touched. True when something changed.
bool apply_regional_defaults_to(std::string& country, std::string& language, SystemRegional const& detected);

// The same on a whole document's system section, detecting once.
bool apply_regional_defaults(veradazud_types::types::settings::Settings& settings);

}  // namespace VeradAzud::regional
