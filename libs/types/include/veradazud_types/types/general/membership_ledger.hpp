#pragma once
// What the membership ledger answers: a member's balances (summary), one
// draw-down of one lot (allocation line) and the result every balance-changing
// membership action returns. Money in minor units, times in epoch seconds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

// The time lots that expire together at the earliest instant.
struct MembershipExpiryGroup {
  std::int64_t expires_at = 0;
  std::int64_t total_minutes = 0;
  std::int64_t client_minutes = 0;
  std::int64_t console_minutes = 0;
  std::int64_t both_minutes = 0;

  bool operator==(MembershipExpiryGroup const&) const = default;
};
constexpr std::string_view record_name(MembershipExpiryGroup const*) { return "MembershipExpiryGroup"; }
constexpr auto fields(MembershipExpiryGroup const*) {
  using namespace veradazud_types::record;
  using R = MembershipExpiryGroup;
  return field_list(field("expires_at", &R::expires_at), field("total_minutes", &R::total_minutes),
                    field("client_minutes", &R::client_minutes), field("console_minutes", &R::console_minutes),
                    field("both_minutes", &R::both_minutes));
}

struct MemberMembershipSummary {
  std::string member_id;
  std::int64_t wallet_paid_minor = 0;
  std::int64_t wallet_bonus_minor = 0;
  std::int64_t wallet_manual_minor = 0;
  std::int64_t time_paid_minutes = 0;
  std::int64_t time_bonus_minutes = 0;
  std::int64_t time_manual_minutes = 0;
  std::int64_t debt_balance_minor = 0;
  std::int64_t total_used_minutes = 0;
  std::int64_t user_hourly_rate_minor = 0;
  std::int64_t loyalty_points = 0;
  std::optional<std::string> loyalty_tier_code;
  std::optional<std::string> active_source;
  std::int64_t personal_discount_bps = 0;
  std::int64_t tier_discount_bps = 0;
  std::int64_t effective_discount_bps = 0;
  std::optional<std::int64_t> next_tier_threshold;
  std::optional<std::string> next_tier_name;
  std::string memo;
  std::int64_t time_client_minutes = 0;
  std::int64_t time_console_minutes = 0;
  std::int64_t time_both_minutes = 0;
  std::optional<MembershipExpiryGroup> next_time_expiry;

  bool operator==(MemberMembershipSummary const&) const = default;
};
constexpr std::string_view record_name(MemberMembershipSummary const*) { return "MemberMembershipSummary"; }
constexpr auto fields(MemberMembershipSummary const*) {
  using namespace veradazud_types::record;
  using R = MemberMembershipSummary;
  return field_list(
      field("member_id", &R::member_id), field("wallet_paid_minor", &R::wallet_paid_minor),
      field("wallet_bonus_minor", &R::wallet_bonus_minor), field("wallet_manual_minor", &R::wallet_manual_minor),
      field("time_paid_minutes", &R::time_paid_minutes), field("time_bonus_minutes", &R::time_bonus_minutes),
      field("time_manual_minutes", &R::time_manual_minutes), field("debt_balance_minor", &R::debt_balance_minor),
      field("total_used_minutes", &R::total_used_minutes), field("user_hourly_rate_minor", &R::user_hourly_rate_minor),
      field("loyalty_points", &R::loyalty_points), field("loyalty_tier_code", &R::loyalty_tier_code),
      field("active_source", &R::active_source), field("personal_discount_bps", &R::personal_discount_bps),
      field("tier_discount_bps", &R::tier_discount_bps), field("effective_discount_bps", &R::effective_discount_bps),
      field("next_tier_threshold", &R::next_tier_threshold), field("next_tier_name", &R::next_tier_name),
      field("memo", &R::memo), field("time_client_minutes", &R::time_client_minutes),
      field("time_console_minutes", &R::time_console_minutes), field("time_both_minutes", &R::time_both_minutes),
      field("next_time_expiry", &R::next_time_expiry));
}

