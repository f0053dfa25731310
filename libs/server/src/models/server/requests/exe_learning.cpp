#include "veradazud_server/models/server/requests/exe_learning.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_db/client_menu/exe_learning.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace xl = veradazud_db::client_menu::exe_learning;
using veradazud_types::in_error;
using veradazud_types::Result;

Result<bool> learn_scanned_game_executables(veradazud_db::Connection& c,
                                            veradazud_types::types::client_server::AppUsageBatchPayload const& batch,
                                            std::optional<std::string> const& session_id) {
  if (!session_id) return false;
  auto const session = veradazud_types::text::trim(*session_id);
  if (session.empty()) return false;
  auto links = xl::list_learnable_links(c);
  if (!links) return {in_error, links.error()};
  struct Link {
    std::string app_id;
    std::string key;
  };
  std::vector<Link> keyed;
  for (auto& [app, folder] : *links) {
    auto key = xl::normalize_path_key(folder);
    if (!key.empty()) keyed.push_back({std::move(app), std::move(key)});
  }
  // The deepest folder wins.
  std::stable_sort(keyed.begin(), keyed.end(), [](Link const& a, Link const& b) { return a.key.size() > b.key.size(); });

  std::vector<std::string> apps;
  for (auto const& entry : batch.entries) {
    auto const exe = veradazud_types::text::trim(entry.app_exec);
    if (exe.empty()) continue;
    auto const key = xl::normalize_path_key(exe);
    auto const link = std::find_if(keyed.begin(), keyed.end(), [&](Link const& l) { return xl::is_path_under(key, l.key); });
    if (link == keyed.end()) continue;
    constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    auto const used = static_cast<std::int64_t>(std::min<std::uint64_t>(entry.used_time, MAX));
    auto counted = xl::record_exe_candidate(c, link->app_id, exe, used, session);
    if (!counted) return {in_error, counted.error()};
    auto seen = xl::record_exe_station(c, link->app_id, exe, batch.mac_address);
    if (!seen) return {in_error, seen.error()};
    if (std::find(apps.begin(), apps.end(), link->app_id) == apps.end()) apps.push_back(link->app_id);
  }
  bool learned = false;
  for (auto const& app : apps) {
    auto best = xl::best_qualified_candidate(c, app);
    if (!best) return {in_error, best.error()};
    if (!*best) continue;
    auto applied = xl::apply_learned_exe(c, app, **best);
    if (!applied) return {in_error, applied.error()};
    learned = true;
  }
  return learned;
}

}  // namespace veradazud_server::models::server
