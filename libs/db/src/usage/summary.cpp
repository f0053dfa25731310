/*
 * Builds the statistics summary of a period: the period is resolved first, read_window_once then
 * fills the figures and lists, and build_insights draws remarks from the finished summary. While
 * rows are read, each one feeds the totals, the groups of its program and station, the browser
 * accumulators and both curves; ranking and cutting wait until the rows are exhausted. Seconds are
 * summed over all rows read, whereas sessions, row counts and unknown counts take only rows that
 * started inside the period.
 */
#include "veradazud_db/usage/summary.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "usage/saturating.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_db/usage/browsers.hpp"
#include "veradazud_db/usage/series.hpp"
#include "veradazud_db/usage/window.hpp"

namespace veradazud_db::usage::summary {

using veradazud_types::in_error;
namespace g = veradazud_types::types::general;

namespace {

// The share in percent, 30 of 120 being 25.0; a total of zero or less gives 0 instead of a
// division by zero.
double share_of(std::int64_t used, std::int64_t total) {
  return total > 0 ? static_cast<double>(used) / static_cast<double>(total) * 100.0 : 0.0;
}

// A bucket read as an unsigned number: an optional "+", then digits only,
// within 32 bits.
std::optional<std::uint32_t> bucket_hour(std::string_view b) {
  if (!b.empty() && b.front() == '+') b.remove_prefix(1);
  if (b.empty() || !std::all_of(b.begin(), b.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  // The digits check above lets numbers of any length through, so from_chars has to catch those
  // beyond 32 bits: "07" gives 7, "4294967296" gives nothing.
  std::uint32_t v = 0;
  auto const [end, ec] = std::from_chars(b.data(), b.data() + b.size(), v);
  if (ec != std::errc{} || end != b.data() + b.size()) return std::nullopt;
  return v;
}

// A sum of seconds as the statistics statements write it: the floating sum
// SQLite's TOTAL makes, held at the signed 64-bit limit.
struct SecondsSum {
  double total = 0.0;
  void add(std::int64_t v) { total += static_cast<double>(v); }
  std::int64_t value() const {
    // As a double this literal is 2^63, one more than the largest signed value. The test must
    // therefore include equality, since converting 2^63 to a signed 64-bit integer is undefined.
    if (total >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (total <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(total);
  }
};

// Texts of one kind (sessions, stations, members) numbered as first seen, so
// that the distinct counts of every group hold small numbers, not texts.
class Interned {
 public:
  // Numbers run from 0 in order of first sight: the size is taken before the insertion, and a
  // known text keeps its number. key_ is kept between calls so that its storage can be reused for
  // each look-up.
  std::uint32_t id(std::string_view text) {
    key_.assign(text);
    auto const [it, fresh] = ids_.try_emplace(key_, static_cast<std::uint32_t>(ids_.size()));
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::string key_;
};

struct ProgramGroup {
  std::string app_name;
  std::string app_exec;
  SecondsSum used, run;
  std::unordered_set<std::uint32_t> sessions, devices, members;
  std::uint32_t unknown = 0;
  std::int64_t last_used_at = 0;
  // Tells a group without rows from one whose latest end is 0, so the first row sets last_used_at
  // even when its value is negative.
  bool any_row = false;
  std::vector<std::string> titles;  // distinct, non-empty, as first seen
};

struct StationGroup {
  std::string mac;
  SecondsSum used, run;
  std::unordered_set<std::uint32_t> sessions;
};

// The view points into SQLite's own memory and holds only until the statement steps again, so
// anything kept longer must be copied. A value that is not text, null included, reads as empty.
std::string_view text_at(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return {};
  auto const* p = reinterpret_cast<char const*>(sqlite3_column_text(st, col));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))};
}
// Checks the stored type first because SQLite would otherwise convert, reading the text "12" as
// 12; here that gives 0.
std::int64_t int_at(sqlite3_stmt* st, int col) {
  return sqlite3_column_type(st, col) == SQLITE_INTEGER ? sqlite3_column_int64(st, col) : 0;
}

// The first `limit` after `offset` (the offset only with a limit), as the
// statements' LIMIT and OFFSET cut a sorted list.
template <class T>
void cut_list(std::vector<T>& v, std::optional<std::uint32_t> limit, std::optional<std::uint32_t> offset) {
  if (!limit) return;
  // An offset past the end is held at the list's size and leaves an empty list. Of five entries,
  // offset 2 and limit 2 keep the third and fourth.
  std::size_t const skip = offset ? std::min<std::size_t>(*offset, v.size()) : 0;
  v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(skip));
  if (v.size() > *limit) v.resize(*limit);
}

// Every figure of the page from one read of the window's rows: the totals,
// the programs and stations with their distinct counts, the browser pages
// and sites, and the daily and hourly curves. Each read of the window costs
// as much as the plain read of its rows several times over, so the page
// reads it once and groups in memory.
Result<void> read_window_once(Connection& c, AppStatsFilter const& f, std::uint32_t day_start_hour,
                              AppStatsSummary& s) {
  // The loop reads these columns by number, 0 to 14, so a change to the list must be carried into
  // each index below. Totals and groups use used_time and run_time, the curves the two source_
  // columns.
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           "SELECT au.session_id, au.member_id, au.mac_address, au.app_id, au.app_name, "
                           "au.app_exec, au.app_title, au.used_time, au.run_time, au.source_used_time, "
                           "au.source_run_time, au.start_time, au.end_time, au.is_unknown, au.window_end_time "
                           "FROM windowed_usage au", f)));
  window::bind_window(st, s.from, s.to, f);
  auto const end = window::exclusive_end(s.to);
  auto* const raw = st.raw();

