#pragma once
// Each cashier's own look of the manager window, one small JSON file per
// cashier in "cashiers" under the settings folder. The path is worked out
// anew at every use, so it follows a move of the data folder.
//
// Every read-change-write of a preference file, and the removal of one, holds
// the preference lock, so two overlapping commands cannot lose one change and
// a data-folder move can keep every preference write out of the span between
// its copy of the settings folder and the switch to the new root. Files are
// replaced atomically: a crash leaves the old file or the new one.
//
// Include from .cpp files only (Asio).

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/settings/cashier_preferences.hpp"

namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
}

namespace VeradAzud::cashier_prefs {

using veradazud_types::Result;
using veradazud_types::types::settings::CashierPreferences;

inline constexpr char ERR_ID_INVALID[] = "cashierPreferencesIdInvalid";
inline constexpr char ERR_HOME_LAYOUT_INVALID[] = "cashierPreferencesHomeLayoutInvalid";
inline constexpr char ERR_CARD_SCALE_INVALID[] = "cashierPreferencesWifiDeviceCardScaleInvalid";
inline constexpr char ERR_VIEW_INVALID[] = "cashierPreferencesWifiDevicesViewInvalid";
inline constexpr char FOLDER_NAME[] = "cashiers";
inline constexpr std::size_t HOME_LAYOUT_MAX_BYTES = 65536;

using PreferencesLock = veradazud_server::sync::AsyncMutex<std::monostate>;
// Created on first use, never destroyed.
PreferencesLock& preferences_lock();

// Letters, digits, "-" and "_" only, and not empty: nothing else may name a file.
bool valid_cashier_id(std::string_view cashier_id);
// <settings folder>/cashiers/<id>.json; fails only with "cashierPreferencesIdInvalid".
[[nodiscard]] Result<std::filesystem::path> preferences_path(std::string_view cashier_id);
// Never fails: a missing, unreadable or unreadable-as-a-record file gives the
// default record (no field set). The file is not touched.
CashierPreferences read_preferences(std::filesystem::path const& path);
// Creates the folder when missing and replaces the file atomically with the
// record as indented JSON.
[[nodiscard]] Result<void> write_preferences(std::filesystem::path const& path, CashierPreferences const& prefs);
// Deletes the cashier's file if there is one; a failure is only logged. Holds
// the preference lock.
boost::asio::awaitable<void> remove_preferences_for(std::string cashier_id);

// The checks of the single-field commands.
[[nodiscard]] Result<void> check_home_layout(std::string_view layout);
[[nodiscard]] Result<void> check_wifi_device_card_scale(std::uint16_t scale);
[[nodiscard]] Result<void> check_wifi_devices_view(std::string_view view);

}  // namespace VeradAzud::cashier_prefs
