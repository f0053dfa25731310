#pragma once
// Reading the settings file whole, telling "missing" apart from every other
// failure: a file that exists but cannot be read is never taken for a
// missing one (which would have it replaced by the defaults).

#include <filesystem>
#include <string>

#include "veradazud_types/result.hpp"

namespace VeradAzud::settings::detail {

struct FileReadError {
  bool missing = false;  // the file does not exist
  std::string text;      // the system's words for the failure
};

// The file's bytes as UTF-8 text; bytes that are not UTF-8 fail like an
// unreadable file ("stream did not contain valid UTF-8").
veradazud_types::Result<std::string, FileReadError> read_text_file(std::filesystem::path const& path);

}  // namespace VeradAzud::settings::detail
