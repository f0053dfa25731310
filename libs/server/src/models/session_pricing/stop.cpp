/*
 * Prices the end of a session. settle_session_on_stop_at reads the lock, the runtime override, the
 * segments and the payments on account, ends the open segment, and packs the figures into one
 * StopChargeInputs. resolve_stop_charge and stop_uncollected both read that struct, so charge and
 * shortfall rest on the same numbers. The charge then goes through stop_method_discount, whose net
 * amount feeds the fees and the settlement. The outcome hands the segment close and the settlement
 * back to the caller. overpay_close_rows works apart from that path and turns money paid beyond
 * the bill into transaction rows.
 */
#include "veradazud_server/models/session_pricing/stop.hpp"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "models/session_pricing/fixed_point.hpp"
#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/transactions/session_payments.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/segment_steps.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::session_pricing {

namespace {

namespace q = veradazud_db::session_pricing::queries;
using detail::sat_add64;
using detail::sat_sub64;

std::int64_t non_negative(std::int64_t v) { return v < 0 ? 0 : v; }

// B: the computed total less a positive lock.
std::int64_t postpaid_base(StopChargeInputs const& in) {
  // A computed total of 5000 with a lock of 2000 gives 3000, and a lock of 6000 gives 0. A lock of
  // zero or less deducts nothing and leaves the total as it is.
  return in.locked && in.locked_amount > 0 ? non_negative(sat_sub64(in.computed, in.locked_amount)) : in.computed;
}

// max(B - max(X, 0), 0).
std::int64_t postpaid_due(StopChargeInputs const& in) {
  // A negative payment sum counts as zero, so it cannot raise what is due: base 3000 with 1000
  // paid leaves 2000, with -500 paid it stays 3000.
  return non_negative(sat_sub64(postpaid_base(in), non_negative(in.partial_payments)));
}

}  // namespace

// override_amount may be filled while overridden is false, for instance from a prepaid lock.
// Callers have to test overridden before they treat override_amount as the price.
StopCharge resolve_stop_charge(StopChargeInputs const& in) {
  StopCharge out;
  bool const o = in.request_override;
  bool const r = in.runtime_override;
  switch (in.payment_type) {
    case PaymentType::PrePaid:
      // The request beats the lock and the lock beats the runtime override. With a lock of 3000
      // and a runtime override of 2000, override_amount is 3000, and that is what gets charged.
      if (o) out.override_amount = in.request_override_amount;
      else if (in.locked) out.override_amount = in.locked_amount;
      else if (r) out.override_amount = in.runtime_override_amount;
      out.overridden = o || r;
      // Any lock counts here, even one of zero, which charges 0 instead of the computed total. The
      // post-paid case below looks for a positive lock instead.
      if (!in.locked && !o && !r) out.charged = in.computed;
      else if (o || r) out.charged = out.override_amount.value_or(0);
      else out.charged = in.locked_amount;
      break;
    case PaymentType::PostPaid: {
      // The lock is not a candidate here: postpaid_base deducts it from the bill instead.
      if (o) out.override_amount = in.request_override_amount;
      else if (r) out.override_amount = in.runtime_override_amount;
      bool const positive_lock = in.locked && in.locked_amount > 0;
      // A positive lock silences the runtime override but not the request's. With computed 5000,
      // lock 2000, runtime override 4000 and 500 paid, the charge is 5000 - 2000 - 500 = 2500.
      // Without the lock it is 4000 - 500 = 3500.
      out.overridden = o || (r && !positive_lock);
      // An override is the session's total: what was paid on account counts
      // toward it, and the stop collects the rest.
      out.charged = out.overridden
                        ? non_negative(sat_sub64(out.override_amount.value_or(0), non_negative(in.partial_payments)))
                        : postpaid_due(in);
      break;
    }
    // Locks and payments on account play no part for members: the charge is an override or the
    // full computed total.
    case PaymentType::Member:
      if (o) out.override_amount = in.request_override_amount;
      else if (r) out.override_amount = in.runtime_override_amount;
      out.overridden = o || r;
      out.charged = out.overridden ? out.override_amount.value_or(0) : in.computed;
      break;
  }
  return out;
}

