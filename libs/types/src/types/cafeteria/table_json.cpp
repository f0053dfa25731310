// Cafeteria tables: the flexible reading of the access code's expiry and the
// lenient readings of the local mirror's columns.
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"
#include "veradazud_types/types/cafeteria/table.hpp"

namespace veradazud_types::types::cafeteria {

namespace {
constexpr std::size_t EXPIRES = 6;  // position of security_code_expires_at
}

CafeteriaTableShape table_shape_from_db(std::string_view stored) {
  if (stored == "rectangle") return CafeteriaTableShape::RectangleH;
  return record::enum_from_name<CafeteriaTableShape>(stored).value_or(CafeteriaTableShape::Square);
}

CafeteriaTableState table_state_from_db(std::string_view stored) {
  return record::enum_from_name<CafeteriaTableState>(stored).value_or(CafeteriaTableState::Idle);
}

Result<void> vz_json_decode(nlohmann::json const& in, CafeteriaTable& out) {
  auto flexible = [](nlohmann::json& v) {
    auto const t = deser_epoch_optional_flexible(&v);
    v = t ? nlohmann::json(*t) : nlohmann::json(nullptr);
  };
  if (in.is_object()) {
    auto const it = in.find("security_code_expires_at");
    if (it == in.end()) return json_codec::decode_record(in, out);
    nlohmann::json j = in;
    flexible(j["security_code_expires_at"]);
    return json_codec::decode_record(j, out);
  }
  if (in.is_array() && in.size() > EXPIRES) {
    nlohmann::json j = in;
    flexible(j[EXPIRES]);
    return json_codec::decode_record(j, out);
  }
  return json_codec::decode_record(in, out);
}

}  // namespace veradazud_types::types::cafeteria
