#pragma once
// The names the statistics show for programs that report only their engine's
// or publisher's name (UnityPlayer, Unreal Engine 4, a launcher): the cafe's
// own menu name for the executable, a usable window title, or the menu entry
// whose folder holds the executable. Chosen when a program is first stored
// and once at every start for programs that still have none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::usage::display_names {

using veradazud_types::Result;

// (normalised executable path, trimmed menu name), in the order the menu
// table returns its rows.
using MenuPaths = std::vector<std::pair<std::string, std::string>>;

// The name is an engine's or publisher's name once trailing version words
// ("4.27", "v1.2") are taken off.
bool is_vendor_name(std::string_view name);
// The trimmed title when it is not empty, at most 80 characters and no
// vendor name.
std::optional<std::string> usable_title(std::string_view title);
// Trimmed, back-slashes turned into "/", lower case.
std::string norm_path(std::string_view path);

// Every menu entry's executable and Windows path that is a real path (holds
// "/" and no "://").
[[nodiscard]] Result<MenuPaths> menu_paths(Connection& c);
// The first entry with the same file name.
std::optional<std::string> menu_name_by_file(MenuPaths const& paths, std::string_view exec);
// The entry whose folder (not a drive's root) holds the executable, the
// longest folder winning, the later entry among equals.
std::optional<std::string> menu_name_by_folder(MenuPaths const& paths, std::string_view exec);

// The display name of a program about to be stored (name, executable and
// title already trimmed); none when its name is its own.
[[nodiscard]] Result<std::optional<std::string>> display_name_for_new_app(Connection& c, std::string_view name,
                                                                          std::string_view exec,
                                                                          std::string_view title);

// Names the stored programs with a vendor name and no display name; the
// number of rows named. Updates made before an error stay.
[[nodiscard]] Result<std::uint64_t> refresh_app_display_names(Connection& c);

}  // namespace veradazud_db::usage::display_names
