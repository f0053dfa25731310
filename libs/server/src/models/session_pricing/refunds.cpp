/*
 * Guards stations against two cancels at once and prepares the method, ledger rows, notes and JSON
 * for refunds. A cancel takes a SessionCancelGrant, which keeps the station's key in a
 * process-wide set until the grant is destroyed; session_cancel_granted reads the same set. The
 * row functions hand the book-keeping to overpay_book_row and differ in their notes and in how
 * fees are treated.
 */
#include "veradazud_server/models/session_pricing/refunds.hpp"

#include <mutex>
#include <set>

#include "veradazud_server/models/session_pricing/stop.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::session_pricing {

namespace {

namespace jc = veradazud_types::json_codec;

// SESSION_CANCEL_GRANTS: the stations with a cancel running. The lock is held
// only for one insert, removal or look-up and never throws while held.
struct CancelGrants {
  std::mutex mu;
  // The transparent comparator lets look-ups use the trimmed key without building a string.
  std::set<std::string, std::less<>> keys;
};
CancelGrants& cancel_grants() {
  static CancelGrants grants;
  return grants;
}

}  // namespace

// Gives none when the station already has a grant, so the caller must check the result before
// cancelling. The key is trimmed here as in the look-up, so " pc1 " and "pc1" are the same
// station.
std::optional<SessionCancelGrant> SessionCancelGrant::acquire(std::string_view station_key) {
  std::string key(veradazud_types::text::trim(station_key));
  auto& g = cancel_grants();
  {
    std::lock_guard lock(g.mu);
    // Inserting and testing in one step under the lock lets just one of two simultaneous callers
    // succeed. The key is copied, as the grant needs its own to erase it later.
    if (!g.keys.insert(key).second) return std::nullopt;
  }
  return SessionCancelGrant(std::move(key));
}

SessionCancelGrant::~SessionCancelGrant() {
  // A grant that holds nothing must leave the set alone, or it could release a key held by another
  // grant.
  if (!held_) return;
  auto& g = cancel_grants();
  std::lock_guard lock(g.mu);
  g.keys.erase(key_);
}

// The answer describes the moment of the look-up and can be outdated once the lock is released;
// use acquire to claim a station.
bool session_cancel_granted(std::string_view station_key) {
  auto const key = veradazud_types::text::trim(station_key);
  auto& g = cancel_grants();
  std::lock_guard lock(g.mu);
  return g.keys.find(key) != g.keys.end();
}

std::pair<std::string, bool> reduce_time_refund_method(PricingSettingsView const& s,
                                                       std::optional<std::string_view> method) {
  // The method asked for comes first, then the configured default, then "cash"; blank text counts
  // as missing.
  std::string_view candidate;
  if (method && !veradazud_types::text::trim(*method).empty()) {
    candidate = veradazud_types::text::trim(*method);
  } else if (!veradazud_types::text::trim(s.payment_methods.default_payment_method).empty()) {
    candidate = veradazud_types::text::trim(s.payment_methods.default_payment_method);
  } else {
    candidate = "cash";
  }
  for (auto const& m : s.payment_methods.methods) {
    // The configured spelling replaces the caller's, and the flag tells whether the method is
    // routed to the card terminal. "CARD" with a method "card" whose route is "card" gives
    // {"card", true}; an unknown method is kept with false.
    if (veradazud_types::text::equals_ignore_ascii_case(m.id, candidate)) return {m.id, m.pos_route && *m.pos_route == "card"};
  }
  return {std::string(candidate), false};
}

Transaction reduce_time_refund_row(PricingSettingsView const& s, std::optional<std::string> mac,
                                     std::string_view payment_method, std::optional<std::string> cashier_id,
                                     std::int64_t amount) {
  return overpay_book_row(s, SESSIONS_ROW_TYPE, std::move(mac), payment_method, std::move(cashier_id),
                          REDUCE_TIME_REFUND_NOTE, amount, true);
}

Transaction walkin_conversion_refund_row(PricingSettingsView const& s, std::optional<std::string> mac,
                                           std::string_view payment_method, std::string_view conversion_id,
                                           std::int64_t amount) {
  auto row = overpay_book_row(s, SESSIONS_ROW_TYPE, std::move(mac), payment_method, std::nullopt,
                              std::string(WALKIN_CONVERSION_NOTE_PREFIX) + std::string(conversion_id), amount, true);
  // Set after the row is built, replacing its fee figures, so that this refund carries no fees and
  // its net equals the amount.
  row.commission_fee = 0;
  row.fixed_fee = 0;
  row.commission_rate = 0.0;
  row.net_amount = amount;
  return row;
}

std::optional<std::string> add_time_ledger_note(bool partial_payment, std::string_view session_id,
                                                std::optional<std::string> note) {
  // The caller's note is dropped for a partial payment. Repricing sums a session's partial
  // payments by this very text, prefix plus session id, so a changed format would leave them out
  // of the amount due.
  if (partial_payment) return std::string(PARTIAL_PAYMENT_NOTE_PREFIX) + std::string(session_id);
  return note;
}

std::string reduce_time_refund_quote_json(std::optional<ReduceTimeRefundQuote> const& quote) {
  return jc::to_json<jc::OrderedJson>(quote).dump();
}

std::string reduce_time_outcome_json(ReduceTimeOutcome const& outcome) {
  return jc::to_json<jc::OrderedJson>(outcome).dump();
}

}  // namespace veradazud_server::models::session_pricing
