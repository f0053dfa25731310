// Facturapi: the SAT code validators, the tax profile's defaults, checks and
// stored text, and the reader of the API key input.
#include "veradazud_types/types/integrations/facturapi.hpp"

#include <vector>

#include "credential_reader.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::integrations {

namespace {

constexpr char GENERIC_PRODUCT_KEY[] = "01010101";
constexpr char SERVICE_UNIT[] = "E48";
constexpr char PIECE_UNIT[] = "H87";

}  // namespace

Result<std::string> validate_sat_product_key(std::string_view key) {
  auto const k = text::trim(key);
  if (k.size() != 8) return {in_error, std::string(FACTURAPI_INVALID_PRODUCT_KEY)};
  for (char c : k)
    if (c < '0' || c > '9') return {in_error, std::string(FACTURAPI_INVALID_PRODUCT_KEY)};
  return Result<std::string>{boost::system::in_place_value, std::string(k)};
}

Result<std::string> validate_sat_unit_key(std::string_view key) {
  std::string k(text::trim(key));
  if (k.size() < 2 || k.size() > 3) return {in_error, std::string(FACTURAPI_INVALID_UNIT_KEY)};
  for (char& c : k) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return {in_error, std::string(FACTURAPI_INVALID_UNIT_KEY)};
  }
  return Result<std::string>{boost::system::in_place_value, std::move(k)};
}

Result<std::int64_t> validate_iva_percent(std::int64_t rate) {
  if (rate == 16 || rate == 8) return rate;
  return {in_error, std::string(FACTURAPI_INVALID_IVA_RATE)};
}

Result<FacturapiContextProfile> FacturapiContextProfile::validated() const {
  VZ_TRY_ASSIGN(product, validate_sat_product_key(product_key));
  VZ_TRY_ASSIGN(unit, validate_sat_unit_key(unit_key));
  VZ_TRY_ASSIGN(rate, validate_iva_percent(iva_rate_percent));
  return FacturapiContextProfile{std::move(product), std::move(unit), rate};
}

FacturapiProfile FacturapiProfile::defaults() {
  return {{GENERIC_PRODUCT_KEY, SERVICE_UNIT, 16},
          {GENERIC_PRODUCT_KEY, PIECE_UNIT, 16},
          {GENERIC_PRODUCT_KEY, SERVICE_UNIT, 16},
          {GENERIC_PRODUCT_KEY, SERVICE_UNIT, 16}};
}

Result<FacturapiProfile> FacturapiProfile::validated() const {
  VZ_TRY_ASSIGN(s, session.validated());
  VZ_TRY_ASSIGN(o, order.validated());
  VZ_TRY_ASSIGN(p, printer_copy.validated());
  VZ_TRY_ASSIGN(u, usb_copy.validated());
  return FacturapiProfile{std::move(s), std::move(o), std::move(p), std::move(u)};
}

FacturapiProfile profile_from_stored_text(std::optional<std::string_view> stored) {
  if (!stored) return FacturapiProfile::defaults();
  auto const read = json_text::from_text<FacturapiProfile>(*stored);
  if (!read) return FacturapiProfile::defaults();
  auto valid = read->validated();
  if (!valid) return FacturapiProfile::defaults();
  return std::move(*valid);
}

Result<std::pair<FacturapiProfile, std::string>> profile_for_storing(FacturapiProfile const& profile) {
  VZ_TRY_ASSIGN(valid, profile.validated());
  VZ_TRY_ASSIGN(text, json_text::write_compact(json_codec::to_json<json_codec::OrderedJson>(valid)));
  return std::pair{std::move(valid), std::move(text)};
}

std::string facturapi_key_hint(std::string_view key) {
  // Characters are Unicode scalar values: a byte that continues a UTF-8
  // sequence starts none.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < key.size(); ++i)
    if ((static_cast<unsigned char>(key[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() < 5) return "****";
  if (starts.size() < 9) return std::string(starts.size(), '*');
  return "***" + std::string(key.substr(starts[starts.size() - 4]));
}

Result<void> vz_json_decode(nlohmann::json const& in, FacturapiConfigurationInput& out) {
  return detail::decode_credentials(in, out);
}

}  // namespace veradazud_types::types::integrations
