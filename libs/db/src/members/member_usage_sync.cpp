// Billing a running member session minute by minute. Costs are counted in
// 1/600000 of a minor unit (60 minutes x 10000 basis points), so m minutes at
// hourly rate r and discount factor f cost m*r*f/600000; each charge rounds up
// and the link's rate carry keeps what was paid beyond the exact cost for the
// next charge to use up. Three one-minute charges at 1000 an hour are 17, 17
// and 16: fifty for three minutes, as it should be.

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "ledger_internal.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;
using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_mul;
using veradazud_types::money::saturating_sub;

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t BILLING_UNIT = 600000;

using i128 = __int128;

std::int64_t clamp_i64(i128 v) {
  if (v > I64_MAX) return I64_MAX;
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int64_t rate_times(std::int64_t hourly_rate, std::int64_t factor) {
  return saturating_mul(std::max<std::int64_t>(hourly_rate, 0), factor);
}

// (charge in minor units, new carry) of `minutes` at divisor d with the carry
// paying first.
std::pair<std::int64_t, std::int64_t> charge_for(std::int64_t minutes, std::int64_t d, std::int64_t carry) {
  i128 const cost = static_cast<i128>(minutes) * d - carry;
  if (cost < 1) return {0, clamp_i64(-cost)};
  i128 const charge = (cost + BILLING_UNIT - 1) / BILLING_UNIT;
  return {clamp_i64(charge), clamp_i64(charge * BILLING_UNIT - cost)};
}

struct ActiveLink {
  std::string member_id;
  std::int64_t billed_minutes = 0;
  std::int64_t rate_carry = 0;
};

Result<std::optional<ActiveLink>> load_active_session_link(Connection& c, std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT member_id, billed_minutes, rate_carry FROM member_session_links "
                                        "WHERE session_id = ?1 AND status = 'active' LIMIT 1"));
  st.bind(1, session_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<ActiveLink>{};
  VZ_TRY_ASSIGN(member, rows::text(st, 0));
  VZ_TRY_ASSIGN(billed, rows::int64(st, 1));
  VZ_TRY_ASSIGN(carry, rows::int64(st, 2));
  return std::optional<ActiveLink>{ActiveLink{std::move(member), billed, carry}};
}

Result<std::int64_t> session_minimum_floor_minutes(Connection& c, ActiveLink const& link, MemberUsageSyncArgs const& a,
                                                   std::int64_t now, std::int64_t d0) {
  if (a.minimum_charge_minor <= 0 || link.billed_minutes > 0) return std::int64_t{0};
  VZ_DB_TRY_ASSIGN(last, internal::cached_int64(c, "SELECT last_minimum_charged_at FROM members WHERE id = ?1 LIMIT 1",
                                                 link.member_id));
  if (last && a.minimum_window_seconds > 0 && saturating_sub(now, *last) < a.minimum_window_seconds) {
    return std::int64_t{0};
  }
  VZ_TRY_ASSIGN(lots, load_active_time_lots(c, link.member_id, now));
  for (auto const& l : lots) {
    if (l.remaining_minutes > 0 && scope_fits(l.device_scope, a.device_scope)) return std::int64_t{0};
  }
  auto const numerator = saturating_add(saturating_mul(a.minimum_charge_minor, BILLING_UNIT), d0 - 1);
  return std::max<std::int64_t>(numerator / d0, 0);
}

struct Billing {
  std::int64_t left = 0;
  std::int64_t carry = 0;
  std::int64_t covered = 0;
  bool bought_time = false;
  std::set<std::string> purchases;
};

// Draws one time lot; false when the lot has nothing (it is then skipped).
Result<bool> draw_time_lot(Connection& c, std::string const& lot_id, ActiveLink const& link,
                           MemberUsageSyncArgs const& a, std::int64_t now, Billing& b) {
  VZ_TRY_ASSIGN(state, load_time_lot_state(c, lot_id));
  if (!state || state->remaining_minutes <= 0) return false;
  auto const take = std::min(state->remaining_minutes, b.left);
  VZ_DB_TRY(c.exec_cached("UPDATE member_time_lots SET remaining_minutes = ?2, status = ?3 WHERE id = ?1", lot_id,
                          state->remaining_minutes - take, state->remaining_minutes <= b.left ? "consumed" : "active"));
  VZ_DB_TRY(c.exec_cached("INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, "
                          "consumed_at, context_type, context_ref, cashier_id, note) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, 'session_time', ?6, ?7, ?8)",
                          veradazud_types::new_uuid_v4(), link.member_id, lot_id, take, now, a.session_id,
                          a.cashier_id, a.note));
  if (state->purchase_id) {
    b.purchases.insert(*state->purchase_id);
    VZ_TRY(update_purchase_consumed_from_time(c, *state->purchase_id, state->source_kind, take));
  }
  if (state->source_kind == "paid" || state->source_kind == "bonus") b.bought_time = true;
  b.covered += take;
  b.left -= take;
  return true;
}

