#pragma once
// One requested change of a member's balances, read from JSON tagged by the
// key "action" (or from the positional array form whose first element is the
// tag). The server only reads it: the window's membership command and the
// cloud link hand it to the membership ledger's dispatch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/membership.hpp"

namespace veradazud_types::types::general::membership_action {

using veradazud_types::types::general::MembershipDeviceScope;

struct WalletTopUpPaid {
  std::string member_id;
  std::int64_t amount_minor = 0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::optional<std::int64_t> method_discount_bps_override;
  bool operator==(WalletTopUpPaid const&) const = default;
};
constexpr std::string_view record_name(WalletTopUpPaid const*) { return "variant MembershipActionRequest::WalletTopUpPaid"; }
constexpr std::string_view tag_of(WalletTopUpPaid const*) { return "wallet_top_up_paid"; }
constexpr auto fields(WalletTopUpPaid const*) {
  using namespace veradazud_types::record;
  using R = WalletTopUpPaid;
  return field_list(field("member_id", &R::member_id), field("amount_minor", &R::amount_minor), field("currency", &R::currency), field("payment_method", &R::payment_method), field("cashier_id", &R::cashier_id), field("note", &R::note), field("method_discount_bps_override", &R::method_discount_bps_override));
}

struct PurchaseCampaignPackage {
  std::string member_id;
  std::int64_t package_id = 0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::optional<std::int64_t> starts_at;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::optional<std::int64_t> method_discount_bps_override;
  bool operator==(PurchaseCampaignPackage const&) const = default;
};
constexpr std::string_view record_name(PurchaseCampaignPackage const*) { return "variant MembershipActionRequest::PurchaseCampaignPackage"; }
constexpr std::string_view tag_of(PurchaseCampaignPackage const*) { return "purchase_campaign_package"; }
constexpr auto fields(PurchaseCampaignPackage const*) {
  using namespace veradazud_types::record;
  using R = PurchaseCampaignPackage;
  return field_list(field("member_id", &R::member_id), field("package_id", &R::package_id), field("currency", &R::currency), field("payment_method", &R::payment_method), field("starts_at", &R::starts_at), field("cashier_id", &R::cashier_id), field("note", &R::note), field("method_discount_bps_override", &R::method_discount_bps_override));
}

struct GrantManualTime {
  std::string member_id;
  std::int64_t minutes = 0;
  std::optional<std::int64_t> expires_at;
  MembershipDeviceScope device_scope = MembershipDeviceScope::Client;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  bool operator==(GrantManualTime const&) const = default;
};
constexpr std::string_view record_name(GrantManualTime const*) { return "variant MembershipActionRequest::GrantManualTime"; }
constexpr std::string_view tag_of(GrantManualTime const*) { return "grant_manual_time"; }
constexpr auto fields(GrantManualTime const*) {
  using namespace veradazud_types::record;
  using R = GrantManualTime;
  return field_list(field("member_id", &R::member_id), field("minutes", &R::minutes), field("expires_at", &R::expires_at), field("device_scope", &R::device_scope), field("cashier_id", &R::cashier_id), field("note", &R::note));
}

struct SellTimePaid {
  std::string member_id;
  std::int64_t minutes = 0;
  std::int64_t hourly_rate_minor = 0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::optional<std::int64_t> method_discount_bps_override;
  bool operator==(SellTimePaid const&) const = default;
};
constexpr std::string_view record_name(SellTimePaid const*) { return "variant MembershipActionRequest::SellTimePaid"; }
constexpr std::string_view tag_of(SellTimePaid const*) { return "sell_time_paid"; }
constexpr auto fields(SellTimePaid const*) {
  using namespace veradazud_types::record;
  using R = SellTimePaid;
  return field_list(field("member_id", &R::member_id), field("minutes", &R::minutes), field("hourly_rate_minor", &R::hourly_rate_minor), field("currency", &R::currency), field("payment_method", &R::payment_method), field("cashier_id", &R::cashier_id), field("note", &R::note), field("method_discount_bps_override", &R::method_discount_bps_override));
}

struct PayMemberDebt {
  std::string member_id;
  std::int64_t amount_minor = 0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  bool operator==(PayMemberDebt const&) const = default;
};
constexpr std::string_view record_name(PayMemberDebt const*) { return "variant MembershipActionRequest::PayMemberDebt"; }
constexpr std::string_view tag_of(PayMemberDebt const*) { return "pay_member_debt"; }
constexpr auto fields(PayMemberDebt const*) {
  using namespace veradazud_types::record;
  using R = PayMemberDebt;
  return field_list(field("member_id", &R::member_id), field("amount_minor", &R::amount_minor), field("currency", &R::currency), field("payment_method", &R::payment_method), field("cashier_id", &R::cashier_id), field("note", &R::note));
}

struct ChargeMemberDebt {
  std::string member_id;
  std::int64_t amount_minor = 0;
  std::optional<std::string> currency;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  bool operator==(ChargeMemberDebt const&) const = default;
};
constexpr std::string_view record_name(ChargeMemberDebt const*) { return "variant MembershipActionRequest::ChargeMemberDebt"; }
constexpr std::string_view tag_of(ChargeMemberDebt const*) { return "charge_member_debt"; }
constexpr auto fields(ChargeMemberDebt const*) {
  using namespace veradazud_types::record;
  using R = ChargeMemberDebt;
  return field_list(field("member_id", &R::member_id), field("amount_minor", &R::amount_minor), field("currency", &R::currency), field("cashier_id", &R::cashier_id), field("note", &R::note));
}

struct WithdrawWalletCash {
  std::string member_id;
  std::int64_t amount_minor = 0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::optional<bool> allow_advance;
  bool operator==(WithdrawWalletCash const&) const = default;
};
constexpr std::string_view record_name(WithdrawWalletCash const*) { return "variant MembershipActionRequest::WithdrawWalletCash"; }
constexpr std::string_view tag_of(WithdrawWalletCash const*) { return "withdraw_wallet_cash"; }
constexpr auto fields(WithdrawWalletCash const*) {
  using namespace veradazud_types::record;
  using R = WithdrawWalletCash;
  return field_list(field("member_id", &R::member_id), field("amount_minor", &R::amount_minor), field("currency", &R::currency), field("payment_method", &R::payment_method), field("cashier_id", &R::cashier_id), field("note", &R::note), field("allow_advance", &R::allow_advance));
}

struct ConsumeSessionTime {
  std::string member_id;
  std::int64_t requested_minutes = 0;
  std::int64_t standard_rate_minor_per_hour = 0;
  MembershipDeviceScope device_scope = MembershipDeviceScope::Client;
  bool apply_member_discount = false;
  std::optional<std::int64_t> now_epoch;
  std::optional<std::string> context_ref;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  bool operator==(ConsumeSessionTime const&) const = default;
};
constexpr std::string_view record_name(ConsumeSessionTime const*) { return "variant MembershipActionRequest::ConsumeSessionTime"; }
constexpr std::string_view tag_of(ConsumeSessionTime const*) { return "consume_session_time"; }
constexpr auto fields(ConsumeSessionTime const*) {
  using namespace veradazud_types::record;
  using R = ConsumeSessionTime;
  return field_list(field("member_id", &R::member_id), field("requested_minutes", &R::requested_minutes), field("standard_rate_minor_per_hour", &R::standard_rate_minor_per_hour), field("device_scope", &R::device_scope), field("apply_member_discount", &R::apply_member_discount), field("now_epoch", &R::now_epoch), field("context_ref", &R::context_ref), field("cashier_id", &R::cashier_id), field("note", &R::note));
}

struct ConsumeWalletSpend {
  std::string member_id;
  std::int64_t requested_minor = 0;
  std::optional<std::string> category;
  MembershipDeviceScope device_scope = MembershipDeviceScope::Client;
  bool cross_category_spend = false;
  std::optional<std::int64_t> now_epoch;
  std::optional<std::string> context_ref;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  bool operator==(ConsumeWalletSpend const&) const = default;
};
constexpr std::string_view record_name(ConsumeWalletSpend const*) { return "variant MembershipActionRequest::ConsumeWalletSpend"; }
constexpr std::string_view tag_of(ConsumeWalletSpend const*) { return "consume_wallet_spend"; }
constexpr auto fields(ConsumeWalletSpend const*) {
  using namespace veradazud_types::record;
  using R = ConsumeWalletSpend;
  return field_list(field("member_id", &R::member_id), field("requested_minor", &R::requested_minor), field("category", &R::category), field("device_scope", &R::device_scope), field("cross_category_spend", &R::cross_category_spend), field("now_epoch", &R::now_epoch), field("context_ref", &R::context_ref), field("cashier_id", &R::cashier_id), field("note", &R::note));
}

struct RefundPurchasePartial {
  std::string member_id;
  std::string purchase_id;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  std::optional<bool> full;
  bool operator==(RefundPurchasePartial const&) const = default;
};
constexpr std::string_view record_name(RefundPurchasePartial const*) { return "variant MembershipActionRequest::RefundPurchasePartial"; }
constexpr std::string_view tag_of(RefundPurchasePartial const*) { return "refund_purchase_partial"; }
constexpr auto fields(RefundPurchasePartial const*) {
  using namespace veradazud_types::record;
  using R = RefundPurchasePartial;
  return field_list(field("member_id", &R::member_id), field("purchase_id", &R::purchase_id), field("cashier_id", &R::cashier_id), field("note", &R::note), field("full", &R::full));
}

struct ExpireRights {
  std::optional<std::string> member_id;
  std::optional<std::int64_t> now_epoch;
  std::optional<std::string> cashier_id;
  std::optional<std::string> note;
  bool operator==(ExpireRights const&) const = default;
};
constexpr std::string_view record_name(ExpireRights const*) { return "variant MembershipActionRequest::ExpireRights"; }
constexpr std::string_view tag_of(ExpireRights const*) { return "expire_rights"; }
constexpr auto fields(ExpireRights const*) {
  using namespace veradazud_types::record;
  using R = ExpireRights;
  return field_list(field("member_id", &R::member_id), field("now_epoch", &R::now_epoch), field("cashier_id", &R::cashier_id), field("note", &R::note));
}

}  // namespace veradazud_types::types::general::membership_action

namespace veradazud_types::types::general {

struct MembershipActionRequest {
  using Variant = std::variant<membership_action::WalletTopUpPaid, membership_action::PurchaseCampaignPackage, membership_action::GrantManualTime, membership_action::SellTimePaid, membership_action::PayMemberDebt, membership_action::ChargeMemberDebt, membership_action::WithdrawWalletCash, membership_action::ConsumeSessionTime, membership_action::ConsumeWalletSpend, membership_action::RefundPurchasePartial, membership_action::ExpireRights>;
  Variant value;
  bool operator==(MembershipActionRequest const&) const = default;
};

// Reads a request from JSON text: an object with its tag under "action", or
// an array of the tag and every field in order. Unknown keys are skipped;
// errors name the first missing required key, a wrong value, an unknown tag
// or a wrong array length.
[[nodiscard]] Result<MembershipActionRequest> membership_action_request_from_json_text(std::string_view text);
// The same for a command argument already read as JSON.
[[nodiscard]] Result<void> vz_json_decode(nlohmann::json const& in, MembershipActionRequest& out);

}  // namespace veradazud_types::types::general
