#pragma once
// What one station is sent of the operator's policies: its restrictions and
// web-filter policy resolved from the settings sections for its MAC address,
// the access-log collection settings, and the age gate of its occupant. Pure
// functions, apart from the age gate's lookup.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/access_log/records.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"
#include "veradazud_types/types/client_restrictions/restrictions.hpp"
#include "veradazud_types/types/settings/access_log.hpp"
#include "veradazud_types/types/settings/client_restrictions.hpp"
#include "veradazud_types/types/settings/site_stats.hpp"
#include "veradazud_types/types/settings/web_filter.hpp"
#include "veradazud_types/types/web_filter/records.hpp"

namespace veradazud_server::models::server {

namespace client_restrictions = veradazud_types::types::client_restrictions;
namespace web_filter_types = veradazud_types::types::web_filter;

// The station's restrictions: switches, drives and `enabled` of its own
// profile (else the global one); the application lists of the global profile
// followed by its own, with protected and exempt names never blocked.
client_restrictions::ClientRestrictionsConfig restrictions_for_mac(
    client_restrictions::ClientRestrictionsSettings const& section, std::string_view mac);

// The station's web-filter policy from the section.
web_filter_types::WebFilterClientPolicy web_filter_for_mac(web_filter_types::WebFilterSettings const& section,
                                                           std::string_view mac);
// Whether the station must fetch filter lists for this policy.
bool web_filter_needs_lists(web_filter_types::WebFilterClientPolicy const& policy);

// The collection settings stations receive (the full layout; the older
// layouts take its leading fields). Intervals are raised to 5 and 30 seconds.
veradazud_types::types::access_log::AccessLogClientConfigV3 access_log_client_config(
    veradazud_types::types::settings::AccessLogSettings const& access_log,
    veradazud_types::types::settings::SiteStatsSettings const& site_stats);

// ---- age gate ----
// What the occupant of one station may not see or run.
struct AgeGate {
  // Menu application ids removed from every category.
  std::vector<std::string> blocked_app_ids;
  // Executables added to the station's blocked applications.
  std::vector<std::string> blocked_exes;
};
void apply_to_menu(veradazud_types::types::client_menu::ClientMenuData& menu, AgeGate const& gate);
void apply_to_restrictions(client_restrictions::ClientRestrictionsConfig& config, AgeGate const& gate);
// The gate of the station's current occupant, or none when no age gate
// applies (the age restriction switched off, or no rated application).
boost::asio::awaitable<std::optional<AgeGate>> age_gate_for_mac(ServerHandle server, std::string mac);

}  // namespace veradazud_server::models::server
