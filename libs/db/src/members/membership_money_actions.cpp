// Money in and out of a member's account: wallet top-ups, debt charges and
// debt payments. Each action writes its purchase, lots, debt row, money-ledger
// row and log row inside one savepoint, and reads the summary it returns
// before releasing it: a failed read undoes the action rather than reporting
// an error for money already booked.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "ledger_internal.hpp"
#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;
using internal::insert_debt_row;
namespace tq = veradazud_db::transactions::queries;
using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;

namespace {

// Gives an explicit JSON null when no method was named, so the snapshot keeps its payment_method
// key either way.
nlohmann::json method_json(std::optional<std::string> const& method) {
  return method ? nlohmann::json(*method) : nlohmann::json(nullptr);
}

// A compact snapshot; the object keeps its keys in ascending order.
std::string snapshot_text(nlohmann::json const& j) { return j.dump(); }

// The purchase row of a money action made now: payment and snapshot given,
// no entitlements (a top-up adds its own).
NewPurchase money_purchase(MoneyActionRequest const& r, std::int64_t now, std::int64_t payment,
                           nlohmann::json const& snapshot) {
  // The purchase date and start date both come from the caller's single clock reading, which the
  // snapshots also store as created_at_epoch.
  NewPurchase p;
  p.member_id = r.member_id;
  p.purchased_at = now;
  p.starts_at = now;
  p.payment_minor = payment;
  p.currency = r.currency;
  p.snapshot_json = snapshot_text(snapshot);
  p.cashier_id = r.cashier_id;
  p.note = r.note;
  return p;
}

// Fills only what the actions have in common; amounts such as consumed_minor are set by the caller
// afterwards.
MembershipActionResult action_result(std::string action, std::string const& member_id,
                                     std::optional<std::string> purchase_id, MemberMembershipSummary summary) {
  MembershipActionResult res;
  res.action = std::move(action);
  res.member_id = member_id;
  res.purchase_id = std::move(purchase_id);
  res.summary = std::move(summary);
  return res;
}

}  // namespace

// Works out the bonus without writing anything. It is zero for an internal payment method, or when
// the configuration switches the bonus off for this kind of sale; otherwise the configuration
// computes it from the two amounts and the method.
Result<std::int64_t> topup_bonus_on_tx(Connection& c, BonusSaleKind kind, std::int64_t base, std::int64_t qualifying,
                                       std::optional<std::string_view> payment_method) {
  std::string method = "cash";
  // An absent or blank method counts as cash, and surrounding spaces are dropped before the method
  // is compared.
  if (payment_method && !txt::trim(*payment_method).empty()) method = std::string(txt::trim(*payment_method));
  if (veradazud_db::transactions::collection::is_internal_payment_method(method)) return std::int64_t{0};
  VZ_TRY_ASSIGN(cfg, get_topup_bonus_config(c));
  // Wallet top-ups and the other sale kind have separate switches, and each looks only at its own.
  if (kind == BonusSaleKind::WalletTopUp ? !cfg.apply_wallet : !cfg.apply_time) return std::int64_t{0};
  return cfg.bonus_for(base, qualifying, std::string_view(method));
}

