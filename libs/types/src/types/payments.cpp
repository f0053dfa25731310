// The payout schedule and the month's summary, built from the payments.
#include "veradazud_types/types/payments.hpp"

#include <cstdio>
#include <map>

#include "veradazud_types/money.hpp"

namespace veradazud_types::types::payments {

namespace {

using veradazud_types::money::saturating_add;

// The UTC calendar month of a time, as (year, month).
std::pair<std::int64_t, unsigned> utc_month(std::int64_t t) {
  std::int64_t days = t / 86400;
  if (t % 86400 < 0) --days;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  std::int64_t const era = (days >= 0 ? days : days - 146096) / 146097;
  auto const doe = static_cast<unsigned>(days - era * 146097);
  unsigned const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned const mp = (5 * doy + 2) / 153;
  unsigned const m = mp < 10 ? mp + 3 : mp - 9;
  std::int64_t const y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m};
}

int severity(PayoutStatus s) {
  switch (s) {
    case PayoutStatus::Pending: return 3;
    case PayoutStatus::Disputed: return 2;
    case PayoutStatus::Refunded: return 1;
    case PayoutStatus::Paid: return 0;
  }
  return 0;
}

}  // namespace

PayoutStatus payout_status_from_db(std::string_view stored) {
  if (stored == "Paid") return PayoutStatus::Paid;
  if (stored == "Refunded") return PayoutStatus::Refunded;
  if (stored == "Disputed") return PayoutStatus::Disputed;
  return PayoutStatus::Pending;
}

std::vector<PayoutScheduleEntry> payout_schedule(std::span<PaymentRecord const> payments) {
  std::map<std::pair<std::int64_t, unsigned>, PayoutScheduleEntry> months;
  for (auto const& p : payments) {
    auto const key = utc_month(p.created_at);
    auto [it, fresh] = months.try_emplace(key);
    auto& e = it->second;
    if (fresh) {
      char label[32];
      std::snprintf(label, sizeof label, "%04lld-%02u", static_cast<long long>(key.first), key.second);
      e.period_label = label;
      e.status = PayoutStatus::Paid;
    }
    e.gross_minor = saturating_add(e.gross_minor, p.gross_minor);
    if (p.payout_date > 0 && (e.payout_date == 0 || p.payout_date < e.payout_date)) e.payout_date = p.payout_date;
    if (severity(p.status) > severity(e.status)) e.status = p.status;
  }
  std::vector<PayoutScheduleEntry> out;
  out.reserve(months.size());
  for (auto it = months.rbegin(); it != months.rend(); ++it) out.push_back(std::move(it->second));
  return out;
}

PayoutSummary payout_summary(std::span<PaymentRecord const> payments, std::int64_t now) {
  PayoutSummary s;
  auto const this_month = utc_month(now);
  for (auto const& p : payments) {
    if (p.status == PayoutStatus::Pending) s.pending_minor = saturating_add(s.pending_minor, p.net_minor);
    if (p.status == PayoutStatus::Refunded || p.status == PayoutStatus::Disputed) continue;
    if (utc_month(p.created_at) != this_month) continue;
    s.month_gross_minor = saturating_add(s.month_gross_minor, p.gross_minor);
    s.commission_minor = saturating_add(s.commission_minor, p.commission_minor);
    s.net_minor = saturating_add(s.net_minor, p.net_minor);
  }
  return s;
}

}  // namespace veradazud_types::types::payments
