// An order's lines priced from the catalogue, and the guest-tab key.

#include "veradazud_server/models/order_road/lines.hpp"

#include <algorithm>
#include <charconv>
#include <string>

#include "veradazud_db/products/queries.hpp"

namespace veradazud_server::models::order_road {

namespace {

namespace pq = veradazud_db::products::queries;
namespace gen = veradazud_types::types::general;
using veradazud_types::in_error;
using veradazud_types::Result;

constexpr char TAB_PREFIX[] = "tab:";
// These bounds clamp a quantity that is already known to be positive; they don't reject one.
constexpr double QTY_MIN = 0.01;
constexpr double QTY_MAX = 9999;
constexpr std::int64_t CATALOGUE_ID_MAX = 4294967295;

}  // namespace

// The guest tab a "tab:" key names: a signed 64-bit decimal after the exact
// prefix (optional sign, digits, nothing else); anything else is no tab.
std::optional<std::int64_t> tab_of_key(std::string_view key) {
  // substr clamps its length, so a key shorter than the prefix simply compares unequal.
  if (key.substr(0, sizeof(TAB_PREFIX) - 1) != TAB_PREFIX) return std::nullopt;
  auto rest = key.substr(sizeof(TAB_PREFIX) - 1);
  // from_chars accepts a leading minus but not a plus, so the plus is removed by hand. The extra
  // check stops "+-5" from being read as -5.
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '-') return std::nullopt;
  }
  if (rest.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto const* end = rest.data() + rest.size();
  auto [p, ec] = std::from_chars(rest.data(), end, v);
  // Overflow sets ec, and trailing characters leave p short of end, so "tab:12x" is no tab.
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

Result<gen::OrderItem> catalog_priced_order_item(veradazud_db::Connection& c, gen::OrderItem const& sent) {
  // Written as a negated comparison so that NaN is refused along with zero and negative
  // quantities.
  if (!(sent.qty > 0)) return {in_error, std::string(INVALID_QUANTITY)};
  // The range check must come before the cast to 32 bits below, otherwise 4294967297 would wrap
  // round to product 1.
  if (!sent.product_id || *sent.product_id < 0 || *sent.product_id > CATALOGUE_ID_MAX)
    return {in_error, std::string(PRODUCT_NOT_FOUND)};
  auto product = pq::get_product_by_id(c, static_cast<std::uint32_t>(*sent.product_id));
  if (!product) return {in_error, std::string(PRODUCT_NOT_FOUND)};
  if (product->sale_price < 0) return {in_error, std::string(INVALID_PRICE)};
  gen::OrderItem item;
  item.order_id = sent.order_id;
  item.product_id = sent.product_id;
  item.product_name = product->name;
  item.unit_price = product->sale_price;
  // A positive quantity outside the bounds is adjusted, not refused: 0.001 becomes 0.01 and 20000
  // becomes 9999.
  item.qty = std::clamp(sent.qty, QTY_MIN, QTY_MAX);
  item.vat_rate = product->vat_rate();
  return item;
}

}  // namespace veradazud_server::models::order_road
