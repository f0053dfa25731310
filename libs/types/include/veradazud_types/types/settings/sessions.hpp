#pragma once
// The `sessions` section of the settings document: the rules of billed
// sessions that are not prices (post-paid, wallet and prepaid-time payment of
// orders, the cancel limit, the prepaid pricing mode).
//
// Every key may be left out of the section and takes the value given here;
// a document without the section gets the same values.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::settings {

// Which price prepaid time is charged at; the server records the mode in force
// on each running session and in its quotes.
enum class PrepaidPricingMode : std::uint8_t {
  LockAtPurchase,  // the price is fixed when the time is bought
  LiveSchedule,    // the time is priced by the live price schedule
};
constexpr auto enum_names(PrepaidPricingMode const*) {
  return std::array{std::pair{PrepaidPricingMode::LockAtPurchase, std::string_view{"lock_at_purchase"}},
                    std::pair{PrepaidPricingMode::LiveSchedule, std::string_view{"live_schedule"}}};
}
// Also accepts the one-member object form {"live_schedule": null}.
Result<void> vz_json_decode(nlohmann::json const& in, PrepaidPricingMode& out);

struct SessionSettings {
  bool enable_pc_postpaid = true;
  bool enable_console_postpaid = true;
  bool dbl_click_login_logout = true;
  bool dbl_click_unlimited = false;
  PrepaidPricingMode prepaid_pricing_mode = PrepaidPricingMode::LockAtPurchase;
  bool enable_member_postpaid = false;
  bool enable_member_postpaid_empty_login = false;
  bool enable_member_cafeteria_wallet_pay = false;
  bool enable_member_order_wallet_pay = true;
  bool enable_prepaid_order_time_pay = true;
  // Minutes after its start during which a session may still be cancelled;
  // none (null) means no limit. A missing key means 10.
  std::optional<std::uint32_t> cancel_limit_minutes = 10;

  bool operator==(SessionSettings const&) const = default;
};
constexpr std::string_view record_name(SessionSettings const*) { return "SessionSettings"; }
constexpr auto fields(SessionSettings const*) {
  using record::field;
  using record::DEFAULT_IF_MISSING;
  using S = SessionSettings;
  return std::tuple{
      field("enable_pc_postpaid", &S::enable_pc_postpaid, DEFAULT_IF_MISSING),
      field("enable_console_postpaid", &S::enable_console_postpaid, DEFAULT_IF_MISSING),
      field("dbl_click_login_logout", &S::dbl_click_login_logout, DEFAULT_IF_MISSING),
      field("dbl_click_unlimited", &S::dbl_click_unlimited, DEFAULT_IF_MISSING),
      field("prepaid_pricing_mode", &S::prepaid_pricing_mode, DEFAULT_IF_MISSING),
      field("enable_member_postpaid", &S::enable_member_postpaid, DEFAULT_IF_MISSING),
      field("enable_member_postpaid_empty_login", &S::enable_member_postpaid_empty_login, DEFAULT_IF_MISSING),
      field("enable_member_cafeteria_wallet_pay", &S::enable_member_cafeteria_wallet_pay, DEFAULT_IF_MISSING),
      field("enable_member_order_wallet_pay", &S::enable_member_order_wallet_pay, DEFAULT_IF_MISSING),
      field("enable_prepaid_order_time_pay", &S::enable_prepaid_order_time_pay, DEFAULT_IF_MISSING),
      field("cancel_limit_minutes", &S::cancel_limit_minutes, DEFAULT_IF_MISSING)};
}

}  // namespace veradazud_types::types::settings
