#pragma once
// What one station is sent of the operator's policies: its restrictions and
// web-filter policy resolved from the settings sections for its MAC address,
// and the access-log collection settings. Pure functions. (The age gate of
// the station's occupant, applied on top of the restrictions, is
// age_gate.hpp.)

#include <string_view>

#include "veradazud_types/types/access_log/records.hpp"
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

}  // namespace veradazud_server::models::server
