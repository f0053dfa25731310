#pragma once
// The server's own texts for people (receipt and ticket lines, names of the
// payment methods it creates, report category labels, captive-portal texts),
// looked up by dotted key in the built-in catalogue of 27 languages with a
// fallback to English and then to the key itself.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace veradazud_server::i18n {

using Values = std::vector<std::pair<std::string, std::string>>;
using Flat = std::map<std::string, std::string>;

// The 27 language codes of the built-in catalogue, in table order.
std::span<std::string_view const> locale_codes();

// The part of a tag before the first "_" or "-" ("pt-BR" gives "pt");
// "en" when that part is empty.
std::string code_of_tag(std::string_view tag);

// A parsed catalogue: one document per language code.
class Catalogue {
 public:
  // Parses each (code, JSON text) pair in order; a document that does not
  // parse is left out with an error line, a later pair replaces an earlier
  // one of the same code.
  static Catalogue build(std::span<std::pair<std::string_view, std::string_view> const> documents);

  Catalogue();
  ~Catalogue();
  Catalogue(Catalogue&&) noexcept;
  Catalogue& operator=(Catalogue&&) noexcept;

  std::optional<std::string> lookup(std::string_view code, std::string_view key) const;
  std::string t(std::string_view tag, std::string_view key, Values const& values = {}) const;
  Flat portal_strings(std::string_view tag) const;
  bool has(std::string_view code) const;

 private:
  struct Trees;
  std::unique_ptr<Trees> trees_;
};

// The process-wide catalogue (LOCALE_TREES), built on first use from the
// documents compiled into the program.
Catalogue const& builtin();

std::optional<std::string> lookup(std::string_view code, std::string_view key);
std::string t(std::string_view tag, std::string_view key, Values const& values = {});
Flat portal_strings(std::string_view tag);

// Stores every text of `value` under its key path (prefix "." name, or the
// name alone for an empty prefix); other values are skipped.
void flatten_strings(nlohmann::json const& value, std::string const& prefix, Flat& out);

// Fills "{name}" placeholders from `values` (first pair of that name); a
// brace without a known name is copied as it is. Values are not rescanned.
std::string fill_placeholders(std::string_view text, Values const& values);

}  // namespace veradazud_server::i18n
