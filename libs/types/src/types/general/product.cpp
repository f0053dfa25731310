#include "veradazud_types/types/general/product.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace veradazud_types::types::general {

double Product::vat_rate() const {
  if (!std::isfinite(vat)) return static_cast<double>(vat);
  // The shortest decimal that reads back as the same single-precision value,
  // read as a double: the rate the operator typed, not its binary widening.
  char buf[64];
  auto const r = std::to_chars(buf, buf + sizeof buf - 1, vat, std::chars_format::fixed);
  if (r.ec != std::errc{}) return static_cast<double>(vat);
  *r.ptr = '\0';
  char* end = nullptr;
  double const d = std::strtod(buf, &end);
  if (end == buf) return static_cast<double>(vat);
  return d;
}

}  // namespace veradazud_types::types::general
