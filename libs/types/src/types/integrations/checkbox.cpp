// The tax-rate list of the Checkbox register's reply.
#include "veradazud_types/types/integrations/checkbox.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace veradazud_types::types::integrations {

namespace {

// A member that is a JSON integer within i64; 0 for anything else (missing,
// a fraction, out of range, a text).
std::int64_t integer_member(nlohmann::json const& element, char const* key) {
  if (!element.is_object()) return 0;
  auto const it = element.find(key);
  if (it == element.end()) return 0;
  if (it->is_number_unsigned()) {
    auto const u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

std::string text_member(nlohmann::json const& element, char const* key) {
  if (!element.is_object()) return {};
  auto const it = element.find(key);
  if (it == element.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::vector<CheckboxTaxRate> checkbox_tax_rates(nlohmann::json const& reply) {
  std::vector<CheckboxTaxRate> out;
  if (!reply.is_array()) return out;
  out.reserve(reply.size());
  for (auto const& e : reply) {
    out.push_back({integer_member(e, "code"), text_member(e, "label"), text_member(e, "symbol"),
                   integer_member(e, "rate")});
  }
  return out;
}

}  // namespace veradazud_types::types::integrations
