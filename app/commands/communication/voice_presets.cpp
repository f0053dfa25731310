// UI commands "list_voice_presets", "delete_voice_preset",
// "save_voice_draft_as_preset" and "import_voice_preset_file": saved voice
// messages, one row and one 48 kHz mono WAV file each.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <functional>

#include "commands/cashier_access.hpp"
#include "commands/communication/tables.hpp"
#include "commands/communication/voice_state.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/communication/voice.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_remote/voice/audio_form.hpp"
#include "veradazud_remote/voice/decode.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/unicode_lower.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cm = VeradAzud::communication;
namespace q = veradazud_db::communication::queries;
namespace rv = veradazud_remote::voice;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::Result;

// Counted in characters, not bytes: a name of 60 two-byte letters fits and takes 120 bytes.
constexpr std::size_t MAX_PRESET_NAME_CHARS = 60;

// The one shape in which a preset reaches the UI, shared by the list and by the two commands that
// create a preset.
Json preset_json(std::string const& id, std::string const& name, std::int64_t ms) {
  return Json{{"id", id}, {"name", name}, {"durationMs", ms}};
}

// The first 60 characters of the trimmed name.
std::string cut_name(std::string_view name) {
  auto const t = veradazud_types::text::trim(name);
  // chars counts the characters seen so far and at is the byte position, which is also the length
  // of the part that is kept.
  std::size_t chars = 0, at = 0;
  while (at < t.size()) {
    // In UTF-8 each byte after the first of a character has the form 10xxxxxx. Masking with 0xC0
    // leaves 0x80 for those, so just first bytes are counted. For the bytes C3 A4, C3 gives 0xC0
    // and counts, while A4 gives 0x80 and does not.
    if ((static_cast<unsigned char>(t[at]) & 0xC0) != 0x80) {
      // The loop ends at the first byte of character 61, not right after the first byte of
      // character 60. The cut therefore falls between two characters and the last one keeps all
      // its bytes.
      if (chars == MAX_PRESET_NAME_CHARS) break;
      ++chars;
    }
    ++at;
  }
  return std::string(t.substr(0, at));
}

// Returns the name in the form to be stored, trimmed and cut, or an error code if it is empty or
// already used. Both creating commands call this before they touch a file, so a refused name costs
// no copying or decoding.
Result<std::string> free_preset_name(AppState const& state, std::string_view name) {
  auto candidate = cut_name(name);
  if (candidate.empty()) return {in_error, "communicationVoicePresetNameRequired"};
  auto c = state.db->get_conn();
  auto rows = q::list_voice_presets(*c);
  if (!rows) return {in_error, rows.error()};
  // The comparison uses the cut name and ignores case. "Closing Time" is refused when "closing
  // time" exists, and two long names that differ only after character 60 count as the same.
  auto const lowered = veradazud_types::text::unicode_lower(candidate);
  for (auto const& r : *rows)
    if (veradazud_types::text::unicode_lower(r.name) == lowered) return {in_error, "communicationVoicePresetNameTaken"};
  // Text is both the value and the error type here, so the in-place tag says that this string is
  // the value.
  return Result<std::string>(boost::system::in_place_value, std::move(candidate));
}

// Stores the row of a preset whose file is complete; a refused insert takes
// the file away again.
Result<Json> insert_preset(AppState const& state, std::string const& id, std::string const& name,
                           std::uint32_t ms, fs::path const& file) {
  auto c = state.db->get_conn();
  auto r = q::insert_voice_preset(*c, id, name, ms);
  // The file was written before the row. Without this removal a refused insert would leave a WAV
  // file that no row points to.
  if (!r) {
    // With an error code the removal does not throw, and the caller gets the database error even
    // if the file could not be removed.
    std::error_code ec;
    fs::remove(file, ec);
    return {in_error, r.error()};
  }
  return ok(preset_json(id, name, ms));
}

asio::awaitable<Result<Json>> list_voice_presets(Ctx&, std::shared_ptr<AppState> state) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto c = state->db->get_conn();
  auto rows = q::list_voice_presets(*c);
  if (!rows) co_return Result<Json>{in_error, rows.error()};
  Json out = Json::array();
  for (auto const& r : *rows) out.push_back(preset_json(r.id, r.name, r.duration_ms));
  co_return ok(std::move(out));
}

// Answers true if a row was deleted and false if the id was unknown. The row goes first, so an
// unknown id touches neither the running preview nor the disk.
asio::awaitable<Result<Json>> delete_voice_preset(Ctx&, std::shared_ptr<AppState> state, std::string id) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  // The flag carries the result out of the inner block, whose end gives up the connection before
  // the file work starts.
  bool deleted = false;
  {
    auto c = state->db->get_conn();
    auto r = q::delete_voice_preset(*c, id);
    if (!r) co_return Result<Json>{in_error, r.error()};
    deleted = *r;
  }
  if (!deleted) co_return ok(false);
  // This ends whatever preview is playing, also one of another preset or of a draft, since there
  // is a single preview slot.
  cm::stop_preview();
  std::error_code ec;
  // A failed removal is ignored: the row is already gone, so the preset no longer shows up in the
  // list and the answer stays true.
  fs::remove(cm::voice_preset_path(cm::voice_presets_dir(), id), ec);
  co_return ok(true);
}

