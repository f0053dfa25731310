#include "veradazud_types/types/client_menu/menu_forms.hpp"

#include <cstdint>

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::client_menu {

namespace jc = veradazud_types::json_codec;
using veradazud_types::in_error;

template <class T>
Result<void> vz_json_decode(nlohmann::json const& in, Clearable<T>& out) {
  if (in.is_null()) {
    out = Clearable<T>::cleared();
    return {};
  }
  T v{};
  VZ_TRY(jc::decode(in, v));
  out = Clearable<T>(std::move(v));
  return {};
}

template Result<void> vz_json_decode(nlohmann::json const&, Clearable<std::string>&);
template Result<void> vz_json_decode(nlohmann::json const&, Clearable<double>&);
template Result<void> vz_json_decode(nlohmann::json const&, Clearable<std::int32_t>&);

namespace {

// An update form given as an array names every field: a clearable field's
// start value must not stand in for a missing element.
template <class T>
Result<void> decode_update_form(nlohmann::json const& in, T& out) {
  constexpr std::size_t n = veradazud_types::record::field_count<T>();
  if (in.is_array() && in.size() < n) {
    return {in_error, "invalid length " + std::to_string(in.size()) + ", expected struct " +
                          std::string(record_name(static_cast<T const*>(nullptr))) + " with " + std::to_string(n) +
                          " elements"};
  }
  return jc::decode_record(in, out);
}

}  // namespace

Result<void> vz_json_decode(nlohmann::json const& in, UpdateMenuApp& out) { return decode_update_form(in, out); }
Result<void> vz_json_decode(nlohmann::json const& in, UpdateMenuAnnouncement& out) {
  return decode_update_form(in, out);
}
Result<void> vz_json_decode(nlohmann::json const& in, UpdateMenuEvent& out) { return decode_update_form(in, out); }

}  // namespace veradazud_types::types::client_menu
