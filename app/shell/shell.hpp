#pragma once
// The desktop shell: GTK 3 and WebKitGTK 4.1 on the main thread. Builds the
// application (the interface's scheme, the command bridge, the main window),
// runs the setup step when the event loop is ready and runs the loop until
// the application exits; returns the exit status (or starts the program anew
// on a restart and does not return).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "startup/single_instance.hpp"

namespace VeradAzud::shell {

inline constexpr char SCHEME[] = "veradazud";
inline constexpr char MAIN_LABEL[] = "main";
inline constexpr char MAIN_URL[] = "veradazud://app/index.html";
// Set to 1 to make the built-in page test the bridge and report on standard
// output (used by the shell's own tests).
inline constexpr char SELFTEST_ENV[] = "VERADAZUD_SHELL_SELFTEST";

// What the context-building step prepares off the main thread.
struct ShellContext {
  struct Window {
    std::string label;
    std::string title;
    int width = 1280;
    int height = 800;
    std::string url;
  };
  std::vector<Window> windows;
  bool selftest = false;
};

ShellContext build_context();

int run_shell(ShellContext context, std::unique_ptr<SingleInstance> guard, int argc, char** argv);

// Pure helpers of the shell (tested without a display).
// True for names of letters, digits and "-", "/", ":", "_" (Unicode letters
// and digits count).
bool valid_event_name(std::string const& name);
// The script that hands one event to a page's bridge: appended to `out`, so
// that several events go to a page in one script, in their order.
void append_event_script(std::string& out, std::string const& name, std::string const& json_payload);
std::string event_script(std::string const& name, std::string const& json_payload);
// The MAC of a remote-view window label ("remote_aa_bb" gives "aa:bb"), or
// nothing for other labels.
std::optional<std::string> remote_window_mac(std::string const& label);
// True when the URI belongs to the interface's own scheme.
bool is_app_uri(std::string const& uri);
// True for an asset path that names a page of the interface rather than a
// file (its last segment has no "."): such paths are served the interface's
// index page, which routes them.
bool is_page_route(std::string const& path);
// The content type served for an asset path.
std::string mime_for_path(std::string const& path);
// The page shown when the build carries no interface: it says whether the
// server runs normally or in recovery mode (with the reason).
std::string builtin_page_text(std::optional<std::string> const& recovery_reason, bool selftest);

}  // namespace VeradAzud::shell