// Writes a whole top-up and returns its purchase id. It neither checks the amount nor looks at
// debt, and opens no savepoint, so those are up to the caller. With apply_bonus false the bonus
// stays zero and no bonus lot is made.
Result<std::string> wallet_top_up_paid_on_tx(Connection& c, MoneyActionRequest const& r, std::int64_t now,
                                             bool apply_bonus) {
  std::int64_t bonus = 0;
  if (apply_bonus) {
    // Base and qualifying amount are the same here, as the whole top-up counts towards the bonus.
    VZ_TRY_ASSIGN(b, topup_bonus_on_tx(c, BonusSaleKind::WalletTopUp, r.amount_minor, r.amount_minor,
                                       r.payment_method ? std::optional<std::string_view>(*r.payment_method)
                                                        : std::nullopt));
    bonus = b;
  }
  nlohmann::json snap = {{"created_at_epoch", now},
                         {"entitlement_bonus_minor", bonus},
                         {"entitlement_bonus_minutes", 0},
                         {"entitlement_paid_minor", r.amount_minor},
                         {"entitlement_paid_minutes", 0},
                         {"kind", "wallet_topup"},
                         {"method_discount_bps", 0},
                         {"method_discount_minor", 0},
                         {"name", "Wallet Top Up"},
                         {"payment_method", method_json(r.payment_method)},
                         {"payment_minor", r.amount_minor}};
  auto p = money_purchase(r, now, r.amount_minor, snap);
  p.entitlement_paid_minor = r.amount_minor;
  p.entitlement_bonus_minor = bonus;
  VZ_TRY_ASSIGN(purchase_id, insert_membership_purchase(c, p));
  auto const paid_lot = veradazud_types::new_uuid_v4();
  // One statement serves the paid and the bonus lot. Both start full, fit either device and never
  // expire; only kind, amount and note differ.
  static constexpr char INSERT_LOT[] =
      "INSERT INTO member_wallet_lots (id, member_id, purchase_id, source_kind, eligible_scope, wallet_category, "
      "cross_category_spend, total_minor, remaining_minor, expires_at, status, cashier_id, note) "
      "VALUES (?1, ?2, ?3, ?4, 'both', NULL, 0, ?5, ?5, NULL, 'active', ?6, ?7)";
  VZ_DB_TRY(c.exec_cached(INSERT_LOT, paid_lot, r.member_id, purchase_id, "paid", r.amount_minor, r.cashier_id, r.note));
  if (bonus > 0) {
    // The note is more than a remark: forfeit_topup_bonus_for_withdrawal finds these lots by this
    // exact text. Changing it in one place alone would leave the bonus untouched when the paid
    // money is withdrawn.
    VZ_DB_TRY(c.exec_cached(INSERT_LOT, veradazud_types::new_uuid_v4(), r.member_id, purchase_id, "bonus", bonus,
                            r.cashier_id, "topup_bonus"));
  }
  LedgerRowRequest row;
  row.transaction_type = "member_wallet_topup";
  // Only the money received is booked. A bonus appears in the lot, the purchase and the log, but
  // not in this row.
  row.amount_minor = r.amount_minor;
  row.currency = r.currency;
  row.payment_method = r.payment_method;
  row.cashier_id = r.cashier_id;
  row.note = r.note;
  row.member_id = r.member_id;
  VZ_TRY_ASSIGN(row_id, insert_transaction_row_linked(c, row));
  VZ_TRY(link_purchase_sale(c, purchase_id, row_id));
  auto const message = "wallet_top_up_paid amount_minor=" + std::to_string(r.amount_minor) +
                       " paid_minor=" + std::to_string(r.amount_minor) + " bonus_minor=" + std::to_string(bonus) +
                       " currency=" + r.currency.value_or(std::string());
  VZ_TRY(add_membership_log(c, "walletTopUp", r.member_id, r.cashier_id, message));
  // The event points at the paid lot and counts the paid amount without the bonus; the toggle for
  // top-ups is read from settings and passed along.
  VZ_TRY(add_loyalty_event(c, r.member_id, "topup", r.amount_minor, "member_wallet_lots", paid_lot, r.cashier_id,
                           r.note, read_earn_toggles(c).on_topup));
  // The tag marks this string as the value, because errors in this code are built from strings as
  // well.
  return {boost::system::in_place_value, std::move(purchase_id)};
}

// Debt comes first. With 300 owed, a top-up of 1000 goes to pay_member_debt, which settles 300 and
// puts 700 in the wallet. The result then carries that function's action name and purchase id.
// Without debt the full amount becomes a top-up, bonus included.
Result<MembershipActionResult> wallet_top_up_paid(Connection& c, MoneyActionRequest const& r) {
  if (r.amount_minor < 1 || r.amount_minor > MAX_ACTION_AMOUNT_MINOR) {
    return {in_error, std::string(INVALID_TOP_UP_AMOUNT)};
  }
  VZ_TRY(validate_member_exists(c, r.member_id));
  VZ_TRY_ASSIGN(debt, debt_balance_minor_on_conn(c, r.member_id));
  if (debt > 0) {
    auto paid = pay_member_debt(c, r);
    // The top-up's own amount code names a refused amount.
    if (!paid && paid.error() == INVALID_DEBT_PAYMENT_AMOUNT) return {in_error, std::string(INVALID_TOP_UP_AMOUNT)};
    return paid;
  }
  auto const now = now_epoch();
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_top_up"));
  VZ_TRY_ASSIGN(purchase_id, wallet_top_up_paid_on_tx(c, r, now, true));
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());
  return action_result("wallet_top_up_paid", r.member_id, std::move(purchase_id), std::move(summary));
}

