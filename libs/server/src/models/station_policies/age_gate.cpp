// The age gate of one station: its occupant, the decision over the ratings,
// the lookup that feeds it, and its application to a menu and to a
// restriction configuration.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/station_policies/age_gate.hpp"

#include <algorithm>

#include "veradazud_db/client_menu/age_ratings.hpp"
#include "veradazud_db/members/queries.hpp"
#include "models/server/link/station_view.hpp"
#include "models/station_policies/local_day.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/age_restriction/enforcement.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::age_gate {

namespace cs = veradazud_types::types::client_server;
namespace cm = veradazud_types::types::client_menu;
namespace cr = veradazud_types::types::client_restrictions;
namespace vzlog = veradazud_types::log;

namespace {

// Works out which rated apps the person at a station may not use, and edits that station's menu
// and restriction configuration to match. for_mac reads the occupant under the station's lock,
// lets it go, then takes settings, ratings and app paths from the caller's Reads or from
// read_shared, adds a member's date of birth and hands everything to decide. The resulting gate
// carries app ids for apply_to_menu and executables for apply_to_restrictions. No gate means that
// nothing is blocked.
constexpr std::string_view LOG = "age gate";

bool in_customer_status(cs::ClientStatus s) {
  using enum cs::ClientStatus;
  return s == Online || s == Paused || s == ChangeTo || s == ChangeFrom || s == PreLogin || s == Busy;
}

}  // namespace

Occupant occupant_of(client::Client const& station) {
  if (!in_customer_status(station.status)) return {};
  // While a session exists, its user type and member win over the station's own fields, even when
  // the session has no member; the occupant is then a guest.
  auto const user = station.session ? station.session->user_type : station.user_type;
  if (user == cs::UserType::Admin || user == cs::UserType::Cashier) return {};
  auto const& member = station.session ? station.session->member : station.member;
  // A member without an id counts as a guest, since there is nothing to look a date of birth up
  // by.
  if (!member || !member->id) return Occupant::guest();
  return Occupant::member(*member->id);
}

std::optional<AgeGate> decide(Inputs const& in) {
  if (!in.settings.enabled || in.ratings == nullptr || in.ratings->empty()) return std::nullopt;
  // A member with no record at all is a failed lookup; a record whose date is missing or blank is
  // merely an unknown age. Only the second can profit from allow_unknown_age.
  bool const lookup_failed = !in.guest && !in.dob;
  std::optional<std::uint32_t> age;
  bool self_declared = false;
  if (!in.guest && in.dob) {
    if (in.dob->date && !veradazud_types::text::trim(*in.dob->date).empty()) age = ar::age_on(*in.dob->date, in.today);
    self_declared = in.dob->self_declared;
  }
  bool const unknown_allowed = in.settings.allow_unknown_age && !lookup_failed;
  // False only for a member whose date is self-declared while unknown ages are not allowed. Every
  // rated app is then blocked, whatever age the date gives.
  bool const trust = in.guest || lookup_failed || !self_declared || unknown_allowed;
  static std::vector<ar::RatedAppPaths> const no_apps;
  auto const& apps = in.apps != nullptr ? *in.apps : no_apps;

  AgeGate gate;
  for (auto const& rating : *in.ratings) {
    // With min_age 18, a trusted age of 17 is blocked and 18 passes. Without an age the rating's
    // number plays no part: a guest gets all rated apps or none, as allow_unknown_age says, and a
    // failed lookup gets none.
    bool const allowed = trust && (age ? *age >= rating.min_age : unknown_allowed);
    if (allowed) continue;
    auto const app = std::find_if(apps.begin(), apps.end(), [&](auto const& a) { return a.app_id == rating.app_id; });
    std::optional<std::string_view> const exe =
        rating.process_exe ? std::optional<std::string_view>(*rating.process_exe) : std::nullopt;
    std::optional<std::string_view> windows;
    std::string_view path;
    if (app != apps.end()) {
      if (app->windows_path) windows = *app->windows_path;
      path = app->exe_path;
    }
    // Ratings that lead to the same executable add it once. An app for which no name is found is
    // still blocked by its id below, so it leaves the menu.
    if (auto name = ar::enforcement_exe(exe, windows, path);
        name && std::find(gate.blocked_exes.begin(), gate.blocked_exes.end(), *name) == gate.blocked_exes.end())
      gate.blocked_exes.push_back(std::move(*name));
    gate.blocked_app_ids.insert(rating.app_id);
  }
  if (gate.blocked_app_ids.empty()) return std::nullopt;
  return gate;
}

