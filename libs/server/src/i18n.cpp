/*
 * Finds translated texts by dotted key in one JSON tree per language code, with English as the
 * fallback. builtin() parses the embedded documents once, on first use, and the free functions at
 * the end forward to that catalogue. A call to t() cuts the tag down to its code, walks the tree,
 * falls back if needed and then fills the placeholders; portal_strings() instead merges a whole
 * subtree into a flat map.
 */
#include "veradazud_server/i18n.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <mutex>

#include "veradazud_types/log.hpp"
#include "vz_embed.hpp"

extern vz_embed::File const VZ_LOCALES[];
extern std::size_t const VZ_LOCALES_COUNT;

namespace veradazud_server::i18n {

namespace {

// A document whose code is missing here is not loaded by builtin(). The array size must grow with
// the list.
constexpr std::array<std::string_view, 27> CODES = {"en", "tr", "az", "de", "es", "fr", "it", "pt", "ru",
                                                     "uk", "pl", "ro", "el", "ar", "fa", "ur", "hi", "zh",
                                                     "ja", "ko", "th", "vi", "id", "ms", "tl", "mk", "bg"};

}  // namespace

struct Catalogue::Trees {
  // The transparent comparison lets find() take a string_view without building a string.
  std::map<std::string, nlohmann::json, std::less<>> by_code;
};

Catalogue::Catalogue() : trees_(std::make_unique<Trees>()) {}
// Defaulted here, where Trees is complete, because unique_ptr needs the full type to delete it. A
// moved-from catalogue holds no trees and must not be queried.
Catalogue::~Catalogue() = default;
Catalogue::Catalogue(Catalogue&&) noexcept = default;
Catalogue& Catalogue::operator=(Catalogue&&) noexcept = default;

std::span<std::string_view const> locale_codes() { return CODES; }

// "pt-BR" and "pt_BR" both give "pt"; an empty tag, or one that starts with a separator, gives
// "en". Case is kept, so "PT" does not match "pt".
std::string code_of_tag(std::string_view tag) {
  auto const cut = tag.find_first_of("_-");
  auto const code = tag.substr(0, cut);
  return code.empty() ? std::string("en") : std::string(code);
}

Catalogue Catalogue::build(std::span<std::pair<std::string_view, std::string_view> const> documents) {
  Catalogue c;
  for (auto const& [code, text] : documents) {
    try {
      // The right side is evaluated first, so a failed parse throws before an entry exists and
      // has() stays false for that code.
      c.trees_->by_code[std::string(code)] = nlohmann::json::parse(text);
    } catch (nlohmann::json::exception const& e) {
      veradazud_types::log::error("veradazud_server::i18n",
                                  "locale JSON failed to parse at startup; this locale will fall back to English",
                                  {{"locale", code}, {"error", e.what()}});
    }
  }
  return c;
}

bool Catalogue::has(std::string_view code) const { return trees_->by_code.find(code) != trees_->by_code.end(); }

// Follows the key one segment at a time: "a.b" looks up "a", then "b" inside it. A member whose
// own name contains a dot cannot be reached, and a key that ends on an object or a number finds
// nothing.
std::optional<std::string> Catalogue::lookup(std::string_view code, std::string_view key) const {
  auto const it = trees_->by_code.find(code);
  if (it == trees_->by_code.end()) return std::nullopt;
  nlohmann::json const* cur = &it->second;
  std::size_t start = 0;
  while (true) {
    auto const dot = key.find('.', start);
    auto const seg = key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!cur->is_object()) return std::nullopt;
    auto const m = cur->find(seg);
    if (m == cur->end()) return std::nullopt;
    cur = &*m;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!cur->is_string()) return std::nullopt;
  return cur->get<std::string>();
}

// With name set to Ana, "Hi {name}, {x}" becomes "Hi Ana, {x}": unknown names stay visible.
// Inserted values are not scanned again, so braces inside them are harmless.
std::string fill_placeholders(std::string_view text, Values const& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto const open = text.find('{', i);
    if (open == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, open - i));
    auto const close = text.find('}', open + 1);
    if (close != std::string_view::npos) {
      auto const name = text.substr(open + 1, close - open - 1);
      auto const v = std::find_if(values.begin(), values.end(), [&](auto const& p) { return p.first == name; });
      if (v != values.end()) {
        out.append(v->second);
        i = close + 1;
        continue;
      }
    }
    // Only the brace is copied before scanning resumes, so a valid placeholder further in is still
    // found: "{a{name}" gives "{aAna".
    out += '{';
    i = open + 1;
  }
  return out;
}

std::string Catalogue::t(std::string_view tag, std::string_view key, Values const& values) const {
  auto const code = code_of_tag(tag);
  auto text = lookup(code, key);
  if (!text) text = lookup("en", key);
  // With no text in either language the key itself is returned, so the caller still has something
  // to show.
  std::string s = text ? std::move(*text) : std::string(key);
  if (values.empty()) return s;
  return fill_placeholders(s, values);
}

// {"a":{"b":"x"}} with an empty prefix yields "a.b" = "x". Arrays, numbers and nulls are skipped,
// and a key already in out is overwritten.
void flatten_strings(nlohmann::json const& value, std::string const& prefix, Flat& out) {
  if (value.is_string()) {
    out[prefix] = value.get<std::string>();
  } else if (value.is_object()) {
    for (auto const& [name, member] : value.items()) {
      flatten_strings(member, prefix.empty() ? name : prefix + "." + name, out);
    }
  }
}

Flat Catalogue::portal_strings(std::string_view tag) const {
  auto const code = code_of_tag(tag);
  Flat out;
  auto const merge = [&](std::string_view c) {
    auto const it = trees_->by_code.find(c);
    if (it == trees_->by_code.end() || !it->second.is_object()) return;
    auto const p = it->second.find("portal");
    if (p != it->second.end()) flatten_strings(*p, "", out);
  };
  // English goes in first and the language then overwrites it key by key, so untranslated keys
  // keep their English text.
  merge("en");
  if (code != "en") merge(code);
  return out;
}

Catalogue const& builtin() {
  static Catalogue const C = [] {
    // Documents compiled in as "<code>.json", taken in the order of the table.
    std::vector<std::pair<std::string_view, std::string_view>> docs;
    for (auto const code : CODES) {
      for (std::size_t i = 0; i < VZ_LOCALES_COUNT; ++i) {
        auto const& f = VZ_LOCALES[i];
        // The 5 is the length of ".json": "en.json" has 2 + 5 characters. Testing the size first
        // also keeps both substr calls in range.
        if (f.path.size() == code.size() + 5 && f.path.substr(0, code.size()) == code &&
            f.path.substr(code.size()) == ".json") {
          docs.emplace_back(code, std::string_view(reinterpret_cast<char const*>(f.bytes.data()), f.bytes.size()));
        }
      }
    }
    return Catalogue::build(docs);
  }();
  return C;
}

std::optional<std::string> lookup(std::string_view code, std::string_view key) { return builtin().lookup(code, key); }
std::string t(std::string_view tag, std::string_view key, Values const& values) { return builtin().t(tag, key, values); }
Flat portal_strings(std::string_view tag) { return builtin().portal_strings(tag); }

}  // namespace veradazud_server::i18n
