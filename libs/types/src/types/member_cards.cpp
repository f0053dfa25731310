// Card identifiers and the holder lookup's written form.
#include "veradazud_types/types/member_cards.hpp"

#include <vector>

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::member_cards {

namespace jc = veradazud_types::json_codec;

namespace {

// Byte offsets at which the characters of a UTF-8 text start. A byte that
// cannot start a sequence counts as a character of its own.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto const b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) starts.push_back(i);
  }
  return starts;
}

template <class J>
void encode_holder(J& out, CardHolderLookup const& v) {
  out = J::object();
  if (auto const* m = std::get_if<CardHolderLookup::MemberHolder>(&v.holder)) {
    out["kind"] = "member";
    J member;
    jc::encode(member, m->member);
    out["member"] = std::move(member);
  } else {
    auto const& c = std::get<CardHolderLookup::CashierHolder>(v.holder);
    out["kind"] = "cashier";
    out["id"] = c.id;
    out["username"] = c.username;
    if (c.display_name) out["display_name"] = *c.display_name;
    else out["display_name"] = nullptr;
  }
}

}  // namespace

MemberCardStatus from_str_or_default(std::string_view text) {
  if (auto const s = record::enum_from_name<MemberCardStatus>(text)) return *s;
  return MemberCardStatus::InStock;
}

void vz_json_encode(nlohmann::json& out, CardHolderLookup const& v) { encode_holder(out, v); }
void vz_json_encode(nlohmann::ordered_json& out, CardHolderLookup const& v) { encode_holder(out, v); }

std::string normalize_card_uid(std::string_view uid) {
  std::string out;
  out.reserve(uid.size());
  for (char c : uid) {
    if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool is_plausible_card_uid(std::string_view uid) {
  auto const n = char_starts(uid).size();
  return n >= 8 && n <= 32;
}

std::string mask_card_uid_tail(std::string_view uid) {
  auto const starts = char_starts(uid);
  if (starts.size() <= 4) return "...";
  return "..." + std::string(uid.substr(starts[starts.size() - 4]));
}

}  // namespace veradazud_types::types::member_cards
