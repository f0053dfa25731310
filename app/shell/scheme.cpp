// The interface's own URI scheme: the assets compiled into the program, or
// the built-in page when the build carries none.

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "shell/bridge_js.hpp"
#include "shell/scheme.hpp"
#include "shell/shell.hpp"
#include "startup/db_recovery.hpp"
#include "vz_embed.hpp"

extern vz_embed::File const VZ_UI_ASSETS[];
extern std::size_t const VZ_UI_ASSETS_COUNT;

namespace VeradAzud::shell {

namespace {

// Made at the first request, after the start-up decided on recovery mode.
std::string const& builtin_page() {
  static std::string const PAGE = [] {
    char const* st = std::getenv(SELFTEST_ENV);
    std::optional<std::string> recovery;
    if (auto const info = db_recovery::current()) recovery = info->reason;
    return builtin_page_text(recovery, st && std::string(st) == "1");
  }();
  return PAGE;
}

void finish_bytes(WebKitURISchemeRequest* request, void const* data, std::size_t size, std::string const& mime) {
  // The data is static for the whole run, so the stream does not copy it.
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime.c_str());
  g_object_unref(stream);
}

void handle(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (auto const q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  if (VZ_UI_ASSETS_COUNT == 0) {
    if (path == "index.html" || is_page_route(path)) {
      auto const& page = builtin_page();
      finish_bytes(request, page.data(), page.size(), "text/html");
      return;
    }
  } else {
    // A page's own route (the settings window's "settings") is served the
    // index page, which shows that page.
    for (auto const& want : {path, std::string("index.html")}) {
      for (std::size_t i = 0; i < VZ_UI_ASSETS_COUNT; ++i) {
        auto const& f = VZ_UI_ASSETS[i];
        if (f.path == want) {
          finish_bytes(request, f.bytes.data(), f.bytes.size(), mime_for_path(want));
          return;
        }
      }
      if (!is_page_route(path)) break;
    }
  }
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

}  // namespace

void register_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, SCHEME, handle, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_local(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
}

bool has_embedded_interface() { return VZ_UI_ASSETS_COUNT > 0; }

}  // namespace VeradAzud::shell