// One draw-down of one lot: money for a wallet lot, minutes for a time lot.
struct MembershipAllocationLine {
  std::string lot_id;
  std::string source_kind;
  std::int64_t consumed_minor = 0;
  std::int64_t consumed_minutes = 0;
  std::optional<std::int64_t> expires_at;

  bool operator==(MembershipAllocationLine const&) const = default;
};
constexpr std::string_view record_name(MembershipAllocationLine const*) { return "MembershipAllocationLine"; }
constexpr auto fields(MembershipAllocationLine const*) {
  using namespace veradazud_types::record;
  using R = MembershipAllocationLine;
  return field_list(field("lot_id", &R::lot_id), field("source_kind", &R::source_kind),
                    field("consumed_minor", &R::consumed_minor), field("consumed_minutes", &R::consumed_minutes),
                    field("expires_at", &R::expires_at));
}

struct MembershipActionResult {
  std::string action;
  std::string member_id;
  std::optional<std::string> purchase_id;
  std::int64_t consumed_minor = 0;
  std::int64_t consumed_minutes = 0;
  std::int64_t refund_minor = 0;
  std::int64_t remaining_uncovered_minor = 0;
  std::int64_t remaining_uncovered_minutes = 0;
  std::uint32_t expired_lots = 0;
  std::vector<MembershipAllocationLine> allocations;
  std::optional<MemberMembershipSummary> summary;

  bool operator==(MembershipActionResult const&) const = default;
};
constexpr std::string_view record_name(MembershipActionResult const*) { return "MembershipActionResult"; }
constexpr auto fields(MembershipActionResult const*) {
  using namespace veradazud_types::record;
  using R = MembershipActionResult;
  return field_list(field("action", &R::action), field("member_id", &R::member_id),
                    field("purchase_id", &R::purchase_id), field("consumed_minor", &R::consumed_minor),
                    field("consumed_minutes", &R::consumed_minutes), field("refund_minor", &R::refund_minor),
                    field("remaining_uncovered_minor", &R::remaining_uncovered_minor),
                    field("remaining_uncovered_minutes", &R::remaining_uncovered_minutes),
                    field("expired_lots", &R::expired_lots), field("allocations", &R::allocations),
                    field("summary", &R::summary));
}

// What refunding a purchase would give back now, both ways.
struct PurchaseRefundPreview {
  std::string purchase_id;
  std::int64_t payment_minor = 0;
  std::int64_t refunded_paid_minor = 0;
  std::int64_t entitlement_paid_minor = 0;
  std::int64_t entitlement_paid_minutes = 0;
  std::int64_t remaining_paid_minor = 0;
  std::int64_t remaining_paid_minutes = 0;
  std::int64_t used_paid_minor = 0;
  std::int64_t used_paid_minutes = 0;
  std::int64_t refund_remaining_minor = 0;
  std::int64_t refund_full_minor = 0;
  bool is_used = false;
  bool is_debt_payment = false;

  bool operator==(PurchaseRefundPreview const&) const = default;
};
constexpr std::string_view record_name(PurchaseRefundPreview const*) { return "PurchaseRefundPreview"; }
constexpr auto fields(PurchaseRefundPreview const*) {
  using namespace veradazud_types::record;
  using R = PurchaseRefundPreview;
  return field_list(field("purchase_id", &R::purchase_id), field("payment_minor", &R::payment_minor),
                    field("refunded_paid_minor", &R::refunded_paid_minor),
                    field("entitlement_paid_minor", &R::entitlement_paid_minor),
                    field("entitlement_paid_minutes", &R::entitlement_paid_minutes),
                    field("remaining_paid_minor", &R::remaining_paid_minor),
                    field("remaining_paid_minutes", &R::remaining_paid_minutes),
                    field("used_paid_minor", &R::used_paid_minor), field("used_paid_minutes", &R::used_paid_minutes),
                    field("refund_remaining_minor", &R::refund_remaining_minor),
                    field("refund_full_minor", &R::refund_full_minor), field("is_used", &R::is_used),
                    field("is_debt_payment", &R::is_debt_payment));
}

