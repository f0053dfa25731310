#pragma once
// The age gate's inputs as staff change them (the two switches of the
// `age_restriction` section and the ratings of menu applications) with the
// push that carries a change to every connected station, and the command
// that puts one executable on a blocked or exempt list of a restriction
// profile.
//
// The settings document is saved by the window's settings service, which
// lives above this library: the callers hand it in as `SaveSettings`. A
// save that fails puts the live settings back as they were (unless another
// change has replaced them since), so that an unsaved rule is neither pushed
// later nor lost at the next start.
//
// The callers run the access check first. Include from .cpp files (Asio).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/age_restriction/rating.hpp"
#include "veradazud_types/types/settings.hpp"
#include "veradazud_types/types/settings/age_restriction.hpp"

namespace veradazud_server::models::client_menu {

namespace ar = veradazud_types::types::age_restriction;
using veradazud_server::state::AppState;
using veradazud_types::Result;

// Saves the whole document: the file, then the live copy.
using SaveSettings =
    std::function<boost::asio::awaitable<Result<void>>(veradazud_types::types::settings::Settings)>;

inline constexpr char SAVE_SETTINGS_FAILED[] = "saveSettingsFailed: ";
inline constexpr char RESTRICTIONS_INVALID_EXE[] = "restrictionsInvalidExe";
inline constexpr char RESTRICTIONS_PROTECTED_APP[] = "restrictionsProtectedApp";
inline constexpr char RESTRICTIONS_INVALID_LIST[] = "restrictionsInvalidList:";
inline constexpr char RESTRICTIONS_INVALID_SCOPE[] = "restrictionsInvalidScope:";
inline constexpr char RESTRICTIONS_NO_PROFILE[] = "restrictionsNoProfile";

// ---- the age gate ----

// The menu to every connected station (each narrowed by its own gate), then
// every capable station its restrictions with the gate's executables. The
// two failures are standard-error lines: "age gate menu push failed: ..."
// and "age gate restrictions push failed: ...".
boost::asio::awaitable<void> push_age_gate_to_connected_clients(server::ServerHandle server);

// A copy of the live section.
ar::AgeRestrictionSettings age_restriction_settings();
// Writes both switches into the live settings and saves; the age-gate push
// starts after every successful save (switching off clears the blocks).
boost::asio::awaitable<Result<void>> set_age_restriction_settings(AppState const& state,
                                                                  ar::AgeRestrictionSettings value,
                                                                  SaveSettings save);

[[nodiscard]] Result<std::vector<ar::MenuAppAgeRating>> list_age_ratings(AppState const& state);
// The store's rating write; with the gate on the age-gate push starts.
boost::asio::awaitable<Result<void>> set_menu_app_age_rating(AppState const& state, std::string app_id,
                                                             std::optional<std::uint8_t> min_age,
                                                             std::optional<std::string> process_exe);
// The catalogue's minimum age as the application's rating unless it has one;
// with the gate on a new rating starts the age-gate push. Never fails: a
// store failure is "Failed to store cloud age rating for <id>: <error>" on
// standard error.
boost::asio::awaitable<void> apply_cloud_age_rating(AppState const& state, std::string app_id,
                                                    std::optional<std::uint8_t> min_age);

// ---- restricted programs ----

struct RestrictedAppRequest {
  std::string exe;
  // "blocked" or "exempt", exactly.
  std::string list;
  // "all" (the global profile), "profile" (the station's own profile) or
  // "pc" (the station's own profile, made from the global one when missing).
  std::string scope;
  std::optional<std::string> client_mac;
  std::optional<std::string> pc_name;
};

struct AddRestrictedAppResult {
  std::string profile_id;
  std::string profile_name;
  bool created_profile = false;
  bool operator==(AddRestrictedAppResult const&) const = default;
};
constexpr std::string_view record_name(AddRestrictedAppResult const*) { return "AddRestrictedAppResult"; }
constexpr auto fields(AddRestrictedAppResult const*) {
  using veradazud_types::record::field;
  using R = AddRestrictedAppResult;
  return std::tuple{field("profile_id", &R::profile_id), field("profile_name", &R::profile_name),
                    field("created_profile", &R::created_profile)};
}

// Checks in this order: the name ("restrictionsInvalidExe"), a protected
// name ("restrictionsProtectedApp"), the list ("restrictionsInvalidList:"
// and the list), the scope ("restrictionsInvalidScope:" and the scope), the
// target ("restrictionsNoProfile"). The name then stands only on the chosen
// list of the target profile, last, with the PC name as its source. After
// the save the restrictions go to every connected station; a failed push is
// "❌ add_restricted_app push failed: ..." on standard error only.
boost::asio::awaitable<Result<AddRestrictedAppResult>> add_restricted_app(AppState const& state,
                                                                          RestrictedAppRequest request,
                                                                          SaveSettings save);

}  // namespace veradazud_server::models::client_menu
