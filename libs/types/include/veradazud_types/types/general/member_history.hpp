#pragma once
// A member's history as the window and the stations list it: one line of the
// member's money history (a purchase, the wallet money one order or AI chat
// took, a subscription payment) and one billed session with the device it ran
// on. Money in minor units, durations in minutes, times in epoch seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

struct MemberTransactionLedgerItem {
  // The purchase id, the spend's reference ("order:..." / "ai_chat:...") or
  // the subscription payment id.
  std::string purchase_id;
  std::int64_t purchased_at = 0;
  std::optional<std::int64_t> starts_at;
  std::optional<std::int64_t> expires_at;
  std::string status;
  std::string kind;
  std::string name;
  // Negative for a spend and for a subscription refund.
  std::int64_t payment_minor = 0;
  std::int64_t refunded_paid_minor = 0;
  std::int64_t entitlement_paid_minor = 0;
  std::int64_t entitlement_bonus_minor = 0;
  std::int64_t entitlement_paid_minutes = 0;
  std::int64_t entitlement_bonus_minutes = 0;
  std::optional<std::string> currency;
  std::optional<std::string> payment_method;
  // "client", "console" or "both".
  std::string device_scope;
  std::optional<std::string> note;
  std::optional<std::string> cashier_name;

  bool operator==(MemberTransactionLedgerItem const&) const = default;
};
constexpr std::string_view record_name(MemberTransactionLedgerItem const*) { return "MemberTransactionLedgerItem"; }
constexpr auto fields(MemberTransactionLedgerItem const*) {
  using namespace veradazud_types::record;
  using R = MemberTransactionLedgerItem;
  return field_list(field("purchase_id", &R::purchase_id), field("purchased_at", &R::purchased_at),
                    field("starts_at", &R::starts_at), field("expires_at", &R::expires_at),
                    field("status", &R::status), field("kind", &R::kind), field("name", &R::name),
                    field("payment_minor", &R::payment_minor), field("refunded_paid_minor", &R::refunded_paid_minor),
                    field("entitlement_paid_minor", &R::entitlement_paid_minor),
                    field("entitlement_bonus_minor", &R::entitlement_bonus_minor),
                    field("entitlement_paid_minutes", &R::entitlement_paid_minutes),
                    field("entitlement_bonus_minutes", &R::entitlement_bonus_minutes),
                    field("currency", &R::currency), field("payment_method", &R::payment_method),
                    field("device_scope", &R::device_scope), field("note", &R::note),
                    field("cashier_name", &R::cashier_name));
}

struct MemberSessionUsageItem {
  std::string session_id;
  // The same normalised scope as `device_scope`.
  std::string source;
  std::string device_scope;
  std::optional<std::string> mac;
  std::optional<std::string> display_name;
  std::optional<std::string> hostname;
  std::int64_t billed_minutes = 0;
  // Wallet money the session's time took.
  std::int64_t charged_minor = 0;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  // "active" or "closed".
  std::string status;

  bool operator==(MemberSessionUsageItem const&) const = default;
};
constexpr std::string_view record_name(MemberSessionUsageItem const*) { return "MemberSessionUsageItem"; }
constexpr auto fields(MemberSessionUsageItem const*) {
  using namespace veradazud_types::record;
  using R = MemberSessionUsageItem;
  return field_list(field("session_id", &R::session_id), field("source", &R::source),
                    field("device_scope", &R::device_scope), field("mac", &R::mac),
                    field("display_name", &R::display_name), field("hostname", &R::hostname),
                    field("billed_minutes", &R::billed_minutes), field("charged_minor", &R::charged_minor),
                    field("started_at", &R::started_at), field("ended_at", &R::ended_at),
                    field("status", &R::status));
}

}  // namespace veradazud_types::types::general
