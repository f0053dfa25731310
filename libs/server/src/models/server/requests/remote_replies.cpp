// Answers of stations to the operator's remote operations: captures,
// clipboard contents and offers, remote file and shell results. Content a
// station sends unasked, or beyond the limits, is dropped; results that no
// clipboard transfer waits for go to the window.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/thread_pool.hpp>

#include <cstdio>

#include "models/server/link/internal.hpp"
#include <nlohmann/json.hpp>

#include "veradazud_server/models/remote_clipboard/exchange.hpp"
#include "veradazud_server/models/remote_management/captures.hpp"
#include "veradazud_server/models/remote_management/remote_fs_recv.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "models/server/requests/requests.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
using R = Result<ServerResponse>;

namespace requests {

namespace {

// Process-wide and never destroyed: it outlives the runtimes at exit.
boost::asio::thread_pool& capture_pool() {
  static boost::asio::thread_pool& p = *new boost::asio::thread_pool(2);
  return p;
}

template <class T>
std::string json_path(std::string_view prefix, T const& v) {
  std::string out(prefix);
  veradazud_types::json_codec::Json j;
  veradazud_types::json_codec::encode(j, v);
  try {
    out += j.dump();
  } catch (std::exception const&) {
  }
  return out;
}

boost::asio::awaitable<R> to_window(ServerHandle h, ClientServerData const& data, UICommand c, std::string path) {
  UIData ev{data.client_info.hostname, c, data, data.client_info.mac, std::move(path)};
  auto cb = server_callback(h, std::move(ev));
  co_await std::move(cb);
  co_return R{ok_payload(data.id, {})};
}

// An event to the window with its keys in the order written.
boost::asio::awaitable<void> emit_ordered(ServerHandle h, std::string_view name, nlohmann::ordered_json const& j) {
  std::optional<ui_handle::UiHandle> own;
  {
    auto g = co_await h->lock();
    own = g->ui;
  }
  auto const* ui = detail::ui_target(own);
  if (!ui) co_return;
  if (ui->is_desktop())
    (void)ui->as_desktop().emit_event(name, j.dump());
  else
    (void)ui->emit_json(name, nlohmann::json::parse(j.dump()));
}

// Disk and image work: on the blocking pool; an error is printed.
boost::asio::awaitable<void> save_capture(ServerHandle h, RequestContext const& ctx,
                                          std::vector<std::uint8_t> const& bytes, bool full,
                                          std::optional<std::uint32_t> window_pid) {
  std::optional<ui_handle::UiHandle> own;
  {
    auto g = co_await h->lock();
    own = g->ui;
  }
  auto const* ui = detail::ui_target(own);
  std::optional<ui_handle::UiHandle> target;
  if (ui) target = *ui;
  auto job = [bytes, hostname = ctx.hostname, mac = ctx.mac, full, window_pid, target]() {
    auto const* u = target ? &*target : nullptr;
    return window_pid ? remote_management::handle_window_capture(bytes, hostname, mac, *window_pid, u)
                      : remote_management::handle_screenshot(bytes, hostname, mac, full, u);
  };
  auto saving = sync::run_blocking(capture_pool().get_executor(), std::move(job));
  auto saved = co_await std::move(saving);
  if (!saved)
    std::fprintf(stderr, "❌ %s error: %s\n", window_pid ? "handle_window_capture" : "handle_screenshot",
                 saved.error().c_str());
}

}  // namespace

Answer remote_reply(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& c = data.cmd;
  // A capture counts only when the server asked this station for one of its
  // kind; the image is saved and shown off the asynchronous workers.
  if (auto const* m = c.get_if<cmd::ScreenShot>()) {
    if (!remote_management::take_capture_expectation(ctx.mac, remote_management::CaptureKind::Screenshot)) {
      veradazud_types::log::warn("remote", "unrequested screenshot from " + ctx.mac + " dropped");
      co_return R{ServerResponse::fail(data.id, 409, "captureNotRequested")};
    }
    bool const full = m->v1;
    std::optional<std::uint32_t> const no_window;
    auto run = save_capture(h, ctx, m->v0, full, no_window);
    co_await std::move(run);
    co_return R{ok_payload(data.id, {})};
  }
  if (auto const* m = c.get_if<cmd::WindowCapture>()) {
    if (!remote_management::take_capture_expectation(ctx.mac, remote_management::CaptureKind::Window)) {
      veradazud_types::log::warn("remote", "unrequested window capture from " + ctx.mac + " dropped");
      co_return R{ServerResponse::fail(data.id, 409, "captureNotRequested")};
    }
    bool const full = false;
    std::optional<std::uint32_t> const pid = m->v1;
    auto run = save_capture(h, ctx, m->v0, full, pid);
    co_await std::move(run);
    co_return R{ok_payload(data.id, {})};
  }
  // A station that could not serve a fetched file ends that transfer; only
  // the station the transfer's slot names may end it. Either way the station
  // gets its answer.
  if (auto const* m = c.get_if<cmd::RemoteFsChunk>()) {
    auto const& chunk = m->value;
    auto end = remote_management::remote_fs_recv::station_read_failed(h, ctx.mac, chunk.id, chunk.path,
                                                                     chunk.total_size, chunk.error);
    if (!co_await std::move(end))
      veradazud_types::log::warn("remote", "file transfer report from " + ctx.mac + " for another station's transfer ignored");
    co_return R{ok_payload(data.id, {})};
  }
  // Clipboard content and offers count only inside a full-control remote
  // session of this station, and acknowledgements only for the waiter that
  // named this station; anything else is answered and dropped.
  if (auto const* m = c.get_if<cmd::RemoteClipboardSyncV2>()) {
    namespace rc = remote_clipboard;
    auto const& sync = m->value;
    if (!rc::inbound_item_ok(sync.item)) co_return R{ok_payload(data.id, {})};
    auto check = rc::require_full_control(h, ctx.mac, sync.session_id);
    if (!co_await std::move(check)) co_return R{ok_payload(data.id, {})};
    if (auto const* t = std::get_if<cs::RemoteClipboardItem::Text>(&sync.item.value)) {
      nlohmann::ordered_json ev;
      ev["session_id"] = sync.session_id;
      ev["session_id_str"] = std::to_string(sync.session_id);
      ev["mac"] = ctx.mac;
      ev["text"] = t->value;
      auto emit = emit_ordered(h, "remote-clipboard", ev);
      co_await std::move(emit);
    } else if (!rc::deliver(rc::ArrivedItem{ctx.mac, sync.item, sync.session_id})) {
      veradazud_types::log::debug("remote", "[rm-clipboard] no operator clipboard sink installed");
    }
    co_return R{ok_payload(data.id, {})};
  }
  if (auto const* m = c.get_if<cmd::RemoteClipboardFilesOffer>()) {
    namespace rc = remote_clipboard;
    auto const& offer = m->value;
    if (offer.offer_id.empty() || offer.paths.empty()) co_return R{ok_payload(data.id, {})};
    auto check = rc::require_full_control(h, ctx.mac, offer.session_id);
    if (!co_await std::move(check)) co_return R{ok_payload(data.id, {})};
    rc::store_offer(ctx.mac, offer);
    nlohmann::ordered_json ev;
    ev["mac"] = ctx.mac;
    ev["session_id"] = offer.session_id;
    ev["session_id_str"] = std::to_string(offer.session_id);
    ev["offer_id"] = offer.offer_id;
    ev["paths"] = offer.paths;
    ev["count"] = offer.count;
    ev["total_bytes"] = offer.total_bytes;
    ev["has_folders"] = offer.has_folders;
    ev["dir_count"] = offer.dir_count;
    ev["truncated"] = offer.truncated;
    ev["is_image"] = offer.is_image;
    auto emit = emit_ordered(h, "remote-clipboard-files-offer", ev);
    co_await std::move(emit);
    co_return R{ok_payload(data.id, {})};
  }
  if (auto const* m = c.get_if<cmd::RemoteClipboardAck>()) {
    if (!remote_clipboard::resolve_ack(ctx.mac, m->value))
      veradazud_types::log::debug("remote", "[rm-clipboard] acknowledgement from " + ctx.mac + " matched no waiter");
    co_return R{ok_payload(data.id, {})};
  }
  if (c.get_if<cmd::RemoteClipboardSync>()) co_return R{ok_payload(data.id, {})};
  if (auto const* m = c.get_if<cmd::RemoteFsListing>()) {
    auto run = to_window(h, data, UICommand::RemoteFsListing, json_path("remoteFsListing:", m->value));
    co_return co_await std::move(run);
  }
  if (auto const* m = c.get_if<cmd::RemoteFsDeleteResult>()) {
    auto run = to_window(h, data, UICommand::RemoteFsDeleteResult, json_path("remoteFsDeleteResult:", m->value));
    co_return co_await std::move(run);
  }
  if (auto const* m = c.get_if<cmd::RemoteFsStatResult>()) {
    if (auto waiter = remote_clipboard::take_stat_waiter(m->value.id, ctx.mac)) {
      (void)waiter->try_send(boost::system::error_code{}, m->value);
      co_return R{ok_payload(data.id, {})};
    }
    auto run = to_window(h, data, UICommand::RemoteFsStatResult, json_path("remoteFsStat:", m->value));
    co_return co_await std::move(run);
  }
  if (auto const* m = c.get_if<cmd::ShellCommandResult>()) {
    auto run = to_window(h, data, UICommand::ShellCommandResult, json_path("shellCommandResult:", m->value));
    co_return co_await std::move(run);
  }
  if (auto const* m = c.get_if<cmd::FileTransferStatus>()) {
    if (remote_clipboard::on_transfer_status(ctx.mac, m->value)) co_return R{ok_payload(data.id, {})};
    auto run = to_window(h, data, UICommand::FileTransferStatus, json_path("fileTransfer:", m->value));
    co_return co_await std::move(run);
  }
  co_return R{ok_payload(data.id, {})};
}

}  // namespace requests

}  // namespace veradazud_server::models::server
