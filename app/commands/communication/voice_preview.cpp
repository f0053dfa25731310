// UI commands "preview_voice_preset", "preview_voice_draft" and
// "stop_voice_preview": one voice message at a time played at the server
// PC; a new preview ends the one before it.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <functional>
#include <thread>

#include "commands/cashier_access.hpp"
#include "commands/communication/tables.hpp"
#include "commands/communication/voice_state.hpp"
#include "dispatch/row.hpp"
#include "veradazud_remote/voice/audio_io.hpp"
#include "veradazud_remote/voice/decode.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/run_blocking.hpp"

namespace VeradAzud::communication {

namespace {

// The mutex guards the pointer, while the flag behind it is atomic because the playing thread
// reads it without the lock. The pointer is shared so that a preview keeps its own flag alive
// after a newer one has replaced it in the slot.
struct PreviewSlot {
  std::mutex m;
  std::shared_ptr<std::atomic<bool>> stop;
};
// A function-local static is created on first use, and the language makes that first use sound
// from several threads.
PreviewSlot& preview_slot() {
  static PreviewSlot s;
  return s;
}

// A preview is never longer than the longest voice message allowed.
constexpr std::chrono::seconds PREVIEW_LIMIT{120};

}  // namespace

// Raises the flag of the latest preview and returns at once, without waiting for the sound to end.
// Before the first preview the pointer is null and nothing happens; after a finished one the flag
// is set but nobody reads it any more.
void stop_preview() {
  std::lock_guard lk(preview_slot().m);
  if (preview_slot().stop) *preview_slot().stop = true;
}

// Plays the file until it ends or its preview is stopped.
Result<void> preview_wav(std::filesystem::path const& path) {
  // Each preview has a flag of its own. With one shared flag, resetting it for the new preview
  // could hide the stop from the old one.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    // Stopping the old preview and registering the new one happen under one lock, so of two
    // previews starting together the later one stops the earlier.
    std::lock_guard lk(preview_slot().m);
    if (preview_slot().stop) *preview_slot().stop = true;
    preview_slot().stop = flag;
  }
  // The flag is registered before decoding starts. A stop that arrives during decoding is
  // therefore kept and ends the playback at the first pass of the loop below.
  auto decoded = veradazud_remote::voice::decode_voice_file(path, PREVIEW_LIMIT);
  if (!decoded) return {veradazud_types::in_error, decoded.error()};
  auto playing = veradazud_remote::voice::Playback::start(std::move(decoded->samples));
  if (!playing) return {veradazud_types::in_error, playing.error()};
  while (!(*playing)->finished()) {
    // The flag is looked at about every 40 ms, so a stop takes effect with a short delay. A
    // stopped preview returns success, just like one played to its end.
    if (*flag) {
      (*playing)->stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return {};
}

}  // namespace VeradAzud::communication

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cm = VeradAzud::communication;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::Result;

// Shared by both preview commands. preview_wav blocks its thread for the whole playback, so it
// goes through run_blocking, and the command answers when the sound has ended or was stopped.
asio::awaitable<Result<Json>> play(std::filesystem::path path) {
  std::function<Result<void>()> job = [path] { return cm::preview_wav(path); };
  auto played = co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  if (!played) co_return Result<Json>{in_error, played.error()};
  co_return ok(Json(nullptr));
}

// The lookup yields a pair; the path is used here, and its second part, the duration, is not
// needed for playing.
asio::awaitable<Result<Json>> preview_voice_preset(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto lookup = cm::voice_preset_file(*state, id);
  auto preset = co_await std::move(lookup);
  if (!preset) co_return Result<Json>{in_error, preset.error()};
  auto path = preset->first;
  co_return co_await play(path);
}

asio::awaitable<Result<Json>> preview_voice_draft(Ctx&, std::shared_ptr<AppState> state, std::string draft_id) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  std::optional<std::filesystem::path> path;
  {
    // Just the path is copied under the lock. The draft stays in the map, so listening to it does
    // not use it up, and the lock is gone before the long wait in play.
    std::lock_guard lk(cm::drafts().m);
    if (auto it = cm::drafts().by_id.find(draft_id); it != cm::drafts().by_id.end()) path = it->second.path;
  }
  if (!path) co_return Result<Json>{in_error, "communicationVoiceDraftMissing"};
  auto p = *path;
  co_return co_await play(p);
}

// Succeeds also when nothing is playing. It needs no run_blocking because stop_preview merely sets
// a flag.
asio::awaitable<Result<Json>> stop_voice_preview(Ctx&, std::shared_ptr<AppState> state) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  cm::stop_preview();
  co_return ok(Json(nullptr));
}

}  // namespace

// The preset command takes "id" and the draft command "draftId"; the UI must send exactly these
// names.
std::span<CommandRow const> voice_preview_commands() {
  static CommandRow const ROWS[] = {
      async_row<preview_voice_preset>("preview_voice_preset", STATE, arg<std::string>("id")),
      async_row<preview_voice_draft>("preview_voice_draft", STATE, arg<std::string>("draftId")),
      async_row<stop_voice_preview>("stop_voice_preview", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