// Draws wallet money for as many minutes as the lot pays for; false when it
// cannot pay for one minute (it is then skipped).
Result<bool> draw_wallet_lot(Connection& c, std::string const& lot_id, ActiveLink const& link,
                             MemberUsageSyncArgs const& a, std::int64_t now, std::int64_t d, Billing& b) {
  VZ_TRY_ASSIGN(state, load_wallet_lot_state(c, lot_id));
  if (!state || state->remaining_minor <= 0) return false;
  i128 const numerator = static_cast<i128>(state->remaining_minor) * BILLING_UNIT + std::max<std::int64_t>(b.carry, 0);
  if (numerator < d) return false;
  auto const affordable = clamp_i64(numerator / d);
  auto const minutes = std::min(b.left, affordable);
  auto const [charge, carry] = charge_for(minutes, d, std::max<std::int64_t>(b.carry, 0));
  b.carry = carry;
  if (charge > 0) {
    VZ_DB_TRY(c.exec_cached("UPDATE member_wallet_lots SET remaining_minor = ?2, status = ?3 WHERE id = ?1", lot_id,
                            state->remaining_minor - charge,
                            charge == state->remaining_minor ? "consumed" : "active"));
    std::optional<double> rate;
    if (state->source_kind == "paid") rate = std::isfinite(a.vat_rate) ? std::max(a.vat_rate, 0.0) : 0.0;
    VZ_DB_TRY(c.exec_cached("INSERT INTO member_wallet_consumptions (id, member_id, lot_id, consumed_minor, "
                            "consumed_at, context_type, context_ref, cashier_id, note, vat_rate) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, 'session_time', ?6, ?7, ?8, ?9)",
                            veradazud_types::new_uuid_v4(), link.member_id, lot_id, charge, now, a.session_id,
                            a.cashier_id, a.note, rate));
    if (state->purchase_id) {
      b.purchases.insert(*state->purchase_id);
      VZ_TRY(update_purchase_consumed_from_wallet(c, *state->purchase_id, state->source_kind, charge));
    }
  }
  b.covered += minutes;
  b.left -= minutes;
  return true;
}

Result<std::optional<MemberUsageSyncResult>> sync_in_tx(Connection& c, MemberUsageSyncArgs const& a,
                                                       std::int64_t now) {
  VZ_TRY_ASSIGN(found, load_active_session_link(c, a.session_id));
  if (!found) return std::optional<MemberUsageSyncResult>{};
  auto const& link = *found;
  std::int64_t const elapsed_minutes = (static_cast<std::int64_t>(a.elapsed_seconds) + 59) / 60;
  auto const delta = saturating_sub(elapsed_minutes, link.billed_minutes);

  VZ_TRY_ASSIGN(discount, billing_discount_bps(c, link.member_id, "session"));
  std::int64_t const discount_factor = std::max<std::int64_t>(10000 - std::max<std::int64_t>(discount, 0), 0);
  auto const factor_now = [&](bool bought_time) {
    return (bought_time || !a.apply_member_discount) ? std::int64_t{10000} : discount_factor;
  };
  std::int64_t const d0 = std::max<std::int64_t>(rate_times(a.hourly_rate_minor, factor_now(false)), 1);
  VZ_TRY_ASSIGN(floor, session_minimum_floor_minutes(c, link, a, now, d0));
  auto const minutes_due = std::max(delta, floor);

  MemberUsageSyncResult out;
  out.member_id = link.member_id;
  out.session_id = a.session_id;
  out.elapsed_minutes = elapsed_minutes;
  out.billed_minutes = link.billed_minutes;
  out.debt_allowed = a.debt_allowed;
  if (minutes_due <= 0) {
    VZ_TRY_ASSIGN(coverable, internal::coverable_minutes(c, link.member_id, now, a.device_scope, a.hourly_rate_minor,
                                                         a.apply_member_discount, link.rate_carry, discount));
    out.coverable_minutes = coverable;
    return std::optional<MemberUsageSyncResult>{std::move(out)};
  }

  Billing b;
  b.left = minutes_due;
  b.carry = link.rate_carry;
  std::set<std::string> skipped;
  while (b.left > 0) {
    std::int64_t const d = std::max<std::int64_t>(rate_times(a.hourly_rate_minor, factor_now(b.bought_time)), 1);
    VZ_TRY_ASSIGN(next, select_first_session_lot(c, link.member_id, now, a.device_scope, skipped));
    if (!next) break;
    auto const& [lot_id, is_wallet] = *next;
    bool drew = false;
    if (is_wallet) {
      VZ_TRY_ASSIGN(w, draw_wallet_lot(c, lot_id, link, a, now, d, b));
      drew = w;
    } else {
      VZ_TRY_ASSIGN(t, draw_time_lot(c, lot_id, link, a, now, b));
      drew = t;
    }
    if (drew) {
      skipped.clear();
    } else if (!skipped.insert(lot_id).second) {
      break;
    }
  }
  for (auto const& p : b.purchases) VZ_TRY(sync_purchase_status(c, p));

  if (a.debt_allowed && b.left > 0) {
    std::int64_t const d = std::max<std::int64_t>(rate_times(a.hourly_rate_minor, factor_now(b.bought_time)), 1);
    auto const [debt_minor, carry] = charge_for(b.left, d, std::max<std::int64_t>(b.carry, 0));
    b.carry = carry;
    VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, link.member_id));
    VZ_DB_TRY(c.exec_cached("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor, "
                            "balance_after_minor, source_entity, source_entity_id, cashier_id, note) "
                            "VALUES (?1, ?2, 'debit', ?3, ?4, 'member_session_usage', ?5, ?6, ?7)",
                            veradazud_types::new_uuid_v4(), link.member_id, debt_minor,
                            saturating_add(balance, debt_minor), a.session_id, a.cashier_id, a.note));
    out.debt_minutes = b.left;
    out.debt_minor = debt_minor;
    b.left = 0;
  }
  auto const billed_now = saturating_add(b.covered, out.debt_minutes);
  auto const new_billed = saturating_add(link.billed_minutes, billed_now);
  if (floor > 0 && billed_now >= floor) {
    VZ_DB_TRY(c.exec_cached("UPDATE members SET last_minimum_charged_at = ?2 WHERE id = ?1", link.member_id, now));
  }
  if (billed_now > 0) {
    VZ_DB_TRY(c.exec_cached("UPDATE member_session_links SET billed_minutes = ?2, rate_carry = ?3 "
                            "WHERE session_id = ?1 AND status = 'active'",
                            a.session_id, new_billed, b.carry));
  }
  VZ_TRY_ASSIGN(coverable, internal::coverable_minutes(c, link.member_id, now, a.device_scope, a.hourly_rate_minor,
                                                       a.apply_member_discount, b.carry, discount));
  out.billed_minutes = new_billed;
  out.covered_minutes = b.covered;
  out.coverable_minutes = coverable;
  out.unbilled_minutes = b.left;
  out.has_unbilled_minutes = b.left > 0;
  out.balance_exhausted = b.left > 0 && !a.debt_allowed;
  return std::optional<MemberUsageSyncResult>{std::move(out)};
}

}  // namespace

