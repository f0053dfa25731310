// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/till/payment_authorisations.hpp"

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {
namespace sp = veradazud_server::models::session_pricing;
using veradazud_types::in_error;
using veradazud_types::Result;
}  // namespace

// The strings are taken by value so that they live in the coroutine's frame across its
// suspensions; state is a reference and must outlive the awaited call.
boost::asio::awaitable<Result<std::optional<std::int64_t>>> authorize_method_discount_override_if(
    std::optional<std::int64_t> override_bps, AppState const& state, std::string target_type, std::string target_id,
    std::optional<std::string> payment_method, bool condition) {
  using R = Result<std::optional<std::int64_t>>;
  // An empty answer is a success that means no override applies, not a refusal.
  if (!condition || !override_bps) co_return R{std::nullopt};
  auto const view = sp::pricing_settings_of(veradazud_types::types::settings::global_settings()->snapshot());
  std::optional<std::string_view> method;
  if (payment_method) method = *payment_method;
  auto const configured = sp::configured_method_discount_bps(view, method);
  // Compared unsigned, so a negative override is out of range too.
  if (static_cast<std::uint64_t>(*override_bps) > 10000) co_return R{in_error, std::string(INVALID_DISCOUNT)};
  // With 250 configured, a sent 250 ends here without a permission check or an audit entry, while
  // 300 goes on to both. The range test stands above, so a value outside the range is refused
  // whatever is configured.
  if (*override_bps == configured) co_return R{std::nullopt};
  auto check = require_cashier_write_access(state, PermissionArea::Payment, PAYMENT_OVERRIDE_METHOD_DISCOUNT);
  auto access = co_await std::move(check);
  if (!access) co_return R{in_error, access.error()};
  // For a card payment going from 250 to 300 the entry reads "method=card bps=250" before and
  // "bps=300" after; without a method the name stays blank.
  auto before = "method=" + payment_method.value_or("") + " bps=" + std::to_string(configured);
  auto after = "bps=" + std::to_string(*override_bps);
  // Written before the override is handed back, so the entry records the grant and not a finished
  // sale.
  auto audit = audit::record_audit(state, AUDIT_METHOD_DISCOUNT_OVERRIDE, std::move(target_type), std::move(target_id),
                                   std::move(before), std::move(after));
  co_await std::move(audit);
  co_return R{override_bps};
}

// The amount due is not known here: the presence of an amount alone marks a short collection, so
// the caller must leave it empty when the full sum is taken.
boost::asio::awaitable<Result<void>> authorize_short_collection(std::optional<std::int64_t> collected,
                                                                AppState const& state, std::string target_type,
                                                                std::string target_id) {
  if (!collected) co_return Result<void>{};
  auto check = require_cashier_write_access(state, PermissionArea::Payment, PAYMENT_SHORT_COLLECTION);
  auto access = co_await std::move(check);
  if (!access) co_return Result<void>{in_error, access.error()};
  auto after = "collected_minor=" + std::to_string(*collected);
  // There is no earlier value to show, so the before side stays empty and the after side reads,
  // say, "collected_minor=4500".
  auto audit = audit::record_audit(state, AUDIT_SHORT_COLLECTION, std::move(target_type), std::move(target_id),
                                   std::nullopt, std::move(after));
  co_await std::move(audit);
  co_return Result<void>{};
}

}  // namespace VeradAzud::commands
