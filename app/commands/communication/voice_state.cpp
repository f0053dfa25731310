// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/communication/voice_state.hpp"

#include "commands/cashier_access.hpp"
#include "runtime.hpp"
#include "veradazud_db/communication/voice.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::communication {

namespace asio = boost::asio;
namespace q = veradazud_db::communication::queries;
using veradazud_types::in_error;
using commands::PermissionArea;

namespace {
constexpr std::uint64_t MESSAGE_BIT = 0x400;
}

asio::awaitable<Result<void>> require_message_permission(AppState const& state) {
  auto check = commands::require_cashier_write_access(state, PermissionArea::Auth, MESSAGE_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return Result<void>{in_error, access.error()};
  co_return Result<void>{};
}

asio::awaitable<Result<void>> require_message_read(AppState const& state) {
  auto check = commands::require_cashier_permission_ok(state, PermissionArea::Auth, MESSAGE_BIT);
  co_return co_await std::move(check);
}

Drafts& drafts() {
  static Drafts d;
  return d;
}

std::filesystem::path voice_presets_dir() { return veradazud_server::models::app_paths::paths()->assets_dir / "voice_presets"; }

std::filesystem::path voice_preset_path(std::filesystem::path const& dir, std::string const& id) {
  return dir / (id + ".wav");
}

asio::awaitable<Result<std::pair<std::filesystem::path, std::uint32_t>>> voice_preset_file(AppState const& state,
                                                                                          std::string id) {
  using R = Result<std::pair<std::filesystem::path, std::uint32_t>>;
  std::optional<q::VoicePresetRow> row;
  {
    auto c = state.db->get_conn();
    auto r = q::get_voice_preset(*c, id);
    if (!r) co_return R{in_error, r.error()};
    row = *r;
  }
  if (!row) co_return R{in_error, "communicationVoicePresetMissing"};
  auto path = voice_preset_path(voice_presets_dir(), row->id);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) co_return R{in_error, "communicationVoicePresetMissing"};
  std::uint32_t const ms =
      row->duration_ms < 0 || row->duration_ms > 0xFFFFFFFFLL ? 0 : static_cast<std::uint32_t>(row->duration_ms);
  co_return std::pair{path, ms};
}

asio::any_io_executor voice_blocking() { return runtime_a().blocking().get_executor(); }

}  // namespace VeradAzud::communication
