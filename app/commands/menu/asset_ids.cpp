#include "commands/menu/asset_ids.hpp"

#include "veradazud_server/models/server/pushes/assets.hpp"

namespace VeradAzud::commands {

veradazud_types::Result<std::string> sanitize_asset_id(std::string_view id) {
  auto clean = veradazud_server::models::server::sanitize_asset_id(id);
  if (!clean) return {veradazud_types::in_error, INVALID_ASSET_ID};
  return veradazud_types::Result<std::string>(boost::system::in_place_value, std::move(*clean));
}

}  // namespace VeradAzud::commands
