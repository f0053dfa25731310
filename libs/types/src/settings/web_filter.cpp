#include "veradazud_types/types/settings/web_filter.hpp"

#include <algorithm>

#include "unicode_text.hpp"

namespace veradazud_types::types::web_filter {

namespace text = veradazud_types::types::settings::section_text;

namespace {

constexpr std::size_t MAX_DOMAIN_BYTES = 253;
constexpr std::size_t MAX_LABEL_BYTES = 63;
constexpr std::size_t MIN_KEYWORD_CHARS = 3;

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool contains(std::vector<std::string> const& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Trimmed, ASCII-lower-cased, empty entries and repeats dropped.
std::vector<std::string> normalize_macs(std::vector<std::string> const& macs) {
  std::vector<std::string> lowered;
  for (auto const& m : macs) {
    auto l = text::ascii_lower(text::trim(m));
    if (!l.empty()) lowered.push_back(std::move(l));
  }
  return unique(lowered);
}

template <class Rule>
std::vector<std::string> normalize_list(std::vector<std::string> const& entries, Rule rule) {
  std::vector<std::string> out;
  for (auto const& e : entries) {
    auto n = rule(e);
    if (n && !contains(out, *n)) out.push_back(std::move(*n));
  }
  return out;
}

}  // namespace

std::optional<std::string> normalize_domain(std::string_view input) {
  std::string const lowered = text::ascii_lower(text::trim(input));
  std::string_view s = lowered;
  if (auto const p = s.find("://"); p != std::string_view::npos) s.remove_prefix(p + 3);
  if (auto const p = s.find_first_of("/?#"); p != std::string_view::npos) s = s.substr(0, p);
  if (auto const p = s.rfind('@'); p != std::string_view::npos) s.remove_prefix(p + 1);
  if (auto const p = s.find(':'); p != std::string_view::npos) s = s.substr(0, p);
  while (s.starts_with("*.")) s.remove_prefix(2);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);

  if (s.empty() || s.size() > MAX_DOMAIN_BYTES) return std::nullopt;
  if (s.find('.') == std::string_view::npos) return std::nullopt;
  std::string_view rest = s;
  while (true) {
    auto const dot = rest.find('.');
    auto const label = rest.substr(0, dot);
    if (label.empty() || label.size() > MAX_LABEL_BYTES) return std::nullopt;
    if (!std::all_of(label.begin(), label.end(), is_label_char)) return std::nullopt;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return std::string(s);
}

std::optional<std::string> normalize_keyword(std::string_view input) {
  auto kw = text::ascii_lower(text::trim(input));
  if (text::char_count(kw) < MIN_KEYWORD_CHARS) return std::nullopt;
  if (text::contains_white_space(kw)) return std::nullopt;
  return kw;
}

std::vector<std::string> known_categories(std::vector<std::string> const& entries) {
  std::vector<std::string> out;
  for (auto const& e : entries) {
    auto key = text::ascii_lower(text::trim(e));
    if (key.empty()) continue;
    if (std::find(KNOWN_CATEGORIES.begin(), KNOWN_CATEGORIES.end(), key) == KNOWN_CATEGORIES.end()) continue;
    if (!contains(out, key)) out.push_back(std::move(key));
  }
  return out;
}

std::vector<std::string> unique(std::vector<std::string> const& texts) {
  std::vector<std::string> out;
  for (auto const& t : texts) {
    if (!contains(out, t)) out.push_back(t);
  }
  return out;
}

WebFilterSettings WebFilterSettings::normalized() const {
  WebFilterSettings out = *this;  // mode, switches, limits, scope and digit count unchanged
  out.categories = known_categories(categories);
  out.allow_domains = normalize_list(allow_domains, normalize_domain);
  out.block_domains = normalize_list(block_domains, normalize_domain);
  out.block_keywords = normalize_list(block_keywords, normalize_keyword);

  out.profiles.clear();
  for (auto const& p : profiles) {
    auto const id = text::trim(p.id);
    if (id.empty()) continue;
    WebFilterProfile copy;
    copy.id = std::string(id);
    copy.name = std::string(text::trim(p.name));
    copy.macs = normalize_macs(p.macs);
    copy.categories = known_categories(p.categories);
    copy.download_kbps = p.download_kbps;
    copy.upload_kbps = p.upload_kbps;
    out.profiles.push_back(std::move(copy));
  }

  out.scope_macs = normalize_macs(scope_macs);
  out.pending_gateway = pending_gateway && mode == InternetProtectionMode::Clients;
  return out;
}

}  // namespace veradazud_types::types::web_filter
