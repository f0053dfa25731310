// ErpNet.FP: the operator code as stored and the server's printer answers.
#include "veradazud_types/types/integrations/erpnet_fp.hpp"

#include <algorithm>

#include "credential_reader.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::integrations {

namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string trimmed_text_member(nlohmann::json const& object, char const* key) {
  if (!object.is_object()) return {};
  auto const it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(text::trim(it->get_ref<std::string const&>()));
}

}  // namespace

Result<void> vz_json_decode(nlohmann::json const& in, ErpNetFpOperatorInput& out) {
  return detail::decode_credentials(in, out);
}

Result<std::string> normalized_erpnet_fp_operator_code(std::string_view code) {
  std::string out(text::trim(code));
  if (out.empty() || out.size() > 4) return {in_error, std::string(ERPNET_FP_OPERATOR_CODE_INVALID)};
  for (char& c : out) {
    if (!ascii_alnum(c)) return {in_error, std::string(ERPNET_FP_OPERATOR_CODE_INVALID)};
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Result<std::string>{boost::system::in_place_value, std::string(4 - out.size(), '0') + out};
}

bool is_valid_erpnet_fp_printer_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

Result<std::vector<ErpNetFpPrinter>> erpnet_fp_printers(nlohmann::json const& answer) {
  if (!answer.is_object()) return {in_error, std::string(ERPNET_FP_BAD_RESPONSE)};
  std::vector<ErpNetFpPrinter> out;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    if (!is_valid_erpnet_fp_printer_id(it.key())) continue;
    auto const& p = it.value();
    out.push_back({it.key(), trimmed_text_member(p, "manufacturer"), trimmed_text_member(p, "model"),
                   trimmed_text_member(p, "serialNumber"), trimmed_text_member(p, "firmwareVersion")});
  }
  // Byte order: std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.id < b.id; });
  return out;
}

ErpNetFpPrinterStatus erpnet_fp_printer_status(nlohmann::json const& answer) {
  ErpNetFpPrinterStatus s;
  if (!answer.is_object()) return s;
  if (auto const ok = answer.find("ok"); ok != answer.end()) {
    s.online = (ok->is_boolean() && ok->get<bool>()) ||
               (ok->is_string() && text::equals_ignore_ascii_case(ok->get_ref<std::string const&>(), "true"));
  }
  auto const messages = answer.find("messages");
  if (messages == answer.end() || !messages->is_array()) return s;
  bool first = true;
  for (auto const& m : *messages) {
    if (!m.is_object()) continue;
    auto const t = m.find("text");
    if (t == m.end() || !t->is_string()) continue;
    if (!first) s.message += "; ";
    s.message += t->get_ref<std::string const&>();
    first = false;
  }
  return s;
}

}  // namespace veradazud_types::types::integrations
