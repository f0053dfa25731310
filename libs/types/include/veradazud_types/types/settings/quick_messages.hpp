#pragma once
// The `quick_messages` section: which built-in quick messages the cashier has
// hidden, and the cashier's own texts. The reader accepts any lists; the
// limits below come only from `normalized`, which the command that stores the
// quick messages on their own applies.

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

struct QuickMessageSettings {
  static constexpr std::size_t MAX_ENTRIES = 100;
  static constexpr std::size_t MAX_HIDDEN_CHARS = 64;
  static constexpr std::size_t MAX_CUSTOM_CHARS = 500;

  std::vector<std::string> hidden_defaults;  // keys of hidden built-in messages
  std::vector<std::string> custom;           // the cashier's own messages, in the order added

  // A cleaned copy: `hidden_defaults` through `clean` with 64 characters,
  // `custom` with 500.
  QuickMessageSettings normalized() const;

  // Each entry trimmed of white space and cut to its first `max_chars`
  // characters; empty entries and repeats (exact comparison) dropped, the
  // first occurrence kept in place; at most 100 entries, later ones ignored.
  static std::vector<std::string> clean(std::vector<std::string> const& entries, std::size_t max_chars);

  bool operator==(QuickMessageSettings const&) const = default;
};

constexpr std::string_view record_name(QuickMessageSettings const*) { return "QuickMessageSettings"; }

constexpr auto fields(QuickMessageSettings const*) {
  using namespace veradazud_types::record;
  using T = QuickMessageSettings;
  return std::tuple{field("hidden_defaults", &T::hidden_defaults, DEFAULT_IF_MISSING),
                    field("custom", &T::custom, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
