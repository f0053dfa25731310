// The rows behind every membership grant, sale and refund: the purchase and
// its counters, the money-ledger row, the online payment stamp, and loyalty
// points.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;
namespace tq = veradazud_db::transactions::queries;

namespace {

constexpr char ONLINE_QR[] = "online_qr";
constexpr char AMOUNT_TOO_LARGE[] = "amountTooLarge";

// Holds the provider and reference of a collected online payment for the current thread.
// OnlineStampScope fills and clears it, and insert_transaction_row_linked reads it through
// current_online_stamp, so the scope and the insert must run on the same thread.
thread_local std::optional<std::pair<std::string, std::string>> g_online_stamp;

// The third parse argument turns exceptions off, so malformed JSON yields a discarded value that
// fails the object check. Bad JSON, a non-object, a missing key and a non-string value therefore
// all give nullopt, and callers can't tell them apart.
std::optional<std::string> snapshot_string(std::string_view snapshot, char const* key) {
  auto j = nlohmann::json::parse(snapshot, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// ---- purchases ----------------------------------------------------------------------

Result<std::string> insert_membership_purchase(Connection& c, NewPurchase const& p) {
  auto id = veradazud_types::new_uuid_v4();
  // Placeholders are numbered by argument position, not column order: ?14 to ?17 are the last four
  // arguments (campaign, package, expiry, device scope) although their columns sit earlier. A new
  // value should be appended with the next number, since inserting one in the middle shifts every
  // later binding. A missing currency is written as an empty string.
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO member_campaign_purchases (id, member_id, campaign_id, package_id, purchased_at, starts_at, "
      "expires_at, status, payment_minor, refunded_paid_minor, entitlement_paid_minor, entitlement_bonus_minor, "
      "entitlement_paid_minutes, entitlement_bonus_minutes, consumed_paid_minor, consumed_bonus_minor, "
      "consumed_paid_minutes, consumed_bonus_minutes, currency, device_scope, snapshot_json, cashier_id, note) "
      "VALUES (?1, ?2, ?14, ?15, ?3, ?4, ?16, 'active', ?5, 0, ?6, ?7, ?8, ?9, 0, 0, 0, 0, ?10, ?17, ?11, ?12, "
      "?13)",
      id, p.member_id, p.purchased_at, p.starts_at, p.payment_minor, p.entitlement_paid_minor,
      p.entitlement_bonus_minor, p.entitlement_paid_minutes, p.entitlement_bonus_minutes,
      p.currency.value_or(std::string()), p.snapshot_json, p.cashier_id, p.note, p.campaign_id, p.package_id,
      p.expires_at, p.device_scope));
  return {boost::system::in_place_value, std::move(id)};
}

// Derives the status from the purchase's wallet and time lots, not from its consumed counters, so
// it gives the right answer only after the lots have been changed. An unknown purchase id is a
// successful no-op.
Result<void> sync_purchase_status(Connection& c, std::string_view purchase_id) {
  VZ_DB_TRY_ASSIGN(status, c.query_text("SELECT status FROM member_campaign_purchases WHERE id = ?1", purchase_id));
  if (!status) return {};
  // These statuses are final here. Without this exit, an expired purchase whose lots were emptied
  // would have nothing remaining and be relabelled fully_used.
  if (*status == "expired" || *status == "cancelled" || *status == "refunded_full" || *status == "refunded_partial") {
    return {};
  }
  // Money and minutes are added into one number, which is sound only because the sums are compared
  // with zero and each other. A 5000 wallet lot with 2000 left plus an untouched 60-minute lot
  // gives total 5060 and remaining 2060, so partially_used. COALESCE makes a purchase without lots
  // sum to 0 instead of NULL.
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT (SELECT COALESCE(SUM(total_minor), 0) FROM member_wallet_lots WHERE purchase_id = ?1) "
                           "+ (SELECT COALESCE(SUM(total_minutes), 0) FROM member_time_lots WHERE purchase_id = ?1), "
                           "(SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE purchase_id = ?1) "
                           "+ (SELECT COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots WHERE purchase_id = ?1)"));
  st.bind(1, purchase_id);
  VZ_DB_TRY(st.step());
  auto const total = st.int64(0);
  auto const remaining = st.int64(1);
  char const* next = "active";
  // A purchase with no granted value has total 0 and stays active; testing only remaining would
  // call it fully used.
  if (total > 0) {
    if (remaining <= 0) {
      next = "fully_used";
    } else if (remaining < total) {
      next = "partially_used";
    }
  }
  VZ_DB_TRY(c.exec_cached("UPDATE member_campaign_purchases SET status = ?2 WHERE id = ?1", purchase_id, next));
  return {};
}

