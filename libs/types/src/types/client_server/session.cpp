#include "veradazud_types/types/client_server/session.hpp"

#include "veradazud_types/json_codec.hpp"
#include "white_space.hpp"

namespace veradazud_types::types::client_server {


Result<void> vz_json_decode(nlohmann::json const& in, PaymentType& out) {
  if (in.is_null()) {
    out = PaymentType::PostPaid;
    return {};
  }
  if (!in.is_string()) {
    return {in_error, "invalid type: " + json_codec::describe_found(in) + ", expected a payment type string or null"};
  }
  std::string folded(detail::trim_unicode(in.get_ref<std::string const&>()));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "prepaid") out = PaymentType::PrePaid;
  else if (folded == "member") out = PaymentType::Member;
  else out = PaymentType::PostPaid;
  return {};
}

}  // namespace veradazud_types::types::client_server
