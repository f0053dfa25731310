/*
 * Turns locale variables of the environment into a country, a language and a display tag, and uses
 * them to fill blank settings. first_tag picks the variable, region_from_tag and
 * language_of_locale take the tag apart, and platform::read gathers the results for
 * apply_regional_defaults. The region and the interface language are looked up through different
 * variable lists, so they can come from different variables. Apart from the environment no state
 * is shared, and a part that cannot be read stays absent.
 */
#include "settings/regional.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "settings/utf8.hpp"
#include "veradazud_types/types/settings.hpp"

namespace VeradAzud::regional {

namespace {

// Lower-case codes, compared exactly: "EN" is not found, so callers lower-case first.
constexpr std::array<std::string_view, 27> INTERFACE_LANGUAGES = {
    "ar", "az", "bg", "de", "el", "en", "es", "fa", "fr", "hi", "id", "it", "ja", "ko",
    "mk", "ms", "pl", "pt", "ro", "ru", "th", "tl", "tr", "uk", "ur", "vi", "zh"};

// These helpers know ASCII only and ignore the C locale. Unlike the <cctype> functions they also
// accept negative char values, which bytes of UTF-8 text can have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool blank(std::string const& s) { return trim(s).empty(); }

// The first of the variables that holds a usable tag, trimmed; "C" and
// "POSIX" (exactly) say nothing.
std::optional<std::string> first_tag(std::initializer_list<char const*> names) {
  for (char const* name : names) {
    char const* raw = std::getenv(name);
    // An unusable variable is passed over and does not end the search: with LC_ALL="C" and
    // LANG="de_DE.UTF-8" the result is the LANG text. The UTF-8 test also matters later, because
    // JSON output throws on invalid bytes.
    if (raw == nullptr || !VeradAzud::settings::detail::is_valid_utf8(raw)) continue;
    auto const t = trim(raw);
    if (t.empty() || t == "C" || t == "POSIX") continue;
    return std::string(t);
  }
  return std::nullopt;
}

std::string_view cut_before_any(std::string_view s, std::string_view stops) {
  auto const at = s.find_first_of(stops);
  return at == std::string_view::npos ? s : s.substr(0, at);
}

}  // namespace

bool is_interface_language(std::string_view code) {
  return std::find(INTERFACE_LANGUAGES.begin(), INTERFACE_LANGUAGES.end(), code) != INTERFACE_LANGUAGES.end();
}

std::string to_json_text(SystemRegional const& r) {
  // ordered_json keeps the order of the put calls below; the plain json type would sort the keys.
  nlohmann::ordered_json j;
  auto const put = [&](char const* k, std::optional<std::string> const& v) {
    j[k] = v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  put("locale", r.locale);
  put("language", r.language);
  put("country", r.country);
  put("currencyCode", r.currency_code);
  put("currencySymbol", r.currency_symbol);
  return j.dump();
}

std::optional<std::string> region_from_tag(std::string_view tag) {
  // The charset and modifier go first, or the hyphen in "UTF-8" would split off a piece of its
  // own.
  auto const rest = cut_before_any(tag, ".@");
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last piece is stored too; the size test comes
  // first and keeps rest[i] in range. "zh-Hant-TW" gives "zh", "Hant" and "TW".
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '-' || rest[i] == '_') {
      pieces.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() < 2) return std::nullopt;
  // Starts at 1 so that the language is not taken for a region. "Hant" fails on its length and
  // "TW" is returned; in "es-419" no piece fits.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    auto const p = pieces[i];
    if (p.size() == 2 && is_ascii_alpha(p[0]) && is_ascii_alpha(p[1])) return std::string{upper(p[0]), upper(p[1])};
  }
  return std::nullopt;
}

std::optional<std::string> language_of_locale(std::string_view locale) {
  auto const t = trim(locale);
  if (t.empty()) return std::nullopt;
  auto const primary = cut_before_any(cut_before_any(t, "@."), "_-");
  // Three letters pass as well, so "fil_PH" gives "fil". A tag such as "C.UTF-8", which first_tag
  // lets through, ends here with its single letter.
  if (primary.size() < 2 || !std::all_of(primary.begin(), primary.end(), is_ascii_alpha)) return std::nullopt;
  std::string out(primary);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

namespace platform {

std::optional<std::string> preferred_ui_locale() { return first_tag({"LC_ALL", "LC_MESSAGES", "LANG"}); }

SystemRegional read() {
  SystemRegional r;
  // With LC_ALL unset, LC_MONETARY=de_DE and LC_MESSAGES=en_US, the country is DE while the
  // language below is en. The two currency members are not set here and so go out as null.
  if (auto const tag = first_tag({"LC_ALL", "LC_MONETARY", "LANG"})) {
    r.country = region_from_tag(*tag);
    // Only the part from the dot on is cut, so "sr_RS@latin" becomes "sr-RS@latin" and keeps its
    // modifier.
    std::string locale(cut_before_any(*tag, "."));
    std::replace(locale.begin(), locale.end(), '_', '-');
    r.locale = std::move(locale);
  }
  r.language = ui_language();
  return r;
}

}  // namespace platform

std::optional<std::string> ui_language() {
  auto const locale = platform::preferred_ui_locale();
  if (!locale) return std::nullopt;
  return language_of_locale(*locale);
}

bool apply_regional_defaults_to(std::string& country, std::string& language, SystemRegional const& detected) {
  bool changed = false;
  if (blank(country) && detected.country) {
    country = *detected.country;
    changed = true;
  }
  // Unlike the country, a blank language is always filled: "de" is taken over, while "fil" or a
  // failed detection gives "en".
  if (blank(language)) {
    auto const& d = detected.language;
    language = d && d->size() == 2 && is_interface_language(*d) ? *d : std::string("en");
    changed = true;
  }
  return changed;
}

bool apply_regional_defaults(veradazud_types::types::settings::Settings& settings) {
  return apply_regional_defaults_to(settings.system.country, settings.system.language, platform::read());
}

}  // namespace VeradAzud::regional