// Adds to a running counter, so calling it twice for one consumption counts it twice. Zero or
// negative minutes and a source_kind other than paid or bonus change nothing and still succeed.
// The status is untouched; sync_purchase_status handles that.
Result<void> update_purchase_consumed_from_time(Connection& c, std::string_view purchase_id,
                                                std::string_view source_kind, std::int64_t minutes) {
  if (minutes <= 0) return {};
  if (source_kind == "paid") {
    VZ_DB_TRY(c.exec_cached("UPDATE member_campaign_purchases SET consumed_paid_minutes = consumed_paid_minutes + ?2 "
                            "WHERE id = ?1",
                            purchase_id, minutes));
  } else if (source_kind == "bonus") {
    VZ_DB_TRY(c.exec_cached("UPDATE member_campaign_purchases SET consumed_bonus_minutes = consumed_bonus_minutes + ?2 "
                            "WHERE id = ?1",
                            purchase_id, minutes));
  }
  return {};
}

// The money counterpart of update_purchase_consumed_from_time, with the same rules: increments
// only, and an unrecognised source_kind is ignored without an error.
Result<void> update_purchase_consumed_from_wallet(Connection& c, std::string_view purchase_id,
                                                  std::string_view source_kind, std::int64_t amount) {
  if (amount <= 0) return {};
  if (source_kind == "paid") {
    VZ_DB_TRY(c.exec_cached("UPDATE member_campaign_purchases SET consumed_paid_minor = consumed_paid_minor + ?2 "
                            "WHERE id = ?1",
                            purchase_id, amount));
  } else if (source_kind == "bonus") {
    VZ_DB_TRY(c.exec_cached("UPDATE member_campaign_purchases SET consumed_bonus_minor = consumed_bonus_minor + ?2 "
                            "WHERE id = ?1",
                            purchase_id, amount));
  }
  return {};
}

std::optional<std::string> snapshot_kind(std::string_view snapshot_json) { return snapshot_string(snapshot_json, "kind"); }

std::optional<std::string> snapshot_name(std::string_view snapshot_json) {
  auto name = snapshot_string(snapshot_json, "name");
  // A blank name counts as absent so that callers can fall back, but a usable name is returned
  // untrimmed.
  if (name && txt::trim(*name).empty()) return std::nullopt;
  return name;
}

std::optional<std::string> snapshot_payment_method(std::string_view snapshot_json) {
  return snapshot_string(snapshot_json, "payment_method");
}

// An empty optional equals none of the literals, so a missing kind, like an unknown one, falls
// through to member_package_sale.
std::string refund_transaction_type(std::optional<std::string_view> kind) {
  if (kind == "time_sale") return "member_time_sale";
  if (kind == "wallet_topup") return "member_wallet_topup";
  if (kind == "debt_payment") return "member_debt_payment";
  return "member_package_sale";
}

// ---- the seat -------------------------------------------------------------------------

std::optional<std::string> member_seated_device_label(Connection& c, std::string_view member_id) {
  // The label is the client's display name, else the console's name, else the raw MAC. With
  // several active links, the one whose runtime session was updated last wins; a link without a
  // session row is ranked by its start time instead.
  auto st = c.prepare_cached(
      "SELECT COALESCE((SELECT cl.display_name FROM clients cl WHERE cl.mac = l.mac), "
      "(SELECT co.name FROM consoles co WHERE co.mac_address = l.mac), l.mac) "
      "FROM member_session_links l LEFT JOIN client_runtime_sessions r ON r.mac_address = l.mac "
      "WHERE l.member_id = ?1 AND l.status = 'active' AND l.mac IS NOT NULL AND TRIM(l.mac) <> '' "
      "ORDER BY COALESCE(r.updated_at, l.started_at) DESC, l.started_at DESC LIMIT 1");
  // Database errors become nullopt here and below, so a failed label lookup doesn't stop the
  // ledger row that asked for it.
  if (!st) return std::nullopt;
  st->bind(1, member_id);
  auto has = st->step();
  if (!has || !*has || st->column_type(0) != ColumnType::Text) return std::nullopt;
  return st->text(0);
}

// ---- the online payment stamp ---------------------------------------------------------