  SecondsSum total_used, total_run;
  std::uint32_t started_rows = 0, unknown_rows = 0;
  std::unordered_set<std::uint32_t> sessions_started, devices, members;
  std::unordered_set<std::string> programs_seen;  // name "|" executable, as the count joins them
  // Each kind has its own numbering, so a number means something only within the sets of that
  // kind.
  Interned session_ids, station_ids, member_ids;

  // Programs by their shown name and executable; each stored program (by
  // its id) points at its group, so most rows find it with one look-up.
  std::map<std::pair<std::string, std::string>, ProgramGroup> programs;
  // The pointers stay valid while programs grows, because inserting into a std::map does not move
  // its elements.
  std::unordered_map<std::string, ProgramGroup*> program_of_app;
  std::unordered_map<std::uint32_t, StationGroup> stations;

  browsers::PageAccumulator pages_acc;
  browsers::SiteAccumulator sites_acc;
  browsers::BrowserRow browser_row;
  series::Series daily, hourly;
  series::UsageRow curve_row;
  std::string key;

  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto const session = text_at(raw, 0);
    // Rows without a member must not count as one more member, so a null is told apart from an
    // empty text, which text_at alone can't do.
    bool const has_member = sqlite3_column_type(raw, 1) == SQLITE_TEXT;
    auto const member = text_at(raw, 1);
    auto const mac = text_at(raw, 2);
    auto const app_id = text_at(raw, 3);
    auto const used = int_at(raw, 7);
    auto const run = int_at(raw, 8);
    auto const start = int_at(raw, 11);
    bool const unknown = int_at(raw, 13) == 1;
    bool const started = start >= s.from && start < end;

    auto const session_no = session_ids.id(session);
    auto const station_no = station_ids.id(mac);
    std::optional<std::uint32_t> member_no;
    if (has_member) member_no = member_ids.id(member);

    total_used.add(used);
    total_run.add(run);
    if (started) {
      started_rows = sat::inc(started_rows);
      sessions_started.insert(session_no);
      if (unknown) unknown_rows = sat::inc(unknown_rows);
    }
    devices.insert(station_no);
    if (member_no) members.insert(*member_no);

    key.assign(app_id);
    auto known = program_of_app.find(key);
    // Runs once for each distinct app_id. Several ids with the same name and executable end up at
    // the same group.
    if (known == program_of_app.end()) {
      std::string name(text_at(raw, 4)), exec(text_at(raw, 5));
      auto joined = name + "|" + exec;
      // Kept apart from the group key because joined texts can coincide: "a|b" with "c" and "a"
      // with "b|c" both give "a|b|c", one program in this count but two groups.
      programs_seen.insert(std::move(joined));
      auto& group = programs[{name, exec}];
      group.app_name = std::move(name);
      group.app_exec = std::move(exec);
      known = program_of_app.emplace(key, &group).first;
    }
    auto& program = *known->second;
    program.used.add(used);
    program.run.add(run);
    if (started) {
      program.sessions.insert(session_no);
      if (unknown) program.unknown = sat::inc(program.unknown);
    }
    program.devices.insert(station_no);
    if (member_no) program.members.insert(*member_no);
    auto const window_end = int_at(raw, 14);
    program.last_used_at = program.any_row ? std::max(program.last_used_at, window_end) : window_end;
    program.any_row = true;
    if (auto const title = text_at(raw, 6); !title.empty() &&
                                            std::find(program.titles.begin(), program.titles.end(), title) ==
                                                program.titles.end())
      program.titles.emplace_back(title);

