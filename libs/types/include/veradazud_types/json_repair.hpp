#pragma once
// Lenient reading of a JSON document into a described record, repairing the
// document path by path until it decodes.
//
// The text is read once into a JSON value. Each attempt decodes the whole
// value with path tracking (json_codec::from_json_tracked); a failure is
// repaired in the value and the next attempt runs:
//   - "missing field `m`" at path P: the member P.m is copied from the default
//     document into the object at P, when both exist (once per failure);
//   - otherwise the failing path is replaced by the default document's value
//     there, or removed from its parent when the default document has none
//     (array positions are never looked up in the defaults); a failure that
//     was already handled at a path is repaired one level further up;
//   - a failure that reaches the root, or a 256th repair, gives up: "*" is
//     reported and the default record is taken.
// Each repair reports the path it handled. Only a text that is not JSON fails.
//
// Include this only from .cpp files: it pulls in nlohmann/json.

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::json_repair {

using Json = json_codec::Json;
using Path = json_codec::Path;

inline constexpr int MAX_ATTEMPTS = 256;
inline constexpr std::string_view WHOLE_DOCUMENT = "*";

// Keys joined by ".", positions as "[n]": "pricing.fraction_digits",
// "shortcuts.bindings[2]", "[1]". Names are written as they stand.
std::string display(Path const& path);

class Repairer {
 public:
  Repairer(Json document, Json defaults) : doc_(std::move(document)), defaults_(std::move(defaults)) {}

  Json const& document() const { return doc_; }

  // Repairs one failure (its message and tracked path) and reports it.
  // Returns false when the whole document has to be replaced ("*" reported).
  bool repair(std::string const& error, Path const& path);
  // Gives up after the last attempt ("*" reported).
  void give_up() { fields_.emplace_back(WHOLE_DOCUMENT); }
  std::vector<std::string> take_fields() { return std::move(fields_); }

 private:
  bool missing_field_rule(std::string const& error, Path const& path);
  bool first_time(Path const& path, std::string const& error);

  Json doc_;
  Json defaults_;
  std::unordered_set<std::string> handled_;
  std::vector<std::string> fields_;
};

template <class T>
struct Repaired {
  T value;
  std::vector<std::string> fields;
};

// `defaults` is the default document as a JSON value (null when it could not
// be built: every repair then removes); make_default() gives the record taken
// when the parse gives up.
template <class T, class MakeDefault>
Result<Repaired<T>> parse_lenient(std::string_view text, Json defaults, MakeDefault&& make_default) {
  auto doc = json_text::parse(text);
  if (!doc) return {in_error, std::move(doc).error()};
  Repairer rep(std::move(*doc), std::move(defaults));
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    auto decoded = json_codec::from_json_tracked<T>(rep.document());
    if (decoded) return Repaired<T>{std::move(*decoded), rep.take_fields()};
    if (!rep.repair(decoded.error().message, decoded.error().path)) {
      return Repaired<T>{make_default(), rep.take_fields()};
    }
  }
  rep.give_up();
  return Repaired<T>{make_default(), rep.take_fields()};
}

}  // namespace veradazud_types::json_repair
