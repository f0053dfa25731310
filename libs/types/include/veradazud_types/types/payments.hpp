#pragma once
// Online payments collected by the vendor's cloud and paid out to the cafe:
// the payments, the monthly payout schedule and the current month's summary.
// Money in minor units; times in seconds since the epoch, UTC.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::payments {

enum class PayoutStatus : std::uint8_t { Pending, Paid, Refunded, Disputed };
constexpr std::string_view record_name(PayoutStatus const*) { return "PayoutStatus"; }
constexpr auto enum_names(PayoutStatus const*) {
  using S = PayoutStatus;
  return std::array{std::pair{S::Pending, std::string_view{"Pending"}}, std::pair{S::Paid, std::string_view{"Paid"}},
                    std::pair{S::Refunded, std::string_view{"Refunded"}},
                    std::pair{S::Disputed, std::string_view{"Disputed"}}};
}
// A stored status text: "Paid", "Refunded" and "Disputed" are themselves,
// every other text is Pending.
PayoutStatus payout_status_from_db(std::string_view stored);

struct PaymentRecord {
  std::string id;
  std::optional<std::string> member_name;
  std::int64_t gross_minor = 0;
  std::int64_t commission_minor = 0;
  std::int64_t net_minor = 0;
  std::string currency;
  std::int64_t created_at = 0;
  std::int64_t payout_date = 0;
  PayoutStatus status = PayoutStatus::Pending;

  bool operator==(PaymentRecord const&) const = default;
};
constexpr std::string_view record_name(PaymentRecord const*) { return "PaymentRecord"; }
constexpr auto fields(PaymentRecord const*) {
  using namespace veradazud_types::record;
  using R = PaymentRecord;
  return field_list(field("id", &R::id), field("member_name", &R::member_name), field("gross_minor", &R::gross_minor),
                    field("commission_minor", &R::commission_minor), field("net_minor", &R::net_minor),
                    field("currency", &R::currency), field("created_at", &R::created_at),
                    field("payout_date", &R::payout_date), field("status", &R::status));
}

// The payments of one calendar month (UTC).
struct PayoutScheduleEntry {
  std::string period_label;  // "%Y-%m"
  std::int64_t gross_minor = 0;
  std::int64_t payout_date = 0;
  PayoutStatus status = PayoutStatus::Paid;

  bool operator==(PayoutScheduleEntry const&) const = default;
};
constexpr std::string_view record_name(PayoutScheduleEntry const*) { return "PayoutScheduleEntry"; }
constexpr auto fields(PayoutScheduleEntry const*) {
  using namespace veradazud_types::record;
  using R = PayoutScheduleEntry;
  return field_list(field("period_label", &R::period_label), field("gross_minor", &R::gross_minor),
                    field("payout_date", &R::payout_date), field("status", &R::status));
}

inline constexpr std::int32_t PAYOUT_COMMISSION_RATE_BPS = 500;
inline constexpr std::int32_t PAYOUT_NET_TERMS_DAYS = 45;

// The figures of the current month.
struct PayoutSummary {
  std::int64_t pending_minor = 0;
  std::int64_t month_gross_minor = 0;
  std::int64_t commission_minor = 0;
  std::int64_t net_minor = 0;
  std::int32_t commission_rate_bps = PAYOUT_COMMISSION_RATE_BPS;
  std::int32_t net_terms_days = PAYOUT_NET_TERMS_DAYS;

  bool operator==(PayoutSummary const&) const = default;
};
constexpr std::string_view record_name(PayoutSummary const*) { return "PayoutSummary"; }
constexpr auto fields(PayoutSummary const*) {
  using namespace veradazud_types::record;
  using R = PayoutSummary;
  return field_list(field("pending_minor", &R::pending_minor), field("month_gross_minor", &R::month_gross_minor),
                    field("commission_minor", &R::commission_minor), field("net_minor", &R::net_minor),
                    field("commission_rate_bps", &R::commission_rate_bps),
                    field("net_terms_days", &R::net_terms_days));
}

// One entry per UTC month that has payments, newest month first: the gross
// of all its payments, the earliest positive payout date (0 without one), and
// Pending if any payment is, else Disputed, else Refunded, else Paid.
std::vector<PayoutScheduleEntry> payout_schedule(std::span<PaymentRecord const> payments);

// The summary at `now`: the net of every Pending payment, and the gross,
// commission and net of this UTC month's payments that are neither Refunded
// nor Disputed. Sums saturate.
PayoutSummary payout_summary(std::span<PaymentRecord const> payments, std::int64_t now);

}  // namespace veradazud_types::types::payments
