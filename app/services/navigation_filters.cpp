// Navigation filters of external windows, by label.

#include "services/navigation_filters.hpp"

#include <map>
#include <mutex>

namespace VeradAzud::windows {

namespace {

struct Filters {
  std::mutex m;
  std::map<std::string, NavigationFilter, std::less<>> by_label;
};
Filters& filters() {
  static Filters& f = *new Filters;
  return f;
}

}  // namespace

void set_navigation_filter(std::string const& label, NavigationFilter filter) {
  std::lock_guard lk(filters().m);
  filters().by_label[label] = std::move(filter);
}

void clear_navigation_filter(std::string const& label) {
  NavigationFilter gone;
  {
    std::lock_guard lk(filters().m);
    auto const it = filters().by_label.find(label);
    if (it == filters().by_label.end()) return;
    gone = std::move(it->second);
    filters().by_label.erase(it);
  }
  // What the filter holds is released outside the lock.
}

NavigationFilter navigation_filter(std::string const& label) {
  std::lock_guard lk(filters().m);
  auto const it = filters().by_label.find(label);
  return it == filters().by_label.end() ? NavigationFilter() : it->second;
}

}  // namespace VeradAzud::windows
