#pragma once
// UiHandle::emit for any record with a JSON form (include from .cpp files only).

#include <string_view>

#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_types/json_codec.hpp"

namespace veradazud_server::models::ui_handle {

template <class T>
Result<void, UiEmitError> emit(UiHandle const& ui, std::string_view name, T const& payload) {
  auto const value = veradazud_types::json_codec::to_json<nlohmann::json>(payload);
  return ui.emit_json(name, value);
}

}  // namespace veradazud_server::models::ui_handle
