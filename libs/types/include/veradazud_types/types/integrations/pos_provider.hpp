#pragma once
// One entry of the POS and fiscal provider catalogue the vendor's cloud
// offers the cafe. The server does not interpret the entries; they drive the
// settings window. Include from .cpp files only (it holds a JSON value).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::integrations {

// Any JSON value, null included, kept and written back as it came.
struct AnyJsonValue {
  nlohmann::json value;
  bool operator==(AnyJsonValue const&) const = default;
};
template <class J>
void vz_json_encode(J& out, AnyJsonValue const& v) {
  out = J(v.value);
}
inline Result<void> vz_json_decode(nlohmann::json const& in, AnyJsonValue& out) {
  out.value = in;
  return {};
}

struct PosProvider {
  std::string provider_key;
  std::string display_name;
  std::string integration_type;
  std::string kind;
  AnyJsonValue config_schema;
  bool country_supported = true;
  std::optional<std::string> onboarding_status;

  bool operator==(PosProvider const&) const = default;
};
constexpr std::string_view record_name(PosProvider const*) { return "PosProvider"; }
constexpr auto fields(PosProvider const*) {
  using namespace veradazud_types::record;
  using R = PosProvider;
  return field_list(field("provider_key", &R::provider_key), field("display_name", &R::display_name),
                    field("integration_type", &R::integration_type), field("kind", &R::kind),
                    field("config_schema", &R::config_schema),
                    field("country_supported", &R::country_supported, DEFAULT_IF_MISSING),
                    field("onboarding_status", &R::onboarding_status, DEFAULT_IF_MISSING));
}

}  // namespace veradazud_types::types::integrations
