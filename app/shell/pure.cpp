// The shell's helpers that need no display.

#include <glib.h>

#include <array>
#include <string_view>

#include "shell/bridge_js.hpp"
#include "shell/shell.hpp"

namespace VeradAzud::shell {

// The explicit length makes g_utf8_validate refuse a NUL inside the name, so the walk up to the
// terminator covers the whole name, and stepping by character needs valid UTF-8.
bool valid_event_name(std::string const& name) {
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  for (char const* p = name.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar const c = g_utf8_get_char(p);
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!g_unichar_isalnum(c)) return false;
  }
  return true;
}

// The payload goes in unescaped, so it must already be valid JSON text. The && makes the call do
// nothing on a page without the bridge, and the closing semicolon lets further calls follow in the
// same string.
void append_event_script(std::string& out, std::string const& name, std::string const& json_payload) {
  // The name passed the name check: letters, digits and "-/:_" need no
  // escaping inside a JavaScript string.
  out += "window.__VZ_BRIDGE__&&window.__VZ_BRIDGE__.emit(\"";
  out += name;
  out += "\",";
  out += json_payload;
  out += ");";
}

std::string event_script(std::string const& name, std::string const& json_payload) {
  std::string out;
  // The fixed text around name and payload is 53 characters, so 64 spare bytes avoid a second
  // allocation.
  out.reserve(name.size() + json_payload.size() + 64);
  append_event_script(out, name, json_payload);
  return out;
}

// Searching backwards from position 0 tests the prefix only. The rest is not checked as a MAC:
// "remote_" alone gives an empty string, not nullopt.
std::optional<std::string> remote_window_mac(std::string const& label) {
  static constexpr std::string_view PREFIX = "remote_";
  if (label.rfind(PREFIX, 0) != 0) return std::nullopt;
  std::string mac = label.substr(PREFIX.size());
  for (auto& c : mac)
    if (c == '_') c = ':';
  return mac;
}

bool is_page_route(std::string const& path) {
  auto const slash = path.rfind('/');
  // Only the last segment counts: "v1.2/settings" is a page, "assets/app.js" is not, and an empty
  // path is a page.
  std::string_view const last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  return last.find('.') == std::string_view::npos;
}

bool is_app_uri(std::string const& uri) { return uri.rfind(std::string(SCHEME) + "://", 0) == 0; }

std::string mime_for_path(std::string const& path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> TYPES = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  for (auto const& [ext, type] : TYPES) {
    // The size test comes first because the subtraction would wrap on a shorter path. The dot
    // belongs to each entry, so "a.mjs" cannot match ".js"; case matters, so "A.PNG" falls through
    // to the default type.
    if (path.size() >= ext.size() && std::string_view(path).substr(path.size() - ext.size()) == ext) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string builtin_page_text(std::optional<std::string> const& recovery_reason, bool selftest) {
  std::string p = BUILTIN_PAGE_HEAD;
  if (recovery_reason) {
    p += BUILTIN_PAGE_RECOVERY;
    // The reason is plain text placed into HTML, so markup characters become entities. Bytes of
    // multi-byte UTF-8 characters never equal these ASCII characters and pass through unchanged.
    for (char const c : *recovery_reason) {
      switch (c) {
        case '<': p += "&lt;"; break;
        case '>': p += "&gt;"; break;
        case '&': p += "&amp;"; break;
        case '"': p += "&quot;"; break;
        default: p += c;
      }
    }
    p += BUILTIN_PAGE_RECOVERY_END;
  } else {
    p += BUILTIN_PAGE_RUNNING;
  }
  p += BUILTIN_PAGE_STOP;
  if (selftest) p += SELFTEST_JS;
  p += BUILTIN_PAGE_TAIL;
  return p;
}

}  // namespace VeradAzud::shell
