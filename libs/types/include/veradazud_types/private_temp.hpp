#pragma once
// Files the server hands to another program through the shared temporary
// folder (a page for the browser to print, say). That folder is writable by
// every user, so a name there may have been planted beforehand: the
// server's own folder is used only when it is a real folder of this user
// that nobody else can enter, and each file is created new, never through a
// link and never replacing what is there.

#include <filesystem>
#include <string_view>

#include "veradazud_types/result.hpp"

namespace veradazud_types::private_temp {

// `temp_root`/`name`, created 0700 when missing; refused ("tempdir failed:
// …") when it is a link, not a folder or another user's.
[[nodiscard]] Result<std::filesystem::path> private_folder(std::filesystem::path const& temp_root,
                                                          std::string_view name);

// Writes `data` into `path`, which must not exist yet (mode 0600, links not
// followed). Errors: "tempfile write failed: …"; `exists` is set when the
// name was taken, so that a caller may pick another.
[[nodiscard]] Result<void> write_new_file(std::filesystem::path const& path, std::string_view data,
                                          bool* exists = nullptr);

}  // namespace veradazud_types::private_temp
