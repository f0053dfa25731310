#pragma once
// The fiscal outcome of closing a till where the Checkbox cash register is in
// use, as the close command hands it to the window. Written only.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::integrations {

enum class CheckboxZReportStatus { Printed, ClosedNotPrinted, ClosedWithUnfiled, Failed, NotApplicable, HeldByOpenTills };

constexpr std::string_view record_name(CheckboxZReportStatus const*) { return "CheckboxZReportStatus"; }
constexpr auto enum_names(CheckboxZReportStatus const*) {
  using S = CheckboxZReportStatus;
  return std::array{std::pair{S::Printed, std::string_view{"printed"}},
                    std::pair{S::ClosedNotPrinted, std::string_view{"closed_not_printed"}},
                    std::pair{S::ClosedWithUnfiled, std::string_view{"closed_with_unfiled"}},
                    std::pair{S::Failed, std::string_view{"failed"}},
                    std::pair{S::NotApplicable, std::string_view{"not_applicable"}},
                    std::pair{S::HeldByOpenTills, std::string_view{"held_by_open_tills"}}};
}

struct CheckboxZReport {
  std::optional<std::string> error;
  CheckboxZReportStatus status = CheckboxZReportStatus::NotApplicable;

  bool operator==(CheckboxZReport const&) const = default;

  static CheckboxZReport not_applicable() { return {std::nullopt, CheckboxZReportStatus::NotApplicable}; }
  // The fiscal shift stays open because other tills are: their cashiers'
  // names joined with one line feed between neighbours (an empty text, never
  // null, when there are none).
  static CheckboxZReport held_by_open_tills(std::vector<std::string> const& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += names[i];
    }
    return {std::move(joined), CheckboxZReportStatus::HeldByOpenTills};
  }
};
constexpr std::string_view record_name(CheckboxZReport const*) { return "CheckboxZReport"; }
// Written with "status" first, then "error".
constexpr auto fields(CheckboxZReport const*) {
  using record::field;
  return std::tuple{field("status", &CheckboxZReport::status), field("error", &CheckboxZReport::error)};
}

}  // namespace veradazud_types::types::integrations