// How much less the cashier took than the session cost. A bill of 5000 against a request override
// of 4000 gives 1000, and an override above the bill gives 0. Without a request override nothing
// is reported.
std::int64_t stop_uncollected(StopChargeInputs const& in) {
  if (in.payment_type != PaymentType::PostPaid || !in.request_override) return 0;
  // Totals on both sides: the bill (or the runtime override standing in for
  // it) against the override the cashier took.
  std::int64_t due = postpaid_base(in);
  // Same rule as in resolve_stop_charge: the runtime override replaces the bill only when no
  // positive lock exists. The two have to change together.
  if (!(in.locked && in.locked_amount > 0) && in.runtime_override) due = in.runtime_override_amount;
  return non_negative(sat_sub64(due, non_negative(in.request_override_amount)));
}

// Gives the rate, the discount and the net. The discount is meant for a post-paid stop that asks
// for it and has a positive charge which no override has set; otherwise the charge passes through,
// floored at zero.
MethodDiscount stop_method_discount(PricingSettingsView const& s, PaymentType payment_type,
                                    bool use_request_override, bool overridden, std::int64_t charged,
                                    std::optional<std::string_view> payment_method,
                                    MethodDiscountRequest const& request) {
  if (!use_request_override || !request.apply || charged <= 0 || overridden ||
      payment_type != PaymentType::PostPaid) {
    return MethodDiscount{0, 0, non_negative(charged)};
  }
  std::int64_t rate = 0;
  // An internal payment method gets no discount even if the request names a rate. A requested rate
  // is held between 0 and 10000 basis points, so 12000 becomes 10000, the whole charge. The
  // configured rate is used when the request names none.
  if (payment_method && is_internal_payment_method(*payment_method)) rate = 0;
  else if (request.override_bps) rate = std::clamp<std::int64_t>(*request.override_bps, 0, 10000);
  else rate = configured_method_discount_bps(s, payment_method);
  auto const [discount, net] = apply_method_discount(charged, rate);
  // A discount that comes out at zero also reports a rate of zero, so the result does not show a
  // rate that took nothing off.
  return MethodDiscount{discount > 0 ? rate : 0, discount, net};
}

// The row belongs to a station, so its override counts only if the row still names this session.
// That keeps an override left by another session from pricing this one. The row's id is trimmed
// but session_id is not, so callers pass it without surrounding blanks.
std::pair<std::optional<std::int64_t>, std::optional<std::string>> charge_override_of(
    std::optional<veradazud_db::session_pricing::queries::RuntimeTickRow> const& row, std::string_view session_id) {
  std::pair<std::optional<std::int64_t>, std::optional<std::string>> out;
  if (!row || !row->session_id || veradazud_types::text::trim(*row->session_id) != session_id) return out;
  // Zero is a valid override and makes the session free. A negative amount means no override, and
  // its note is then dropped with it.
  if (row->charged_amount_override && *row->charged_amount_override >= 0) {
    out.first = row->charged_amount_override;
    auto const& note = row->charged_override_note;
    if (note && !veradazud_types::text::trim(*note).empty()) out.second = note;
  }
  return out;
}

// Only a failed read is an error. A station without a row, or with a row of another session, gives
// an empty pair.
Result<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> read_runtime_charge_override(
    veradazud_db::Connection& c, std::string_view mac, std::string_view session_id) {
  // One read of the station's runtime row: this runs on every tick of every
  // station.
  auto row = veradazud_db::session_pricing::queries::runtime_tick_row(c, mac);
  if (!row) return {veradazud_types::in_error, row.error()};
  return charge_override_of(*row, session_id);
}

