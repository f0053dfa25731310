// The age gate's switches and ratings, their push to the stations, and the
// blocked and exempt lists of the restriction profiles.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler

#include "veradazud_server/models/client_menu/age_rules.hpp"

#include <algorithm>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/client_menu/change_push.hpp"
#include "veradazud_db/client_menu/age_ratings.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::client_menu {

namespace asio = boost::asio;
namespace q = veradazud_db::client_menu::queries;
namespace vs = veradazud_types::types::settings;
namespace crs = veradazud_types::types::client_restrictions;
namespace vtext = veradazud_types::text;
using veradazud_types::in_error;

namespace {

// Changes the age gate, the age ratings and the program lists of the restriction profiles, then
// sends the outcome to the connected stations. Settings follow one path: change the live copy
// under its lock, save a full copy after releasing it, restore the old section if saving fails,
// and push only after a successful save. Ratings go to the database instead and are pushed only
// while the gate is on. Age gate pushes run detached, while add_restricted_app waits for its push;
// a failed push is printed and does not fail the call.
void print_line(std::string const& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Starts the age-gate push on the caller's executor and does not wait for it.
asio::awaitable<void> start_age_gate_push(server::ServerHandle server) {
  // The push can outlive this call, so the coroutine takes the server handle by value.
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, push_age_gate_to_connected_clients(std::move(server)), asio::detached);
}

bool gate_enabled() { return vs::global_settings()->snapshot().age_restriction.enabled; }

}  // namespace

// ---- the age gate ----

asio::awaitable<void> push_age_gate_to_connected_clients(server::ServerHandle server) {
  // The menu goes first, and a failure there does not keep the restrictions from being sent.
  auto menu = server::push_client_menu_to_connected_clients(server);
  auto sent = co_await std::move(menu);
  if (!sent) print_line("age gate menu push failed: " + sent.error());
  auto restrictions = server::push_client_restrictions_to_connected_clients(server);
  auto pushed = co_await std::move(restrictions);
  if (!pushed) print_line("age gate restrictions push failed: " + pushed.error());
}

ar::AgeRestrictionSettings age_restriction_settings() { return vs::global_settings()->snapshot().age_restriction; }

// `state` is held by reference and used again after the save, so the caller must keep it alive
// until this coroutine has finished. Readers of the live settings already see the new switches
// while the save is running.
asio::awaitable<Result<void>> set_age_restriction_settings(AppState const& state, ar::AgeRestrictionSettings value,
                                                           SaveSettings save) {
  auto const& live = vs::global_settings();
  ar::AgeRestrictionSettings before;
  vs::Settings copy;
  {
    auto g = live->lock();
    before = g->age_restriction;
    g->age_restriction = value;
    // Copied under the same lock as the change, so the saved file gets the new switches together
    // with the other sections as they stand at that moment. The lock is gone before the save is
    // awaited.
    copy = *g;
  }
  auto saving = save(std::move(copy));
  auto saved = co_await std::move(saving);
  if (!saved) {
    {
      // The file still holds the old switches: so must the live copy, unless
      // a later change has replaced ours meanwhile.
      auto g = live->lock();
      if (g->age_restriction == value) g->age_restriction = before;
    }
    co_return Result<void>{in_error, SAVE_SETTINGS_FAILED + saved.error()};
  }
  auto start = start_age_gate_push(state.server);
  co_await std::move(start);
  co_return Result<void>{};
}

Result<std::vector<ar::MenuAppAgeRating>> list_age_ratings(AppState const& state) {
  return detail::with_db(state, [](auto& c) { return q::list_app_age_ratings(c); });
}

asio::awaitable<Result<void>> set_menu_app_age_rating(AppState const& state, std::string app_id,
                                                      std::optional<std::uint8_t> min_age,
                                                      std::optional<std::string> process_exe) {
  // The view points into process_exe, which lives in the coroutine frame, so it stays valid for
  // the query. Without a value the query receives no program name.
  std::optional<std::string_view> exe;
  if (process_exe) exe = *process_exe;
  auto r = detail::with_db(state, [&](auto& c) { return q::set_app_age_rating(c, app_id, min_age, exe); });
  if (!r) co_return r;
  // Ratings reach the stations only through the gate: while it is off there
  // is nothing to send, and switching it on pushes.
  if (gate_enabled()) {
    auto start = start_age_gate_push(state.server);
    co_await std::move(start);
  }
  co_return r;
}

// A cloud rating only fills a gap and never replaces a stored one. The function returns no result,
// so a database error is just printed.
asio::awaitable<void> apply_cloud_age_rating(AppState const& state, std::string app_id,
                                             std::optional<std::uint8_t> min_age) {
  if (!min_age) co_return;
  auto inserted = detail::with_db(state, [&](auto& c) { return q::set_app_age_rating_if_absent(c, app_id, *min_age); });
  if (!inserted) {
    print_line("Failed to store cloud age rating for " + app_id + ": " + inserted.error());
    co_return;
  }
  // False means the application already had a rating: nothing changed, so there is nothing to
  // push.
  if (!*inserted || !gate_enabled()) co_return;
  auto start = start_age_gate_push(state.server);
  co_await std::move(start);
}

// ---- restricted programs ----