    auto& station = stations[station_no];
    if (station.mac.empty()) station.mac.assign(mac);
    station.used.add(used);
    station.run.add(run);
    if (started) station.sessions.insert(session_no);

    // The row object is reused, so each of these fields is set again for every row. Name and
    // executable come from the group, which saves reading them from the statement.
    browser_row.app_name.assign(program.app_name);
    browser_row.app_exec.assign(program.app_exec);
    browser_row.app_title.assign(text_at(raw, 6));
    browser_row.used_time = used;
    browser_row.run_time = run;
    browser_row.mac_address.assign(mac);
    // A page open since before the period adds its seconds but no hit.
    browser_row.count_hit = started;
    pages_acc.add(browser_row);
    sites_acc.add(browser_row);

    // The curves get the source_ figures with the row's own start and end, because piece divides
    // the seconds over that whole span and drops what lies outside the window.
    curve_row.session_id.assign(session);
    curve_row.used = int_at(raw, 9);
    curve_row.run = int_at(raw, 10);
    curve_row.start = start;
    curve_row.end = int_at(raw, 12);
    series::add_usage_row_to_series(daily, curve_row, s.from, end, false, day_start_hour);
    series::add_usage_row_to_series(hourly, curve_row, s.from, end, true, day_start_hour);
  }

  s.total_used_time = total_used.value();
  s.total_run_time = total_run.value();
  s.total_sessions = sat::count32(sessions_started.size());
  s.total_usage_rows = started_rows;
  s.unique_apps = sat::count32(programs_seen.size());
  s.unique_devices = sat::count32(devices.size());
  s.unique_members = sat::count32(members.size());
  s.unknown_app_count = unknown_rows;

  std::vector<g::TopAppStat> apps;
  apps.reserve(programs.size());
  for (auto& [k, p] : programs) {
    g::TopAppStat a;
    a.app_name = p.app_name;
    a.app_exec = p.app_exec;
    if (!p.titles.empty()) {
      std::string joined;
      for (auto const& t : p.titles) {
        if (!joined.empty()) joined += ',';
        joined += t;
      }
      a.app_titles = g::app_titles_from_joined(joined);
    }
    a.used_time = p.used.value();
    a.run_time = p.run.value();
    a.sessions_count = sat::count32(p.sessions.size());
    a.unique_devices = sat::count32(p.devices.size());
    a.unique_members = sat::count32(p.members.size());
    a.unknown_count = p.unknown;
    a.last_used_at = p.last_used_at;
    // The share is of the total over all programs, set before the list is cut, so the shares of a
    // cut list may add up to less than 100.
    a.share_percent = share_of(a.used_time, s.total_used_time);
    apps.push_back(std::move(a));
  }
  // Programs with equal time keep the map's order, by name and then executable.
  std::stable_sort(apps.begin(), apps.end(), [](auto const& a, auto const& b) { return a.used_time > b.used_time; });
  cut_list(apps, f.limit, f.offset);
  s.top_apps = std::move(apps);

  std::vector<g::TopDeviceStat> top_devices;
  top_devices.reserve(stations.size());
  for (auto& [no, d] : stations) {
    g::TopDeviceStat t;
    t.mac_address = d.mac;
    t.used_time = d.used.value();
    t.run_time = d.run.value();
    t.sessions_count = sat::count32(d.sessions.size());
    t.share_percent = share_of(t.used_time, s.total_used_time);
    top_devices.push_back(std::move(t));
  }
  // The stations come from an unordered map, so the address settles ties; without it, which
  // stations survive the cut could vary.
  std::sort(top_devices.begin(), top_devices.end(), [](auto const& a, auto const& b) {
    if (a.used_time != b.used_time) return a.used_time > b.used_time;
    return a.mac_address < b.mac_address;
  });
  cut_list(top_devices, f.limit, f.offset);
  // Names are looked up after the cut, so only the listed stations cost a query, all through one
  // prepared statement.
  if (!top_devices.empty()) {
    VZ_DB_TRY_ASSIGN(name, c.prepare("SELECT display_name FROM clients WHERE mac = ?1"));
    for (auto& d : top_devices) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      name.reset();
      name.bind(1, d.mac_address);
      VZ_DB_TRY_ASSIGN(found, name.step());
      // A station without a client row, or with a name that is not text, stays listed with
      // display_name left as it was.
      if (found && name.column_type(0) == ColumnType::Text) d.display_name = name.text(0);
    }
  }
  s.top_devices = std::move(top_devices);

  // The browser lists are held to 20 entries when no limit is given, while programs and stations
  // are then listed in full. The offset does not apply to them.
  std::uint32_t const list_limit = f.limit.value_or(20);
  auto pages = pages_acc.take();
  std::stable_sort(pages.begin(), pages.end(), [](auto const& a, auto const& b) {
    if (a.used_time != b.used_time) return a.used_time > b.used_time;
    if (a.hits != b.hits) return a.hits > b.hits;
    return a.page_title < b.page_title;
  });
  if (pages.size() > list_limit) pages.resize(list_limit);
  s.browser_pages = std::move(pages);
  s.browser_sites = browsers::rank_sites(sites_acc.take(), list_limit);

  s.daily_series = series::to_points(daily);
  s.hourly_series = series::to_points(hourly);
  return {};
}

}  // namespace

