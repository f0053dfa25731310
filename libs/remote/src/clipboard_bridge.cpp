#include "veradazud_remote/clipboard_bridge.hpp"

#include <algorithm>

namespace veradazud_remote::clipboard_bridge {

namespace fs = std::filesystem;

ProgressThrottle::ProgressThrottle(std::chrono::steady_clock::time_point start) {
  // The first report always passes.
  last_ = start.time_since_epoch() >= PROGRESS_EVERY ? start - PROGRESS_EVERY : std::chrono::steady_clock::time_point{};
}

bool ProgressThrottle::admit(std::string_view stage, std::chrono::steady_clock::time_point now) {
  std::lock_guard lk(mu_);
  if (stage == stage_ && now - last_ < PROGRESS_EVERY) return false;
  last_ = now;
  stage_ = std::string(stage);
  return true;
}

std::set<std::string> referenced_temp_names(std::span<fs::path const> clipboard, fs::path const& root) {
  std::set<std::string> out;
  auto const base = root.lexically_normal();
  for (auto const& p : clipboard) {
    auto const norm = p.lexically_normal();
    auto it = norm.begin();
    auto rt = base.begin();
    for (; rt != base.end() && !rt->empty(); ++rt, ++it)
      if (it == norm.end() || *it != *rt) break;
    if (rt != base.end() && !rt->empty()) continue;
    if (it == norm.end()) continue;
    auto const first = it->string();
    if (first.empty() || first == "." || first == ".." || first == "/") continue;
    out.insert(first);
  }
  return out;
}

std::vector<std::string> stale_dirs(std::span<TempEntry const> entries, std::chrono::nanoseconds limit,
                                    std::set<std::string> const& referenced) {
  std::vector<std::string> out;
  for (auto const& e : entries)
    if (e.age > limit && (referenced.empty() || !referenced.contains(e.name))) out.push_back(e.name);
  return out;
}

}  // namespace veradazud_remote::clipboard_bridge