// The caller supplies now, which both ends the open segment and prices the total, so the two agree
// on the moment of the stop. A missing session, a missing session id or a failed read of the
// figures returns an error before anything is computed.
Result<SessionStopOutcome> settle_session_on_stop_at(veradazud_db::Connection& c, ClientSnapshot const& snapshot,
                                                     PricingSettingsView const& s, StopRequest const& request,
                                                     std::int64_t now) {
  if (!snapshot.session_info) return {veradazud_types::in_error, std::string(SESSION_MISSING)};
  auto const& session = *snapshot.session_info;
  if (!session.session_id) return {veradazud_types::in_error, std::string(SESSION_ID_MISSING)};
  std::string const& sid = *session.session_id;

  // The session's figures, in one hold of the connection.
  VZ_TRY_ASSIGN(locked, read_locked_prepaid_amount(c, sid));
  VZ_TRY_ASSIGN(amount_based_start, rounding_scope_from_start_settlement(c, sid));
  VZ_TRY_ASSIGN(runtime_override, read_runtime_charge_override(c, snapshot.mac_address, sid));
  VZ_TRY_ASSIGN(records, q::list_segments(c, sid));
  // Payments on account are found by their note, the prefix followed by the session id. A payment
  // noted in another form would not be counted.
  VZ_TRY_ASSIGN(partial_payments, veradazud_db::transactions::queries::sum_gross_by_type_note(
                                      c, SESSIONS_ROW_TYPE, std::string(PARTIAL_PAYMENT_NOTE_PREFIX) + sid));
  // Unlike the reads above, a lookup that yields nothing does not end the settlement: the session
  // is priced without a group.
  auto const group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(c, snapshot.mac_address);
  GroupId const group_id = group ? GroupId{*group} : std::nullopt;

  // Prepaid time is priced up to what was bought.
  bool const cap = snapshot.payment_type != PaymentType::PostPaid && session.total_seconds != 0;
  // Member sessions are capped like prepaid ones, since only post-paid is exempt. A total of zero
  // seconds means there is no cap.
  std::int64_t const cap_seconds = session.total_seconds;

  // The open segment is the last one without an end; it ends now, or where
  // the cap runs out after the closed segments before it.
  std::optional<PricingSegmentRecord> open;
  std::size_t open_index = records.size();
  // The test runs before the decrement, so the unsigned index does not wrap at zero and an empty
  // list skips the loop. open_index then stays at records.size(), which matches no segment.
  for (std::size_t i = records.size(); i-- > 0;) {
    if (!records[i].segment_end) {
      open = records[i];
      open_index = i;
      break;
    }
  }
  std::int64_t open_end = now;
  if (open) {
    // If now lies before the segment's start, the segment ends where it began instead of getting a
    // negative length.
    open_end = std::max(open->segment_start, now);
    if (cap) {
      std::int64_t closed_before = 0;
      for (std::size_t i = 0; i < open_index; ++i) {
        if (!records[i].segment_end) continue;
        closed_before = sat_add64(closed_before, non_negative(sat_sub64(*records[i].segment_end,
                                                                        records[i].segment_start)));
      }
      // Nothing left of the cap closes the segment at its start.
      std::int64_t const left = non_negative(sat_sub64(cap_seconds, closed_before));
      // With a cap of 3600 and 3000 seconds in closed segments, 600 are left. A segment opened at
      // 10000 and stopped at 11200 therefore ends at 10600.
      open_end = std::min(open_end, sat_add64(open->segment_start, left));
    }
  }
  std::int64_t const open_amount = compute_open_partial(open, open_end, s);

  std::int64_t const equipment = non_negative(snapshot.equipment_charge_minor);
  // The equipment charge is added after the session total, so the prepaid cap does not limit it.
  // It does not appear in the timeline's segment amounts either.
  std::int64_t const computed = sat_add64(
      calculate_session_total_from_records(s, records, now, group_id, cap, cap_seconds, amount_based_start),
      equipment);

  StopChargeInputs in;
  in.payment_type = snapshot.payment_type;
  in.computed = computed;
  in.locked = locked.has_value();
  in.locked_amount = locked.value_or(0);
  in.partial_payments = partial_payments;
  // A negative amount counts as no override, though use_request_override may still be true. The
  // note and the method discount below look at that flag itself.
  in.request_override = request.use_request_override && request.charge_override && *request.charge_override >= 0;
  in.request_override_amount = in.request_override ? *request.charge_override : 0;
  in.runtime_override = runtime_override.first.has_value();
  in.runtime_override_amount = runtime_override.first.value_or(0);
  auto const charge = resolve_stop_charge(in);

  SessionStopOutcome out;
  out.uncollected_minor = stop_uncollected(in);
  out.computed_amount = computed;
  out.equipment_charge_minor = equipment;
  out.overridden = charge.overridden;
  out.prepaid_pricing_mode = s.sessions.prepaid_pricing_mode;
  if (snapshot.payment_type == PaymentType::PostPaid) {
    // Payments on account count toward the session's total: the override
    // when there is one, else the bill less a positive lock.
    std::int64_t const due = charge.overridden ? non_negative(charge.override_amount.value_or(0))
                             : in.locked && in.locked_amount > 0 ? non_negative(sat_sub64(computed, in.locked_amount))
                                                                 : computed;
    std::int64_t const paid = non_negative(partial_payments);
    // With 3000 due and 3500 paid, 3000 counts as paid and 500 as overpaid.
    out.partial_paid_minor = std::min(paid, due);
    out.overpaid_minor = paid - out.partial_paid_minor;
  }

  // The runtime override's note does not stand beside a positive lock of a post-paid session.
  std::optional<std::string> runtime_note = runtime_override.second;
  if (snapshot.payment_type == PaymentType::PostPaid && in.locked && in.locked_amount > 0) runtime_note.reset();
  std::optional<std::string> note;
  // A request override brings its own note, even an empty one. A request without a usable amount
  // prefers the runtime note and falls back to its own.
  if (in.request_override) note = request.override_note;
  else if (request.use_request_override) note = runtime_note ? runtime_note : request.override_note;
  else note = runtime_note;

  out.payment_method = request.payment_method ? request.payment_method : snapshot.payment_method;
  // This view points into out.payment_method, which must not be changed or moved from while method
  // is in use.
  std::optional<std::string_view> const method =
      out.payment_method ? std::optional<std::string_view>{*out.payment_method} : std::nullopt;
  out.method_discount = stop_method_discount(s, snapshot.payment_type, request.use_request_override,
                                             charge.overridden, charge.charged, method, request.method_discount);
  // The fees below are worked out on the amount after the discount, so this has to be set first.
  out.charged_amount = out.method_discount.net;
  auto const fees = resolve_payment_fee_info(s, method, out.charged_amount);
  out.commission_bps = fees.commission_bps;
  out.commission_fee = fees.commission_fee;
  out.fixed_fee = fees.fixed_fee;
  // Says whether the charge could take a method discount, whether or not this request asked for
  // one.
  out.method_discount_applies =
      snapshot.payment_type == PaymentType::PostPaid && !charge.overridden && charge.charged > 0;

  if (open) {
    out.segment_close =
        PricingSegmentCloseInput{sid, open->id, open_end, open_amount, std::string(SESSION_STOP_REASON)};
  }

  std::vector<SessionPricingQuoteSegment> timeline;
  timeline.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto const& r = records[i];
    // The open segment is shown as closed at open_end although its record has no end yet. Any
    // other segment without an end gets zero length.
    bool const is_open = open && i == open_index;
    timeline.push_back(SessionPricingQuoteSegment{
        r.pricing_slot_id, r.segment_start,
        is_open ? open_end : r.segment_end.value_or(r.segment_start), r.multiplier, r.base_price_snapshot,
        is_open ? open_amount : r.calculated_amount});
  }

  auto& st = out.settlement;
  st.session_id = sid;
  st.client_mac = snapshot.mac_address;
  st.payment_type = std::string(payment_type_name(snapshot.payment_type));
  st.settlement_stage = std::string(q::STAGE_STOP);
  st.computed_amount = computed;
  st.charged_amount = out.charged_amount;
  // Tested because override_amount can also hold a prepaid lock or a runtime override that was set
  // aside; those must not be recorded as the override charged.
  if (charge.overridden) st.charged_override_amount = charge.override_amount;
  st.currency = s.pricing.currency_symbol;
  st.payment_method = out.payment_method;
  st.commission_bps = fees.commission_bps;
  st.commission_fee = fees.commission_fee;
  st.fixed_fee = fees.fixed_fee;
  st.computed_timeline_snapshot = veradazud_types::types::general::pricing_timeline_json(timeline);
  st.override_note = std::move(note);

  if (out.method_discount.discount > 0) {
    spdlog::info("payment method discount applied at session stop");
  }
  return out;
}

