#pragma once
// The `shortcuts` section: the keyboard shortcuts of the management interface.
// The server stores and returns the texts; it interprets none of them.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::settings {

// One action of the interface tied to one key combination. Both keys are
// required when a binding is read.
struct ShortcutBinding {
  std::string action;
  std::string combo;

  bool operator==(ShortcutBinding const&) const = default;
};

constexpr std::string_view record_name(ShortcutBinding const*) { return "ShortcutBinding"; }

constexpr auto fields(ShortcutBinding const*) {
  using veradazud_types::record::field;
  return std::tuple{field("action", &ShortcutBinding::action), field("combo", &ShortcutBinding::combo)};
}

struct ShortcutSettings {
  std::vector<ShortcutBinding> bindings;  // in the order the interface saved them

  bool operator==(ShortcutSettings const&) const = default;
};

constexpr std::string_view record_name(ShortcutSettings const*) { return "ShortcutSettings"; }

constexpr auto fields(ShortcutSettings const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("bindings", &ShortcutSettings::bindings, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