// Credits the wallet with no bonus. Unlike wallet_top_up_paid it refuses a member who owes
// anything instead of settling the debt first. It opens no savepoint, so its rows are undone
// together only under one the caller holds.
Result<std::string> credit_wallet_from_prepaid_conversion(Connection& c, MoneyActionRequest const& r) {
  if (r.amount_minor < 1 || r.amount_minor > MAX_ACTION_AMOUNT_MINOR) {
    return {in_error, std::string(INVALID_TOP_UP_AMOUNT)};
  }
  VZ_TRY(validate_member_exists(c, r.member_id));
  VZ_TRY_ASSIGN(debt, debt_balance_minor_on_conn(c, r.member_id));
  if (debt >= 1) return {in_error, std::string(WALKIN_MEMBER_HAS_DEBT)};
  return wallet_top_up_paid_on_tx(c, r, now_epoch(), false);
}

// Takes the charge from the wallet first and books the rest as debt. Charging 1000 with 600 drawn
// and 200 already owed gives a debt part of 400 and a balance of 600.
Result<MembershipActionResult> charge_member_debt(Connection& c, MoneyActionRequest const& r, double vat_rate) {
  if (r.amount_minor < 1 || r.amount_minor > MAX_DEBT_CHARGE_MINOR) {
    return {in_error, std::string(INVALID_DEBT_CHARGE_AMOUNT)};
  }
  VZ_TRY(validate_member_exists(c, r.member_id));
  auto const charge_id = veradazud_types::new_uuid_v4();
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_debt_charge"));
  WalletSpendRequest spend;
  spend.member_id = r.member_id;
  spend.requested_minor = r.amount_minor;
  spend.device_scope = MembershipDeviceScope::Console;
  spend.cross_category_spend = true;
  // Labels the wallet draw with an id made for this charge, so its consumptions can be told from
  // those of other charges.
  spend.context_ref = "membership_charge:" + charge_id;
  spend.cashier_id = r.cashier_id;
  spend.note = r.note;
  VZ_TRY_ASSIGN(drawn, consume_wallet_spend_core(c, spend));
  // A negative figure is treated as nothing drawn, so the debt part cannot exceed the charge.
  auto const covered = std::max<std::int64_t>(drawn.consumed_minor, 0);
  auto const debt_part = saturating_sub(r.amount_minor, covered);
  // Read inside the savepoint, so the balance written on the debt row builds on what this same
  // unit of work sees.
  VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, r.member_id));
  auto const balance_after = saturating_add(balance, debt_part);
  auto const now = now_epoch();
  // The negative payment is the whole charge; debt_minor and wallet_covered_minor record how it
  // was split.
  nlohmann::json snap = {{"created_at_epoch", now},         {"debt_minor", debt_part},
                         {"entitlement_bonus_minor", 0},    {"entitlement_bonus_minutes", 0},
                         {"entitlement_paid_minor", 0},     {"entitlement_paid_minutes", 0},
                         {"kind", "debt_charge"},           {"name", "Charge"},
                         {"payment_method", nullptr},       {"payment_minor", -r.amount_minor},
                         {"wallet_covered_minor", covered}};
  auto p = money_purchase(r, now, -r.amount_minor, snap);
  VZ_TRY_ASSIGN(purchase_id, insert_membership_purchase(c, p));
  // A charge the wallet covers in full writes no debt row. When one is written, its own id doubles
  // as its source reference.
  if (debt_part > 0) {
    auto const entry = veradazud_types::new_uuid_v4();
    VZ_TRY(insert_debt_row(c, entry, r.member_id, "debit", debt_part, balance_after, "membership_charge", entry,
                           r.cashier_id, r.note));
  }
  // The sale row shows the full charge on account, however much of it the wallet covered.
  veradazud_types::types::general::TransactionDraft draft;
  draft.transaction_type = "member_debt_charge";
  draft.payment_method = "on_account";
  draft.member_id = r.member_id;
  draft.currency = r.currency.value_or(std::string());
  draft.note = r.note;
  draft.charged_amount = r.amount_minor;
  tq::ComputeContext ctx;
  ctx.cashier_id = r.cashier_id;
  ctx.list_amount = r.amount_minor;
  ctx.charged_amount = r.amount_minor;
  // The finite test has to come first: std::max with a NaN as its first argument would return the
  // NaN. Rates that are not finite or are negative become zero.
  ctx.vat_rate = std::isfinite(vat_rate) ? std::max(vat_rate, 0.0) : 0.0;
  auto row = tq::build_transaction_from_draft_inner(draft, ctx, true);
  row.cashier_id = r.cashier_id;
  row.device_label = member_seated_device_label(c, r.member_id);
  VZ_TRY(tq::insert_transaction_row(c, row, std::nullopt));
  auto message = "charged_minor=" + std::to_string(r.amount_minor) + " wallet_covered_minor=" +
                 std::to_string(covered) + " debt_minor=" + std::to_string(debt_part) +
                 " balance_after_minor=" + std::to_string(balance_after);
  // The note is added trimmed, and a blank one is left out altogether.
  if (r.note && !txt::trim(*r.note).empty()) message += " note=" + std::string(txt::trim(*r.note));
  VZ_TRY(add_membership_log(c, "memberDebtCharged", r.member_id, r.cashier_id, message));
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());
  auto res = action_result("charge_member_debt", r.member_id, std::move(purchase_id), std::move(summary));
  // This is the whole charge, not the wallet part. In the example of 1000 with 600 drawn it is
  // 1000, and the uncovered remainder is 400.
  res.consumed_minor = r.amount_minor;
  res.remaining_uncovered_minor = debt_part;
  return res;
}