OnlineStampScope::OnlineStampScope(std::string provider, std::string txn_ref) {
  g_online_stamp = std::pair{std::move(provider), std::move(txn_ref)};
}
// Clearing on scope exit, early returns included, keeps a later online sale on this thread from
// picking up this payment's reference.
OnlineStampScope::~OnlineStampScope() { g_online_stamp.reset(); }

std::optional<std::pair<std::string, std::string>> current_online_stamp() { return g_online_stamp; }

// ---- money-ledger rows -----------------------------------------------------------------

Result<std::int64_t> insert_transaction_row_linked(Connection& c, LedgerRowRequest const& r) {
  // Negative amounts are booked as 0, while amounts over the limit are refused below.
  auto const amount = std::max<std::int64_t>(r.amount_minor, 0);
  // The ledger cannot hold more; booking a capped amount beside lots of the
  // full amount would invent or lose money.
  if (amount > MAX_ACTION_AMOUNT_MINOR) return {in_error, std::string(AMOUNT_TOO_LARGE)};
  // The finite check has to come first: std::max with NaN as its first argument returns NaN, which
  // would then reach the VAT calculation. Negative rates become 0.
  double const rate = std::isfinite(r.vat_rate) ? std::max(r.vat_rate, 0.0) : 0.0;
  // The VAT-included pricing every ledger row is built with.
  veradazud_types::types::general::TransactionDraft draft;
  draft.transaction_type = r.transaction_type;
  // The cash default applies to the draft only. The online check further down looks at the request
  // itself, so a request without a method never needs a stamp.
  draft.payment_method = r.payment_method.value_or("cash");
  draft.member_id = r.member_id;
  draft.currency = r.currency.value_or(std::string());
  draft.note = r.note;
  // Basis points become a percentage: 1250 gives 12.5.
  draft.discount_rate = static_cast<double>(r.discount_bps) / 100.0;
  tq::ComputeContext ctx;
  ctx.cashier_id = r.cashier_id;
  ctx.list_amount = amount;
  // List and charged amounts are the same figure; the discount travels separately in
  // method_discount_amount, held between 0 and the action limit.
  ctx.charged_amount = amount;
  ctx.vat_rate = rate;
  ctx.method_discount_amount = r.discount_minor < 1 ? 0 : std::min<std::int64_t>(r.discount_minor, MAX_ACTION_AMOUNT_MINOR);
  auto row = tq::build_vat_included_transaction_from_draft(draft, ctx);
  row.cashier_id = r.cashier_id;
  if (r.member_id) row.device_label = member_seated_device_label(c, *r.member_id);
  row.is_refund = r.is_refund;
  row.reverses_transaction_id = r.reverses_transaction_id;
  // An online sale needs a live OnlineStampScope on this thread and is refused before anything is
  // inserted if there is none. Refunds skip the check, so they can be booked without a new payment
  // and carry no stamp from here.
  if (!r.is_refund && r.payment_method && *r.payment_method == ONLINE_QR) {
    auto stamp = current_online_stamp();
    if (!stamp) return {in_error, std::string(ONLINE_PAY_NOT_COLLECTED)};
    row.payment_provider = stamp->first;
    row.payment_txn_ref = stamp->second;
    row.settlement_state = "confirmed";
  }
  return tq::insert_transaction_row(c, row, std::nullopt);
}

// Takes the request by value, so the overrides below stay out of the caller's copy. Without a
// reversed transaction id, the caller's VAT rate is kept.
Result<std::int64_t> insert_refund_transaction_at_rate(Connection& c, LedgerRowRequest r) {
  if (r.reverses_transaction_id) {
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT vat_rate FROM transactions WHERE id = ?1"));
    st.bind(1, *r.reverses_transaction_id);
    VZ_DB_TRY_ASSIGN(has, st.step());
    // Reset before the lookup result is used: a missing original row or a NULL rate means 0, not
    // whatever rate the caller passed. Otherwise the refund carries the rate stored on the sale it
    // reverses.
    r.vat_rate = 0.0;
    if (has && st.column_type(0) != ColumnType::Null) {
      VZ_TRY_ASSIGN(rate, rows::real(st, 0));
      r.vat_rate = rate;
    }
  }
  // Besides marking the row, this flag is what lets an online_qr refund past the stamp check in
  // insert_transaction_row_linked.
  r.is_refund = true;
  r.discount_minor = 0;
  r.discount_bps = 0;
  return insert_transaction_row_linked(c, r);
}

