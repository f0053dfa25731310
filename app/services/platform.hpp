#pragma once
// What the settings service asks of the desktop and the system: opening web
// and e-mail links outside the program and the installed font families.

#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::platform {

using veradazud_types::Result;

// Only "http", "https" and "mailto" links leave the program (the scheme
// before the first colon, trimmed, ASCII lower-cased); the rest of the text
// is not examined.
[[nodiscard]] Result<void> check_external_url(std::string_view url);
// Checks the link, then hands it unchanged, as one argument and never
// through a shell, to the desktop's opener ("xdg-open" on the PATH). Does
// not wait for the browser or mail program.
[[nodiscard]] Result<void> open_external(std::string const& url);

// Opens a folder with the desktop's default application ("xdg-open", the
// path as one argument). Does not wait for it.
[[nodiscard]] Result<void> open_path(std::string const& path);

// The families that can be chosen for the interface: the built-in ones that
// are not installed, in their order, then the installed ones sorted by bytes,
// each once. Never fails.
inline constexpr std::string_view BUILTIN_FONTS[] = {"Inter", "Roboto",     "Poppins", "Noto Sans", "DM Sans",
                                                     "Jost",  "Montserrat", "Onest",   "Raleway"};
std::vector<std::string> get_fonts();
// Merges installed families with the built-in ones as get_fonts does.
std::vector<std::string> font_list(std::vector<std::string> installed);

// One file-type entry of a file dialog, as the window sends it (an object or
// a two-element array); the extensions go to the dialog as given.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;

  friend constexpr std::string_view record_name(DialogFilter const*) { return "DialogFilter"; }
  friend constexpr auto fields(DialogFilter const*) {
    using namespace veradazud_types::record;
    using R = DialogFilter;
    return field_list(field("name", &R::name), field("extensions", &R::extensions));
  }
};

// Where a dialog starts for a default path: an existing folder (or other
// entry that is not a regular file) is the starting folder; otherwise its
// parent is the starting folder and its last component the proposed file
// name. Separators repeated and "." components are dropped, ".." kept;
// nothing else is resolved.
void apply_default_path(FileDialogRequest& request, std::string const& default_path);

}  // namespace VeradAzud::platform
