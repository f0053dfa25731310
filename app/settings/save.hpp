#pragma once
// Saving the whole settings document from the window (and from other
// commands that edit a copy of the live document): checks who may save and
// what may change, normalises, keeps the values only other commands may
// change, writes "settings.json" atomically, replaces the live settings,
// tells the window ("settings_updated") and writes the audit entry.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "settings/context.hpp"
#include "veradazud_types/types/settings/web_filter.hpp"

namespace VeradAzud::settings {

inline constexpr std::string_view ERR_CONNECTION_KEY_REQUIRED = "connectionKeyRequired";
inline constexpr std::string_view AUDIT_ACTION_SAVE = "settings.save";
inline constexpr std::string_view AUDIT_TARGET_SETTINGS = "settings";

// `next` must be the whole document. Refusals (nothing written, live settings
// unchanged): "fractionDigitsChangeFailed" (the scale changes only through
// its own command), "connectionKeyRequired", the database's text, the access
// check's code, a crypto or verifier error, a folder, serialiser or write
// error. Once the file and the live settings are replaced the save succeeds.
boost::asio::awaitable<Result<void>> save_settings(ServiceContext const& ctx, Settings next);

// Saves only the web-filter section, edited by `change`; returns the saved,
// normalised section. A change that normalises back to the current section
// writes, tells and audits nothing.
boost::asio::awaitable<Result<veradazud_types::types::settings::WebFilterSettings>> save_web_filter_section(
    ServiceContext const& ctx, std::function<void(veradazud_types::types::settings::WebFilterSettings&)> change);

namespace detail {
// "day_start_hour" at most 23, "code_letters" 2 to 6: the limits stored on
// load and save.
void apply_stored_limits(Settings& settings);
}  // namespace detail

}  // namespace VeradAzud::settings