// Builds one VAT-inclusive row. The amount stays positive in both directions, and is_refund says
// which way the money goes.
Transaction overpay_book_row(PricingSettingsView const& s, std::string_view row_type, std::optional<std::string> mac,
                             std::string_view payment_method, std::optional<std::string> cashier_id,
                             std::string_view note, std::int64_t amount, bool is_refund) {
  veradazud_types::types::general::TransactionDraft draft;
  draft.transaction_type = std::string(row_type);
  draft.mac = std::move(mac);
  draft.payment_method = std::string(payment_method);
  draft.currency = s.pricing.currency_symbol;
  draft.note = std::string(note);
  draft.charged_amount = amount;
  auto const ctx = build_compute_context_ad_hoc(s, amount, payment_method, std::move(cashier_id));
  Transaction row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
  row.is_refund = is_refund;
  // The row is a plain book entry, so it carries no settlement, provider reference or fiscal
  // receipt.
  row.settlement_state = "none";
  row.payment_provider.reset();
  row.payment_txn_ref.reset();
  row.fiscal_receipt_no.reset();
  row.settlement_error.reset();
  row.installment_count = 0;
  return row;
}

// Splits an overpay into a part that pays orders and a surplus. With 1000 overpaid, 600 of orders
// covered and a refund chosen, the rows are a 600 refund from row_type, a 400 refund of the
// surplus and a 600 booking under orders.
OverpayCloseResult overpay_close_rows(PricingSettingsView const& s, std::string_view row_type,
                                      std::optional<std::string> const& mac, std::string_view payment_method,
                                      std::optional<std::string> const& cashier_id, std::int64_t overpaid,
                                      OverpayRequest const& request,
                                      std::vector<PaymentSlice> const& slices) {
  OverpayCloseResult out;
  std::int64_t const over = non_negative(overpaid);
  out.to_orders = request.orders_covered_minor ? std::min(over, non_negative(*request.orders_covered_minor)) : 0;
  out.surplus = over - out.to_orders;
  out.resolution = request.resolution;
  // The surplus asked for is no more than what the overpay leaves after the
  // orders: everything else paid went to the session's own bill.
  if (request.resolution && request.surplus_minor) {
    // to_orders never exceeds over, so the upper bound is not negative and the clamp is well
    // formed.
    out.surplus = std::clamp<std::int64_t>(*request.surplus_minor, 0, out.surplus);
  }
  // The result still carries to_orders, surplus and resolution when no rows are needed, so a
  // caller can report an unresolved surplus.
  if (out.to_orders == 0 && (!out.resolution || out.surplus <= 0)) return out;

  // The money paying the orders comes back through the methods it was paid
  // with, in the order given, the rest through the stop's method.
  std::vector<std::pair<std::string, std::int64_t>> allocations;
  std::int64_t left = out.to_orders;
  for (auto const& slice : slices) {
    if (left <= 0) break;
    if (slice.amount <= 0) continue;
    std::int64_t const take = std::min(left, slice.amount);
    allocations.emplace_back(slice.payment_method, take);
    left -= take;
  }
  // Slices of 500 and 200 against 600 of orders give 500 and 100. If the slices cover only 500,
  // the missing 100 goes to the stop's method.
  if (left > 0) allocations.emplace_back(std::string(payment_method), left);

  for (auto const& [method, amount] : allocations) {
    out.rows.push_back(overpay_book_row(s, row_type, mac, method, cashier_id, "overpay_orders", amount, true));
  }
  if (out.resolution == OverpayResolution::Refund && out.surplus > 0) {
    out.rows.push_back(
        overpay_book_row(s, row_type, mac, payment_method, cashier_id, "overpay_refund", out.surplus, true));
  } else if (out.resolution == OverpayResolution::Tip && out.surplus > 0) {
    // A tip leaves row_type as a refund row too, and its note tells it apart from money handed
    // back.
    out.rows.push_back(overpay_book_row(s, row_type, mac, payment_method, cashier_id, "overpay_tip", out.surplus, true));
  }
  // Uses the same allocations as the refunds above, so for each method the two sides cancel out
  // and the money only moves from row_type to orders.
  for (auto const& [method, amount] : allocations) {
    out.rows.push_back(overpay_book_row(s, "orders", mac, method, cashier_id, "overpay_orders", amount, false));
  }
  return out;
}

}  // namespace veradazud_server::models::session_pricing
