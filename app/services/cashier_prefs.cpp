#include "services/cashier_prefs.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "settings/persist.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::cashier_prefs {

namespace fs = std::filesystem;
namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

PreferencesLock& preferences_lock() {
  static PreferencesLock& lock = *new PreferencesLock();
  return lock;
}

bool valid_cashier_id(std::string_view cashier_id) {
  if (cashier_id.empty()) return false;
  for (char const c : cashier_id) {
    bool const ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> preferences_path(std::string_view cashier_id) {
  if (!valid_cashier_id(cashier_id)) return {in_error, ERR_ID_INVALID};
  auto const paths = veradazud_server::models::app_paths::paths();
  return Result<fs::path>{boost::system::in_place_value, paths->settings_dir / FOLDER_NAME / (std::string(cashier_id) + ".json")};
}

CashierPreferences read_preferences(fs::path const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string const text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return {};
  // The text reader refuses text that is not UTF-8.
  auto record = jt::from_text<CashierPreferences>(text);
  return record ? std::move(*record) : CashierPreferences{};
}

Result<void> write_preferences(fs::path const& path, CashierPreferences const& prefs) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return {in_error, ec.message()};
  auto text = jt::write_pretty(jc::to_json<jc::OrderedJson>(prefs));
  if (!text) return {in_error, text.error()};
  return settings::persist_settings_bytes_atomically(path, std::span<char const>(text->data(), text->size()));
}

boost::asio::awaitable<void> remove_preferences_for(std::string cashier_id) {
  auto const path = preferences_path(cashier_id);
  if (!path) co_return;
  auto locking = preferences_lock().lock();
  auto guard = co_await std::move(locking);
  std::error_code ec;
  auto const status = fs::symlink_status(*path, ec);
  if (ec || !fs::exists(status)) co_return;
  if (!fs::remove(*path, ec) || ec) {
    vzlog::warn("veradazud_server::cashier_prefs",
                "cashier preferences cleanup failed for " + cashier_id + ": " +
                    (ec ? ec.message() : std::string("file vanished")));
  }
}

Result<void> check_home_layout(std::string_view layout) {
  if (layout.size() > HOME_LAYOUT_MAX_BYTES) return {in_error, ERR_HOME_LAYOUT_INVALID};
  auto const parsed = jt::parse(layout);
  if (!parsed || !parsed->is_object()) return {in_error, ERR_HOME_LAYOUT_INVALID};
  return {};
}

Result<void> check_wifi_device_card_scale(std::uint16_t scale) {
  if (scale < 50 || scale > 300) return {in_error, ERR_CARD_SCALE_INVALID};
  return {};
}

Result<void> check_wifi_devices_view(std::string_view view) {
  if (view != "card" && view != "icon" && view != "list") return {in_error, ERR_VIEW_INVALID};
  return {};
}

}  // namespace VeradAzud::cashier_prefs
