// UI commands "start_voice_recording", "stop_voice_recording",
// "cancel_voice_recording" and "list_voice_input_devices": one recording at a
// time at the server's microphone, kept as a draft in the private voice work
// folder until it is sent, saved or discarded.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <functional>

#include "commands/cashier_access.hpp"
#include "commands/communication/tables.hpp"
#include "commands/communication/voice_state.hpp"
#include "dispatch/row.hpp"
#include "veradazud_remote/voice/audio_form.hpp"
#include "veradazud_remote/voice/audio_io.hpp"
#include "veradazud_server/models/communication/voice_files.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cm = VeradAzud::communication;
namespace rv = veradazud_remote::voice;
namespace sv = veradazud_server::models::communication::voice;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::Result;

// A recording in progress. The id is given to the UI at the start and later becomes the draft's
// id. The path is merely planned at that point; the file is written when the recording is stopped.
struct ActiveRecording {
  std::string id;
  std::filesystem::path path;
  std::unique_ptr<rv::Recording> recording;
};

// The mutex guards active. The atomic starting flag covers the time in which a device is being
// opened, when active is still empty and the mutex cannot be held because the coroutine is
// suspended.
struct Slot {
  std::mutex m;
  std::optional<ActiveRecording> active;
  std::atomic<bool> starting{false};
};
Slot& slot() {
  static Slot s;
  return s;
}

// Opens the microphone and answers with the id of the new recording. The cheap refusals come
// first: permission, the voice setting, a recording already running or starting.
asio::awaitable<Result<Json>> start_voice_recording(Ctx&, std::shared_ptr<AppState> state,
                                                    std::optional<std::string> device) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  // The settings are copied in one expression, so their lock is not held over the awaits below,
  // and a change made meanwhile does not affect this recording.
  auto const settings = veradazud_types::types::settings::global_settings()->lock()->communication.normalized();
  if (!settings.voice_enabled) co_return Result<Json>{in_error, "communicationVoiceDisabled"};
  {
    std::lock_guard lk(slot().m);
    if (slot().active) co_return Result<Json>{in_error, "communicationVoiceRecordingActive"};
  }
  // exchange sets the flag and returns the old value in one step. Of two calls arriving together
  // one sees false and goes on, and the other sees true and is refused.
  if (slot().starting.exchange(true)) co_return Result<Json>{in_error, "communicationVoiceRecordingActive"};
  // The destructor lowers the flag on each way out, including the error returns and exceptions.
  // The object is created after the exchange, so a refused call does not clear the flag of the
  // start that is still running.
  struct Lower {
    ~Lower() { slot().starting = false; }
  } const lower;
  auto const id = veradazud_types::new_uuid_v4();
  std::chrono::milliseconds const limit = std::chrono::seconds(settings.voice_max_seconds);
  std::function<Result<std::unique_ptr<rv::Recording>>()> job = [device, limit] {
    return rv::Recording::start(device, limit);
  };
  // The work folder is checked before the device is opened, so a folder problem is reported
  // without the microphone having been started.
  auto folder = sv::ensure_voice_work_folder();
  if (!folder) co_return Result<Json>{in_error, folder.error()};
  auto started = co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  if (!started) co_return Result<Json>{in_error, started.error()};
  {
    std::lock_guard lk(slot().m);
    // The recording becomes active only now that the device has started. A failed start leaves the
    // slot empty, and the next attempt is not blocked.
    slot().active = ActiveRecording{id, *folder / (id + ".wav"), std::move(*started)};
  }
  co_return ok(Json(id));
}