// Null means nobody is gated: the gate is off, there is no database yet, or the ratings are empty
// or unreadable. The mac serves only the log text, but it is a view and must outlive the
// coroutine.
boost::asio::awaitable<std::shared_ptr<Reads const>> read_shared(server::ServerHandle server, std::string_view mac) {
  auto reads = std::make_shared<Reads>();
  reads->settings = veradazud_types::types::settings::global_settings()->lock()->age_restriction;
  if (!reads->settings.enabled) co_return nullptr;
  {
    // Only the database handle is taken under the server lock; the queries run after its release.
    auto g = co_await server->lock();
    if (g->app_state) reads->db = g->app_state->db;
  }
  if (!reads->db) co_return nullptr;
  auto conn = reads->db->get_conn();
  auto rated = veradazud_db::client_menu::queries::list_app_age_ratings(*conn);
  if (!rated) {
    vzlog::error(LOG, "age gate: ratings unreadable mac=" + std::string(mac) + ": " + rated.error());
    co_return nullptr;
  }
  if (rated->empty()) co_return nullptr;
  reads->ratings = std::move(*rated);
  // Failing here is not fatal: apps stays unset, decide sees an empty list, and only a rating's
  // own process_exe can name an executable.
  if (auto paths = veradazud_db::client_menu::queries::rated_app_paths(*conn)) {
    reads->apps = std::move(*paths);
  } else {
    vzlog::error(LOG, "age gate: apps unreadable, blocking by explicit exe only: " + paths.error());
  }
  co_return reads;
}

boost::asio::awaitable<std::optional<AgeGate>> for_mac(server::ServerHandle server, std::string mac) {
  auto reading = for_mac(server, mac, nullptr);
  co_return co_await std::move(reading);
}

boost::asio::awaitable<std::optional<AgeGate>> for_mac(server::ServerHandle server, std::string mac,
                                                       std::shared_ptr<Reads const> reads) {
  // 1. The gate switched off touches nothing else.
  if (reads ? !reads->settings.enabled
            : !veradazud_types::types::settings::global_settings()->lock()->age_restriction.enabled)
    co_return std::nullopt;
  // 2-4. The registry's mirror answers without queuing for the server lock,
  // which a push to many stations would otherwise take once per station.
  auto finding = server::detail::find_station(server, mac);
  auto station = co_await std::move(finding);
  if (!station) co_return std::nullopt;
  Occupant occupant;
  {
    auto r = co_await (*station)->lock();
    occupant = occupant_of(*r);
  }
  if (occupant.kind == Occupant::Kind::Nobody || occupant.kind == Occupant::Kind::Stale) co_return std::nullopt;
  // 5-6.
  if (!reads) {
    // Read only now, so a station without a customer costs no database query.
    auto reading = read_shared(server, mac);
    reads = co_await std::move(reading);
    if (!reads) co_return std::nullopt;
  }
  Inputs in;
  in.settings = reads->settings;
  in.guest = occupant.kind == Occupant::Kind::Guest;
  if (!in.guest) {
    auto conn = reads->db->get_conn();
    // On an error in.dob stays empty, which decide takes as a failed lookup and answers by
    // blocking every rated app.
    if (auto dob = veradazud_db::members::queries::get_member_age_gate_dob(*conn, occupant.member_id)) {
      in.dob = DateOfBirth{std::move(dob->date_of_birth), dob->self_declared};
    } else {
      vzlog::error(LOG, "age gate: date of birth unreadable member=" + occupant.member_id + ": " + dob.error());
    }
  }
  // 7-10.
  in.ratings = &reads->ratings;
  in.apps = reads->apps ? &*reads->apps : nullptr;
  in.today = station_policies::local_today();
  co_return decide(in);
}

void apply_to_menu(cm::ClientMenuData& menu, AgeGate const& gate) {
  if (gate.blocked_app_ids.empty()) return;
  for (auto& cat : menu.categories)
    std::erase_if(cat.apps, [&](cm::MenuApp const& app) { return gate.blocked_app_ids.contains(app.id); });
}

void apply_to_restrictions(cr::ClientRestrictionsConfig& config, AgeGate const& gate) {
  if (gate.blocked_exes.empty()) return;
  auto const has = [](std::vector<std::string> const& v, std::string const& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  // Switching a disabled configuration on would also wake the rules stored in it, so they are
  // cleared first and only the gate's executables take effect. exempt_apps is kept, because the
  // loop below honours it.
  if (!config.enabled) {
    config.hide_drives.clear();
    config.deny_drives.clear();
    config.blocked_apps.clear();
    config.windows = cr::WindowsRestrictions{};
    config.browser = cr::BrowserRestrictions{};
    config.enabled = true;
  }
  // An exempt executable stays unblocked even if the gate names it. Names are compared exactly,
  // case included.
  for (auto const& exe : gate.blocked_exes)
    if (!has(config.exempt_apps, exe) && !has(config.blocked_apps, exe)) config.blocked_apps.push_back(exe);
}

}  // namespace veradazud_server::models::age_gate
