#include "services/platform.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "settings/persist.hpp"
#include "veradazud_db/maintenance.hpp"

extern char** environ;

namespace VeradAzud::platform {

using veradazud_types::in_error;

namespace {

bool unicode_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto const c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return len = 1, true;
  auto starts = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq ? (len = seq.size(), true) : false; };
  // U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
  if (starts("\xC2\x85") || starts("\xC2\xA0") || starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") ||
      starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
    return true;
  if (i + 2 < s.size() && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8A)
    return len = 3, true;
  return false;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && unicode_space_at(s, 0, len)) s.remove_prefix(len);
  // From the end: try every sequence length that could end here.
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      std::size_t l = 0;
      if (unicode_space_at(s, s.size() - back, l) && l == back) {
        s.remove_suffix(back);
        again = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

Result<void> check_external_url(std::string_view url) {
  auto const colon = url.find(':');
  std::string scheme;
  if (colon != std::string_view::npos) scheme = std::string(trim_unicode(url.substr(0, colon)));
  for (auto& c : scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return {};
  return {in_error, "refusing to open a " + settings::detail::debug_quoted(scheme) + " URL"};
}

Result<void> open_external(std::string const& url) {
  VZ_TRY(check_external_url(url));
  return open_path(url);
}

Result<void> open_path(std::string const& url) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  int const rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) return {in_error, "failed to start the desktop opener: " + settings::detail::os_error_text(rc)};
  // Reaped in the background: the browser is not waited for.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::vector<std::string> font_list(std::vector<std::string> installed) {
  std::sort(installed.begin(), installed.end());
  installed.erase(std::unique(installed.begin(), installed.end()), installed.end());
  for (auto it = std::rbegin(BUILTIN_FONTS); it != std::rend(BUILTIN_FONTS); ++it) {
    if (std::find(installed.begin(), installed.end(), *it) == installed.end()) {
      installed.insert(installed.begin(), std::string(*it));
    }
  }
  return installed;
}

std::vector<std::string> get_fonts() {
  std::vector<std::string> names;
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* set = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* fonts = pattern && set ? FcFontList(config, pattern, set) : nullptr) {
      for (int i = 0; i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family) {
          names.emplace_back(reinterpret_cast<char const*>(family));
        }
      }
      FcFontSetDestroy(fonts);
    }
    if (set) FcObjectSetDestroy(set);
    if (pattern) FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  }
  return font_list(std::move(names));
}

void apply_default_path(FileDialogRequest& request, std::string const& default_path) {
  namespace fs = std::filesystem;
  // The components of the text: repeated separators and "." dropped (a
  // leading "." kept), ".." kept as it is.
  bool const absolute = !default_path.empty() && default_path.front() == '/';
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= default_path.size()) {
    auto const next = default_path.find('/', pos);
    auto const end = next == std::string::npos ? default_path.size() : next;
    std::string part = default_path.substr(pos, end - pos);
    if (!part.empty() && !(part == "." && (absolute || !parts.empty()))) parts.push_back(std::move(part));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  auto const join = [&](std::size_t count) {
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) out += '/';
      out += parts[i];
    }
    return out;
  };
  std::string const whole = join(parts.size());

  std::error_code ec;
  fs::path const path(whole);
  if (!fs::is_regular_file(path, ec)) {
    auto const st = fs::status(path, ec);
    if (!ec && fs::exists(st)) {
      request.start_folder = whole;
      return;
    }
  }
  // A root, an empty path or one ending in "..": no file name to propose.
  if (parts.empty() || parts.back() == "..") {
    if (!whole.empty()) request.start_folder = whole;
    return;
  }
  std::string const parent = join(parts.size() - 1);
  if (!parent.empty()) request.start_folder = parent;
  request.file_name = veradazud_db::maintenance::lossy_utf8(parts.back());
}

}  // namespace VeradAzud::platform