// Makes a preset from a finished recording by copying its file. The draft stays in the map and can
// still be sent or discarded afterwards.
asio::awaitable<Result<Json>> save_voice_draft_as_preset(Ctx&, std::shared_ptr<AppState> state, std::string draft_id,
                                                         std::string name) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto stored_name = free_preset_name(*state, name);
  if (!stored_name) co_return Result<Json>{in_error, stored_name.error()};
  std::optional<cm::FinishedDraft> draft;
  {
    // The entry is copied out under the lock and the lock is released before the copy job is
    // awaited, so other commands can use the drafts in the meantime.
    std::lock_guard lk(cm::drafts().m);
    if (auto it = cm::drafts().by_id.find(draft_id); it != cm::drafts().by_id.end()) draft = it->second;
  }
  if (!draft) co_return Result<Json>{in_error, "communicationVoiceDraftMissing"};
  // A preset gets its own id, which is also what its file path is built from. The draft's id is
  // not reused.
  auto const id = veradazud_types::new_uuid_v4();
  auto const dir = cm::voice_presets_dir();
  auto const target = cm::voice_preset_path(dir, id);
  // The job captures its paths by value because it runs apart from this coroutine, through
  // run_blocking.
  std::function<Result<void>()> job = [dir, target, from = draft->path]() -> Result<void> {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // With copy_options::none an existing target is an error and is not overwritten. The copy is
    // skipped when the folder could not be created, so ec still holds the first failure.
    if (!ec) fs::copy_file(from, target, fs::copy_options::none, ec);
    if (ec) return {in_error, "voicePresetSaveFailed:" + ec.message()};
    return {};
  };
  auto copied = co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  if (!copied) co_return Result<Json>{in_error, copied.error()};
  // The row is written last, after the file is in place, so the list does not offer a preset whose
  // copy is still running.
  co_return insert_preset(*state, id, *stored_name, draft->duration_ms, target);
}

// Decodes a file from a path on the server PC and stores the samples anew as WAV, so the preset
// does not depend on the source file later on.
asio::awaitable<Result<Json>> import_voice_preset_file(Ctx&, std::shared_ptr<AppState> state, std::string path,
                                                       std::string name) {
  auto check = cm::require_message_permission(*state);
  if (auto a = co_await std::move(check); !a) co_return Result<Json>{in_error, a.error()};
  auto stored_name = free_preset_name(*state, name);
  if (!stored_name) co_return Result<Json>{in_error, stored_name.error()};
  auto const settings = veradazud_types::types::settings::global_settings()->lock()->communication.normalized();
  // The limit comes from the settings and is handed to the decoder; a setting of 60 seconds
  // becomes 60000 ms.
  std::chrono::milliseconds const limit = std::chrono::seconds(settings.voice_max_seconds);
  auto const id = veradazud_types::new_uuid_v4();
  auto const dir = cm::voice_presets_dir();
  auto const target = cm::voice_preset_path(dir, id);
  std::function<Result<std::uint32_t>()> job = [path, limit, dir, target]() -> Result<std::uint32_t> {
    // Decoding comes before the folder is created, so an unreadable source leaves nothing behind
    // on disk.
    auto decoded = rv::decode_voice_file(path, limit);
    if (!decoded) return {in_error, decoded.error()};
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return {in_error, "voicePresetSaveFailed:" + ec.message()};
    auto w = rv::write_wav(target, decoded->samples);
    if (!w) return {in_error, w.error()};
    // The length reported by the decoder becomes the job's result and ends up in the database row.
    return decoded->duration_ms;
  };
  auto made = co_await veradazud_server::sync::run_blocking(cm::voice_blocking(), std::move(job));
  if (!made) co_return Result<Json>{in_error, made.error()};
  co_return insert_preset(*state, id, *stored_name, *made, target);
}

}  // namespace

// The rows bind the JSON argument names to the handler parameters by position, with draftId before
// name and path before name. Both are strings, so a swapped pair would still compile.
std::span<CommandRow const> voice_preset_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_voice_presets>("list_voice_presets", STATE),
      async_row<delete_voice_preset>("delete_voice_preset", STATE, arg<std::string>("id")),
      async_row<save_voice_draft_as_preset>("save_voice_draft_as_preset", STATE, arg<std::string>("draftId"),
                                            arg<std::string>("name")),
      async_row<import_voice_preset_file>("import_voice_preset_file", STATE, arg<std::string>("path"),
                                          arg<std::string>("name")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
