#pragma once
// What the cashier sees around a member's balances: the cafe-wide totals of
// all members' balances, the purchases and subscriptions of a member that can
// still be refunded or cancelled, and the welcome offers a member may still
// take. Money in minor units, times in epoch seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

struct MemberBalanceTotals {
  // What all members hold in their wallet lots.
  std::int64_t wallet_minor = 0;
  // What all members hold in their time lots.
  std::int64_t time_minutes = 0;
  // The sum of the members' positive debt balances.
  std::int64_t debt_minor = 0;

  bool operator==(MemberBalanceTotals const&) const = default;
};
constexpr std::string_view record_name(MemberBalanceTotals const*) { return "MemberBalanceTotals"; }
constexpr auto fields(MemberBalanceTotals const*) {
  using namespace veradazud_types::record;
  using R = MemberBalanceTotals;
  return field_list(field("wallet_minor", &R::wallet_minor), field("time_minutes", &R::time_minutes),
                    field("debt_minor", &R::debt_minor));
}

// A package purchase ("package") or a live subscription ("subscription").
struct MemberPurchaseOption {
  std::string purchase_id;
  std::string package_name;
  std::int64_t purchased_at = 0;
  std::string status;
  std::string kind;

  bool operator==(MemberPurchaseOption const&) const = default;
};
constexpr std::string_view record_name(MemberPurchaseOption const*) { return "MemberPurchaseOption"; }
constexpr auto fields(MemberPurchaseOption const*) {
  using namespace veradazud_types::record;
  using R = MemberPurchaseOption;
  return field_list(field("purchase_id", &R::purchase_id), field("package_name", &R::package_name),
                    field("purchased_at", &R::purchased_at), field("status", &R::status), field("kind", &R::kind));
}

// Whether a member may still buy one welcome package, and until when.
struct NewMemberOfferStatus {
  std::uint32_t package_id = 0;
  bool eligible = false;
  std::optional<std::string> reason;
  std::int64_t eligible_until = 0;

  bool operator==(NewMemberOfferStatus const&) const = default;
};
constexpr std::string_view record_name(NewMemberOfferStatus const*) { return "NewMemberOfferStatus"; }
constexpr auto fields(NewMemberOfferStatus const*) {
  using namespace veradazud_types::record;
  using R = NewMemberOfferStatus;
  return field_list(field("package_id", &R::package_id), field("eligible", &R::eligible),
                    field("reason", &R::reason), field("eligible_until", &R::eligible_until));
}

// How long a seated member's balances pay for the seat at its hourly rate.
struct MemberSeatCoverage {
  std::string device_label;
  // "client" or "console".
  std::string device_scope;
  std::int64_t coverable_minutes = 0;
  std::int64_t rate_minor_per_hour = 0;

  bool operator==(MemberSeatCoverage const&) const = default;
};
constexpr std::string_view record_name(MemberSeatCoverage const*) { return "MemberSeatCoverage"; }
constexpr auto fields(MemberSeatCoverage const*) {
  using namespace veradazud_types::record;
  using R = MemberSeatCoverage;
  return field_list(field("device_label", &R::device_label), field("device_scope", &R::device_scope),
                    field("coverable_minutes", &R::coverable_minutes),
                    field("rate_minor_per_hour", &R::rate_minor_per_hour));
}

}  // namespace veradazud_types::types::general