enum class MemberDebtLedgerKind : std::uint8_t {
  SessionUsage,
  Charge,
  CashAdvance,
  Order,
  OrderCancelled,
  Payment,
  OnlinePayment,
  PaymentRefunded,
  Adjustment,
  Other
};
constexpr std::string_view record_name(MemberDebtLedgerKind const*) { return "MemberDebtLedgerKind"; }
constexpr auto enum_names(MemberDebtLedgerKind const*) {
  using K = MemberDebtLedgerKind;
  return std::array{std::pair{K::SessionUsage, std::string_view{"session_usage"}},
                    std::pair{K::Charge, std::string_view{"charge"}},
                    std::pair{K::CashAdvance, std::string_view{"cash_advance"}},
                    std::pair{K::Order, std::string_view{"order"}},
                    std::pair{K::OrderCancelled, std::string_view{"order_cancelled"}},
                    std::pair{K::Payment, std::string_view{"payment"}},
                    std::pair{K::OnlinePayment, std::string_view{"online_payment"}},
                    std::pair{K::PaymentRefunded, std::string_view{"payment_refunded"}},
                    std::pair{K::Adjustment, std::string_view{"adjustment"}},
                    std::pair{K::Other, std::string_view{"other"}}};
}

struct MemberDebtLedgerTotals {
  std::int64_t added = 0;
  std::int64_t paid = 0;
  std::int64_t reversed = 0;
  std::int64_t outstanding = 0;

  bool operator==(MemberDebtLedgerTotals const&) const = default;
};
constexpr std::string_view record_name(MemberDebtLedgerTotals const*) { return "MemberDebtLedgerTotals"; }
constexpr auto fields(MemberDebtLedgerTotals const*) {
  using namespace veradazud_types::record;
  using R = MemberDebtLedgerTotals;
  return field_list(field("added", &R::added), field("paid", &R::paid), field("reversed", &R::reversed),
                    field("outstanding", &R::outstanding));
}

struct MemberDebtLedgerRow {
  std::string id;
  std::int64_t created_at = 0;
  std::string member_id;
  std::optional<std::string> member_name;
  MemberDebtLedgerKind kind = MemberDebtLedgerKind::Other;
  std::int64_t amount_minor = 0;
  std::optional<std::int64_t> balance_after_minor;
  std::optional<std::string> cashier_id;
  std::optional<std::string> cashier_name;
  std::optional<std::string> note;

  bool operator==(MemberDebtLedgerRow const&) const = default;
};
constexpr std::string_view record_name(MemberDebtLedgerRow const*) { return "MemberDebtLedgerRow"; }
constexpr auto fields(MemberDebtLedgerRow const*) {
  using namespace veradazud_types::record;
  using R = MemberDebtLedgerRow;
  return field_list(field("id", &R::id), field("created_at", &R::created_at), field("member_id", &R::member_id),
                    field("member_name", &R::member_name), field("kind", &R::kind),
                    field("amount_minor", &R::amount_minor), field("balance_after_minor", &R::balance_after_minor),
                    field("cashier_id", &R::cashier_id), field("cashier_name", &R::cashier_name),
                    field("note", &R::note));
}

struct MemberDebtLedgerPage {
  std::int64_t total = 0;
  std::vector<MemberDebtLedgerRow> rows;
  MemberDebtLedgerTotals totals;

  bool operator==(MemberDebtLedgerPage const&) const = default;
};
constexpr std::string_view record_name(MemberDebtLedgerPage const*) { return "MemberDebtLedgerPage"; }
constexpr auto fields(MemberDebtLedgerPage const*) {
  using namespace veradazud_types::record;
  using R = MemberDebtLedgerPage;
  return field_list(field("total", &R::total), field("rows", &R::rows), field("totals", &R::totals));
}

}  // namespace veradazud_types::types::general
