#include "veradazud_types/types/client_server/session.hpp"

#include "veradazud_types/json_codec.hpp"

namespace veradazud_types::types::client_server {

namespace {

// Length of the Unicode white-space character at p (0 when there is none).
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto const c = static_cast<unsigned char>(s[i]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;  // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t const n = white_space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  s.remove_prefix(b);
  // From the end: white space characters are at most three bytes long.
  for (;;) {
    bool cut = false;
    for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      if (white_space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
    if (!cut) return s;
  }
}

}  // namespace

Result<void> vz_json_decode(nlohmann::json const& in, PaymentType& out) {
  if (in.is_null()) {
    out = PaymentType::PostPaid;
    return {};
  }
  if (!in.is_string()) {
    return {in_error, "invalid type: " + json_codec::describe_found(in) + ", expected a payment type string or null"};
  }
  std::string folded(trim_unicode(in.get_ref<std::string const&>()));
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "prepaid") out = PaymentType::PrePaid;
  else if (folded == "member") out = PaymentType::Member;
  else out = PaymentType::PostPaid;
  return {};
}

}  // namespace veradazud_types::types::client_server