// Settles debt up to the balance and turns any surplus into a normal top-up within the same
// savepoint. The returned purchase is the debt payment; the top-up makes its own, and its id is
// not passed on.
Result<MembershipActionResult> pay_member_debt(Connection& c, MoneyActionRequest const& r) {
  if (r.amount_minor < 1 || r.amount_minor > MAX_ACTION_AMOUNT_MINOR) {
    return {in_error, std::string(INVALID_DEBT_PAYMENT_AMOUNT)};
  }
  VZ_TRY(validate_member_exists(c, r.member_id));
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_debt_payment"));
  VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, r.member_id));
  // Checked inside the savepoint, on the same reading that the amounts below are computed from.
  if (balance <= 0) return {in_error, std::string(MEMBER_HAS_NO_DEBT)};
  // Paying 1000 against 300 applies 300, leaves a surplus of 700 and a balance of zero. Since the
  // applied part never exceeds the balance, the balance after cannot go negative.
  auto const applied = std::min(r.amount_minor, balance);
  auto const surplus = r.amount_minor - applied;
  auto const balance_after = balance - applied;
  auto const payment_id = veradazud_types::new_uuid_v4();
  auto const now = now_epoch();
  nlohmann::json snap = {{"created_at_epoch", now},     {"entitlement_bonus_minor", 0},
                         {"entitlement_bonus_minutes", 0}, {"entitlement_paid_minor", 0},
                         {"entitlement_paid_minutes", 0},  {"kind", "debt_payment"},
                         {"name", "Debt Payment"},         {"payment_method", method_json(r.payment_method)},
                         {"payment_minor", applied}};
  auto p = money_purchase(r, now, applied, snap);
  VZ_TRY_ASSIGN(purchase_id, insert_membership_purchase(c, p));
  VZ_TRY(insert_debt_row(c, payment_id, r.member_id, "credit", applied, balance_after, "membership", payment_id,
                         r.cashier_id, r.note));
  LedgerRowRequest row;
  row.transaction_type = "member_debt_payment";
  // Only the applied part is booked here. The surplus gets its own row from the top-up, so the two
  // rows add up to the money received.
  row.amount_minor = applied;
  row.currency = r.currency;
  row.payment_method = r.payment_method;
  row.cashier_id = r.cashier_id;
  row.note = r.note;
  row.member_id = r.member_id;
  VZ_TRY_ASSIGN(row_id, insert_transaction_row_linked(c, row));
  VZ_TRY(link_purchase_sale(c, purchase_id, row_id));
  auto const message = "paid_minor=" + std::to_string(applied) + " balance_after_minor=" +
                       std::to_string(balance_after) + " overpaid_minor=" + std::to_string(surplus);
  VZ_TRY(add_membership_log(c, "memberDebtPaid", r.member_id, r.cashier_id, message));
  if (surplus > 0) {
    // The copy keeps the member, method, cashier and note and changes only the amount, so the
    // bonus is worked out on the surplus and not on the part that paid debt.
    auto top_up = r;
    top_up.amount_minor = surplus;
    // If this fails, the debt payment above is undone with it.
    VZ_TRY(wallet_top_up_paid_on_tx(c, top_up, now, true));
  }
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());
  auto res = action_result("pay_member_debt", r.member_id, std::move(purchase_id), std::move(summary));
  res.consumed_minor = applied;
  return res;
}

