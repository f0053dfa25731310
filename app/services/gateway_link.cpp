#include "services/gateway_link.hpp"

namespace VeradAzud::services {

veradazud_types::Result<nlohmann::json> gateway_request(std::string_view, std::string_view path,
                                                        std::optional<nlohmann::json> const&) {
  using veradazud_types::in_error;
  if (path.size() < 5 || !path.starts_with("/api/") || path.find("..") != std::string_view::npos ||
      path.find("://") != std::string_view::npos)
    return {in_error, GATEWAY_BAD_PATH};
  return {in_error, NO_GATEWAY_CONFIGURED};
}

}  // namespace VeradAzud::services
