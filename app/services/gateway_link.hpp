#pragma once
// Requests to the cafe's network gateway over its management interface.
//
// The server keeps no gateway connection yet (no address, pinned
// certificate or session is ever stored), so every well-formed request ends
// with "no gateway configured"; callers treat that like any other gateway
// failure.
//
// Include from .cpp files only (JSON).

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veradazud_types/result.hpp"

namespace VeradAzud::services {

inline constexpr char NO_GATEWAY_CONFIGURED[] = "no gateway configured";
inline constexpr char GATEWAY_BAD_PATH[] = "invalid gateway path";

// A path shorter than 5 characters, not under "/api/", or holding ".." or
// "://" is refused before anything is loaded.
veradazud_types::Result<nlohmann::json> gateway_request(std::string_view method, std::string_view path,
                                                        std::optional<nlohmann::json> const& body);

}  // namespace VeradAzud::services