// Checks whether a payment would be accepted and writes nothing. The amount comes back unchanged
// even when it exceeds the debt, because pay_member_debt puts the excess in the wallet.
Result<std::int64_t> resolve_debt_payment_minor(Connection& c, std::string_view member_id, std::int64_t amount_minor) {
  if (amount_minor < 1 || amount_minor > MAX_ACTION_AMOUNT_MINOR) {
    return {in_error, std::string(INVALID_DEBT_PAYMENT_AMOUNT)};
  }
  VZ_TRY(validate_member_exists(c, member_id));
  VZ_TRY_ASSIGN(balance, debt_balance_minor_on_conn(c, member_id));
  if (balance <= 0) return {in_error, std::string(MEMBER_HAS_NO_DEBT)};
  return amount_minor;
}

// Brings the debt recorded for an order up to the given amount and returns what was added, so
// repeating a call adds nothing. With 200 recorded and 500 wanted it adds 300; the next call finds
// 500 and returns 0.
Result<std::int64_t> record_order_debt_if_absent_on_tx(Connection& c, std::string_view member_id,
                                                       std::int64_t order_id, std::int64_t amount_minor,
                                                       std::optional<std::string_view> cashier_id,
                                                       std::optional<std::string_view> note) {
  if (amount_minor < 1) return std::int64_t{0};
  auto const order_ref = std::to_string(order_id);
  // Nets debits against credits booked to this order. Credits from pay_member_debt carry another
  // source, so paying off the debt does not make the order look unrecorded.
  VZ_DB_TRY_ASSIGN(recorded, c.query_int64("SELECT COALESCE(SUM(CASE entry_type WHEN 'debit' THEN amount_minor "
                                           "WHEN 'credit' THEN -amount_minor ELSE 0 END), 0) FROM member_debt_ledger "
                                           "WHERE member_id = ?1 AND source_entity = 'order' AND source_entity_id = ?2",
                                           member_id, order_ref));
  auto const missing = saturating_sub(amount_minor, recorded.value_or(0));
  // When more than the wanted amount is already recorded, nothing is corrected downwards.
  if (missing <= 0) return std::int64_t{0};
  VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, member_id));
  auto const entry = veradazud_types::new_uuid_v4();
  std::optional<std::string> cashier;
  std::optional<std::string> note_text;
  if (cashier_id) cashier = std::string(*cashier_id);
  if (note) note_text = std::string(*note);
  VZ_TRY(insert_debt_row(c, entry, member_id, "debit", missing, saturating_add(balance, missing), "order", order_ref,
                         cashier, note_text));
  return missing;
}