// Both settlement functions below find the sale row through this link, so it has to be set before
// either can match anything. An unknown purchase id updates no row and still succeeds.
Result<void> link_purchase_sale(Connection& c, std::string_view purchase_id, std::int64_t row_id) {
  VZ_DB_TRY(c.exec("UPDATE member_campaign_purchases SET sale_transaction_id = ?2 WHERE id = ?1", purchase_id, row_id));
  return {};
}

// ---- loyalty ------------------------------------------------------------------------------

EarnToggles read_earn_toggles(Connection& c) {
  EarnToggles t;
  auto st = c.prepare("SELECT earn_on_spend, earn_on_topup, earn_on_package FROM loyalty_config WHERE id = 1");
  // On an error or a missing config row, the toggles keep the defaults of EarnToggles.
  if (!st) return t;
  auto has = st->step();
  if (!has || !*has) return t;
  t.on_spend = st->int64(0) != 0;
  t.on_topup = st->int64(1) != 0;
  t.on_package = st->int64(2) != 0;
  return t;
}

Result<void> add_loyalty_event(Connection& c, std::string_view member_id, std::string_view event_type,
                               std::int64_t amount_minor, std::string_view source_entity,
                               std::string_view source_entity_id, std::optional<std::string_view> cashier_id,
                               std::optional<std::string_view> note, bool earn) {
  if (amount_minor <= 0 || !earn) return {};
  std::int64_t per_point = 100;
  if (auto v = c.query_int64("SELECT minor_per_point FROM loyalty_config WHERE id = 1 LIMIT 1"); v && *v) {
    // A failed read or missing config row leaves 100 per point, and the floor of 1 prevents
    // division by zero when the stored value is 0 or negative.
    per_point = std::max<std::int64_t>(**v, 1);
  }
  // Integer division drops the remainder: at 100 per point, 250 earns 2 points and 99 earns none.
  // In the latter case no event is written and the call still succeeds.
  auto const points = amount_minor / per_point;
  if (points <= 0) return {};
  VZ_DB_TRY(c.exec("INSERT INTO member_loyalty_events (id, member_id, event_type, points_delta, amount_minor, "
                   "source_entity, source_entity_id, cashier_id, note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                   veradazud_types::new_uuid_v4(), member_id, event_type, points, amount_minor, source_entity,
                   source_entity_id, cashier_id, note));
  return {};
}

// ---- settlement stamps ------------------------------------------------------------------

Result<bool> stamp_purchase_sale_settlement(Connection& c, std::string_view purchase_id, std::string_view provider,
                                            std::string_view txn_ref, std::string_view fiscal_receipt_no,
                                            std::optional<std::int32_t> installment_count,
                                            std::int64_t expected_minor) {
  std::optional<std::int64_t> installments;
  if (installment_count) installments = *installment_count;
  VZ_DB_TRY(c.exec("UPDATE transactions SET payment_provider = ?2, payment_txn_ref = ?3, fiscal_receipt_no = ?4, "
                   "installment_count = ?5, settlement_state = 'confirmed', settlement_error = NULL "
                   "WHERE id = (SELECT sale_transaction_id FROM member_campaign_purchases WHERE id = ?1) "
                   "AND is_refund = 0 AND deleted = 0 AND payment_provider IS NULL AND payment_txn_ref IS NULL "
                   "AND gross_amount + tip_amount = ?6",
                   purchase_id, provider, txn_ref, fiscal_receipt_no, installments, expected_minor));
  // The change count belongs to the latest statement on the connection, so nothing may run between
  // the update and this read.
  return c.changes() > 0;
}

// Uses the same row conditions as stamp_purchase_sale_settlement, but records the payment as
// pending and leaves the receipt number and instalments alone. Since it fills the provider and
// reference, that function no longer matches the row afterwards.
Result<bool> mark_purchase_sale_fiscal_pending(Connection& c, std::string_view purchase_id, std::string_view provider,
                                               std::string_view txn_ref, std::int64_t expected_minor) {
  VZ_DB_TRY(c.exec("UPDATE transactions SET payment_provider = ?2, payment_txn_ref = ?3, settlement_state = 'pending', "
                   "settlement_error = NULL WHERE id = (SELECT sale_transaction_id FROM member_campaign_purchases "
                   "WHERE id = ?1) AND is_refund = 0 AND deleted = 0 AND payment_provider IS NULL AND "
                   "payment_txn_ref IS NULL AND gross_amount + tip_amount = ?4",
                   purchase_id, provider, txn_ref, expected_minor));
  return c.changes() > 0;
}

}  // namespace veradazud_db::members::membership_service
