#include "veradazud_types/types/general/package.hpp"

namespace veradazud_types::types::general {

Result<PackageType> package_type_from_column(std::string_view text) {
  if (text == "minutes") return PackageType::Minutes;
  if (text == "money") return PackageType::Money;
  if (text == "none") return PackageType::None;
  return {in_error, INVALID_PACKAGE_TYPE};
}

}  // namespace veradazud_types::types::general
