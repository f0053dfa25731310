#pragma once
// The `payment_methods` section of the settings document: the cafe's payment
// methods, the default method and the flag of the one automatic switch-on of
// the QR card method.
//
// A method is read through its older form as well: the commission may be
// given as a percentage (`commission_rate`), and the commission and discount
// as numbers with fractions or as texts. Every reading converts to the
// current record, which is what is written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::settings {

struct PaymentMethod {
  std::string id;           // how other parts name the method; not checked
  std::string name;
  std::string method_type;  // free text; "cash" and "card" (any ASCII case) carry meaning
  std::optional<std::string> details;
  bool active = false;
  std::int64_t commission_bps = 0;    // 0 or more after reading
  std::int64_t commission_fixed = 0;  // minor units, as read
  std::int64_t discount_bps = 0;      // 0 to 10000 after reading
  std::optional<std::string> pos_route;  // never blank after reading

  bool operator==(PaymentMethod const&) const = default;
};
constexpr std::string_view record_name(PaymentMethod const*) { return "PaymentMethod"; }
constexpr auto fields(PaymentMethod const*) {
  using record::field;
  using M = PaymentMethod;
  return std::tuple{field("id", &M::id),
                    field("name", &M::name),
                    field("method_type", &M::method_type),
                    field("details", &M::details),
                    field("active", &M::active),
                    field("commission_bps", &M::commission_bps),
                    field("commission_fixed", &M::commission_fixed),
                    field("discount_bps", &M::discount_bps),
                    field("pos_route", &M::pos_route)};
}
// Reads the older form (whose failures name "struct PaymentMethodLegacyWire")
// and converts it.
Result<void> vz_json_decode(nlohmann::json const& in, PaymentMethod& out);

// A number of the older form: a JSON number, or a text holding a decimal
// number (white space around it allowed; inf and nan read too). Null (no
// value) and every other value give none.
std::optional<double> parse_json_number(nlohmann::json const* value);

// Whether the till counts the method as cash: `method_type` or `pos_route`
// is "cash" with ASCII letters in any case; `active` is not looked at.
bool counts_as_cash(PaymentMethod const& method);

// The default value (a document without the section) has no default method
// and no methods; within a present section both keys are required.
struct PaymentMethods {
  std::string default_payment_method;
  std::vector<PaymentMethod> methods;
  bool online_auto_activated = false;

  bool operator==(PaymentMethods const&) const = default;
};
constexpr std::string_view record_name(PaymentMethods const*) { return "PaymentMethods"; }
constexpr auto fields(PaymentMethods const*) {
  using record::field;
  return std::tuple{field("default_payment_method", &PaymentMethods::default_payment_method),
                    field("methods", &PaymentMethods::methods),
                    field("online_auto_activated", &PaymentMethods::online_auto_activated,
                          record::DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
