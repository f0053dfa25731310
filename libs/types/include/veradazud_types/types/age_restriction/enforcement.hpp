#pragma once
// The executable an age block of a menu application targets on the stations.

#include <optional>
#include <string>
#include <string_view>

namespace veradazud_types::types::age_restriction {

// The lower-case executable name to block for an application: the rating's
// own executable when it is a usable name, else the file name of the
// launch line (the Windows path when given and not blank, else the
// executable path) up to its first ".exe" that ends the line or is followed
// by a blank or a quote. Nothing when there is no such name, or when it is
// a protected system executable or a launcher or runtime that is never
// blocked.
std::optional<std::string> enforcement_exe(std::optional<std::string_view> process_exe,
                                           std::optional<std::string_view> windows_path, std::string_view exe_path);

}  // namespace veradazud_types::types::age_restriction
