// UI commands of the remote clipboard during a full-control remote view:
// "remote_clipboard_push" hands the server PC's clipboard to the station
// (text back to the window, HTML and small pictures at once, files and large
// pictures as a prepared upload); "remote_clipboard_start_upload" runs a
// prepared upload; "remote_clipboard_get_files" fetches the files a station
// offered and puts them on the server PC's clipboard;
// "remote_clipboard_cancel" stops a transfer or drops a prepared upload.
// The transfers run in the background and report as
// "remote-clipboard-transfer" events.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "app.hpp"
#include "audit.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/remote/station_replies.hpp"
#include "commands/remote/tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "services/remote_clipboard.hpp"
#include "veradazud_remote/capture_decode.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/private_temp.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cs = veradazud_types::types::client_server;
namespace cp = veradazud_remote::clipboard_plan;
namespace cd = veradazud_remote::capture_decode;
namespace rcb = VeradAzud::remote_clipboard;
namespace rc = veradazud_server::models::remote_clipboard;
namespace vzlog = veradazud_types::log;
using namespace dispatch;

// The log target passed to vzlog when a background transfer fails.
constexpr char LOG[] = "veradazud_server::models::remote_clipboard";
// Bit in the authentication area that each of the four commands here requires.
constexpr std::uint64_t CLIPBOARD_BIT = 0x40;
// Asked for in addition to CLIPBOARD_BIT by the two commands that move files, the upload start and
// the file fetch. A push only prepares files, so it does without this bit.
constexpr std::uint64_t REMOTE_FILES_BIT = 0x200;
// Measured on the encoded PNG, not on the raw pixels, and inclusive: a PNG of 8'388'608 bytes (8
// MiB) is still sent directly as an item, one of 8'388'609 bytes becomes a prepared file upload.
constexpr std::size_t IMAGE_ITEM_MAX = 8'388'608;
constexpr char IMAGE_FILE_NAME[] = "clipboard-image.png";

