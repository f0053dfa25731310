#pragma once
// The server's windows besides the main one: settings, management pages,
// reports, the web-search page, a station's screenshots, the screenshot
// gallery, a station's remote file explorer and its remote view. An open
// window is brought forward instead of being opened twice; a failed creation
// is tried once more.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "veradazud_types/result.hpp"

namespace VeradAzud::windows {

inline constexpr char LOG_TARGET[] = "VeradAzud::windows";
inline constexpr char SETTINGS_LABEL[] = "settings";
inline constexpr char REPORTING_LABEL[] = "reporting";
inline constexpr char SEARCH_LABEL[] = "embedded-msn";
inline constexpr char GALLERY_LABEL[] = "screenshot_gallery";
// The vendor's web-search page shown by the web-search window.
inline constexpr char SEARCH_PAGE_URL[] = "https://www.msn.com/";
inline constexpr char EVENT_SCREENSHOT_REFRESH[] = "screenshot-refresh";
inline constexpr char EVENT_GALLERY_RESET[] = "screenshot-gallery-reset";

// ---- labels, addresses and titles (pure) ----
// The MAC as it stands in a window label: every ":" written as "_".
std::string label_mac(std::string_view mac);
std::string screenshot_label(std::string_view mac);
std::string remote_explorer_label(std::string_view mac);
std::string remote_label(std::string_view mac);
// Percent-encoding of every byte but ASCII letters, digits and "-._~"
// (upper-case hexadecimal; a space is %20, never "+").
std::string urlencode(std::string_view text);
// Gallery items may hold only ASCII letters and digits and "%-_.!~*'()".
bool gallery_items_allowed(std::string_view items);
std::string screenshot_address(std::string_view mac, std::string_view img, std::optional<std::string> const& name);
std::string remote_explorer_title(std::string_view title, std::string_view name);
std::string remote_explorer_address(std::string_view mac, std::string_view name, std::string_view ip);
std::string remote_address(std::string_view mac, std::optional<std::string> const& display_name);

// The creation settings of each kind of window.
WindowSpec settings_spec();
WindowSpec management_spec(std::string const& page);
WindowSpec reporting_spec();
WindowSpec search_spec();
WindowSpec screenshot_spec(std::string_view mac, std::string address);
WindowSpec gallery_spec(std::string_view items);
WindowSpec remote_explorer_spec(std::string_view mac, std::string title, std::string address);
WindowSpec remote_spec(std::string_view mac, std::string address);

// ---- operations ----
using Sleep = std::function<void(std::chrono::milliseconds)>;
// Builds the window; after a failure waits 500 ms (blocking the caller) and
// builds it once more. Logs one warning for the first failure and one error
// when the second fails too, whose error it returns.
veradazud_types::Result<void> build_window_retry(App& app, WindowSpec const& spec, Sleep const& sleep = {});

// Bodies of the background tasks (their commands start them and reply at
// once); failures end on standard error.
void open_settings_window(App& app, Sleep const& sleep = {});
void open_management_window(App& app, std::string const& page, Sleep const& sleep = {});
void open_screenshot_window(App& app, std::string const& mac, std::optional<std::string> const& img,
                            std::optional<std::string> const& name, bool open_if_missing, Sleep const& sleep = {});
void open_screenshot_gallery_window(App& app, std::string const& items, Sleep const& sleep = {});
void open_remote_explorer_window(App& app, std::string const& mac, std::string const& name, std::string const& ip,
                                 std::string const& title, Sleep const& sleep = {});
// Operations that answer with the shell's error.
veradazud_types::Result<void> open_reporting_window(App& app, Sleep const& sleep = {});
veradazud_types::Result<void> open_embedded_msn(App& app);
veradazud_types::Result<void> open_remote_window_with_label(App& app, std::string const& mac,
                                                            std::optional<std::string> const& display_name,
                                                            Sleep const& sleep = {});
// Only the main window's theme follows; always false.
bool set_window_glass(App& app, std::string const& window_label, bool enabled, bool dark);

// Asks every window but the main one to close, and returns when every request
// has been sent.
void close_auxiliary_windows(App& app);

}  // namespace VeradAzud::windows
