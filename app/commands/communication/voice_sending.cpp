// UI commands "send_voice_draft" and "send_voice_preset": a voice message
// offered to many stations at once, with one result per station. A draft is
// used up by a send that ran; a preset is never handed over itself, each
// send works on a private copy.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "commands/cashier_access.hpp"
#include "commands/communication/tables.hpp"
#include "commands/communication/voice_state.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/communication/voice.hpp"
#include "veradazud_server/models/communication/voice_files.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cm = VeradAzud::communication;
namespace sv = veradazud_server::models::communication::voice;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::Result;

// One entry per result, in the order the model returned them. A station without a message id or
// without an error gets null there, so the UI can read each key without testing for it first. The
// key is spelled message_id here, not in the camel case of the arguments.
Json results_json(std::vector<sv::VoiceFanoutResult> const& rs) {
  Json out = Json::array();
  for (auto const& r : rs)
    out.push_back(Json{{"mac", r.mac},
                       {"message_id", r.message_id ? Json(*r.message_id) : Json(nullptr)},
                       {"status", r.status},
                       {"error", r.error ? Json(*r.error) : Json(nullptr)}});
  return out;
}

// A private copy of the preset in the voice work folder.
Result<fs::path> copy_preset_for_send(fs::path const& preset) {
  // Each failure in this function carries the same prefix, followed by the detail, so the UI can
  // recognise a failed copy whatever step caused it.
  auto folder = sv::ensure_voice_work_folder();
  if (!folder) return {in_error, "voicePresetCopyFailed:" + folder.error()};
  std::ifstream in(preset, std::ios::binary);
  if (!in) return {in_error, "voicePresetCopyFailed:" + std::string(std::strerror(errno))};
  // The whole file is read into memory, because write_private_file takes the bytes and not a
  // source path.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {in_error, "voicePresetCopyFailed:read error"};
  // A fresh id in the name keeps the copies of two sends of the same preset apart, even when they
  // run at once.
  auto target = *folder / ("voice-preset-send-" + veradazud_types::new_uuid_v4() + ".wav");
  auto w = sv::write_private_file(target, bytes);
  if (!w) return {in_error, "voicePresetCopyFailed:" + w.error()};
  return Result<fs::path>(boost::system::in_place_value, std::move(target));
}

// Offers a recorded draft to the given stations. The draft leaves the map before the send and
// comes back if the send as a whole fails, so the user can try again with the same id.
asio::awaitable<Result<Json>> send_voice_draft(Ctx&, std::shared_ptr<AppState> state, std::string draft_id,
                                               std::vector<std::string> macs) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  // An empty target list is refused before the draft is taken, so this mistake does not cost the
  // user the recording.
  if (macs.empty()) co_return Result<Json>{in_error, "communicationTargetsRequired"};
  std::optional<cm::FinishedDraft> draft;
  {
    std::lock_guard lk(cm::drafts().m);
    if (auto it = cm::drafts().by_id.find(draft_id); it != cm::drafts().by_id.end()) {
      draft = it->second;
      // Finding and erasing happen under one lock. A second send of the same draft, for example
      // after a double click, finds nothing and gets the missing-draft error, so the message does
      // not go out twice.
      cm::drafts().by_id.erase(it);
    }
  }
  if (!draft) co_return Result<Json>{in_error, "communicationVoiceDraftMissing"};
  auto server = state->server;
  auto run = sv::offer_voice_message(server, std::move(macs), draft->path, draft->duration_ms);
  auto sent = co_await std::move(run);
  // This is the failure of the whole call. A problem at a single station is reported in its own
  // result instead, and the draft is then used up all the same.
  if (!sent) {
    std::lock_guard lk(cm::drafts().m);
    // The entry goes back under its old id with the same path and duration. The file is not
    // touched here.
    cm::drafts().by_id[draft_id] = *draft;
    co_return Result<Json>{in_error, sent.error()};
  }
  co_return ok(results_json(*sent));
}

// Sends a saved message. The preset's row and file stay as they are, so it can be sent again; the
// work is done on a copy made just for this call.
asio::awaitable<Result<Json>> send_voice_preset(Ctx&, std::shared_ptr<AppState> state, std::string id,
                                                std::vector<std::string> macs) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  if (macs.empty()) co_return Result<Json>{in_error, "communicationTargetsRequired"};
  // The lookup gives the preset's path and its duration. The path is used for the copy, and the
  // duration goes with the offer further down.
  auto lookup = cm::voice_preset_file(*state, id);
  auto preset = co_await std::move(lookup);
  if (!preset) co_return Result<Json>{in_error, preset.error()};
  // The path is captured by value, and copying runs through run_blocking since it reads and writes
  // a whole audio file.
  std::function<Result<fs::path>()> job = [from = preset->first] { return copy_preset_for_send(from); };
  auto copy = co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  if (!copy) co_return Result<Json>{in_error, copy.error()};
  auto server = state->server;
  auto run = sv::offer_voice_message(server, std::move(macs), *copy, preset->second);
  auto sent = co_await std::move(run);
  // After a failed send nothing else refers to the copy, so it is removed here. This differs from
  // a draft, whose file is kept for another try.
  if (!sent) {
    // The error code keeps a failed removal from throwing, so the caller still gets the reason why
    // the send failed.
    std::error_code ec;
    fs::remove(*copy, ec);
    co_return Result<Json>{in_error, sent.error()};
  }
  co_return ok(results_json(*sent));
}

}  // namespace

// Both commands take the stations as a list under "macs"; a single station is sent as a list with
// one entry.
std::span<CommandRow const> voice_sending_commands() {
  static CommandRow const ROWS[] = {
      async_row<send_voice_draft>("send_voice_draft", STATE, arg<std::string>("draftId"),
                                  arg<std::vector<std::string>>("macs")),
      async_row<send_voice_preset>("send_voice_preset", STATE, arg<std::string>("id"),
                                   arg<std::vector<std::string>>("macs")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
