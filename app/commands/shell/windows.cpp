// UI commands that open the server's other windows and set the main window's
// theme. The openers that reply at once run their work on the shell
// runtime's blocking pool: a creation that fails waits 500 ms before its
// second try.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/post.hpp>

#include "commands/cashier_access.hpp"
#include "commands/shell/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "veradazud_server/state.hpp"
#include "services/windows.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
using namespace dispatch;
using veradazud_types::in_error;

// Area 0 (sign-in and stations), the remote file explorer.
constexpr std::uint64_t REMOTE_EXPLORER_BIT = 0x200;

// Posts the work to the blocking pool and returns at once. Nothing waits for it, so its result
// does not reach the UI, and f must own whatever it uses, since the command has usually replied by
// then.
template <class F>
void in_background(F f) {
  asio::post(runtime_a().blocking(), std::move(f));
}

// Turns a result without a value into a reply: null on success, the error text otherwise.
Result<Json> reply_of(veradazud_types::Result<void> const& r) {
  if (r) return ok(Json());
  return {in_error, r.error()};
}

Result<Json> open_settings_window(Ctx& ctx) {
  // The job captures a pointer to the App instead of ctx, because it can still be running after
  // this call has returned. The App itself must outlive the job.
  App* app = &ctx.app;
  in_background([app] { windows::open_settings_window(*app); });
  return ok(Json());
}

// The title is accepted because the row below declares it and arguments are matched to parameters
// by position; only the page is passed on.
Result<Json> open_management_window(Ctx& ctx, std::string page, std::string /*title*/) {
  App* app = &ctx.app;
  in_background([app, page = std::move(page)] { windows::open_management_window(*app, page); });
  return ok(Json());
}

// Unlike the openers that post their work, this one and open_embedded_msn run inside the call, so
// a failure to open is returned to the UI.
Result<Json> open_reporting_window(Ctx& ctx) { return reply_of(windows::open_reporting_window(ctx.app)); }

Result<Json> open_embedded_msn(Ctx& ctx) { return reply_of(windows::open_embedded_msn(ctx.app)); }

Result<Json> open_screenshot_window(Ctx& ctx, std::string mac, std::optional<std::string> img,
                                    std::optional<std::string> name, std::optional<bool> open_if_missing) {
  App* app = &ctx.app;
  // The strings are moved into the job, which keeps them alive after the handler returns. An
  // absent openIfMissing counts as true.
  in_background([app, mac = std::move(mac), img = std::move(img), name = std::move(name),
                 open = open_if_missing.value_or(true)] {
    windows::open_screenshot_window(*app, mac, img, name, open);
  });
  return ok(Json());
}

Result<Json> open_screenshot_gallery_window(Ctx& ctx, std::string items) {
  App* app = &ctx.app;
  // The items text is handed on as received; nothing is parsed or checked here, so a malformed
  // text gives no error reply.
  in_background([app, items = std::move(items)] { windows::open_screenshot_gallery_window(*app, items); });
  return ok(Json());
}

asio::awaitable<Result<Json>> open_remote_explorer_window(Ctx& ctx, std::shared_ptr<AppState> state, std::string mac,
                                                          std::string name, std::string ip, std::string title) {
  // The permission must be settled before anything is posted: once the job is on the pool, this
  // command has no way to call it back. A refusal is answered with the check's own error.
  auto check = require_cashier_permission_ok(*state, PermissionArea::Auth, REMOTE_EXPLORER_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  App* app = &ctx.app;
  // The reply below means that the opening was queued, not that the window exists.
  in_background([app, mac = std::move(mac), name = std::move(name), ip = std::move(ip), title = std::move(title)] {
    windows::open_remote_explorer_window(*app, mac, name, ip, title);
  });
  co_return ok(Json());
}

// Runs inside the call and answers the value that the window service returns. It acts on
// ctx.window, so the target comes from the call's context and not from an argument.
Result<Json> set_window_glass(Ctx& ctx, bool enabled, bool dark) {
  return ok(Json(windows::set_window_glass(ctx.app, ctx.window, enabled, dark)));
}

}  // namespace

// Each row binds a UI command name to its handler. The quoted argument names are those the UI
// sends and they follow the order of the handler's parameters after Ctx, so reordering one side
// means reordering the other. Here opt marks what may be absent, and arg what the handler takes as
// a plain value.
std::span<CommandRow const> window_commands() {
  static CommandRow const ROWS[] = {
      sync_row<open_settings_window>("open_settings_window"),
      sync_row<open_management_window>("open_management_window", arg<std::string>("page"),
                                       arg<std::string>("title")),
      sync_row<open_reporting_window>("open_reporting_window"),
      sync_row<open_embedded_msn>("open_embedded_msn"),
      sync_row<open_screenshot_window>("open_screenshot_window", arg<std::string>("mac"), opt<std::string>("img"),
                                       opt<std::string>("name"), opt<bool>("openIfMissing")),
      sync_row<open_screenshot_gallery_window>("open_screenshot_gallery_window", arg<std::string>("items")),
      async_row<open_remote_explorer_window>("open_remote_explorer_window", STATE, arg<std::string>("mac"),
                                             arg<std::string>("name"), arg<std::string>("ip"),
                                             arg<std::string>("title")),
      sync_row<set_window_glass>("set_window_glass", arg<bool>("enabled"), arg<bool>("dark")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
