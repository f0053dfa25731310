// Screenshots of the server PC: "screenshot_capture_fullscreen",
// "screenshot_capture_window", "screenshot_capture_app_window" (the server's
// own window), "screenshot_list_windows", "screenshot_crop",
// "screenshot_save_as", "screenshot_copy_to_clipboard",
// "screenshot_reveal_in_folder", "screenshot_default_save_dir", and the two pickers
// this desktop has not got ("screenshot_start_region",
// "screenshot_capture_window_interactive"). No cashier check: they act on
// the server PC's own screen and the shots folder only.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/answers.hpp"
#include "commands/areas.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "services/screenshot.hpp"
#include "veradazud_server/models/remote_management/captures.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace shot = VeradAzud::screenshot;
using namespace dispatch;
using veradazud_types::Result;

Json shot_json(shot::CapturedShot const& s) {
  return Json{{"path", s.path}, {"width", s.width}, {"height", s.height}, {"byteLen", s.byte_len}};
}

// The blocking work's answer; a job that broke down answers its failure.
template <class T, class F>
Result<Json> from_job(Result<Result<T>> const& done, F&& to_json) {
  if (!done) return fail(shot::err_generic(done.error()));
  if (!*done) return fail(done->error());
  if constexpr (std::is_void_v<T>) {
    return ok(Json());
  } else {
    return ok(to_json(**done));
  }
}

asio::awaitable<Result<Json>> screenshot_capture_fullscreen(Ctx& ctx, bool hide_window) {
  std::optional<shot::RestoreGuard> guard;
  if (hide_window) {
    guard.emplace(shot::hide_main_window(ctx.app));
    if (guard->holds_window()) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(250));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  auto job = []() -> Result<shot::CapturedShot> {
    auto frame = shot::capture_one_frame();
    if (!frame) return {veradazud_types::in_error, frame.error()};
    return shot::save_rgba_as_shot(*frame);
  };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto done = co_await std::move(run);
  guard.reset();  // the window comes back whatever the capture gave
  co_return from_job<shot::CapturedShot>(done, shot_json);
}

asio::awaitable<Result<Json>> screenshot_capture_window(Ctx&, std::uint32_t window_id) {
  auto job = [window_id]() -> Result<shot::CapturedShot> {
    auto img = shot::capture_window_by_id(window_id);
    if (!img) return {veradazud_types::in_error, img.error()};
    return shot::save_rgba_as_shot(*img);
  };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto done = co_await std::move(run);
  co_return from_job<shot::CapturedShot>(done, shot_json);
}

asio::awaitable<Result<Json>> screenshot_capture_app_window(Ctx&) {
  std::string target = "app";
  auto capture = veradazud_server::models::remote_management::capture_self(target);
  auto picture = co_await std::move(capture);
  if (!picture) {
    veradazud_types::log::warn("VeradAzud::screenshot", "screenshot: shared server app capture failed",
                               {{"error", picture.error()}});
    if (picture.error() == "server window not found")
      co_return fail(shot::err_prefixed("WINDOW_GONE", picture.error()));
    co_return fail(shot::err_generic("captureSelfApp:" + picture.error()));
  }
  auto job = [bytes = std::move(*picture)]() -> Result<shot::CapturedShot> {
    auto img = shot::decode_picture_bytes(bytes);
    if (!img) return {veradazud_types::in_error, shot::err_generic("decodeSelfApp:" + img.error())};
    return shot::save_rgba_as_shot(*img);
  };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto done = co_await std::move(run);
  co_return from_job<shot::CapturedShot>(done, shot_json);
}

asio::awaitable<Result<Json>> screenshot_list_windows(Ctx&) {
  auto job = [] { return shot::list_windows(); };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto done = co_await std::move(run);
  co_return from_job<std::vector<shot::CaptureWindowInfo>>(done, [](auto const& list) {
    Json out = Json::array();
    for (auto const& w : list) out.push_back(Json{{"id", w.id}, {"title", w.title}, {"appName", w.app_name}});
    return out;
  });
}

asio::awaitable<Result<Json>> screenshot_crop(Ctx&, std::string path, std::uint32_t x, std::uint32_t y,
                                              std::uint32_t width, std::uint32_t height) {
  auto job = [path = std::move(path), x, y, width, height] { return shot::crop_shot(path, x, y, width, height); };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto done = co_await std::move(run);
  co_return from_job<shot::CapturedShot>(done, shot_json);
}

asio::awaitable<Result<Json>> screenshot_save_as(Ctx&, std::string source_path, std::string target_path) {
  auto job = [s = std::move(source_path), t = std::move(target_path)] { return shot::save_shot_as(s, t); };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto done = co_await std::move(run);
  co_return from_job<void>(done, 0);
}

asio::awaitable<Result<Json>> screenshot_copy_to_clipboard(Ctx& ctx, std::string path) {
  auto job = [&app = ctx.app, path = std::move(path)] { return shot::copy_picture_to_clipboard(app, path); };
  auto run = spawn_blocking(runtime_b(), std::move(job));
  auto done = co_await std::move(run);
  co_return from_job<void>(done, 0);
}

Result<Json> screenshot_reveal_in_folder(Ctx& ctx, std::string path) {
  auto r = shot::reveal_in_folder(ctx.app, path);
  if (!r) return fail(r.error());
  return ok(Json());
}

Result<Json> screenshot_default_save_dir(Ctx&) { return ok(shot::screenshot_default_save_dir()); }
Result<Json> screenshot_start_region(Ctx&) { return fail(shot::err_generic("regionSelectionUnavailable")); }
Result<Json> screenshot_capture_window_interactive(Ctx&) {
  return fail(shot::err_generic("nativeWindowPickerUnavailable"));
}

}  // namespace

std::span<CommandRow const> screenshots_area() {
  static CommandRow const ROWS[] = {
      async_row<screenshot_capture_fullscreen>("screenshot_capture_fullscreen", arg<bool>("hideWindow")),
      async_row<screenshot_capture_window>("screenshot_capture_window", arg<std::uint32_t>("windowId")),
      async_row<screenshot_capture_app_window>("screenshot_capture_app_window"),
      async_row<screenshot_list_windows>("screenshot_list_windows"),
      async_row<screenshot_crop>("screenshot_crop", arg<std::string>("path"), arg<std::uint32_t>("x"),
                                 arg<std::uint32_t>("y"), arg<std::uint32_t>("width"), arg<std::uint32_t>("height")),
      async_row<screenshot_save_as>("screenshot_save_as", arg<std::string>("sourcePath"),
                                    arg<std::string>("targetPath")),
      async_row<screenshot_copy_to_clipboard>("screenshot_copy_to_clipboard", arg<std::string>("path")),
      sync_row<screenshot_reveal_in_folder>("screenshot_reveal_in_folder", arg<std::string>("path")),
      sync_row<screenshot_default_save_dir>("screenshot_default_save_dir"),
      sync_row<screenshot_start_region>("screenshot_start_region"),
      sync_row<screenshot_capture_window_interactive>("screenshot_capture_window_interactive"),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
