// UI commands of the remote view: "start_remote_management",
// "start_remote_management_inline", "stop_remote_management" and
// "send_remote_control" (write access to the remote-view bit of the
// authentication area), and the window and frame rows "open_remote_window",
// "subscribe_remote_frames", "unsubscribe_remote_frames" and
// "ack_remote_frames", which check no permission.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/remote/station_replies.hpp"
#include "commands/remote/tables.hpp"
#include "dispatch/row.hpp"
#include "services/windows.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/remote_management/frames.hpp"
#include "veradazud_server/models/remote_management/remote_view.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace rmm = veradazud_server::models::remote_management;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::types::remote_management::RemoteControlMessage;

// The same authentication-area bit that the clipboard commands require, so one grant covers both.
constexpr std::uint64_t REMOTE_VIEW_BIT = 0x40;

// Keeps only pass or fail of the access check and drops the value it yields on success.
asio::awaitable<Result<void>> require_remote_view(AppState const& state) {
  auto check = require_cashier_write_access(state, PermissionArea::Auth, REMOTE_VIEW_BIT);
  auto a = co_await std::move(check);
  if (!a) co_return Result<void>{in_error, a.error()};
  co_return Result<void>{};
}

// The window's title: the display name, else the host name, else the MAC.
asio::awaitable<std::string> station_title(AppState const& state, std::string const& mac) {
  // The record handle is fetched under the server lock, which is released at the end of the block
  // before the client's own lock is awaited. The two locks are never held together here, so a busy
  // client does not hold up the whole server.
  std::optional<veradazud_server::models::server::ClientHandle> rec;
  {
    auto g = co_await state.server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return mac;
  std::string display, host;
  {
    auto c = co_await (*rec)->lock();
    // Trimmed before the test below, so a name of blanks counts as missing: display "  " with host
    // "PC-07" gives the title "PC-07".
    display = std::string(veradazud_types::text::trim(c->display_name));
    host = std::string(veradazud_types::text::trim(c->hostname));
  }
  if (!display.empty()) co_return display;
  if (!host.empty()) co_return host;
  co_return mac;
}

// Shared by both start commands. With open_window it only opens the window and sends no start to
// the station; without it, it starts the view and waits for the station's reply. The name is a
// view used after suspension, so callers must pass text that outlives the call, as the literals
// below do.
asio::awaitable<Result<Json>> start_view(Ctx& ctx, std::shared_ptr<AppState> state, std::string mac,
                                         bool open_window, std::string_view name) {
  auto check = require_remote_view(*state);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  if (open_window) {
    auto titled = station_title(*state, mac);
    auto const title = co_await std::move(titled);
    auto opened = windows::open_remote_window_with_label(ctx.app, mac, title);
    if (!opened) co_return fail("open_remote_window error: " + opened.error());
    co_return ok("remote_window_opened");
  }
  auto start = rmm::start_remote_management(state->server, mac);
  auto sent = co_await std::move(start);
  if (!sent) {
    // A timeout is recognised by its text inside the error, so that wording must stay in step with
    // the server library. It gets a code of its own, while other failures keep their detail.
    if (sent.error().find("client_response_timeout") != std::string::npos) {
      vzlog::warn("VeradAzud::commands", "start_remote_management: station did not respond", {{"mac", mac}});
      co_return fail("clientUnreachable");
    }
    co_return fail("start_remote_management error: " + sent.error());
  }
  // A refusal or the not-connected reply is no started view.
  if (auto e = reply_error(sent->reply)) co_return fail("start_remote_management error: " + *e);
  co_return ok(std::string(name) + " success!");
}

asio::awaitable<Result<Json>> start_remote_management(Ctx& ctx, std::shared_ptr<AppState> state, std::string mac,
                                                      std::optional<bool> open_window) {
  // A call without openWindow is treated as true and opens the window.
  auto run = start_view(ctx, std::move(state), std::move(mac), open_window.value_or(true), "start_remote_management");
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> start_remote_management_inline(Ctx& ctx, std::shared_ptr<AppState> state,
                                                             std::string mac) {
  // Passes false, so this command always goes the direct way and never opens a window.
  auto run = start_view(ctx, std::move(state), std::move(mac), false, "start_remote_management_inline");
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> stop_remote_management(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check = require_remote_view(*state);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  // Acts on the station's sessions by mac, so no session id is needed. No outcome is examined;
  // once the permission check passes, the command answers success.
  auto stop = rmm::stop_remote_sessions_for_mac(state->server, std::move(mac));
  co_await std::move(stop);
  co_return ok("stop_remote_management success!");
}

asio::awaitable<Result<Json>> send_remote_control(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                  std::string session_id, RemoteControlMessage msg) {
  auto check = require_remote_view(*state);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto sid = parse_session_id(session_id);
  // Unlike the clipboard commands, the parser's own message is kept in the answer.
  if (!sid) co_return fail("invalid session id: " + sid.error());
  auto send = rmm::send_remote_control(state->server, std::move(mac), *sid, std::move(msg));
  auto reply = co_await std::move(send);
  if (!reply) co_return fail("send_remote_control error: " + reply.error());
  // Delivery and refusal are separate: the check above covers a message that got no reply, this
  // one a reply that itself carries an error.
  if (auto e = reply_error(*reply)) co_return fail("send_remote_control error: " + *e);
  co_return ok("send_remote_control success!");
}

Result<Json> open_remote_window(Ctx& ctx, std::string mac) {
  // No title is given, so this path needs neither the state nor a lock and can be a synchronous
  // row.
  auto opened = windows::open_remote_window_with_label(ctx.app, mac, std::nullopt);
  if (!opened) return fail(opened.error());
  return ok(Json());
}

Result<Json> subscribe_remote_frames(Ctx& ctx, std::string mac, std::string on_frame) {
  // The window passes its channel as text of the form "__CHANNEL__:7"; anything that does not
  // parse is refused before a subscription is made.
  auto id = parse_channel_id(ArgJson(on_frame));
  if (!id) return fail("invalid channel value `" + on_frame + "`, expected a string in the `__CHANNEL__:ID` format");
  Channel channel(&ctx.app, ctx.window, *id);
  // The shell drops a packet for a window that is gone; the window's
  // subscriptions end when it closes or its page loads anew.
  auto sink = [channel](std::vector<std::uint8_t> packet) {
    channel.send(std::move(packet));
    return true;
  };
  // The subscription is tied to the calling window, and the result is handed back so the window
  // can name the subscription when it acknowledges or ends it.
  return ok(rmm::subscribe_frames(ctx.window, std::move(mac), std::move(sink)));
}

Result<Json> unsubscribe_remote_frames(Ctx&, std::uint64_t id) {
  rmm::unsubscribe_frames(id);
  return ok(Json());
}

Result<Json> ack_remote_frames(Ctx& ctx, std::uint64_t id, std::uint32_t upto) {
  // The calling window is passed along with the id, so an acknowledgement is always made in the
  // name of the window that sent it.
  rmm::ack_frames(ctx.window, id, upto);
  return ok(Json());
}

}  // namespace

std::span<CommandRow const> remote_view_commands() {
  // The sync rows take no state and run without a coroutine. openWindow is the one optional
  // argument, matching the std::optional parameter of its handler.
  static CommandRow const ROWS[] = {
      async_row<start_remote_management>("start_remote_management", STATE, arg<std::string>("mac"),
                                         opt<bool>("openWindow")),
      async_row<start_remote_management_inline>("start_remote_management_inline", STATE, arg<std::string>("mac")),
      async_row<stop_remote_management>("stop_remote_management", STATE, arg<std::string>("mac")),
      async_row<send_remote_control>("send_remote_control", STATE, arg<std::string>("mac"),
                                     arg<std::string>("sessionId"), arg<RemoteControlMessage>("msg")),
      sync_row<open_remote_window>("open_remote_window", arg<std::string>("mac")),
      sync_row<subscribe_remote_frames>("subscribe_remote_frames", arg<std::string>("mac"),
                                        arg<std::string>("onFrame")),
      sync_row<unsubscribe_remote_frames>("unsubscribe_remote_frames", arg<std::uint64_t>("id")),
      sync_row<ack_remote_frames>("ack_remote_frames", arg<std::uint64_t>("id"), arg<std::uint32_t>("upto")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
