// Subscriptions: the plan snapshot kept with each sale and the small figures
// the views, the cancellation and the overview share.
#include "veradazud_types/types/subscriptions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace veradazud_types::types::subscriptions {

namespace {

constexpr std::int64_t DAY = 86400;

template <class E>
nlohmann::json enum_text(E e) {
  return std::string(record::enum_to_name(e).value_or(""));
}

}  // namespace

std::string plan_snapshot_json(SubscriptionPlan const& plan) {
  // nlohmann::json keeps object keys in ascending byte order, which is the
  // stored form.
  nlohmann::json snap = nlohmann::json::object();
  snap["v"] = 1;
  snap["device_scope"] = plan.device_scope;
  snap["rollover_enabled"] = plan.rollover_enabled;
  snap["rollover_months"] = plan.rollover_months;
  snap["rollover_cap_minutes"] =
      plan.rollover_cap_minutes ? nlohmann::json(*plan.rollover_cap_minutes) : nlohmann::json(nullptr);
  nlohmann::json benefits = nlohmann::json::array();
  for (auto const& b : plan.benefits) {
    nlohmann::json o = nlohmann::json::object();
    o["kind"] = enum_text(b.kind);
    o["amount"] = b.amount;
    o["product_id"] = b.product_id ? nlohmann::json(*b.product_id) : nlohmann::json(nullptr);
    o["discount_scope"] = b.discount_scope ? enum_text(*b.discount_scope) : nlohmann::json(nullptr);
    benefits.push_back(std::move(o));
  }
  snap["benefits"] = std::move(benefits);
  return snap.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t days_remaining(std::int64_t ends_at, std::int64_t now) {
  std::int64_t d = 0;
  if (__builtin_sub_overflow(ends_at, now, &d)) {
    return ends_at > now ? std::numeric_limits<std::int64_t>::max() / DAY + 1
                         : std::numeric_limits<std::int64_t>::min() / DAY;
  }
  if (d > 0) return d / DAY + (d % DAY != 0 ? 1 : 0);
  return d / DAY;  // truncated toward zero
}

std::int64_t total_days(std::int64_t starts_at, std::int64_t ends_at) {
  std::int64_t term = 0;
  if (__builtin_sub_overflow(ends_at, starts_at, &term)) term = ends_at > starts_at ? std::numeric_limits<std::int64_t>::max() : 0;
  term = std::max<std::int64_t>(term, 0);
  return term / DAY + (term % DAY != 0 ? 1 : 0);
}

std::int64_t used_days(std::int64_t starts_at, std::int64_t ends_at, std::int64_t now) {
  std::int64_t term = 0;
  if (__builtin_sub_overflow(ends_at, starts_at, &term)) term = ends_at > starts_at ? std::numeric_limits<std::int64_t>::max() : 0;
  term = std::max<std::int64_t>(term, 0);
  std::int64_t passed = 0;
  if (__builtin_sub_overflow(now, starts_at, &passed)) passed = now > starts_at ? std::numeric_limits<std::int64_t>::max() : 0;
  passed = std::clamp<std::int64_t>(passed, 0, term);
  return passed / DAY + (passed % DAY != 0 ? 1 : 0);
}

std::int64_t cancel_refund_minor(SubscriptionRefundMode mode, SubscriptionRefundPreview const& preview,
                                 std::optional<std::int64_t> custom_amount_minor) {
  switch (mode) {
    case SubscriptionRefundMode::None: return 0;
    case SubscriptionRefundMode::Full: return preview.refund_full_minor;
    case SubscriptionRefundMode::Remaining: return preview.refund_remaining_minor;
    case SubscriptionRefundMode::Custom: {
      std::int64_t const cap = std::max<std::int64_t>(preview.refund_full_minor, 0);
      return std::clamp<std::int64_t>(custom_amount_minor.value_or(0), 0, cap);
    }
  }
  return 0;
}

std::int64_t refund_remaining_minor(std::int64_t paid_minor, std::int64_t refund_full_minor,
                                    std::vector<RefundPeriodUse> const& periods, std::int64_t now) {
  if (periods.empty()) return 0;
  std::int64_t const share = paid_minor / static_cast<std::int64_t>(periods.size());
  long double sum = 0;
  for (auto const& p : periods) {
    if (!p.granted) {
      sum += static_cast<long double>(share);
      continue;
    }
    long double used = 0;
    if (p.ends_at > p.starts_at) {
      long double const span = static_cast<long double>(p.ends_at) - static_cast<long double>(p.starts_at);
      used = (static_cast<long double>(now) - static_cast<long double>(p.starts_at)) / span;
    } else {
      used = now >= p.ends_at ? 1 : 0;
    }
    used = std::clamp<long double>(used, 0, 1);
    for (auto const& [total, remaining] : p.total_and_remaining) {
      if (total <= 0) continue;
      long double const kind_used = 1 - static_cast<long double>(remaining) / static_cast<long double>(total);
      used = std::max(used, kind_used);
    }
    used = std::clamp<long double>(used, 0, 1);
    sum += std::llround(static_cast<long double>(share) * (1 - used));
  }
  long double const cap = static_cast<long double>(std::max<std::int64_t>(refund_full_minor, 0));
  return static_cast<std::int64_t>(std::clamp<long double>(sum, 0, cap));
}

std::int64_t avg_sale_minor(std::int64_t collected_minor, std::int64_t refunded_minor, std::int64_t sold) {
  if (sold <= 0) return 0;
  std::int64_t net = 0;
  if (__builtin_sub_overflow(collected_minor, refunded_minor, &net)) {
    net = collected_minor > refunded_minor ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  return std::max<std::int64_t>(net, 0) / sold;
}

std::int64_t renewal_rate_bps(std::int64_t renewed, std::int64_t ended) {
  if (ended <= 0) return -1;
  std::int64_t scaled = 0;
  if (__builtin_mul_overflow(renewed, std::int64_t{10000}, &scaled)) return 10000;
  return scaled / ended;
}

std::int64_t mrr_minor(std::vector<std::pair<std::int64_t, std::int32_t>> const& sales) {
  double sum = 0;
  for (auto const& [price, months] : sales) sum += static_cast<double>(price) / static_cast<double>(months > 0 ? months : 1);
  double const r = std::round(sum);
  if (!(r < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace veradazud_types::types::subscriptions
