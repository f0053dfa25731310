#pragma once
// The age gate: which menu applications a station may not show and which
// executables it must block, for the customer who sits at it now. Computed
// afresh each time a menu or a restriction configuration is about to be sent
// to one station and applied as the last change before sending; never stored.
//
// The refresh re-sends one station its menu and its restrictions when its
// occupant changed (seen at a status report) or a member's date of birth was
// changed by staff. Refreshes of one station run one at a time: a refresh
// asked for while one runs is run once that one ends (requests meanwhile
// fold into it), so that the last one sent reflects the latest occupant.
//
// Include from .cpp files (Asio).

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/station_policies/occupant.hpp"
#include "veradazud_types/types/age_restriction/rating.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"
#include "veradazud_types/types/client_restrictions/restrictions.hpp"
#include "veradazud_types/types/settings/age_restriction.hpp"

namespace veradazud_server::models::client {
struct Client;
}

namespace veradazud_server::models::age_gate {

namespace ar = veradazud_types::types::age_restriction;

struct AgeGate {
  // Menu applications the station may not show.
  std::unordered_set<std::string> blocked_app_ids;
  // Executables the station must block, each once, in the order the ratings
  // gave them.
  std::vector<std::string> blocked_exes;
};

// The station's occupant from its live state (the caller holds its lock):
// Nobody unless the status is Online, Paused, ChangeTo, ChangeFrom, PreLogin
// or Busy, and for a staff session; Guest without a member id.
Occupant occupant_of(client::Client const& station);

// What the gate decides from what it read. `dob` is the member's stored
// date of birth, or none when its lookup failed; it is not consulted for a
// guest. Nothing when the gate is off or nothing is gated.
struct DateOfBirth {
  std::optional<std::string> date;
  bool self_declared = false;
};
struct Inputs {
  ar::AgeRestrictionSettings settings;
  bool guest = false;
  std::optional<DateOfBirth> dob;
  std::vector<ar::MenuAppAgeRating> const* ratings = nullptr;
  // The rated applications' paths; none when they could not be read.
  std::vector<ar::RatedAppPaths> const* apps = nullptr;
  std::chrono::year_month_day today;
};
std::optional<AgeGate> decide(Inputs const& in);

// What the gate reads that is the same for every station: the section of the
// live settings, and under the database lock the ratings and the rated
// applications' paths. Null when no station can be gated (the gate off, no
// application state, no rating, the ratings unreadable).
struct Reads {
  ar::AgeRestrictionSettings settings;
  std::vector<ar::MenuAppAgeRating> ratings;
  std::optional<std::vector<ar::RatedAppPaths>> apps;
  std::shared_ptr<veradazud_db::DbConn> db;
};
boost::asio::awaitable<std::shared_ptr<Reads const>> read_shared(server::ServerHandle server, std::string_view mac);

// The gate of the station with this MAC address (registry key, exact): its
// occupant and, for a member, the date of birth, over the shared reads (read
// here when not given: a push to many stations reads them once). Takes and
// releases every lock itself; the caller holds none.
boost::asio::awaitable<std::optional<AgeGate>> for_mac(server::ServerHandle server, std::string mac);
boost::asio::awaitable<std::optional<AgeGate>> for_mac(server::ServerHandle server, std::string mac,
                                                       std::shared_ptr<Reads const> reads);

// Removes the gated applications from every category (categories stay).
void apply_to_menu(veradazud_types::types::client_menu::ClientMenuData& menu, AgeGate const& gate);
// Adds the gated executables to the blocked applications unless exempt or
// already there; a switched-off configuration is first switched on blocking
// nothing else (exemptions kept). A gate without executables changes nothing.
void apply_to_restrictions(veradazud_types::types::client_restrictions::ClientRestrictionsConfig& config,
                           AgeGate const& gate);

// ---- refresh ----
// Starts the refresh of one station on `ex` and returns at once (see above
// for refreshes of the same station). A failed refresh warns "age gate
// refresh failed mac={mac}, retrying on next ping: {error}" and stores Stale
// as the station's occupant.
void refresh_for_mac(boost::asio::any_io_executor ex, server::ServerHandle server, std::string mac);
// Starts the refresh of every station the member occupies.
boost::asio::awaitable<void> refresh_for_member(server::ServerHandle server, std::string member_id);
// The status report's change test, under the station's lock: stores the
// occupant it sees and answers whether it differs from the one stored.
bool note_occupant(client::Client& station);

// The single-station menu push (the one a refresh and a station's first
// contact send): the menu built and gated for the station. An error when it
// could not be built or sent; a station's refusal is printed, not an error.
boost::asio::awaitable<veradazud_types::Result<void>> push_client_menu_to_single(server::ServerHandle server, std::string mac);

}  // namespace veradazud_server::models::age_gate
