#include "veradazud_db/cash_register/cash_methods.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::cash_register::cash_methods {

CashMethods CashMethods::from_ids(std::vector<std::string> const& ids) {
  std::vector<std::string> list{"cash"};
  for (auto const& id : ids) {
    auto const t = veradazud_types::text::trim(id);
    if (t.empty()) continue;
    auto lowered = veradazud_types::text::ascii_lower(t);
    if (std::find(list.begin(), list.end(), lowered) == list.end()) list.push_back(std::move(lowered));
  }
  try {
    return CashMethods(nlohmann::json(list).dump());
  } catch (...) {
    // An id that is not valid UTF-8 cannot be written; the drawer then
    // counts plain cash only.
    return CashMethods(R"(["cash"])");
  }
}

}  // namespace veradazud_db::cash_register::cash_methods