Result<std::pair<std::int64_t, std::int64_t>> resolve_period(AppStatsFilter const& f, std::uint8_t week_start,
                                                             std::uint8_t day_start_hour) {
  return transactions::queries::resolve_stats_range(std::string_view(f.date_key), f.from, f.to, week_start,
                                                    day_start_hour);
}

Result<AppStatsSummary> get_app_stats_summary(Connection& c, AppStatsFilter const& filter, std::uint8_t week_start,
                                              std::uint8_t day_start_hour) {
  auto period = resolve_period(filter, week_start, day_start_hour);
  if (!period) return {in_error, period.error()};
  AppStatsSummary s;
  s.date_key = filter.date_key;
  s.from = period->first;
  s.to = period->second;
  // s.from and s.to must be set before this call, which binds the window from them, and the
  // insights come after it because they read the finished lists and totals.
  if (auto r = read_window_once(c, filter, day_start_hour, s); !r) return {in_error, r.error()};
  s.insights = build_insights(s);
  return s;
}

// Each remark is skipped when its figures are missing, and the thresholds themselves count as
// reached.
std::vector<AppStatsInsight> build_insights(AppStatsSummary const& s) {
  std::vector<AppStatsInsight> out;
  if (!s.top_apps.empty() && s.top_apps.front().share_percent >= 60.0)
    out.push_back({"top_app_dominance", "medium", s.top_apps.front().app_name, s.top_apps.front().share_percent,
                   std::nullopt});
  if (!s.hourly_series.empty() && s.total_used_time > 0) {
    auto const* peak = &s.hourly_series.front();
    for (auto const& p : s.hourly_series)
      if (p.used_time >= peak->used_time) peak = &p;
    double const pct = static_cast<double>(peak->used_time) / static_cast<double>(s.total_used_time) * 100.0;
    // A peak of 900 out of 3600 seconds is exactly 25.0 and is reported. The hour is left empty if
    // the label can't be read as a number.
    if (pct >= 25.0) out.push_back({"peak_hour_load", "low", std::nullopt, pct, bucket_hour(peak->bucket)});
  }
  if (s.total_usage_rows > 0) {
    // Both counts cover only rows started inside the period, so the ratio compares like with like:
    // 5 unknown of 20 give 25.0 and are reported, 2 of 20 give 10.0 and are not.
    double const pct = static_cast<double>(s.unknown_app_count) / static_cast<double>(s.total_usage_rows) * 100.0;
    if (pct >= 15.0) out.push_back({"unknown_apps_ratio", "high", std::nullopt, pct, std::nullopt});
  }
  return out;
}

}  // namespace veradazud_db::usage::summary