namespace {

// Takes away the share of each top-up bonus that came with the paid money
// this withdrawal drew: bonus x withdrawn / paid-before, rounded up.
Result<void> forfeit_topup_bonus_for_withdrawal(Connection& c, std::string const& reference) {
  // One purchase's paid money: what this withdrawal took from it, and what its paid lots still
  // hold after the draw.
  struct Drawn {
    std::string purchase_id;
    std::int64_t withdrawn = 0;
    std::int64_t paid_left = 0;
  };
  std::vector<Drawn> drawn;
  {
    // Must run after the wallet has been drawn, since it reads the consumption rows. Matching on
    // the reference gathers both passes of withdraw_wallet_cash. The rows are copied out and the
    // statement dropped before any lot is updated.
    VZ_DB_TRY_ASSIGN(st, c.prepare(
                             "SELECT l.purchase_id, SUM(c.consumed_minor), (SELECT COALESCE(SUM(p.remaining_minor), 0) "
                             "FROM member_wallet_lots p WHERE p.purchase_id = l.purchase_id AND p.source_kind = 'paid') "
                             "FROM member_wallet_consumptions c JOIN member_wallet_lots l ON l.id = c.lot_id "
                             "WHERE c.context_ref = ?1 AND l.source_kind = 'paid' AND l.purchase_id IS NOT NULL "
                             "GROUP BY l.purchase_id"));
    st.bind(1, reference);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(purchase, rows::text(st, 0));
      VZ_TRY_ASSIGN(withdrawn, rows::int64(st, 1));
      VZ_TRY_ASSIGN(left, rows::int64(st, 2));
      drawn.push_back(Drawn{std::move(purchase), withdrawn, left});
    }
  }
  for (auto const& d : drawn) {
    // Also guards the division below: with nothing withdrawn and nothing left, the divisor would
    // be zero.
    if (d.withdrawn <= 0) continue;
    std::vector<std::pair<std::string, std::int64_t>> bonus_lots;
    {
      // Only bonus still unspent in active lots can be taken back, so the share is worked out on
      // what remains, not on the bonus first given.
      VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, remaining_minor FROM member_wallet_lots WHERE purchase_id = ?1 AND "
                                     "source_kind = 'bonus' AND note = 'topup_bonus' AND status = 'active' AND "
                                     "remaining_minor > 0"));
      st.bind(1, d.purchase_id);
      while (true) {
        VZ_DB_TRY_ASSIGN(has, st.step());
        if (!has) break;
        VZ_TRY_ASSIGN(id, rows::text(st, 0));
        VZ_TRY_ASSIGN(remaining, rows::int64(st, 1));
        bonus_lots.emplace_back(std::move(id), remaining);
      }
    }
    // Adding the withdrawn part back gives the paid money held before this withdrawal. The wide
    // type keeps this sum and the product below from overflowing.
    auto const before = static_cast<__int128>(d.paid_left) + d.withdrawn;
    for (auto const& [lot, bonus] : bonus_lots) {
      // Adding before - 1 rounds up. With 600 left, 400 withdrawn and a bonus of 101, it is (40400
      // + 999) / 1000 = 41. If no paid money is left, the share equals the whole remaining bonus.
      auto const share = (static_cast<__int128>(bonus) * d.withdrawn + before - 1) / before;
      auto const forfeit = static_cast<std::int64_t>(std::clamp<__int128>(share, 0, bonus));
      if (forfeit <= 0) continue;
      // Each expression sees the row as it was before the update, so the CASE subtracts the
      // forfeit again to test the new remainder. The total shrinks too, so forfeited bonus does
      // not look spent.
      VZ_DB_TRY(c.exec("UPDATE member_wallet_lots SET remaining_minor = remaining_minor - ?2, "
                       "total_minor = MAX(total_minor - ?2, 0), "
                       "status = CASE WHEN remaining_minor - ?2 <= 0 THEN 'cancelled' ELSE status END WHERE id = ?1",
                       lot, forfeit));
      // The purchase's bonus entitlement falls by the same amount, to stay in step with its lots.
      VZ_DB_TRY(c.exec("UPDATE member_campaign_purchases SET entitlement_bonus_minor = "
                       "MAX(entitlement_bonus_minor - ?2, 0) WHERE id = ?1",
                       d.purchase_id, forfeit));
    }
  }
  return {};
}

}  // namespace

