// Drawing wallet money down: the spend core that orders, the debt charge, the
// cash withdrawal and the action dispatch share, and the lot a session would
// draw first.

#include <algorithm>
#include <cmath>
#include <set>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;

namespace {

// ASCII folding keeps the length, so texts of different size cannot match and the size test spares
// building two lowered copies.
bool same_category(std::string_view a, std::string_view b) {
  return a.size() == b.size() && txt::ascii_lower(a) == txt::ascii_lower(b);
}

}  // namespace

// Draws the requested amount from the member's wallet lots, writing one consumption row for each
// lot it touches. It opens no savepoint of its own, so the caller must hold a transaction or
// savepoint that undoes the partial writes when an error comes back. Unless require_full is set, a
// short wallet is not an error: the rest is reported as remaining_uncovered_minor.
Result<WalletSpendOutcome> consume_wallet_spend_core(Connection& c, WalletSpendRequest const& r) {
  if (r.requested_minor < 1) return {in_error, std::string(INVALID_REQUESTED_MINOR)};
  VZ_TRY(validate_member_exists(c, r.member_id));
  auto const now = r.now_epoch.value_or(now_epoch());
  VZ_TRY_ASSIGN(loaded, load_active_wallet_lots(c, r.member_id, now));
  std::vector<WalletLot> lots;
  // Filters first and sorts afterwards, so the order is settled only among lots this request may
  // use.
  for (auto& l : loaded) {
    if (!scope_fits(l.eligible_scope, r.device_scope)) continue;
    if (r.paid_only && l.source_kind != "paid") continue;
    lots.push_back(std::move(l));
  }
  sort_wallet_lots_for_consumption(lots);

  std::optional<std::string_view> category;
  // A blank category counts as none, and then every lot kept above goes into the first group.
  if (r.category && !txt::trim(*r.category).empty()) category = txt::trim(*r.category);
  // Both lists hold pointers into lots, so lots must not grow or be sorted again from here on.
  std::vector<WalletLot const*> order;
  std::vector<WalletLot const*> others;
  for (auto const& l : lots) {
    if (!category || !l.wallet_category || same_category(*l.wallet_category, *category)) {
      // The first group takes lots without a category and lots whose category matches. A lot of
      // another category is usable only if both the request and the lot allow crossing; otherwise
      // it is left out.
      order.push_back(&l);
    } else if (r.cross_category_spend && l.cross_category_spend) {
      others.push_back(&l);
    }
  }
  // Crossing lots go last, so matching money is used up before them, even where the sort had
  // placed a crossing lot earlier. Inside each group the sorted order stands.
  order.insert(order.end(), others.begin(), others.end());

  // NaN, infinite and negative rates all become 0 before the rate can reach a row.
  double const rate = std::isfinite(r.vat_rate) ? std::max(r.vat_rate, 0.0) : 0.0;
  WalletSpendOutcome out;
  std::int64_t left = r.requested_minor;
  std::set<std::string> purchases;
  for (auto const* l : order) {
    if (left <= 0) break;
    if (l->remaining_minor <= 0) continue;
    // With lots of 300 and 500 and a request of 600, the first gives 300 and is marked consumed,
    // the second gives 300 and stays active with 200.
    auto const take = std::min(l->remaining_minor, left);
    // Remaining at or below left means this draw empties the lot, so an exact match is marked
    // consumed too.
    VZ_DB_TRY(c.exec_cached("UPDATE member_wallet_lots SET remaining_minor = ?2, status = ?3 WHERE id = ?1", l->id,
                            l->remaining_minor - take, l->remaining_minor <= left ? "consumed" : "active"));
    // The rate is stored only for paid lots and only on request; other rows get NULL, which stays
    // distinct from a recorded rate of 0.
    std::optional<double> row_rate;
    if (r.record_vat_rate && l->source_kind == "paid") row_rate = rate;
    VZ_DB_TRY(c.exec_cached("INSERT INTO member_wallet_consumptions (id, member_id, lot_id, consumed_minor, "
                            "consumed_at, context_type, context_ref, cashier_id, note, vat_rate) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                            veradazud_types::new_uuid_v4(), r.member_id, l->id, take, now, r.context_type,
                            r.context_ref, r.cashier_id, r.note, row_rate));
    // Lots without a purchase have no consumed total to carry. The set remembers each purchase
    // once, however many of its lots are drawn.
    if (l->purchase_id) {
      purchases.insert(*l->purchase_id);
      VZ_TRY(update_purchase_consumed_from_wallet(c, *l->purchase_id, l->source_kind, take));
    }
    out.allocations.push_back(MembershipAllocationLine{l->id, l->source_kind, take, 0, l->expires_at});
    left -= take;
  }
  // Runs after the loop, so the status is worked out from totals that already include every lot
  // drawn here.
  for (auto const& p : purchases) VZ_TRY(sync_purchase_status(c, p));
  // The shortage is known only after the lots were drawn, so by now rows are written. The caller's
  // rollback is what makes a refused full spend leave no trace.
  if (r.require_full && left > 0) return {in_error, std::string(INSUFFICIENT_WALLET_BALANCE)};
  out.consumed_minor = r.requested_minor - left;
  out.remaining_uncovered_minor = left;
  return out;
}

