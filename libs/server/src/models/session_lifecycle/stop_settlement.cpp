// The figures, rows and commit of a station session's stop.

#include "veradazud_server/models/server/sessions/stop_settlement.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>

#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/transactions/session_payments.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_server::models::server {

namespace {

using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;

using veradazud_types::in_error;
// The bounds to which round_sat pins values that do not fit.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
// Upper bound for the tip on a session row, applied in rederive_session_row_from_settlement.
constexpr std::int64_t MAX_TIP = 1'000'000'000'000;

std::string_view trim(std::string_view s) {
  auto const first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  auto const last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// A double rounded half away from zero into the 64-bit range; not-a-number gives 0.
std::int64_t round_sat(double v) {
  // Not-a-number has to be caught first, since it fails both range comparisons below and would
  // reach the cast.
  if (std::isnan(v)) return 0;
  double const r = std::round(v);
  // As a double this limit is 2 to the power 63, one more than the largest 64-bit integer, so the
  // comparison must include equality. Casting such a value would be undefined.
  if (r >= 9223372036854775807.0) return I64_MAX;
  if (r <= -9223372036854775808.0) return I64_MIN;
  return static_cast<std::int64_t>(r);
}

bool in_request_range(std::int64_t v) { return v >= 0 && v <= MAX_REQUEST_AMOUNT; }

// A missing note is no cancel; the wording of the marker is known only to the query module.
bool is_cancel_note(std::optional<std::string> const& note) {
  if (!note) return false;
  return veradazud_db::sessions::queries::is_session_cancel_note(std::string_view(*note));
}

// The base contained in a VAT-included amount.
std::int64_t contained_base(std::int64_t amount, double vat) {
  // With a rate of 0.2, an amount of 1200 contains a base of 1000. The minimum keeps rounding in
  // floating point from giving a base above the amount.
  if (vat <= 0) return amount;
  return std::min(amount, round_sat(static_cast<double>(amount) / (1.0 + vat)));
}

}  // namespace

// Checks the amounts and the row type first and changes the request only once they pass, so a
// refused request comes back untouched.
Result<void> check_stop_request(StopSessionRequest& request, bool cancel_granted) {
  auto const& l = request.logout;
  if (!in_request_range(l.paid_amount) || !in_request_range(l.net_amount) ||
      (l.charged_amount_override && !in_request_range(*l.charged_amount_override))) {
    return {in_error, std::string(INVALID_AMOUNT)};
  }
  // The orders row is optional, but when present it must be of type orders, because it is later
  // booked beside the session's own row.
  if (request.orders_tx && request.orders_tx->transaction_type != "orders") {
    return {in_error, std::string(TRANSACTION_REQUIRED)};
  }
  // A cancel marker without a grant is an ordinary stop; the marker is not
  // booked and not sent to the station.
  if (is_cancel_note(request.logout.charged_override_note) && !cancel_granted) {
    request.logout.charged_override_note.reset();
  }
  return {};
}

// Collects what the later steps need from the station view without touching the database. It fails
// only when there is no session or the session is not the one the caller expected.
Result<StopFacts> gather_stop_facts(std::string_view mac, StopStationView const& station, cs::LogoutData const& logout,
                                    std::optional<std::string> const& expected_session_id,
                                    std::optional<std::string> cashier_id, std::int64_t now) {
  if (!station.session) return {in_error, std::string(spr::SESSION_MISSING)};
  StopFacts f;
  f.mac = std::string(mac);
  f.hostname = station.hostname;
  f.ip = station.ip;
  f.session = *station.session;
  f.runtime_session_id = f.session.session_id;
  // Guards against stopping a session that replaced the one the caller saw. An expected id also
  // fails when the running session has none; blanks around either id do not count.
  if (expected_session_id) {
    if (!f.runtime_session_id || trim(*expected_session_id) != trim(*f.runtime_session_id)) {
      return {in_error, std::string(STOP_SESSION_CHANGED)};
    }
  }
  // The session's own member wins over the station's. Id and name are chosen separately, so a
  // session member without an id can still supply the name.
  if (f.session.member && f.session.member->id) f.member_id = f.session.member->id;
  else if (station.member && station.member->id) f.member_id = station.member->id;
  std::string name;
  if (f.session.member) name = f.session.member->display_name;
  else if (station.member) name = station.member->display_name;
  if (!trim(name).empty()) f.member_name = name;
  f.cashier_id = std::move(cashier_id);

  auto const now_u = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  // A nonzero figure in the logout record wins; 0 means not given and the live use is computed
  // instead.
  f.used_seconds = logout.used_seconds != 0 ? logout.used_seconds : live_used_seconds(f.session, now_u);
  f.end_time = now;

  auto const trimmed = seat_session_id(f.session);
  // Without a usable session id there is no archive row, and the later steps must cope with an
  // empty archive.
  if (trimmed) {
    sq::ArchivedSessionInput a;
    a.runtime_session_id = *trimmed;
    a.mac = f.mac;
    a.ip = f.session.ip;
    a.hostname = f.session.hostname;
    if (f.session.member) a.member_id = f.session.member->id;
    a.ticket_id = station.ticket_id;
    a.is_prepaid = f.session.payment_type == cs::PaymentType::PrePaid;
    // A missing start time is reckoned back from the end: now minus the used seconds.
    a.start_time = f.session.start_time ? static_cast<std::int64_t>(*f.session.start_time)
                                        : now - static_cast<std::int64_t>(f.used_seconds);
    a.end_time = now;
    // Started minutes count in full: 60 seconds give 1 minute, 61 give 2.
    a.duration_minutes = (static_cast<std::int64_t>(f.used_seconds) + 59) / 60;
    a.cashier_id = f.cashier_id;
    f.archive = std::move(a);
  }
  // A known ticket is released under the archived session's id. A ticket user whose station
  // carries no ticket id leaves only a key, by which the caller can look the ticket up.
  if (station.ticket_id && f.archive) {
    f.ticket_release = sq::TicketReleaseInput{*station.ticket_id, f.archive->runtime_session_id};
  } else if (!station.ticket_id && f.session.user_type == cs::UserType::Ticket && f.runtime_session_id) {
    f.ticket_lookup_key = f.runtime_session_id;
  }
  return f;
}

// Changes the archive in place and returns the hourly price it stored. The equipment part is held
// between 0 and the amount, so it cannot exceed the total it belongs to.
std::int64_t archive_session_settlement(sq::ArchivedSessionInput& archive, std::int64_t amount,
                                        std::int64_t equipment_amount) {
  archive.amount = amount;
  archive.equipment_amount = std::clamp<std::int64_t>(equipment_amount, 0, std::max<std::int64_t>(amount, 0));
  // The price is the amount scaled to an hour: 1000 over 90 minutes gives 667. No amount or no
  // minutes gives 0, which also avoids dividing by zero.
  archive.hourly_price = amount > 0 && archive.duration_minutes > 0
                             ? round_sat(static_cast<double>(amount) * 60.0 /
                                         static_cast<double>(archive.duration_minutes))
                             : 0;
  return archive.hourly_price;
}

// Recomputes the row's money fields from the settled charge, so figures sent with the request do
// not survive, apart from the tip and adjustment, which are only bounded. Rows of another type are
// left as they are.
void rederive_session_row_from_settlement(Transaction& row, std::int64_t charge, spr::PaymentFeeInfo const& fee,
                                          std::optional<std::string> const& settled_method,
                                          spr::MethodDiscount const& discount, double vat) {
  if (row.transaction_type != spr::SESSIONS_ROW_TYPE) return;
  std::int64_t const a = std::max<std::int64_t>(charge, 0);
  std::int64_t const e = contained_base(a, vat);
  std::int64_t g = e;
  std::int64_t f = 0;
  // The base is shown before the discount. With a charge of 1200, a discount of 300 and VAT of
  // 0.2, e is 1000, g is 1250 and f is 250; v is 200, and the gross comes back to 1200.
  if (discount.discount > 0) {
    std::int64_t const m = contained_base(saturating_add(a, discount.discount), vat);
    g = std::max(e, m);
    f = g - e;
  }
  // VAT is the remainder after the base, not a separate rounding, so base and VAT add up to the
  // charge exactly.
  std::int64_t const v = vat > 0 ? saturating_sub(a, e) : 0;
  row.tip_amount = std::clamp<std::int64_t>(row.tip_amount, 0, MAX_TIP);
  row.adjustment_amount = std::max<std::int64_t>(row.adjustment_amount, 0);
  row.base_amount = g;
  row.vat_amount = v;
  row.gross_amount = saturating_sub(saturating_add(g, v), f);
  row.commission_fee = fee.commission_fee;
  row.fixed_fee = fee.fixed_fee;
  // Basis points become percent, 250 giving 2.5, whereas the VAT rate is stored as the fraction
  // passed in.
  row.commission_rate = static_cast<double>(fee.commission_bps) / 100.0;
  row.vat_rate = vat;
  // The tip is added and the fees and adjustment are taken off here only; the gross amount stays
  // free of them.
  row.net_amount =
      saturating_sub(saturating_sub(saturating_sub(saturating_add(row.gross_amount, row.tip_amount), row.commission_fee), row.fixed_fee),
              row.adjustment_amount);
  row.discount_amount = f;
  row.discount_rate = discount.discount > 0 ? static_cast<double>(discount.bps) / 100.0 : 0.0;
  // Without a settled method the row keeps the one it came with.
  if (settled_method) row.payment_method = *settled_method;
}

// Falls back to the id itself when no configured method matches. The text is quoted and given a
// limit of 40 because it goes into a log line.
std::string payment_method_label(spr::PricingSettingsView const& s, std::string_view method) {
  std::string_view label = method;
  for (auto const& m : s.payment_methods.methods) {
    if (m.id == method) {
      label = m.name;
      break;
    }
  }
  return live_log::quoted(label, 40);
}

// Slices matter only when there is a surplus, and they can be found only through the session id,
// so both are required before the read is worth making.
bool stop_needs_slices(StopFacts const& facts, spr::SessionStopOutcome const& outcome) {
  return outcome.overpaid_minor > 0 && facts.runtime_session_id.has_value();
}

// Finds the session's partial payments by their note, the fixed prefix followed by the id exactly
// as passed. A failed read is logged and gives an empty list, so the stop can go on.
std::vector<spr::PaymentSlice> read_partial_slices(veradazud_db::Connection& c, std::string_view mac,
                                                   std::string_view runtime_session_id) {
  std::string note(spr::PARTIAL_PAYMENT_NOTE_PREFIX);
  note += runtime_session_id;
  auto r = veradazud_db::transactions::queries::partial_slices_by_method(c, spr::SESSIONS_ROW_TYPE, note);
  if (!r) {
    std::cerr << "[stop_session] slice methods read failed mac=" << mac << " err=" << r.error() << "\n";
    return {};
  }
  std::vector<spr::PaymentSlice> out;
  for (auto& [method, amount] : *r) out.push_back(spr::PaymentSlice{std::move(method), amount});
  return out;
}

// Three outcomes must be told apart: an error when the orders cannot be read, an empty optional
// when none are open, and a tab to park them on.
Result<std::optional<sq::TabChargeInput>> open_orders_parking_tab(veradazud_db::Connection& c, std::string_view mac,
                                                                  std::optional<std::string> const& member_id,
                                                                  std::string_view hostname,
                                                                  std::optional<std::string> const& cashier_id,
                                                                  std::optional<std::int64_t> opened_at) {
  std::optional<std::string_view> member;
  if (member_id) member = *member_id;
  auto ids = veradazud_db::orders::queries::open_order_ids_for_session_in_tx(c, mac, member);
  if (!ids) return {in_error, ids.error()};
  if (ids->empty()) return std::optional<sq::TabChargeInput>{};
  sq::TabChargeInput tab;
  auto const label = trim(hostname);
  // A blank hostname would leave the tab without a name, so the MAC stands in.
  tab.name = label.empty() ? std::string(mac) : std::string(label);
  tab.opened_at = opened_at;
  tab.member_id = member_id;
  tab.cashier_id = cashier_id;
  // This tab is for the orders; the session is settled by itself and must not be attached to it.
  tab.attach_session = false;
  return std::optional<sq::TabChargeInput>{std::move(tab)};
}

// Turns the request, facts and priced outcome into one input for the commit without writing to the
// database. The order matters: rows are settled before the log text reads them, and the request's
// parts are moved out only at the end.
Result<StopPlan> plan_stop_settlement(StopSessionRequest request, StopFacts facts,
                                      spr::SessionStopOutcome const& outcome, spr::PricingSettingsView const& s,
                                      StopPlanInputs const& inputs) {
  StopPlan plan;
  auto& logout = request.logout;
  std::int64_t const charge = outcome.charged_amount;
  // Rounded down for the log, whereas the archive rounds up: 90 seconds are 1 minute here and 2
  // there.
  std::uint32_t const log_minutes = logout.used_seconds / 60;

  // What the station is told, and what the archive keeps. Money the
  // session's own sales took before the stop (a prepaid start's row) counts
  // toward the charge: the stop's row carries only what is due beyond it, and
  // the archive keeps whichever is more, since nothing is paid back here.
  if (logout.paid_amount <= 0) logout.paid_amount = charge;
  logout.net_amount = charge;
  std::int64_t const paid_before = std::max<std::int64_t>(inputs.paid_before_stop_minor, 0);
  // With a charge of 1000 and 700 taken before, the row carries 300. With a charge of 500 the row
  // carries 0 and the archive still keeps 700.
  std::int64_t const row_charge = std::max<std::int64_t>(saturating_sub(charge, paid_before), 0);
  if (facts.archive) {
    archive_session_settlement(*facts.archive,
                               saturating_add(std::max(charge, paid_before), outcome.partial_paid_minor),
                               outcome.equipment_charge_minor);
  }
  auto& session_tx = request.session_tx;
  if (session_tx && !session_tx->cashier_id) session_tx->cashier_id = inputs.cashier_id;
  // Chosen while the session row still exists, because the row may be dropped below and the log
  // text and cancel row need a method even then.
  std::string const method = session_tx && !session_tx->payment_method.empty() ? session_tx->payment_method
                                                                                : outcome.payment_method.value_or("cash");

  // The surplus beyond the charge: the cashier's resolution counts only
  // without a tab charge; a tip needs a row to carry it.
  bool const tab_requested = request.tab_charge.has_value();
  std::optional<spr::OverpayResolution> resolution;
  if (!tab_requested) resolution = request.overpay.resolution;
  if (resolution == spr::OverpayResolution::Tip && !session_tx) {
    std::cerr << "[stop_session] overpay tip without a closing row mac=" << facts.mac
              << "; leaving the surplus undecided\n";
    resolution.reset();
  }
  spr::OverpayRequest overpay = request.overpay;
  overpay.resolution = resolution;
  // The window's figure for the orders an overpay pays is taken no further
  // than the session's open orders really come to.
  if (overpay.orders_covered_minor && inputs.open_orders_minor) {
    // A claimed 900 against open orders of 600 is cut to 600. Without a figure for the open orders
    // the claim is passed on unchanged.
    overpay.orders_covered_minor =
        std::clamp<std::int64_t>(*overpay.orders_covered_minor, 0, std::max<std::int64_t>(*inputs.open_orders_minor, 0));
  }
  auto close = spr::overpay_close_rows(s, spr::SESSIONS_ROW_TYPE, facts.mac, method, inputs.cashier_id,
                                       outcome.overpaid_minor, overpay, inputs.slices);
  std::int64_t const tip = close.resolution == spr::OverpayResolution::Tip && close.surplus > 0 ? close.surplus : 0;
  std::vector<Transaction> overpay_rows;
  // With a tab charge the closing rows are dropped, and the refund methods gathered from them stay
  // empty too.
  if (!tab_requested) overpay_rows = std::move(close.rows);
  // A set, so that several refund rows by the same method name it once.
  std::set<std::string> refund_methods;
  for (auto const& r : overpay_rows) {
    if (r.is_refund && r.note == OVERPAY_REFUND_NOTE) refund_methods.insert(r.payment_method);
  }

  // Tab charge: never for a member; completed from the archive and the cashier.
  std::optional<sq::TabChargeInput> tab_record;
  bool orders_parked = false;
  if (tab_requested) {
    if (facts.member_id) return {in_error, std::string(BILL_CHARGE_NOT_ALLOWED_MEMBER)};
    auto tab = *request.tab_charge;
    if (!tab.opened_at && facts.archive) tab.opened_at = facts.archive->start_time;
    if (!tab.cashier_id) tab.cashier_id = inputs.cashier_id;
    // A prepaid session is not attached to the tab; any other is, including one that has no
    // archive row.
    tab.attach_session = !(facts.archive && facts.archive->is_prepaid);
    tab_record = std::move(tab);
  } else if (request.park_open_orders && !logout.just_logout && inputs.parking_tab) {
    tab_record = inputs.parking_tab;
    orders_parked = true;
  }

  // The session row as finally booked.
  double const vat = s.pricing.vat > 0 ? static_cast<double>(s.pricing.vat) / 100.0 : 0.0;
  // A tip keeps the row alive even when nothing more is due, since the tip has no other place to
  // be booked.
  if (session_tx && paid_before > 0 && row_charge == 0 && tip == 0 &&
      session_tx->transaction_type == spr::SESSIONS_ROW_TYPE) {
    // Everything due was booked before the stop: a row here would book it twice.
    session_tx.reset();
  }
  if (session_tx) {
    if (tip > 0) session_tx->tip_amount = tip;
    auto fee = spr::PaymentFeeInfo{outcome.commission_bps, outcome.commission_fee, outcome.fixed_fee};
    // The fee in the outcome belongs to the full charge, so a row that carries only the rest needs
    // its own.
    if (row_charge != charge) fee = spr::resolve_payment_fee_info(s, method, row_charge);
    rederive_session_row_from_settlement(*session_tx, row_charge, fee, outcome.payment_method, outcome.method_discount,
                                         vat);
  }

  // The action-log text of an ordinary stop (a cancel's is made after the commit).
  if (tab_requested) {
    plan.action_text = "stop_session_tab minutes=" + std::to_string(log_minutes);
  } else {
    // Read after the row was rederived or dropped, so the log shows what is booked. The gross
    // excludes the tip, which therefore does not appear in the total.
    std::int64_t const session_minor = session_tx ? session_tx->gross_amount : 0;
    std::int64_t const orders_minor = request.orders_tx ? request.orders_tx->gross_amount : 0;
    std::int64_t const total = saturating_add(session_minor, orders_minor);
    if (total <= 0) {
      plan.action_text = "stop_session_no_charge minutes=" + std::to_string(log_minutes);
    } else {
      plan.action_text = "stop_session_paid total_minor=" + std::to_string(total) +
                         " session_minor=" + std::to_string(session_minor) +
                         " orders_minor=" + std::to_string(orders_minor) +
                         " method=" + payment_method_label(s, method) + " minutes=" + std::to_string(log_minutes);
    }
  }

  // A granted cancel: the marker goes with the settlement; otherwise a
  // marker that came from elsewhere is removed from it.
  bool const cancel = inputs.cancel_granted && is_cancel_note(logout.charged_override_note);
  auto settlement = outcome.settlement;
  if (cancel) settlement.override_note = logout.charged_override_note;
  else if (is_cancel_note(settlement.override_note)) settlement.override_note.reset();
  plan.cancel_minutes = facts.archive ? static_cast<std::uint32_t>(facts.archive->duration_minutes) : log_minutes;

  // From here on the request's session row is moved from and must not be read again.
  std::optional<Transaction> sale = std::move(session_tx);
  // A cancel without a sale would leave no row behind, so one is made to carry the marker. No
  // amounts are set on it, and it is skipped when a tab was requested.
  if (cancel && !sale && facts.archive && !tab_requested) {
    Transaction row;
    row.transaction_type = std::string(SESSION_CANCEL_ROW_TYPE);
    row.currency = s.pricing.currency_symbol;
    row.payment_method = method;
    row.settlement_state = "none";
    row.mac = facts.mac;
    row.cashier_id = inputs.cashier_id;
    row.note = logout.charged_override_note;
    row.member_id = facts.member_id;
    row.duration_minutes = plan.cancel_minutes;
    sale = std::move(row);
  }

  auto& in = plan.input;
  in.settlement = std::move(settlement);
  in.sale_transaction = std::move(sale);
  in.extra_transaction = request.orders_tx;
  in.tab_charge = tab_record;
  in.mac = facts.mac;
  // A cancel reverses the session's collections through reverse_on_cancel below, so the surplus
  // rows are not sent along with it.
  if (!cancel) in.overpay_reversals = std::move(overpay_rows);
  in.segment_close = outcome.segment_close;
  in.archive = facts.archive;
  in.ticket_release = facts.ticket_release;
  in.orders_member_id = facts.member_id;
  // The session id closes exactly this session's links; without one the MAC is the only key left.
  if (facts.runtime_session_id) in.member_link_close = sq::CloseLinksOfSession{*facts.runtime_session_id};
  else in.member_link_close = sq::CloseLinksOfMac{facts.mac};
  // A plain logout leaves orders open. If parking was asked for, they are closed only when a
  // parking tab was really set; in other stops they are closed.
  in.close_open_orders = logout.just_logout ? false : (request.park_open_orders ? orders_parked : true);
  in.walkin_conversion = request.walkin_conversion || cancel;
  in.reverse_on_cancel = cancel;

  plan.cancel = cancel;
  plan.computed_amount = outcome.computed_amount;
  plan.uncollected_minor = outcome.uncollected_minor;
  plan.runtime_session_id = facts.runtime_session_id;
  plan.member_id = facts.member_id;
  // A tab request leaves this id unset.
  if (!tab_requested) plan.cloud_settlement_session_id = in.settlement->session_id;
  if (!cancel) plan.refund_methods.assign(refund_methods.begin(), refund_methods.end());
  plan.tab_requested = tab_requested;
  // Moved last, since logout refers into the request and its note and flags are read above.
  plan.logout = std::move(logout);
  return plan;
}

// The settlement commit comes first, and nothing after it can turn the result into a failure. If
// it fails, neither the remembered consumption nor the uncollected amount is touched, so the
// caller still has them for another try.
Result<StopCommitOutcome> commit_stop_plan(veradazud_db::Connection& c, StopPlan const& plan,
                                           sq::SettlementStores const& stores) {
  auto committed = sq::commit_session_settlement(c, plan.input, stores);
  if (!committed) {
    std::cerr << "[stop_session] commit_session_settlement failed mac=" << plan.input.mac
              << " err=" << committed.error() << "\n";
    return {in_error, std::string(TRANSACTION_WRITE_FAILED)};
  }
  StopCommitOutcome out;
  out.result = std::move(*committed);
  out.action_text = plan.action_text;
  if (plan.runtime_session_id) {
    // Dropped only after the commit has succeeded, because until then the record may still be
    // needed.
    forget_unrecorded_consumption(*plan.runtime_session_id);
    // Recorded on the archived session, whose id was stored trimmed, hence the trim here. A
    // failure is only logged, as the settlement is already committed.
    if (plan.uncollected_minor >= 1 && !plan.cancel) {
      auto const id = trim(*plan.runtime_session_id);
      auto r = veradazud_db::sessions::queries::set_pc_session_uncollected(c, id, plan.uncollected_minor);
      if (!r) {
        std::cerr << "[stop_session] uncollected amount not recorded mac=" << plan.input.mac << " err=" << r.error()
                  << "\n";
      }
    }
  }
  // A cancel's text needs the reversed amounts, which are known only from the commit result, so it
  // replaces the planned text here.
  if (plan.cancel) {
    std::int64_t refund = 0;
    std::int64_t restored = 0;
    if (auto const& k = out.result.cancellation) {
      // The refund adds up collections, wallet and debt: 500, 200 and 100 give 800. Without
      // cancellation details both figures stay 0 and the text takes the form without a member.
      refund = saturating_add(saturating_add(k->reversed_collections, k->member_usage_reversal.wallet_minor),
                       k->member_usage_reversal.debt_minor);
      restored = k->member_usage_reversal.minutes;
    }
    out.action_text = (restored > 0 ? "cancel_session_member minutes=" : "cancel_session minutes=") +
                      std::to_string(plan.cancel_minutes) + " computed_minor=" + std::to_string(plan.computed_amount) +
                      " refund_minor=" + std::to_string(refund);
    if (restored > 0) out.action_text += " restored_minutes=" + std::to_string(restored);
  }
  return out;
}

}  // namespace veradazud_server::models::server
