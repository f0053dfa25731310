#pragma once
// Web browsing read from application usage alone: which browser a usage row
// belongs to (by its name and executable, else by the end of its window
// title), the page a window title shows, the site a title names, and the
// sites of a period ranked by use time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace veradazud_db::usage::browsers {

using veradazud_types::Result;
using veradazud_types::types::general::AppStatsFilter;
using veradazud_types::types::general::BrowserPageStat;
using veradazud_types::types::general::BrowserSiteStat;

std::optional<std::string> detect_browser_name(std::string_view app_name, std::string_view app_exec,
                                               std::string_view app_title);
std::optional<std::string> normalize_page_title(std::string_view title, std::string_view browser);
std::optional<std::string> extract_site_from_title(std::string_view title);

// One usage row as the browsing figures read it.
struct BrowserRow {
  std::string app_name;
  std::string app_exec;
  std::string app_title;
  std::int64_t used_time = 0;
  std::int64_t run_time = 0;
  std::string mac_address;
  bool count_hit = false;  // started inside the period
};

// Visits the rows of the window under the filter (every program, or, with
// `app`, only that shown name and executable), read leniently, one by one.
[[nodiscard]] Result<void> for_each_browser_row(Connection& c, AppStatsFilter const& filter, std::int64_t from,
                                                std::int64_t to,
                                                std::optional<std::pair<std::string, std::string>> const& app,
                                                std::function<void(BrowserRow const&)> const& visit);

// Pages per (browser, page title) and sites per site text, summed over the
// rows that have a browser; `take` gives them unsorted.
class PageAccumulator {
 public:
  PageAccumulator();
  ~PageAccumulator();
  void add(BrowserRow const& row);
  std::vector<BrowserPageStat> take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
class SiteAccumulator {
 public:
  SiteAccumulator();
  ~SiteAccumulator();
  void add(BrowserRow const& row);
  std::vector<BrowserSiteStat> take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The sites of [from, to] (inclusive) by use time, then hits, then name;
// the first `limit`.
[[nodiscard]] Result<std::vector<BrowserSiteStat>> get_browser_sites(Connection& c, AppStatsFilter const& filter,
                                                                     std::int64_t from, std::int64_t to,
                                                                     std::uint32_t limit);

// By use time, then hits, then site name; the first `limit`.
std::vector<BrowserSiteStat> rank_sites(std::vector<BrowserSiteStat> sites, std::uint32_t limit);

}  // namespace veradazud_db::usage::browsers