// Ends the recording, writes it as a WAV file and registers it as a draft, which the sending,
// preview and preset commands then find by its id.
asio::awaitable<Result<Json>> stop_voice_recording(Ctx&, std::shared_ptr<AppState> state) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  std::optional<ActiveRecording> rec;
  {
    std::lock_guard lk(slot().m);
    // Swapping takes the recording out of the slot in one step under the lock. A second stop or a
    // cancel arriving now finds the slot empty, so the same recording is not stopped twice.
    rec.swap(slot().active);
  }
  if (!rec) co_return Result<Json>{in_error, "communicationVoiceRecordingMissing"};
  // std::function needs a copyable callable, and ActiveRecording holds a unique_ptr and cannot be
  // copied. The shared pointer makes the lambda copyable and lets the coroutine use the id and
  // path after the job.
  auto shared = std::make_shared<ActiveRecording>(std::move(*rec));
  // The draft is written where only the server's user can reach it, never
  // over an existing file or through a link.
  std::function<Result<std::uint32_t>()> job = [shared]() -> Result<std::uint32_t> {
    auto samples = shared->recording->stop();
    if (!samples) return {in_error, samples.error()};
    // The folder is ensured again because time has passed since the start, and it may have been
    // removed while the recording ran.
    auto folder = sv::ensure_voice_work_folder();
    if (!folder) return {in_error, folder.error()};
    auto written = sv::write_private_file(shared->path, rv::wav_bytes(*samples));
    if (!written) return {in_error, "voiceDraftCreateFailed:" + written.error()};
    // At 48 kHz mono 48 samples make one millisecond: 96000 samples give 2000 ms. The division
    // drops a rest, so 100 samples give 2 ms.
    return static_cast<std::uint32_t>(samples->size() / 48);
  };
  auto done = co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  if (!done) co_return Result<Json>{in_error, done.error()};
  {
    std::lock_guard lk(cm::drafts().m);
    // The draft is registered after its file was written successfully, so other commands cannot
    // pick up an id whose file is still being written.
    cm::drafts().by_id[shared->id] = cm::FinishedDraft{shared->path, *done};
  }
  co_return ok(Json{{"id", shared->id}, {"durationMs", *done}});
}

// Discards the running recording, if there is one, and also the finished draft named by draft_id,
// if given. Neither has to exist; the answer is null in each case.
asio::awaitable<Result<Json>> cancel_voice_recording(Ctx&, std::shared_ptr<AppState> state,
                                                     std::optional<std::string> draft_id) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  std::optional<ActiveRecording> rec;
  {
    std::lock_guard lk(slot().m);
    rec.swap(slot().active);
  }
  if (rec) {
    auto shared = std::make_shared<ActiveRecording>(std::move(*rec));
    // The samples that stop returns are dropped. There is no file to remove here, as the WAV file
    // is written by stop_voice_recording alone.
    std::function<bool()> job = [shared] {
      (void)shared->recording->stop();
      return true;
    };
    (void)co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  }
  if (draft_id) {
    std::optional<cm::FinishedDraft> gone;
    {
      std::lock_guard lk(cm::drafts().m);
      // The entry is erased under the lock and the file removed after it, so no command can look
      // up the draft while its file is being removed. An unknown id is skipped.
      if (auto it = cm::drafts().by_id.find(*draft_id); it != cm::drafts().by_id.end()) {
        gone = it->second;
        cm::drafts().by_id.erase(it);
      }
    }
    if (gone) {
      std::error_code ec;
      std::filesystem::remove(gone->path, ec);
    }
  }
  co_return ok(Json(nullptr));
}

asio::awaitable<Result<Json>> list_voice_input_devices(Ctx&, std::shared_ptr<AppState> state) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  std::function<std::vector<std::string>()> job = [] { return rv::input_device_names(); };
  auto names = co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  // std::unique drops repeats that stand next to each other and keeps the order: "Mic, Mic, USB"
  // becomes "Mic, USB". It must run before the list is built.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  Json list = Json::array();
  for (auto const& n : names) list.push_back(n);
  // The first name is given as the default, or null if there are no devices.
  co_return ok(Json{{"devices", std::move(list)}, {"default", names.empty() ? Json(nullptr) : Json(names.front())}});
}

}  // namespace

// deviceName and draftId are optional: without a name the recorder gets an empty optional, and
// without a draft id a cancel affects just the running recording.
std::span<CommandRow const> voice_recording_commands() {
  static CommandRow const ROWS[] = {
      async_row<start_voice_recording>("start_voice_recording", STATE, opt<std::string>("deviceName")),
      async_row<stop_voice_recording>("stop_voice_recording", STATE),
      async_row<cancel_voice_recording>("cancel_voice_recording", STATE, opt<std::string>("draftId")),
      async_row<list_voice_input_devices>("list_voice_input_devices", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
