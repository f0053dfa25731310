#include "veradazud_types/types/client_server/ui_records.hpp"

#include <limits>

#include "veradazud_types/json_codec.hpp"
#include "white_space.hpp"

namespace veradazud_types::types::client_server {

namespace jc = veradazud_types::json_codec;

namespace {

template <class J>
J ui_info_value(UiInfo const& info) {
  if (info.connected || info.status == ClientStatus::Offline) return jc::to_json<J>(info);
  UiInfo shown = info;
  shown.status = ClientStatus::Offline;
  return jc::to_json<J>(shown);
}

std::string dump(jc::OrderedJson const& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ui_info_json_text(UiInfo const& info) { return dump(ui_info_value<jc::OrderedJson>(info)); }

nlohmann::json ui_info_json(UiInfo const& info) { return ui_info_value<jc::Json>(info); }

std::string ui_data_json_text(UIData const& data) { return dump(jc::to_json<jc::OrderedJson>(data)); }

nlohmann::json ui_data_json(UIData const& data) { return jc::to_json<jc::Json>(data); }

std::string ui_username(std::string_view display_name, std::string_view user_name) {
  auto const d = detail::trim_unicode(display_name);
  auto const u = detail::trim_unicode(user_name);
  if (!d.empty() && !u.empty()) return std::string(d) + " (" + std::string(u) + ")";
  return std::string(d.empty() ? u : d);
}

std::optional<std::string> ui_optional_text(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto const t = detail::trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::int32_t ui_clock_skew(std::int64_t seconds) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(seconds < lo ? lo : seconds > hi ? hi : seconds);
}

}  // namespace veradazud_types::types::client_server