// Wraps the core in a savepoint for callers that want the full action result. An error in the
// spend or in the summary returns before release().
Result<MembershipActionResult> consume_wallet_spend_inner(Connection& c, WalletSpendRequest const& r) {
  if (r.requested_minor < 1) return {in_error, std::string(INVALID_REQUESTED_MINOR)};
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_wallet_spend"));
  VZ_TRY_ASSIGN(outcome, consume_wallet_spend_core(c, r));
  // Read on the same connection before the release, so the summary already shows the reduced
  // balances.
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());
  MembershipActionResult res;
  res.action = "consume_wallet_spend";
  res.member_id = r.member_id;
  res.consumed_minor = outcome.consumed_minor;
  res.remaining_uncovered_minor = outcome.remaining_uncovered_minor;
  res.allocations = std::move(outcome.allocations);
  res.summary = std::move(summary);
  return res;
}

// Looks up, without changing anything, the lot a session would draw from first. Time lots win over
// wallet lots whatever their expiry: the wallet is read only when no time lot fits. The bool is
// true for a wallet lot and false for a time lot, and an empty optional means neither kind is left
// after the scope and exclusion filters.
Result<std::optional<std::pair<std::string, bool>>> select_first_session_lot(
    Connection& c, std::string_view member_id, std::int64_t now, MembershipDeviceScope scope,
    std::set<std::string> const& excluded_lot_ids) {
  using Out = std::optional<std::pair<std::string, bool>>;
  {
    VZ_TRY_ASSIGN(loaded, load_active_time_lots(c, member_id, now));
    std::erase_if(loaded, [&](TimeLot const& l) {
      return !scope_fits(l.device_scope, scope) || excluded_lot_ids.contains(l.id);
    });
    if (!loaded.empty()) {
      sort_time_lots_for_consumption(loaded);
      return Out{std::pair{loaded.front().id, false}};
    }
  }
  VZ_TRY_ASSIGN(loaded, load_active_wallet_lots(c, member_id, now));
  std::erase_if(loaded, [&](WalletLot const& l) {
    return !scope_fits(l.eligible_scope, scope) || excluded_lot_ids.contains(l.id);
  });
  if (loaded.empty()) return Out{};
  sort_wallet_lots_for_consumption(loaded);
  return Out{std::pair{loaded.front().id, true}};
}

// Takes the request by value because it switches off the rate recording on its own copy. It goes
// straight to the core, so the surrounding transaction belongs to the caller.
Result<WalletSpendOutcome> consume_wallet_spend_in_tx(Connection& c, WalletSpendRequest r) {
  r.record_vat_rate = false;
  return consume_wallet_spend_core(c, r);
}

// All or nothing from paid money: bonus and other lots are filtered out, and a paid balance below
// the amount fails with INSUFFICIENT_WALLET_BALANCE instead of drawing what is there.
Result<MembershipActionResult> consume_wallet_spend_paid_only_full(Connection& c, std::string_view member_id,
                                                                   std::int64_t requested_minor,
                                                                   MembershipDeviceScope scope,
                                                                   std::optional<std::string> const& context_ref,
                                                                   std::optional<std::string> const& cashier_id,
                                                                   std::optional<std::string> const& note) {
  WalletSpendRequest r;
  r.member_id = std::string(member_id);
  r.requested_minor = requested_minor;
  r.device_scope = scope;
  r.cross_category_spend = true;
  r.context_ref = context_ref;
  r.cashier_id = cashier_id;
  r.note = note;
  r.paid_only = true;
  r.require_full = true;
  return consume_wallet_spend_inner(c, r);
}

// Asks two sources in turn: the runtime row of the device, then an active member link. A row older
// than cutoff does not count as open, so a stale session cannot hold a device forever. A blank mac
// matches no device and gives false.
Result<bool> device_has_unclosed_session(Connection& c, std::string_view mac, std::int64_t cutoff) {
  if (txt::trim(mac).empty()) return false;
  VZ_DB_TRY_ASSIGN(runtime, c.query_int64("SELECT 1 FROM client_runtime_sessions WHERE mac_address = ?1 AND "
                                          "session_id IS NOT NULL AND TRIM(session_id) <> '' AND updated_at >= ?2 "
                                          "LIMIT 1",
                                          mac, cutoff));
  if (runtime) return true;
  // The LEFT JOIN keeps links whose device has no runtime row; their age is then judged by
  // started_at instead of updated_at.
  VZ_DB_TRY_ASSIGN(link, c.query_int64("SELECT 1 FROM member_session_links l LEFT JOIN client_runtime_sessions r "
                                       "ON r.mac_address = l.mac WHERE l.mac = ?1 AND l.status = 'active' AND "
                                       "TRIM(l.session_id) <> '' AND COALESCE(r.updated_at, l.started_at) >= ?2 "
                                       "LIMIT 1",
                                       mac, cutoff));
  return link.has_value();
}

}  // namespace veradazud_db::members::membership_service
