#pragma once
// Screenshots and window captures of a station. A station's capture counts
// only when the server asked for one of that kind within the last 2 minutes
// (at most 8 outstanding); its reply becomes an image file in the "screens"
// folder and a "ui-command" notice to the window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::remote_management {

enum class CaptureKind : std::uint8_t { Screenshot = 0, Window = 1 };

inline constexpr std::uint32_t MAX_CAPTURE_EXPECTATIONS = 8;
inline constexpr std::chrono::seconds CAPTURE_EXPECTATION_LIFETIME{120};

void expect_capture_reply(std::string const& mac, CaptureKind kind,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
bool take_capture_expectation(std::string const& mac, CaptureKind kind,
                              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Blocking (disk and image work): run them on a blocking pool. `ui` is the
// window's handle, through which the "screens" folder is found.
veradazud_types::Result<void> handle_screenshot(std::span<std::uint8_t const> bytes, std::string const& hostname,
                                                std::string const& mac, bool full,
                                                ui_handle::UiHandle const* ui);
veradazud_types::Result<void> handle_window_capture(std::span<std::uint8_t const> bytes, std::string const& hostname,
                                                    std::string const& mac, std::uint32_t pid,
                                                    ui_handle::UiHandle const* ui);

// A JPEG (quality 82) of the server PC itself: for "app" the largest
// window of this process that is not minimized (else of an application
// named like this one: "server window not found" when none), for any other
// target the primary display. Errors carry the failing step: "window list: ",
// "window capture: ", "desktop capture: ", "jpeg encode: ", and
// "capture_self join: " when the worker breaks down. The blocking form runs
// on the caller's thread.
veradazud_types::Result<std::vector<std::uint8_t>> capture_self_blocking(std::string const& target);
boost::asio::awaitable<veradazud_types::Result<std::vector<std::uint8_t>>> capture_self(std::string target);

}  // namespace veradazud_server::models::remote_management
