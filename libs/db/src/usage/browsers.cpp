#include "veradazud_db/usage/browsers.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "usage/saturating.hpp"
#include "usage/utf8_words.hpp"
#include "veradazud_db/usage/window.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_db::usage::browsers {

namespace tx = veradazud_types::text;
using util::ends_with;
using util::starts_with;

namespace {

constexpr std::string_view SEPARATOR = " - ";

struct Fixed {
  std::string_view name;
  std::array<std::string_view, 2> suffixes;
};
constexpr std::array<Fixed, 5> FIXED{{
    {"Chrome", {" - Google Chrome", " - Chrome"}},
    {"Firefox", {" - Mozilla Firefox", " - Firefox"}},
    {"Safari", {" - Safari", ""}},
    {"Edge", {" - Microsoft Edge", " - Edge"}},
    {"Explorer", {" - Internet Explorer", " - Explorer"}},
}};

// The trimmed text after the last " - " of a trimmed title, if any.
std::optional<std::string_view> after_last_separator(std::string_view trimmed) {
  auto const at = trimmed.rfind(SEPARATOR);
  if (at == std::string_view::npos) return std::nullopt;
  return tx::trim(trimmed.substr(at + SEPARATOR.size()));
}

// Letters and digits of any script. Outside ASCII the punctuation, symbol
// and emoji blocks are not; every other character is taken for one.
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (tx::is_unicode_white_space(c) || c == 0xFFFD) return false;
  if (c <= 0xBF) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
                        (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if ((c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
      (c >= 0xFF5B && c <= 0xFF65))
    return false;
  if (c >= 0x1F000 && c <= 0x1FAFF) return false;
  return true;
}

bool kept_in_word(char32_t c) { return c == '-' || c == '.' || c == '/' || is_letter_or_digit(c); }

std::string_view strip_word(std::string_view w) {
  // From the front.
  while (!w.empty()) {
    auto const d = util::decode_at(w, 0);
    if (kept_in_word(d.c)) break;
    w.remove_prefix(d.len);
  }
  // From the back: find the last kept character.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < w.size();) {
    auto const d = util::decode_at(w, i);
    if (kept_in_word(d.c)) keep = i + d.len;
    i += d.len;
  }
  return w.substr(0, keep);
}

void strip_repeated(std::string_view& w, std::string_view prefix) {
  while (starts_with(w, prefix)) w.remove_prefix(prefix.size());
}

struct Agg {
  std::int64_t used = 0;
  std::int64_t run = 0;
  std::uint32_t hits = 0;
  std::unordered_set<std::string> devices;

  void add(BrowserRow const& r) {
    used = sat::add(used, r.used_time);
    run = sat::add(run, r.run_time);
    if (r.count_hit) hits = sat::inc(hits);
    if (!r.mac_address.empty()) devices.insert(r.mac_address);
  }
};

}  // namespace

std::optional<std::string> detect_browser_name(std::string_view app_name, std::string_view app_exec,
                                               std::string_view app_title) {
  auto const joined = tx::unicode_lower(app_name) + " " + tx::unicode_lower(app_exec);
  auto has = [&](std::string_view s) { return joined.find(s) != std::string::npos; };
  if (has("chrome")) return "Chrome";
  if (has("firefox")) return "Firefox";
  if (has("safari")) return "Safari";
  if (has("edge")) return "Edge";
  if (has("explorer") || has("iexplore")) return "Explorer";
  auto const tail = after_last_separator(tx::trim(app_title));
  if (!tail || tail->empty() || tail->size() > 40) return std::nullopt;
  return std::string(*tail);
}

std::optional<std::string> normalize_page_title(std::string_view title, std::string_view browser) {
  auto rest = tx::trim(title);
  if (rest.empty()) return std::nullopt;
  for (auto const& f : FIXED) {
    if (f.name != browser) continue;
    for (auto suffix : f.suffixes) {
      if (suffix.empty() || !ends_with(rest, suffix)) continue;
      rest = tx::trim(rest.substr(0, rest.size() - suffix.size()));
      if (rest.empty()) return std::nullopt;
      break;
    }
    break;
  }
  if (tx::equals_ignore_ascii_case(rest, browser)) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> extract_site_from_title(std::string_view title) {
  auto const trimmed = tx::trim(title);
  if (trimmed.empty()) return std::nullopt;
  if (auto tail = after_last_separator(trimmed); tail && tail->size() >= 2 && tail->size() <= 80)
    return std::string(*tail);
  auto const lowered = tx::unicode_lower(trimmed);
  for (auto word : util::split_words(lowered)) {
    auto w = strip_word(word);
    strip_repeated(w, "https://");
    strip_repeated(w, "http://");
    strip_repeated(w, "www.");
    if (w.find('.') == std::string_view::npos) continue;
    w = w.substr(0, w.find('/'));
    if (w.size() >= 4) return std::string(w);
  }
  return std::nullopt;
}

Result<void> for_each_browser_row(Connection& c, AppStatsFilter const& filter, std::int64_t from, std::int64_t to,
                                  std::optional<std::pair<std::string, std::string>> const& app,
                                  std::function<void(BrowserRow const&)> const& visit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(window::statement(
                           app ? "SELECT au.app_name, au.app_exec, au.app_title, au.used_time, au.run_time, "
                                 "au.mac_address, au.start_time >= ?1 AND au.start_time < ?2 AS count_hit "
                                 "FROM windowed_usage au WHERE au.app_name = ?6 AND au.app_exec = ?7"
                               : "SELECT au.app_name, au.app_exec, au.app_title, au.used_time, au.run_time, "
                                 "au.mac_address, au.start_time >= ?1 AND au.start_time < ?2 AS count_hit "
                                 "FROM windowed_usage au", filter)));
  window::bind_window(st, from, to, filter);
  if (app) {
    st.bind(6, app->first);
    st.bind(7, app->second);
  }
  detail::RowReader const r(st);
  BrowserRow row;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    row.app_name = r.lenient_text("app_name").value_or("");
    row.app_exec = r.lenient_text("app_exec").value_or("");
    row.app_title = r.lenient_text("app_title").value_or("");
    row.used_time = r.lenient_i64("used_time").value_or(0);
    row.run_time = r.lenient_i64("run_time").value_or(0);
    row.mac_address = r.lenient_text("mac_address").value_or("");
    row.count_hit = r.lenient_i64("count_hit").value_or(0) != 0;
    visit(row);
  }
  return {};
}

