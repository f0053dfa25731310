#include "veradazud_types/types/app_paths.hpp"

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::app_paths {

Result<LogFolderTarget> log_folder_target_from_json(nlohmann::json const& value) {
  return json_codec::from_json<LogFolderTarget>(value);
}

}  // namespace veradazud_types::types::app_paths
