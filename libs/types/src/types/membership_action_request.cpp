// Reading a membership action request: the tag picks the kind, the kind's
// fields are read by the generic record reader from the same object (the tag
// key is not one of them and is skipped) or from the array after the tag.

#include "veradazud_types/types/general/membership_action.hpp"

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::general {

namespace {

namespace jc = veradazud_types::json_codec;
using Variant = MembershipActionRequest::Variant;

std::string tag_list() {
  std::string out;
  auto add = [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out += (I == 0 ? "" : ", "), out += "`",
      out += membership_action::tag_of(static_cast<std::variant_alternative_t<I, Variant> const*>(nullptr)),
      out += "`"),
     ...);
  };
  add(std::make_index_sequence<std::variant_size_v<Variant>>{});
  return out;
}

template <std::size_t I>
Result<MembershipActionRequest> read_kind(jc::Json const& payload) {
  using A = std::variant_alternative_t<I, Variant>;
  A a{};
  if (auto r = jc::decode(payload, a); !r) return {in_error, r.error()};
  return MembershipActionRequest{Variant{std::in_place_index<I>, std::move(a)}};
}

Result<MembershipActionRequest> read_tagged(std::string const& tag, jc::Json const& payload) {
  Result<MembershipActionRequest> out{in_error, "unknown variant `" + tag + "`, expected one of " + tag_list()};
  auto try_each = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((membership_action::tag_of(static_cast<std::variant_alternative_t<I, Variant> const*>(nullptr)) == tag
                ? (out = read_kind<I>(payload), true)
                : false) ||
           ...);
  };
  try_each(std::make_index_sequence<std::variant_size_v<Variant>>{});
  return out;
}

}  // namespace

namespace {

Result<MembershipActionRequest> read_request(jc::Json const& j) {
  if (j.is_object()) {
    auto const it = j.find("action");
    if (it == j.end()) return {in_error, std::string("missing field `action`")};
    if (!it->is_string()) {
      auto r = jc::detail::invalid_type(*it, "variant identifier");
      return {in_error, r.error()};
    }
    return read_tagged(it->get<std::string>(), j);
  }
  if (j.is_array()) {
    if (j.empty()) return {in_error, std::string("missing field `action`")};
    if (!j.front().is_string()) {
      auto r = jc::detail::invalid_type(j.front(), "variant identifier");
      return {in_error, r.error()};
    }
    jc::Json fields = jc::Json::array();
    for (std::size_t i = 1; i < j.size(); ++i) fields.push_back(j[i]);
    return read_tagged(j.front().get<std::string>(), fields);
  }
  auto r = jc::detail::invalid_type(j, "internally tagged enum MembershipActionRequest");
  return {in_error, r.error()};
}

}  // namespace

Result<MembershipActionRequest> membership_action_request_from_json_text(std::string_view text) {
  auto const j = jc::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return {in_error, std::string("invalid JSON")};
  return read_request(j);
}

Result<void> vz_json_decode(nlohmann::json const& in, MembershipActionRequest& out) {
  auto r = read_request(in);
  if (!r) return {in_error, std::move(r).error()};
  out = std::move(*r);
  return {};
}

}  // namespace veradazud_types::types::general
