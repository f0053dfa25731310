/*
 * Turns start at log-in on and off through one desktop entry in the user's configuration folder.
 * The file itself is the only state: enabling replaces it, disabling deletes it, and the query
 * reads it afresh each time, so changes made by other programs are seen.
 */
#include "startup/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "veradazud_server/models/app_paths.hpp"

namespace VeradAzud::autostart {

namespace fs = std::filesystem;
using veradazud_types::in_error;

fs::path entry_path() { return veradazud_server::models::app_paths::user_config_dir() / "autostart" / ENTRY_NAME; }

std::string exec_value(fs::path const& program) {
  // Inside double quotes the characters ", `, $ and \ are escaped with a
  // backslash; a literal % is written %%.
  std::string out = "\"";
  for (char c : program.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

veradazud_types::Result<void> enable() {
  std::error_code ec;
  // The link names the running binary itself, whatever the working directory or argv[0] says.
  auto const program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {in_error, ec.message()};
  auto const path = entry_path();
  fs::create_directories(path.parent_path(), ec);
  if (ec) return {in_error, ec.message()};
  std::ostringstream body;
  body << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=VeradAzud Server\n"
       << "Comment=Starts VeradAzud Server at log-in\n"
       << "Exec=" << exec_value(program) << "\n"
       << "StartupNotify=false\n"
       << "Terminal=false\n";
  // The temporary file sits beside the entry so that the rename stays on one file system and
  // replaces the old entry in one step.
  auto tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return {in_error, "cannot create " + tmp.string()};
    out << body.str();
    // Flushing brings a late write error, such as a full disk, to light before the rename; leaving
    // the scope then closes the file.
    out.flush();
    if (!out) return {in_error, "cannot write " + tmp.string()};
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {in_error, ec.message()};
  }
  return {};
}

veradazud_types::Result<void> disable() {
  std::error_code ec;
  // A missing file makes remove return false without setting ec.
  fs::remove(entry_path(), ec);
  if (ec) return {in_error, ec.message()};
  return {};
}

bool is_enabled() {
  std::ifstream in(entry_path());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Only this exact line counts as hidden.
    if (line == "Hidden=true") return false;
  }
  return true;
}

}  // namespace VeradAzud::autostart
