#pragma once
// Ledger rows of time taken back from a prepaid session and of a walk-in
// guest's prepaid time converted into a member session, the note of an
// add-time row, the payment method through which reduced time is refunded,
// the two records the interface receives about a time reduction, and the
// guard that lets only one session cancel run per station at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_server/models/session_pricing/ledger_rows.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_server::models::session_pricing {

inline constexpr std::string_view REDUCE_TIME_REFUND_NOTE = "reduce_time_refund";
inline constexpr std::string_view WALKIN_CONVERSION_NOTE_PREFIX = "walkin_conversion:";

// Held while one cancel of a station's session runs; a second acquire for the
// same station (key trimmed) gets none until the first grant is gone.
class SessionCancelGrant {
 public:
  static std::optional<SessionCancelGrant> acquire(std::string_view station_key);
  SessionCancelGrant(SessionCancelGrant&& o) noexcept : key_(std::move(o.key_)), held_(std::exchange(o.held_, false)) {}
  SessionCancelGrant& operator=(SessionCancelGrant&&) = delete;
  SessionCancelGrant(SessionCancelGrant const&) = delete;
  SessionCancelGrant& operator=(SessionCancelGrant const&) = delete;
  ~SessionCancelGrant();

  std::string const& key() const { return key_; }

 private:
  explicit SessionCancelGrant(std::string key) : key_(std::move(key)), held_(true) {}
  std::string key_;
  bool held_;
};

// True while a grant for the (trimmed) key exists.
bool session_cancel_granted(std::string_view station_key);

// (method id, paid through a card terminal): the given method, else the
// default method, else "cash"; a configured method gives its stored id and
// its card route.
std::pair<std::string, bool> reduce_time_refund_method(PricingSettingsView const& s,
                                                       std::optional<std::string_view> method);
Transaction reduce_time_refund_row(PricingSettingsView const& s, std::optional<std::string> mac,
                                     std::string_view payment_method, std::optional<std::string> cashier_id,
                                     std::int64_t amount);
// A walk-in conversion refund carries no commission, no fixed fee and a
// commission rate of 0; its net is the amount itself.
Transaction walkin_conversion_refund_row(PricingSettingsView const& s, std::optional<std::string> mac,
                                           std::string_view payment_method, std::string_view conversion_id,
                                           std::int64_t amount);
// With the partial-payment flag: "partial_payment:" and the session id;
// otherwise the given note.
std::optional<std::string> add_time_ledger_note(bool partial_payment, std::string_view session_id,
                                                std::optional<std::string> note);

struct ReduceTimeRefundQuote {
  std::int64_t refund_minor = 0;
  std::int64_t collected_minor = 0;
  std::int64_t kept_minor = 0;
  bool capped = false;
  std::string payment_method;
  bool card_pos = false;
  std::uint32_t applied_minutes = 0;

  bool operator==(ReduceTimeRefundQuote const&) const = default;
};
constexpr std::string_view record_name(ReduceTimeRefundQuote const*) { return "ReduceTimeRefundQuote"; }
constexpr auto fields(ReduceTimeRefundQuote const*) {
  using veradazud_types::record::field;
  using R = ReduceTimeRefundQuote;
  return std::tuple{field("refund_minor", &R::refund_minor),     field("collected_minor", &R::collected_minor),
                    field("kept_minor", &R::kept_minor),         field("capped", &R::capped),
                    field("payment_method", &R::payment_method), field("card_pos", &R::card_pos),
                    field("applied_minutes", &R::applied_minutes)};
}

struct ReduceTimeOutcome {
  std::uint32_t applied_minutes = 0;
  std::int64_t refunded_minor = 0;
  bool card_pos = false;

  bool operator==(ReduceTimeOutcome const&) const = default;
};
constexpr std::string_view record_name(ReduceTimeOutcome const*) { return "ReduceTimeOutcome"; }
constexpr auto fields(ReduceTimeOutcome const*) {
  using veradazud_types::record::field;
  using R = ReduceTimeOutcome;
  return std::tuple{field("applied_minutes", &R::applied_minutes), field("refunded_minor", &R::refunded_minor),
                    field("card_pos", &R::card_pos)};
}

// The interface's JSON forms (keys in declaration order; no quote is null).
std::string reduce_time_refund_quote_json(std::optional<ReduceTimeRefundQuote> const& quote);
std::string reduce_time_outcome_json(ReduceTimeOutcome const& outcome);

}  // namespace veradazud_server::models::session_pricing