namespace {

// The key of a row's program as the browsing figures see it: its name,
// executable and title. A period holds millions of rows of a few hundred
// programs, so each program's browser, page and site are worked out once.
void program_key(std::string& key, BrowserRow const& r) {
  key.assign(r.app_name);
  key += '\x1f';
  key += r.app_exec;
  key += '\x1f';
  key += r.app_title;
}

}  // namespace

struct PageAccumulator::Impl {
  struct Page {
    std::string browser;
    std::string title;
    Agg agg;
  };
  std::unordered_map<std::string, Page> by_page;
  std::unordered_map<std::string, Page*> by_program;  // none: the program shows no page
  std::string key;
};
PageAccumulator::PageAccumulator() : impl_(std::make_unique<Impl>()) {}
PageAccumulator::~PageAccumulator() = default;

void PageAccumulator::add(BrowserRow const& r) {
  program_key(impl_->key, r);
  auto known = impl_->by_program.find(impl_->key);
  if (known == impl_->by_program.end()) {
    Impl::Page* page = nullptr;
    if (auto browser = detect_browser_name(r.app_name, r.app_exec, r.app_title)) {
      if (auto title = normalize_page_title(r.app_title, *browser)) {
        auto [it, fresh] = impl_->by_page.try_emplace(*browser + '\0' + *title);
        if (fresh) {
          it->second.browser = std::move(*browser);
          it->second.title = std::move(*title);
        }
        page = &it->second;
      }
    }
    known = impl_->by_program.emplace(impl_->key, page).first;
  }
  if (known->second) known->second->agg.add(r);
}

std::vector<BrowserPageStat> PageAccumulator::take() {
  std::vector<BrowserPageStat> out;
  out.reserve(impl_->by_page.size());
  for (auto& [key, p] : impl_->by_page)
    out.push_back({p.browser, p.title, p.agg.hits, p.agg.used, p.agg.run, sat::count32(p.agg.devices.size())});
  impl_->by_page.clear();
  impl_->by_program.clear();
  return out;
}

struct SiteAccumulator::Impl {
  std::unordered_map<std::string, Agg> by_site;
  std::unordered_map<std::string, std::pair<std::string const, Agg>*> by_program;  // none: no site
  std::string key;
};
SiteAccumulator::SiteAccumulator() : impl_(std::make_unique<Impl>()) {}
SiteAccumulator::~SiteAccumulator() = default;

void SiteAccumulator::add(BrowserRow const& r) {
  program_key(impl_->key, r);
  auto known = impl_->by_program.find(impl_->key);
  if (known == impl_->by_program.end()) {
    std::pair<std::string const, Agg>* site = nullptr;
    if (detect_browser_name(r.app_name, r.app_exec, r.app_title)) {
      if (auto name = extract_site_from_title(r.app_title)) site = &*impl_->by_site.try_emplace(std::move(*name)).first;
    }
    known = impl_->by_program.emplace(impl_->key, site).first;
  }
  if (known->second) known->second->second.add(r);
}

std::vector<BrowserSiteStat> SiteAccumulator::take() {
  std::vector<BrowserSiteStat> out;
  out.reserve(impl_->by_site.size());
  for (auto& [site, agg] : impl_->by_site)
    out.push_back({site, agg.hits, agg.used, agg.run, sat::count32(agg.devices.size())});
  impl_->by_site.clear();
  impl_->by_program.clear();
  return out;
}

Result<std::vector<BrowserSiteStat>> get_browser_sites(Connection& c, AppStatsFilter const& filter,
                                                       std::int64_t from, std::int64_t to, std::uint32_t limit) {
  SiteAccumulator acc;
  auto read = for_each_browser_row(c, filter, from, to, std::nullopt, [&](BrowserRow const& r) { acc.add(r); });
  if (!read) return {veradazud_types::in_error, read.error()};
  return rank_sites(acc.take(), limit);
}

std::vector<BrowserSiteStat> rank_sites(std::vector<BrowserSiteStat> sites, std::uint32_t limit) {
  std::stable_sort(sites.begin(), sites.end(), [](auto const& a, auto const& b) {
    if (a.used_time != b.used_time) return a.used_time > b.used_time;
    if (a.hits != b.hits) return a.hits > b.hits;
    return a.site < b.site;
  });
  if (sites.size() > limit) sites.resize(limit);
  return sites;
}

}  // namespace veradazud_db::usage::browsers
