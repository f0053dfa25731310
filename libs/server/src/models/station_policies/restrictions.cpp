#include "veradazud_server/models/station_policies/restrictions.hpp"

#include <algorithm>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace cr = client_restrictions;
namespace wf = web_filter_types;
namespace al = veradazud_types::types::access_log;
namespace st = veradazud_types::types::settings;

namespace {

bool contains(std::vector<std::string> const& v, std::string const& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

std::string lower_trimmed(std::string_view s) {
  std::string out(veradazud_types::text::trim(s));
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool mac_listed(std::vector<std::string> const& macs, std::string const& mac) {
  return std::any_of(macs.begin(), macs.end(), [&](std::string const& m) { return lower_trimmed(m) == mac; });
}

}  // namespace

cr::ClientRestrictionsConfig restrictions_for_mac(cr::ClientRestrictionsSettings const& section, std::string_view mac) {
  auto const global = section.global();
  auto const* own = section.profile_for_mac(mac);
  auto const& effective = own != nullptr ? *own : global;
  std::vector<cr::RestrictionProfile const*> sources{&global};
  if (own != nullptr) sources.push_back(own);
  cr::ClientRestrictionsConfig out;
  for (auto const* p : sources)
    for (auto const& app : p->exempt_apps)
      if (auto n = cr::normalize_exe(app.exe); n && !contains(out.exempt_apps, *n)) out.exempt_apps.push_back(*n);
  for (auto const* p : sources)
    for (auto const& app : p->blocked_apps)
      if (auto n = cr::normalize_exe(app.exe);
          n && !cr::is_protected_exe(*n) && !contains(out.exempt_apps, *n) && !contains(out.blocked_apps, *n))
        out.blocked_apps.push_back(*n);
  out.enabled = effective.enabled;
  out.windows = effective.windows;
  out.browser = effective.browser;
  out.hide_drives = cr::normalize_drives(effective.hide_drives);
  out.deny_drives = cr::normalize_drives(effective.deny_drives);
  return out;
}

wf::WebFilterClientPolicy web_filter_for_mac(wf::WebFilterSettings const& section, std::string_view mac_text) {
  auto const mac = lower_trimmed(mac_text);
  wf::WebFilterProfile const* profile = nullptr;
  for (auto const& p : section.profiles)
    if (mac_listed(p.macs, mac)) {
      profile = &p;
      break;
    }
  bool const clients = section.mode == wf::InternetProtectionMode::Clients;
  wf::WebFilterClientPolicy out;
  out.categories = wf::known_categories(profile != nullptr ? profile->categories : section.categories);
  out.allow_domains = section.allow_domains;
  out.block_domains = section.block_domains;
  out.block_keywords = section.block_keywords;
  out.block_browser_bypass = section.block_browser_bypass;
  out.fail_closed = section.fail_closed;
  out.block_digit_count = section.block_digit_count;
  if (clients) {
    out.download_kbps = (profile != nullptr && profile->download_kbps) ? *profile->download_kbps : section.download_kbps;
    out.upload_kbps = (profile != nullptr && profile->upload_kbps) ? *profile->upload_kbps : section.upload_kbps;
  }
  bool in_scope = true;
  switch (section.scope) {
    case wf::WebFilterScope::All: in_scope = true; break;
    case wf::WebFilterScope::AllExcept: in_scope = !mac_listed(section.scope_macs, mac); break;
    case wf::WebFilterScope::OnlySelected: in_scope = mac_listed(section.scope_macs, mac); break;
  }
  bool const has_rules = !out.categories.empty() || !section.block_domains.empty() || !section.block_keywords.empty();
  out.enabled = has_rules && in_scope && clients;
  return out;
}

bool web_filter_needs_lists(wf::WebFilterClientPolicy const& policy) {
  return policy.enabled && (!policy.categories.empty() || policy.block_browser_bypass);
}

al::AccessLogClientConfigV3 access_log_client_config(st::AccessLogSettings const& a, st::SiteStatsSettings const& s) {
  al::AccessLogClientConfigV3 out;
  out.snapshot_interval_secs = std::max<std::uint32_t>(a.snapshot_interval_secs, 5);
  out.dedup_window_secs = std::max<std::uint32_t>(a.dedup_window_secs, 30);
  bool const connections = a.enabled && a.log_connections;
  out.collect_connections = connections || s.enabled;
  out.resolve_domains = s.enabled || (connections && a.log_domains);
  out.resolve_processes = connections && a.log_processes;
  return out;
}

}  // namespace veradazud_server::models::server
