#include "veradazud_types/types/settings/payment_methods.hpp"

#include <algorithm>
#include <cmath>

#include "section_json.hpp"
#include "text.hpp"

namespace veradazud_types::types::settings {

namespace jc = json_codec;
using detail::Json;

namespace {

// A value of the older form that is kept as given; null counts as not given.
struct AnyValue {
  std::optional<Json> value;
};
Result<void> vz_json_decode(Json const& in, AnyValue& out) {
  if (in.is_null()) out.value.reset();
  else out.value = in;
  return {};
}

}  // namespace

// The older form of a payment method. It lives only while one method is
// read; `commission_rate` is the commission in percent and takes the seventh
// position of the array form.
struct PaymentMethodLegacyWire {
  std::string id;
  std::string name;
  std::string method_type;
  std::optional<std::string> details;
  bool active = false;
  AnyValue commission_bps;
  AnyValue commission_rate;
  std::int64_t commission_fixed = 0;
  AnyValue discount_bps;
  std::optional<std::string> pos_route;
};
constexpr std::string_view record_name(PaymentMethodLegacyWire const*) { return "PaymentMethodLegacyWire"; }
constexpr auto fields(PaymentMethodLegacyWire const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using W = PaymentMethodLegacyWire;
  return std::tuple{field("id", &W::id, D),
                    field("name", &W::name, D),
                    field("method_type", &W::method_type, D),
                    field("details", &W::details, D),
                    field("active", &W::active, D),
                    field("commission_bps", &W::commission_bps, D),
                    field("commission_rate", &W::commission_rate, D),
                    field("commission_fixed", &W::commission_fixed, D),
                    field("discount_bps", &W::discount_bps, D),
                    field("pos_route", &W::pos_route, D)};
}

std::optional<double> parse_json_number(Json const* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<double>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return static_cast<double>(value->get<std::int64_t>());
  if (value->is_number_float()) return value->get<double>();
  if (value->is_string()) return detail::parse_decimal(detail::trim_white_space(value->get_ref<std::string const&>()));
  return std::nullopt;
}

namespace {

Json const* given(AnyValue const& v) { return v.value ? &*v.value : nullptr; }

// Basis points: the nearest whole number (halves away from zero), never
// below 0, the largest signed 64-bit value at most.
std::int64_t to_basis_points(double x) { return detail::round_to_non_negative_i64(x); }

constexpr std::int64_t MAX_DISCOUNT_BPS = 10000;

PaymentMethod from_wire(PaymentMethodLegacyWire&& w) {
  PaymentMethod m;
  m.id = std::move(w.id);
  m.name = std::move(w.name);
  m.method_type = std::move(w.method_type);
  m.details = std::move(w.details);
  m.active = w.active;
  m.commission_fixed = w.commission_fixed;

  // Basis points win over the percentage whenever they are given at all, even
  // when they are not a finite number.
  if (auto const b = parse_json_number(given(w.commission_bps))) {
    m.commission_bps = std::isfinite(*b) ? to_basis_points(*b) : 0;
  } else if (auto const r = parse_json_number(given(w.commission_rate)); r && std::isfinite(*r)) {
    m.commission_bps = to_basis_points(*r * 100.0);
  }

  if (auto const d = parse_json_number(given(w.discount_bps)); d && std::isfinite(*d)) {
    m.discount_bps = std::min(to_basis_points(*d), MAX_DISCOUNT_BPS);
  }

  if (w.pos_route && !detail::trim_white_space(*w.pos_route).empty()) m.pos_route = std::move(w.pos_route);
  return m;
}

}  // namespace

Result<void> vz_json_decode(Json const& in, PaymentMethod& out) {
  PaymentMethodLegacyWire w;
  VZ_TRY(jc::decode_record(in, w));
  out = from_wire(std::move(w));
  return {};
}

bool counts_as_cash(PaymentMethod const& method) {
  return detail::equals_ignore_ascii_case(method.method_type, "cash") ||
         (method.pos_route && detail::equals_ignore_ascii_case(*method.pos_route, "cash"));
}

}  // namespace veradazud_types::types::settings