// Caps instead of wrapping: a count of 4'294'967'296 is reported as 4'294'967'295, where a bare
// cast would report 0.
std::uint32_t sat32(std::size_t n) { return n > 0xFFFF'FFFFu ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(n); }

// Replaces whatever text the parser reports with one fixed code, so the clipboard commands all
// answer a malformed session id the same way.
Result<std::uint64_t> parse_session(std::string const& text) {
  auto r = parse_session_id(text);
  if (!r) return {veradazud_types::in_error, "invalidSessionId"};
  return r;
}

// Empty when no DesktopClipboard has been registered with the app, so users of the pointer must
// allow for null.
std::shared_ptr<DesktopClipboard> clipboard_of(Ctx& ctx) { return ctx.app.managed().try_get<DesktopClipboard>(); }

// What every clipboard command checks first: the cashier's write access to
// each bit, the session id, and that the session is a full-control one of
// that station. The session id, or the first failure.
asio::awaitable<Result<std::uint64_t>> checked_session(AppState const& state, std::string mac, std::string text,
                                                       std::vector<std::uint64_t> bits) {
  // The bits are checked in the order given and the first refusal ends the whole check, before the
  // session text is even parsed. A cashier without access therefore gets the permission error, not
  // "invalidSessionId".
  for (auto bit : bits) {
    auto check = require_cashier_write_access(state, PermissionArea::Auth, bit);
    if (auto a = co_await std::move(check); !a) co_return Result<std::uint64_t>{veradazud_types::in_error, a.error()};
  }
  auto sid = parse_session(text);
  if (!sid) co_return sid;
  // Comes last because it needs the parsed id. This holds only for the moment of the call;
  // download_task asks again after its long transfer.
  auto full = rc::require_full_control(state.server, std::move(mac), *sid);
  if (auto r = co_await std::move(full); !r) co_return Result<std::uint64_t>{veradazud_types::in_error, r.error()};
  co_return sid;
}

// Fills each key with a neutral value, so the window gets the same set of keys for each kind of
// answer. The text and files variants start from this object and overwrite only what applies to
// them.
Json push_result(std::string kind) {
  nlohmann::ordered_json j;
  j["kind"] = std::move(kind);
  j["text"] = nullptr;
  j["degraded"] = false;
  j["upload_id"] = nullptr;
  j["file_count"] = 0;
  j["dir_count"] = 0;
  j["total_bytes"] = 0;
  j["has_folders"] = false;
  j["skipped_links"] = 0;
  j["needs_confirm"] = false;
  j["confirm_threshold_bytes"] = 0;
  j["image_as_file"] = false;
  return Json(j);
}

// Nothing is sent to the station on this path; the text goes back to the window. The degraded flag
// is true when the text stands in for HTML that was not sent.
Json text_result(std::string text, bool degraded) {
  auto j = push_result("text");
  j["text"] = std::move(text);
  j["degraded"] = degraded;
  return j;
}

// Builds the answer and also stores the plan under upload_id, so a later start or cancel can find
// it. A staging folder is passed only if this program created it, because that folder is deleted
// when the upload ends or is cancelled.
Json files_result(std::string const& upload_id, cp::UploadPlan plan, std::string mac, std::uint64_t sid,
                  std::optional<fs::path> staging, bool image_as_file) {
  auto j = push_result("files");
  j["upload_id"] = upload_id;
  // Empty files are kept in a list of their own, so both lists are added: 3 files with content and
  // 2 empty ones are reported as 5.
  j["file_count"] = sat32(plan.files.size() + plan.empty_files.size());
  j["dir_count"] = sat32(plan.dirs.size());
  j["total_bytes"] = plan.total_bytes;
  j["has_folders"] = plan.has_folders;
  j["skipped_links"] = plan.skipped_links;
  // Strictly greater, so a total that equals the threshold needs no confirmation. The threshold is
  // sent along so the window can name it.
  j["needs_confirm"] = plan.total_bytes > rc::DOWNLOAD_CONFIRM_ABOVE;
  j["confirm_threshold_bytes"] = rc::DOWNLOAD_CONFIRM_ABOVE;
  j["image_as_file"] = image_as_file;
  // Must stay after the lines above, since it moves the plan away and the counts are read from it.
  // Mac and session id are stored with it because take_plan is given both along with the upload
  // id.
  rcb::store_plan(upload_id, rcb::StoredPlan{std::move(mac), sid,
                                             std::make_shared<cp::UploadPlan const>(std::move(plan)),
                                             std::move(staging), std::chrono::steady_clock::now()});
  return j;
}

// Reads the local clipboard once and answers by content: none and text return without a station
// call, HTML and small pictures are set on the station at once, and large pictures and files
// become a stored plan that waits for remote_clipboard_start_upload.
asio::awaitable<Result<Json>> remote_clipboard_push(Ctx& ctx, std::shared_ptr<AppState> state, std::string mac,
                                                    std::string session_text) {
  auto checks = checked_session(*state, mac, session_text, {CLIPBOARD_BIT});
  auto sid = co_await std::move(checks);
  if (!sid) co_return fail(sid.error());
  auto clipboard = clipboard_of(ctx);
  // Runs on the blocking pool, as do the encoding, the staging and the planning further down, so
  // the coroutine's thread stays free during slow work. The shared pointer is captured by value to
  // keep the clipboard object alive for the job.
  auto read_job = [clipboard]() -> Result<LocalClipboard> {
    if (!clipboard) return {veradazud_types::in_error, ERR_CLIPBOARD_BUSY};
    return clipboard->read();
  };
  auto read = spawn_blocking(runtime_a(), std::move(read_job));
  auto got = co_await std::move(read);
  // Two layers of result: the outer one says whether the job ran, the inner one what the job
  // itself returned. Both need a check before the value is used; the same pair returns after each
  // spawn_blocking below.
  if (!got) co_return fail(got.error());
  if (!*got) co_return fail(got->error());
  auto local = std::move(**got);
  auto rich_ask = rc::rich_supported(state->server, mac);
  // Whether this station takes more than plain text. Only the HTML, picture and file branches
  // depend on it.
  bool const rich = co_await std::move(rich_ask);

  using L = LocalClipboard;
  if (std::holds_alternative<L::None>(local.content)) co_return ok(push_result("none"));
  if (auto* t = std::get_if<L::Text>(&local.content)) co_return ok(text_result(std::move(t->text), false));
  if (auto* h = std::get_if<L::Html>(&local.content)) {
    // Both forms must fit, because the item carries the HTML and its plain text together.
    if (h->html.size() <= rc::SEND_HTML_MAX && h->text.size() <= rc::SEND_HTML_MAX && rich) {
      auto set = rc::set_item(state->server, mac, *sid, cs::RemoteClipboardItem{cs::RemoteClipboardItem::Html{h->html, h->text}});
      if (auto r = co_await std::move(set); !r) co_return fail(r.error());
      co_return ok(push_result("html"));
    }
    // Fallback for HTML that is too large or a station without rich support: the plain text is
    // used and marked degraded. Only without any text is it an error, and then the code names the
    // cause, with missing support winning over size.
    if (!h->text.empty()) co_return ok(text_result(std::move(h->text), true));
    co_return fail(rich ? rc::ERR_TOO_LARGE : rc::ERR_TOO_OLD_FOR_RICH);
  }
  // Pictures and files have no text to fall back on, so a station without rich support ends the
  // push here.
  if (!rich) co_return fail(rc::ERR_TOO_OLD_FOR_RICH);
  if (auto* img = std::get_if<L::Image>(&local.content)) {
    // The picture is moved into the job to avoid a copy of its pixels; img must not be read after
    // this line.
    auto encode_job = [img = std::move(*img)]() {
      return cd::encode_rgba_png(cd::RgbaImage{img.rgba, img.width, img.height});
    };
    auto encode = spawn_blocking(runtime_a(), std::move(encode_job));
    auto encoded = co_await std::move(encode);
    if (!encoded) co_return fail(encoded.error());
    if (!*encoded) co_return fail("invalidImage");
    auto png = std::move(**encoded);
    if (png.size() <= IMAGE_ITEM_MAX) {
      auto set = rc::set_item(state->server, mac, *sid, cs::RemoteClipboardItem{cs::RemoteClipboardItem::Image{std::move(png)}});
      if (auto r = co_await std::move(set); !r) co_return fail(r.error());
      co_return ok(push_result("image"));
    }
    // The PNG is too large for a direct item, so it is written to a transfer folder and planned
    // like any other file. The same id names the folder and the stored plan.
    auto const upload_id = veradazud_types::new_uuid_v4();
    auto stage_job = [upload_id, png = std::move(png)]() -> Result<std::pair<fs::path, cp::UploadPlan>> {
      auto dir = rcb::make_transfer_folder("out-" + upload_id);
      if (!dir) return {veradazud_types::in_error, dir.error()};
      auto const file = *dir / IMAGE_FILE_NAME;
      std::string_view bytes(reinterpret_cast<char const*>(png.data()), png.size());
      if (!veradazud_types::private_temp::write_new_file(file, bytes))
        return {veradazud_types::in_error, rcb::ERR_TEMP_CREATE_FAILED};
      auto plan = cp::build_upload_plan({file});
      if (!plan) return {veradazud_types::in_error, plan.error()};
      return std::make_pair(*dir, std::move(*plan));
    };
    auto stage = spawn_blocking(runtime_a(), std::move(stage_job));
    auto staged = co_await std::move(stage);
    if (!staged) co_return fail(staged.error());
    if (!*staged) co_return fail(staged->error());
    auto [dir, plan] = std::move(**staged);
    // Passing dir as the staging folder hands it to the stored plan, whose end, by upload or
    // cancel, removes it.
    co_return ok(files_result(upload_id, std::move(plan), std::move(mac), *sid, dir, true));
  }
  // Files is the one kind left at this point; std::get would throw for any other.
  auto& files = std::get<L::Files>(local.content);
  auto plan_job = [paths = std::move(files.paths)]() { return cp::build_upload_plan(paths); };
  auto planning = spawn_blocking(runtime_a(), std::move(plan_job));
  auto planned = co_await std::move(planning);
  if (!planned) co_return fail(planned.error());
  if (!*planned) co_return fail(planned->error());
  // No staging folder here: the plan points at the user's own files, which must never be deleted
  // after the upload.
  co_return ok(files_result(veradazud_types::new_uuid_v4(), std::move(**planned), std::move(mac), *sid, std::nullopt,
                            false));
}

// Runs detached after the command has answered, so it takes its arguments by value and reports
// only through events and the audit record.
asio::awaitable<void> upload_task(std::shared_ptr<AppState> state, std::string mac, std::uint64_t sid,
                                  std::string upload_id, rcb::StoredPlan stored, rc::CancelFlag cancel,
                                  rc::ProgressFn progress, rcb::TransferEvent tmpl) {
  auto run = rc::run_upload(state->server, mac, sid, stored.plan, cancel, progress);
  auto done = co_await std::move(run);
  // Done before the outcome is looked at, so the id leaves the active list and the staging folder
  // goes away on success and failure alike.
  rcb::deactivate(upload_id);
  rcb::remove_folder(stored.staging);
  if (!done) {
    vzlog::debug(LOG, "[rm-clipboard] upload failed code=" + done.error());
    rcb::emit_transfer(state->ui, rcb::error_event(tmpl, done.error()));
    co_return;
  }
  auto fin = tmpl;
  fin.stage = "done";
  // The template still holds zero progress, so the final event copies the totals and the window
  // ends at 100 percent.
  fin.received_bytes = fin.total_bytes;
  fin.files_done = fin.files_total;
  rcb::emit_transfer(state->ui, fin);
  // The plan is held by a shared pointer in this frame and stays readable after the upload; only
  // the staged copy on disk is gone.
  auto const& plan = *stored.plan;
  auto detail = "files=" + std::to_string(plan.files.size() + plan.empty_files.size()) +
                " dirs=" + std::to_string(plan.dirs.size()) + " bytes=" + std::to_string(plan.total_bytes);
  auto audit = audit::record_audit(*state, "client.remote_clipboard_upload", "client", mac, std::nullopt, detail);
  co_await std::move(audit);
}

asio::awaitable<Result<Json>> remote_clipboard_start_upload(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                            std::string session_text, std::string upload_id) {
  auto checks = checked_session(*state, mac, session_text, {CLIPBOARD_BIT, REMOTE_FILES_BIT});
  auto sid = co_await std::move(checks);
  if (!sid) co_return fail(sid.error());
  // The plan is looked up by mac and session too, so an id prepared for another station or session
  // is answered as an unknown upload.
  auto stored = rcb::take_plan(upload_id, mac, *sid);
  if (!stored) co_return fail(rcb::ERR_UNKNOWN_UPLOAD);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Registered before the task is spawned, so remote_clipboard_cancel can reach the flag as soon
  // as the window knows the id. The registry and the task share the one flag.
  rcb::activate(upload_id, cancel);
  auto const& plan = *stored->plan;
  rcb::TransferEvent tmpl{upload_id, "toClient", mac, session_text, "staging", 0, plan.total_bytes, 0,
                          sat32(plan.files.size() + plan.empty_files.size()), ""};
  rcb::emit_transfer(state->ui, tmpl);
  auto progress = rcb::throttled_progress(state->ui, tmpl);
  auto task = upload_task(state, mac, *sid, upload_id, std::move(*stored), cancel, progress, tmpl);
  // The command answers with the id right away; how the upload ends is seen only in the events.
  asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  co_return ok(upload_id);
}

// Ends in one of three ways: needsConfirm, done, or an error event. The folder is removed in the
// first and last case and kept on success, because the clipboard then refers to the files in it.
asio::awaitable<void> download_task(std::shared_ptr<AppState> state, std::shared_ptr<DesktopClipboard> clipboard,
                                    std::string mac, std::uint64_t sid, std::string offer_id, bool image,
                                    fs::path folder, bool confirmed, rc::CancelFlag cancel, rc::ProgressFn progress,
                                    rcb::TransferEvent tmpl) {
  auto run = rc::run_download(state->server, mac, sid, offer_id, folder, confirmed, cancel, progress);
  auto outcome = co_await std::move(run);
  rcb::deactivate(tmpl.transfer_id);
  // Stays empty as long as nothing failed; the code below takes an empty string as success.
  std::string failure;
  if (!outcome) {
    vzlog::debug(LOG, "[rm-clipboard] download failed code=" + outcome.error());
    failure = outcome.error();
  } else if (auto const* ask = std::get_if<rc::DownloadNeedsConfirm>(&*outcome)) {
    // Not an error: the station's totals go to the window so it can ask the cashier. A repeat with
    // confirmed set starts a new transfer with its own id and folder.
    rcb::remove_folder(folder);
    auto e = tmpl;
    e.stage = "needsConfirm";
    e.total_bytes = ask->total_bytes;
    e.files_total = ask->file_count;
    rcb::emit_transfer(state->ui, e);
    co_return;
  } else {
    auto const& done = std::get<rc::DownloadCompleted>(*outcome);
    std::vector<fs::path> paths;
    for (auto const& n : done.names) paths.push_back(folder / n);
    // The download may have taken long, so the session is checked again; files of a session that
    // has lost full control must not land on the server PC's clipboard.
    auto full = rc::require_full_control(state->server, mac, sid);
    if (auto r = co_await std::move(full); !r) {
      failure = r.error();
    } else {
      auto put_job = [clipboard, paths, image]() { return rcb::put_files_on_clipboard(clipboard.get(), paths, image); };
      auto put = spawn_blocking(runtime_a(), std::move(put_job));
      auto put_done = co_await std::move(put);
      if (!put_done) failure = put_done.error();
      else if (!*put_done) failure = put_done->error();
    }
    if (failure.empty()) {
      auto e = tmpl;
      e.stage = "done";
      e.received_bytes = e.total_bytes = done.total_bytes;
      e.files_done = e.files_total = done.file_count;
      rcb::emit_transfer(state->ui, e);
      auto detail = "files=" + std::to_string(done.file_count) + " bytes=" + std::to_string(done.total_bytes);
      auto audit = audit::record_audit(*state, "client.remote_clipboard_download", "client", mac, std::nullopt, detail);
      co_await std::move(audit);
      co_return;
    }
  }
  rcb::remove_folder(folder);
  rcb::emit_transfer(state->ui, rcb::error_event(tmpl, failure));
}

asio::awaitable<Result<Json>> remote_clipboard_get_files(Ctx& ctx, std::shared_ptr<AppState> state, std::string mac,
                                                         std::string session_text, std::string offer_id,
                                                         bool confirmed) {
  auto checks = checked_session(*state, mac, session_text, {CLIPBOARD_BIT, REMOTE_FILES_BIT});
  auto sid = co_await std::move(checks);
  if (!sid) co_return fail(sid.error());
  // An early check, before a folder is made or an event is sent. It also tells whether the offer
  // is a picture, which decides how the files are put on the clipboard.
  auto offer = rc::find_offer(offer_id, mac, *sid);
  if (!offer) co_return fail(rc::ERR_UNKNOWN_OFFER);
  auto const transfer_id = veradazud_types::new_uuid_v4();
  auto clipboard = clipboard_of(ctx);
  auto folder_job = [clipboard, transfer_id]() {
    // Old transfer folders are tidied before a new one is created. The clipboard is passed along,
    // as it may still refer to files of an earlier download.
    rcb::sweep_temp(clipboard.get(), std::chrono::system_clock::now());
    return rcb::make_transfer_folder(transfer_id);
  };
  auto making = spawn_blocking(runtime_a(), std::move(folder_job));
  auto made = co_await std::move(making);
  if (!made) co_return fail(made.error());
  if (!*made) co_return fail(made->error());
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  rcb::activate(transfer_id, cancel);
  // Totals are zero because the sizes are not known yet; the done and needsConfirm events fill
  // them in.
  rcb::TransferEvent tmpl{transfer_id, "fromClient", mac, session_text, "scanning", 0, 0, 0, 0, ""};
  rcb::emit_transfer(state->ui, tmpl);
  auto progress = rcb::throttled_progress(state->ui, tmpl);
  auto task = download_task(state, clipboard, mac, *sid, offer_id, offer->is_image, **made, confirmed, cancel,
                            progress, tmpl);
  asio::co_spawn(co_await asio::this_coro::executor, std::move(task), asio::detached);
  co_return ok(transfer_id);
}

asio::awaitable<Result<Json>> remote_clipboard_cancel(Ctx&, std::shared_ptr<AppState> state, std::string transfer_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, CLIPBOARD_BIT);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  // The id may belong to a running transfer or to a prepared upload, so both are tried and the
  // answer is true if either was found. A running transfer is only flagged here; its own task
  // removes its folder when it stops.
  bool const flagged = rcb::cancel_active(transfer_id);
  auto removed = rcb::remove_plan(transfer_id);
  if (removed) rcb::remove_folder(removed->staging);
  co_return ok(flagged || removed.has_value());
}

}  // namespace

std::span<CommandRow const> remote_clipboard_commands() {
  // Static, since the returned span only points at the rows. The argument names are the keys the
  // window sends, listed in the order of each handler's parameters after the state.
  static CommandRow const ROWS[] = {
      async_row<remote_clipboard_push>("remote_clipboard_push", STATE, arg<std::string>("mac"),
                                       arg<std::string>("sessionId")),
      async_row<remote_clipboard_start_upload>("remote_clipboard_start_upload", STATE, arg<std::string>("mac"),
                                               arg<std::string>("sessionId"), arg<std::string>("uploadId")),
      async_row<remote_clipboard_get_files>("remote_clipboard_get_files", STATE, arg<std::string>("mac"),
                                            arg<std::string>("sessionId"), arg<std::string>("offerId"),
                                            arg<bool>("confirmed")),
      async_row<remote_clipboard_cancel>("remote_clipboard_cancel", STATE, arg<std::string>("transferId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
