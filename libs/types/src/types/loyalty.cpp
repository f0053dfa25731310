// The top-up bonus and the lenient reading of the stored discount scope.
#include "veradazud_types/types/loyalty.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::loyalty {

LoyaltyDiscountScope from_db(std::string_view text) {
  if (text == "all") return LoyaltyDiscountScope::All;
  if (text == "cafeteria") return LoyaltyDiscountScope::Cafeteria;
  return LoyaltyDiscountScope::Session;
}

std::int64_t TopUpBonusConfig::bonus_for(std::int64_t base, std::int64_t paid_minor,
                                         std::optional<std::string_view> payment_method) const {
  if (!payment_method) return 0;
  if (paid_minor <= 0 || base <= 0) return 0;
  if (!enabled) return 0;
  if (paid_minor < min_amount_minor) return 0;
  auto const method = text::trim(*payment_method);
  if (method.empty()) return 0;
  if (!payment_methods.empty()) {
    bool const listed = std::any_of(payment_methods.begin(), payment_methods.end(), [&](std::string const& entry) {
      return text::equals_ignore_ascii_case(text::trim(entry), method);
    });
    if (!listed) return 0;
  }
  std::int64_t const rate = std::clamp<std::int64_t>(percent_bps, 0, 10000);
  std::int64_t product = 0;
  if (__builtin_mul_overflow(base, rate, &product)) product = std::numeric_limits<std::int64_t>::max();
  return product / 10000;
}

}  // namespace veradazud_types::types::loyalty