std::uint32_t MemberUsageSyncResult::remaining_seconds(std::uint32_t elapsed_seconds) const {
  if (debt_allowed && coverable_minutes <= 0) return 0;
  auto const paid_ahead = std::max<std::int64_t>(saturating_sub(saturating_mul(billed_minutes, 60), elapsed_seconds), 0);
  auto const total = saturating_add(saturating_mul(std::max<std::int64_t>(coverable_minutes, 0), 60), paid_ahead);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(total, 0, std::numeric_limits<std::uint32_t>::max()));
}

Result<std::optional<MemberUsageSyncResult>> sync_member_session_usage(Connection& c, MemberUsageSyncArgs const& a) {
  if (txt::trim(a.session_id).empty()) return std::optional<MemberUsageSyncResult>{};
  auto const now = a.now.value_or(now_epoch());
  // Most ticks find nothing due. Those read the link, the discount and the
  // lots in one statement (one snapshot of the ledger, one read lock) and
  // write nothing; a tick with minutes due reads them again inside its
  // transaction.
  VZ_TRY_ASSIGN(seen, internal::read_tick_snapshot(c, a.session_id, now, a.device_scope, a.hourly_rate_minor,
                                                   a.apply_member_discount, a.known_session_discount));
  if (!seen) return std::optional<MemberUsageSyncResult>{};
  std::int64_t const elapsed_minutes = (static_cast<std::int64_t>(a.elapsed_seconds) + 59) / 60;
  bool const no_floor = a.minimum_charge_minor <= 0 || seen->billed_minutes > 0;
  if (no_floor && saturating_sub(elapsed_minutes, seen->billed_minutes) <= 0) {
    MemberUsageSyncResult out;
    out.member_id = std::move(seen->member_id);
    out.session_id = a.session_id;
    out.elapsed_minutes = elapsed_minutes;
    out.billed_minutes = seen->billed_minutes;
    out.coverable_minutes = seen->coverable_minutes;
    out.debt_allowed = a.debt_allowed;
    return std::optional<MemberUsageSyncResult>{std::move(out)};
  }
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  VZ_TRY_ASSIGN(out, sync_in_tx(c, a, now));
  VZ_DB_TRY(tx.commit());
  return out;
}

Result<std::int64_t> session_debt_charged_minor(Connection& c, std::string_view session_id) {
  if (txt::trim(session_id).empty()) return std::int64_t{0};
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(amount_minor), 0) FROM member_debt_ledger "
                                    "WHERE source_entity = 'member_session_usage' AND source_entity_id = ?1 "
                                    "AND entry_type = 'debit'",
                                    session_id));
  return v.value_or(0);
}

}  // namespace veradazud_db::members::membership_service