namespace {

// The stored addresses are trimmed here but `mac` is not, so the caller has to pass it trimmed.
// Letter case does not matter.
bool is_mac_of(crs::RestrictionProfile const& p, std::string_view mac) {
  return std::any_of(p.client_macs.begin(), p.client_macs.end(),
                     [&](auto const& m) { return vtext::equals_ignore_ascii_case(vtext::trim(m), mac); });
}

// The target of the scope in `profiles`, or the error; `created` when a
// profile for the PC was made and appended.
Result<std::size_t> target_profile(std::vector<crs::RestrictionProfile>& profiles, crs::ClientRestrictionsSettings
                                   const& section, std::string const& scope, std::string const& mac,
                                   std::string const& pc_name, bool& created) {
  // This scope needs no MAC; it fails only when the global profile is not in the list.
  if (scope == "all") {
    for (std::size_t i = 0; i < profiles.size(); ++i)
      if (profiles[i].id == crs::GLOBAL_PROFILE_ID) return i;
    return {in_error, RESTRICTIONS_NO_PROFILE};
  }
  if (scope != "profile" && scope != "pc") return {in_error, RESTRICTIONS_INVALID_SCOPE + scope};
  if (mac.empty()) return {in_error, RESTRICTIONS_NO_PROFILE};
  // Both "profile" and "pc" take the first non-global profile that lists the PC. If that profile
  // is shared with other PCs, the change applies to them too; "pc" makes a new profile only when
  // none matches.
  for (std::size_t i = 0; i < profiles.size(); ++i)
    if (profiles[i].id != crs::GLOBAL_PROFILE_ID && is_mac_of(profiles[i], mac)) return i;
  if (scope == "profile") return {in_error, RESTRICTIONS_NO_PROFILE};
  // The new profile takes over the global switches and drive settings, so the PC starts from the
  // same base. The blocked and exempt lists are not copied.
  auto const global = section.global();
  crs::RestrictionProfile pc;
  pc.id = veradazud_types::new_uuid_v4();
  pc.name = pc_name;
  pc.enabled = global.enabled;
  pc.windows = global.windows;
  pc.browser = global.browser;
  pc.hide_drives = global.hide_drives;
  pc.deny_drives = global.deny_drives;
  pc.client_macs = {mac};
  profiles.push_back(std::move(pc));
  created = true;
  // The new profile is appended, so earlier positions stay put: with three profiles before, the
  // index returned is 3.
  return profiles.size() - 1;
}

}  // namespace

asio::awaitable<Result<AddRestrictedAppResult>> add_restricted_app(AppState const& state,
                                                                   RestrictedAppRequest request, SaveSettings save) {
  using R = Result<AddRestrictedAppResult>;
  // Normalised first, so that the protected check and the search for duplicates below compare the
  // same spelling.
  auto const exe = crs::normalize_exe(request.exe);
  if (!exe) co_return R{in_error, RESTRICTIONS_INVALID_EXE};
  if (crs::is_protected_exe(*exe)) co_return R{in_error, RESTRICTIONS_PROTECTED_APP};
  if (request.list != "blocked" && request.list != "exempt")
    co_return R{in_error, RESTRICTIONS_INVALID_LIST + request.list};
  std::string const mac(request.client_mac ? vtext::trim(*request.client_mac) : std::string_view());
  std::string const pc_name(request.pc_name ? vtext::trim(*request.pc_name) : std::string_view());

  auto const& live = vs::global_settings();
  auto const before = live->snapshot().client_restrictions;
  // The work is done on a copy, so an error from target_profile leaves the live settings
  // untouched.
  auto profiles = before.profiles;
  bool created = false;
  auto found = target_profile(profiles, before, request.scope, mac, pc_name, created);
  if (!found) co_return R{in_error, found.error()};
  // The reference must be taken after target_profile, whose push_back may move the elements.
  // Nothing is added to `profiles` afterwards.
  auto& target = profiles[*found];
  auto const same = [&](crs::RestrictedApp const& a) { return a.exe == *exe; };
  // The program is removed from both lists before it is added, so it ends up in just one of them.
  // Blocking an exempt program therefore moves it, and adding it twice replaces the entry with a
  // newer time.
  std::erase_if(target.blocked_apps, same);
  std::erase_if(target.exempt_apps, same);
  crs::RestrictedApp entry{*exe, pc_name, veradazud_types::time::now_secs()};
  (request.list == "blocked" ? target.blocked_apps : target.exempt_apps).push_back(std::move(entry));

  AddRestrictedAppResult out;
  // Filled in before `profiles` is moved into the new settings.
  out.profile_id = target.id == crs::GLOBAL_PROFILE_ID ? std::string(crs::GLOBAL_PROFILE_ID)
                                                       : std::string(vtext::trim(target.id));
  out.profile_name = std::string(vtext::trim(target.name));
  out.created_profile = created;

  crs::ClientRestrictionsSettings changed;
  changed.profiles = std::move(profiles);
  // Kept in its normalised form because the rollback compares the live section with exactly this
  // value; comparing with `changed` could miss it.
  auto const stored = changed.normalized();
  vs::Settings copy;
  {
    auto g = live->lock();
    g->client_restrictions = stored;
    copy = *g;
  }
  auto saving = save(std::move(copy));
  auto saved = co_await std::move(saving);
  if (!saved) {
    {
      // Left in the live copy, the unsaved rule would reach the stations with
      // the next push and vanish at the next start.
      auto g = live->lock();
      if (g->client_restrictions == stored) g->client_restrictions = before;
    }
    co_return R{in_error, SAVE_SETTINGS_FAILED + saved.error()};
  }
  auto push = server::push_client_restrictions_to_connected_clients(state.server);
  auto pushed = co_await std::move(push);
  if (!pushed) print_line("\xE2\x9D\x8C add_restricted_app push failed: " + pushed.error());
  co_return R{boost::system::in_place_value, std::move(out)};
}

}  // namespace veradazud_server::models::client_menu