// Pays cash out of the wallet's paid money and, if permitted, advances the rest as debt.
// Withdrawing 1000 with 500 drawn in the first pass and 300 in the second leaves 200 as debt.
Result<MembershipActionResult> withdraw_wallet_cash(Connection& c, MoneyActionRequest const& r, bool allow_advance) {
  if (r.amount_minor < 1 || r.amount_minor > MAX_DEBT_CHARGE_MINOR) {
    return {in_error, std::string(INVALID_WITHDRAWAL_AMOUNT)};
  }
  VZ_TRY(validate_member_exists(c, r.member_id));
  // Both wallet passes carry this reference, which is how the bonus step later finds everything
  // they drew.
  auto const reference = "membership_withdrawal:" + veradazud_types::new_uuid_v4();
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_withdrawal"));
  WalletSpendRequest spend;
  spend.member_id = r.member_id;
  spend.requested_minor = r.amount_minor;
  spend.device_scope = MembershipDeviceScope::Client;
  spend.cross_category_spend = true;
  spend.context_ref = reference;
  spend.cashier_id = r.cashier_id;
  spend.note = r.note;
  spend.paid_only = true;
  VZ_TRY_ASSIGN(first, consume_wallet_spend_core(c, spend));
  std::int64_t covered = std::max<std::int64_t>(first.consumed_minor, 0);
  // A second pass under Console scope asks only for what the Client pass left uncovered. The rest
  // of the request, including paid_only, stays the same.
  if (r.amount_minor - covered > 0) {
    spend.requested_minor = r.amount_minor - covered;
    spend.device_scope = MembershipDeviceScope::Console;
    VZ_TRY_ASSIGN(second, consume_wallet_spend_core(c, spend));
    covered += std::max<std::int64_t>(second.consumed_minor, 0);
  }
  auto const debt_part = r.amount_minor - covered;
  // An advance needs both the caller's consent and the member's own permission. The wallet has
  // been drawn by now, so a refusal relies on the savepoint not being released to put the money
  // back.
  if (debt_part > 0) {
    if (!allow_advance) return {in_error, std::string(INSUFFICIENT_WALLET_BALANCE)};
    VZ_TRY_ASSIGN(may, veradazud_db::members::queries::member_allows_debt(c, r.member_id));
    if (!may) return {in_error, std::string(INSUFFICIENT_WALLET_BALANCE)};
  }
  // Comes after both passes, so the share reflects everything withdrawn, and before the summary is
  // read, so that shows the reduced bonus.
  VZ_TRY(forfeit_topup_bonus_for_withdrawal(c, reference));
  auto const now = now_epoch();
  nlohmann::json snap = {{"created_at_epoch", now},      {"debt_minor", debt_part},
                         {"entitlement_bonus_minor", 0}, {"entitlement_bonus_minutes", 0},
                         {"entitlement_paid_minor", 0},  {"entitlement_paid_minutes", 0},
                         {"kind", "wallet_withdrawal"},  {"name", "Withdrawal"},
                         {"payment_method", method_json(r.payment_method)},
                         {"payment_minor", -r.amount_minor},
                         {"wallet_covered_minor", covered}};
  auto p = money_purchase(r, now, -r.amount_minor, snap);
  VZ_TRY_ASSIGN(purchase_id, insert_membership_purchase(c, p));
  LedgerRowRequest row;
  row.currency = r.currency;
  row.payment_method = r.payment_method;
  row.cashier_id = r.cashier_id;
  row.note = r.note;
  row.member_id = r.member_id;
  // The cash is booked in up to two rows: a refund of top-up money for the wallet part and a cash
  // advance for the debt part. The request object is reused, so type and amount must be set before
  // each insert.
  if (covered > 0) {
    row.transaction_type = refund_transaction_type("wallet_topup");
    row.amount_minor = covered;
    VZ_TRY(insert_refund_transaction_at_rate(c, row));
  }
  if (debt_part > 0) {
    VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, r.member_id));
    // The debt row names this withdrawal's purchase as its source, so the advance can be traced
    // back to it.
    VZ_TRY(insert_debt_row(c, veradazud_types::new_uuid_v4(), r.member_id, "debit", debt_part,
                           saturating_add(balance, debt_part), "membership_cash_advance", purchase_id, r.cashier_id,
                           r.note));
    row.transaction_type = "member_cash_advance";
    row.amount_minor = debt_part;
    VZ_TRY(insert_refund_transaction_at_rate(c, row));
  }
  auto message = "withdrawn_minor=" + std::to_string(r.amount_minor) + " wallet_covered_minor=" +
                 std::to_string(covered) + " debt_minor=" + std::to_string(debt_part) + " purchase_id=" + purchase_id;
  if (r.note && !txt::trim(*r.note).empty()) message += " note=" + std::string(txt::trim(*r.note));
  VZ_TRY(add_membership_log(c, "memberWalletWithdrawn", r.member_id, r.cashier_id, message));
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, r.member_id));
  VZ_DB_TRY(sp.release());
  auto res = action_result("withdraw_wallet_cash", r.member_id, std::move(purchase_id), std::move(summary));
  // Here consumed_minor is only the wallet part, unlike in charge_member_debt; refund_minor is the
  // full cash handed out. In the example they are 800 and 1000, with 200 uncovered.
  res.consumed_minor = covered;
  res.refund_minor = r.amount_minor;
  res.remaining_uncovered_minor = debt_part;
  return res;
}

}  // namespace veradazud_db::members::membership_service
