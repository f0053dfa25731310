// Pictures of the server PC itself for the window's screenshot tools and
// the owner app: one window of this process, or the primary display.

#include <unistd.h>

#include <exception>

#include <boost/asio/thread_pool.hpp>

#include "veradazud_capture_engine/jpeg.hpp"
#include "veradazud_capture_engine/screen.hpp"
#include "veradazud_server/models/remote_management/captures.hpp"
#include "veradazud_server/sync/run_blocking.hpp"

namespace veradazud_server::models::remote_management {

namespace screen = veradazud_capture_engine::screen;
using veradazud_types::in_error;
using veradazud_types::Result;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int SELF_JPEG_QUALITY = 82;

// Process-wide and never destroyed: a capture may still run at exit.
boost::asio::thread_pool& self_capture_pool() {
  static boost::asio::thread_pool& p = *new boost::asio::thread_pool(1);
  return p;
}

}  // namespace

Result<Bytes> capture_self_blocking(std::string const& target) {
  Result<screen::RgbaImage> image{in_error, ""};
  if (target == "app") {
    auto windows = screen::top_level_windows();
    if (!windows) return {in_error, "window list: " + windows.error()};
    auto const id = screen::own_window(*windows, static_cast<std::uint32_t>(::getpid()));
    if (!id) return {in_error, "server window not found"};
    image = screen::capture_window(*id);
    if (!image) return {in_error, "window capture: " + image.error()};
  } else {
    // The X server's screen is the primary display.
    image = screen::capture_screen();
    if (!image) return {in_error, "desktop capture: " + image.error()};
  }
  auto jpeg = veradazud_capture_engine::jpeg::encode_rgba(*image, SELF_JPEG_QUALITY);
  if (!jpeg) return {in_error, "jpeg encode: " + jpeg.error()};
  return jpeg;
}

boost::asio::awaitable<Result<Bytes>> capture_self(std::string target) {
  auto job = [target = std::move(target)]() -> Result<Bytes> {
    try {
      return capture_self_blocking(target);
    } catch (std::exception const& e) {
      return {in_error, std::string("capture_self join: ") + e.what()};
    }
  };
  auto run = sync::run_blocking(self_capture_pool().get_executor(), std::move(job));
  co_return co_await std::move(run);
}

}  // namespace veradazud_server::models::remote_management
