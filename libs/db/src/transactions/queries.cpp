/*
 * Writes, builds and reads the rows of the money ledger. A draft and its compute context are
 * turned into a full Transaction by integer arithmetic on clamped amounts, and the insert
 * functions then pass through one shared routine that checks the row, stores it and queues a cloud
 * summary. Reading goes the other way: the list and single-row queries share one row reader, so
 * both treat missing or malformed columns alike. Errors from the database are returned as Results,
 * except for the cloud queue, whose outcome is ignored.
 */
#include "veradazud_db/transactions/queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "row_reader.hpp"
#include "veradazud_db/transactions/periods.hpp"

namespace veradazud_db::transactions::queries {

namespace {

using detail::err;
using detail::RowReader;
namespace gen = veradazud_types::types::general;

constexpr char ONLINE_QR[] = "online_qr";
constexpr char ONLINE_PROVIDER_PREFIX[] = "online";

// Negative input becomes 0, so the amounts the builder passes through here can't flip the sign of
// a term in its sums.
std::int64_t clamp_amount(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, MAX_BUILD_AMOUNT); }

// Rounds half away from zero; saturates at the 64-bit limits, NaN gives 0.
std::int64_t round_to_i64(double x) {
  if (std::isnan(x)) return 0;
  double const r = std::round(x);
  // As a double this literal rounds up to 2^63, one more than the largest int64. The test must
  // therefore be >=, because casting 2^63 itself would be undefined.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The cloud upload entry of a new ledger row: a compact summary with its keys
// in byte order. A failure here never fails the ledger write.
void queue_for_cloud(Connection& c, std::int64_t id, Transaction const& row) {
  nlohmann::json summary = {
      {"id", id},
      {"transaction_type", row.transaction_type},
      {"mac", row.mac ? nlohmann::json(*row.mac) : nlohmann::json(nullptr)},
      {"session_id", row.session_id ? nlohmann::json(*row.session_id) : nlohmann::json(nullptr)},
      {"net_amount", row.net_amount},
      {"currency", row.currency},
      {"duration_minutes", row.duration_minutes},
      {"is_refund", row.is_refund},
  };
  // The replace handler swaps invalid UTF-8 for a substitute character. The default handler would
  // throw, and the exception would escape after the ledger row had already been inserted.
  auto const payload = summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)c.exec_cached("INSERT INTO cloud_sync_queue (entity_type, entity_id, op, payload) VALUES (?1, ?2, ?3, ?4)",
               "transaction", std::to_string(id), "upsert", payload);
}

}  // namespace

// Refuses a sale paid by "online_qr" unless its provider starts with "online"; a missing provider
// is refused too. Refunds and other payment methods pass. The rfind call with position 0 tests the
// start of the text only.
Result<void> ensure_online_payment_collected(Transaction const& row) {
  if (row.payment_method == ONLINE_QR && !row.is_refund &&
      !(row.payment_provider && row.payment_provider->rfind(ONLINE_PROVIDER_PREFIX, 0) == 0)) {
    return {in_error, ONLINE_PAY_NOT_COLLECTED};
  }
  return {};
}

namespace {

Result<std::int64_t> insert_row(Connection& c, Transaction const& row, std::optional<std::string> const& refund_request_id,
                                std::optional<std::int64_t> timestamp) {
  // The check runs before anything is prepared, so a refused row leaves neither a ledger entry nor
  // a queue entry.
  VZ_TRY(ensure_online_payment_collected(row));
  // Without a time of its own the row takes the table's default, the insert time.
  auto s = c.prepare_cached(
      "INSERT INTO transactions (transaction_type, mac, device_label, cashier_id, session_id, order_id, base_amount, "
      "vat_amount, gross_amount, commission_fee, fixed_fee, net_amount, amount, discount_amount, adjustment_amount, "
      "tip_amount, vat_rate, commission_rate, discount_rate, currency, payment_method, note, duration_minutes, "
      "payment_provider, payment_txn_ref, fiscal_receipt_no, installment_count, settlement_state, settlement_error, "
      "is_refund, deleted, member_id, reverses_transaction_id, refund_request_id, timestamp) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, "
      "?28, ?29, ?30, ?31, ?32, ?33, ?34, COALESCE(?35, strftime('%s','now')))");
  if (!s) return {in_error, INSERT_FAILED_PREFIX + err(s.error())};
  std::optional<std::int64_t> installments;
  if (row.installment_count) installments = *row.installment_count;
  // The arguments must keep the order of the column list, as they are bound by position to ?1 to
  // ?35. net_amount appears twice on purpose of the layout: it fills both net_amount and amount,
  // and amount is the column the reporting summary adds up.
  s->bind_all(row.transaction_type, row.mac, row.device_label, row.cashier_id, row.session_id, row.order_id,
              row.base_amount, row.vat_amount, row.gross_amount, row.commission_fee, row.fixed_fee, row.net_amount,
              row.net_amount, row.discount_amount, row.adjustment_amount, row.tip_amount, row.vat_rate,
              row.commission_rate, row.discount_rate, row.currency, row.payment_method, row.note, row.duration_minutes,
              row.payment_provider, row.payment_txn_ref, row.fiscal_receipt_no, installments, row.settlement_state,
              row.settlement_error, row.is_refund, row.deleted, row.member_id, row.reverses_transaction_id,
              refund_request_id, timestamp);
  if (auto r = s->run(); !r) return {in_error, INSERT_FAILED_PREFIX + err(r.error())};
  // The id has to be read before queue_for_cloud, whose own insert on the same connection can
  // replace the last rowid.
  std::int64_t const id = c.last_insert_rowid();
  queue_for_cloud(c, id, row);
  return id;
}

}  // namespace

Result<std::int64_t> insert_transaction_row(Connection& c, Transaction const& row,
                                            std::optional<std::string> const& refund_request_id) {
  return insert_row(c, row, refund_request_id, std::nullopt);
}

// Stores the row under the caller's timestamp instead of the insert time, with the same check and
// cloud entry as the other inserts.
Result<std::int64_t> insert_transaction_row_at(Connection& c, Transaction const& row,
                                               std::optional<std::string> const& refund_request_id,
                                               std::int64_t timestamp) {
  return insert_row(c, row, refund_request_id, timestamp);
}

// Drops the new id and passes on only success or the error.
Result<void> add_transaction(Connection& c, Transaction const& row) {
  VZ_TRY(insert_transaction_row(c, row, std::nullopt));
  return {};
}

Result<std::int64_t> add_transaction_returning_id(Connection& c, Transaction const& row) {
  return insert_transaction_row(c, row, std::nullopt);
}

Result<std::int64_t> record_cash_in(Connection& c, ComputeContext const& ctx, std::int64_t amount_minor,
                                    std::string const& currency, std::string const& payment_method,
                                    std::optional<std::string> const& note) {
  TransactionDraft draft;
  draft.transaction_type = "cash_in";
  draft.payment_method = payment_method;
  draft.currency = currency;
  draft.note = note;
  draft.charged_amount = amount_minor;
  // Money put into the drawer is not a sale: no VAT and no method discount.
  auto plain = ctx;
  plain.vat_rate = 0.0;
  plain.method_discount_amount = 0;
  plain.method_discount_bps = 0;
  auto const row = build_vat_included_transaction_from_draft(draft, plain);
  return insert_transaction_row(c, row, std::nullopt);
}

Transaction build_vat_included_transaction_from_draft(TransactionDraft const& draft, ComputeContext const& ctx) {
  return build_transaction_from_draft_inner(draft, ctx, true);
}

// Splits a VAT-inclusive charge into net, VAT and discount. Here a is the charge, g the method
// discount already taken off it, m the net part of a, and o the net price before that discount.
// For a = 900, g = 100 and a rate of 0.2: m = 750, vat = 150, and o = 1000 / 1.2 = 833. The
// discount is then 83 and the gross 833 - 83 + 150 = 900.
Transaction build_transaction_from_draft_inner(TransactionDraft const& draft, ComputeContext const& ctx,
                                               bool /*vat_included: every caller passes true*/) {
  std::int64_t const a = clamp_amount(ctx.charged_amount);
  std::int64_t const g = clamp_amount(ctx.method_discount_amount);
  double const r = ctx.vat_rate;
  bool const method_discount = ctx.method_discount_amount > 0;
  std::int64_t m = a, o = a, vat = 0;
  if (r > 0) {
    // The cap at a keeps vat from going negative. Taking vat as a - m, not by a second rounding,
    // makes the two parts add up to the charge exactly.
    m = std::min(a, round_to_i64(static_cast<double>(a) / (1.0 + r)));
    // Holding o between m and a + g means the method discount o - m can't become negative through
    // rounding.
    o = method_discount ? std::max(m, std::min(a + g, round_to_i64(static_cast<double>(a + g) / (1.0 + r)))) : m;
    vat = a - m;
  } else {
    m = a;
    o = method_discount ? a + g : a;
  }
  // Limited to m, the draft's own discount can use up the net part but never eat into the VAT.
  std::int64_t const d = std::clamp<std::int64_t>(draft.discount_amount, 0, m);

  Transaction t;
  t.discount_amount = (o - m) + d;
  t.base_amount = o;
  t.vat_amount = vat;
  // The o terms cancel out, so the gross is the charge less d. With 900 charged and d = 50 it is
  // 850.
  t.gross_amount = o - t.discount_amount + vat;
  t.commission_fee = clamp_amount(ctx.commission_fee);
  t.fixed_fee = clamp_amount(ctx.fixed_fee);
  t.adjustment_amount = clamp_amount(draft.adjustment_amount);
  t.tip_amount = clamp_amount(draft.tip_amount);
  // Fees and the adjustment lower the net, a tip raises it: 850 - 20 - 5 - 0 + 30 = 855. There is
  // no floor at 0, so fees above the gross give a negative net.
  t.net_amount = t.gross_amount - t.commission_fee - t.fixed_fee - t.adjustment_amount + t.tip_amount;
  t.vat_rate = r;
  // Basis points become a percentage, 250 giving 2.5, whereas vat_rate is kept as a fraction such
  // as 0.2.
  t.commission_rate = static_cast<double>(ctx.commission_bps) / 100.0;
  // A rate set in the draft takes precedence. The method's rate fills in only when the draft has
  // exactly 0 and a method discount applies.
  t.discount_rate = (method_discount && draft.discount_rate == 0.0)
                        ? static_cast<double>(ctx.method_discount_bps) / 100.0
                        : draft.discount_rate;
  t.transaction_type = draft.transaction_type;
  t.mac = draft.mac;
  t.session_id = draft.session_id;
  t.order_id = draft.order_id;
  t.payment_method = draft.payment_method;
  t.currency = draft.currency;
  t.note = draft.note;
  t.member_id = draft.member_id;
  t.duration_minutes = draft.duration_minutes;
  t.cashier_id = ctx.cashier_id;
  // Fields not assigned in this function, such as the payment provider and the refund link, keep
  // the struct's defaults until the caller sets them.
  t.settlement_state = gen::default_settlement_state();
  return t;
}

// COALESCE makes an empty table give 0 instead of NULL. Deleted rows count as well.
Result<std::int64_t> max_transaction_id(Connection& c) {
  auto v = c.query_int64("SELECT COALESCE(MAX(id), 0) FROM transactions");
  if (!v) return {in_error, err(v.error())};
  return v->value_or(0);
}

// Reads columns by name, so the order in the SELECT doesn't matter. Columns read through
// VZ_TRY_ASSIGN can fail the whole row, while those read by the lenient calls further down have no
// error path and end up unset or at a fallback.
Result<Transaction> read_transaction_row(Stmt const& row) {
  RowReader const r(row);
  Transaction t;
  VZ_TRY_ASSIGN(id, r.opt_i64("id"));
  VZ_TRY_ASSIGN(timestamp, r.opt_i64("timestamp"));
  VZ_TRY_ASSIGN(transaction_type, r.text("transaction_type"));
  VZ_TRY_ASSIGN(mac, r.opt_text("mac"));
  VZ_TRY_ASSIGN(cashier_id, r.opt_text("cashier_id"));
  VZ_TRY_ASSIGN(session_id, r.opt_i64("session_id"));
  VZ_TRY_ASSIGN(order_id, r.opt_i64("order_id"));
  t.id = id;
  t.timestamp = timestamp;
  t.transaction_type = std::move(transaction_type);
  t.mac = std::move(mac);
  t.cashier_id = std::move(cashier_id);
  t.session_id = session_id;
  t.order_id = order_id;
  struct Money {
    char const* column;
    std::int64_t Transaction::*member;
  };
  // Pairs each amount column with its member so that one loop reads them all. A new amount needs
  // an entry here and a place in the SELECT list of get_transactions, which names its columns one
  // by one.
  static constexpr Money MONEY[] = {
      {"base_amount", &Transaction::base_amount},       {"vat_amount", &Transaction::vat_amount},
      {"gross_amount", &Transaction::gross_amount},     {"commission_fee", &Transaction::commission_fee},
      {"fixed_fee", &Transaction::fixed_fee},           {"net_amount", &Transaction::net_amount},
      {"discount_amount", &Transaction::discount_amount}, {"adjustment_amount", &Transaction::adjustment_amount},
      {"tip_amount", &Transaction::tip_amount},
  };
  for (auto const& m : MONEY) {
    VZ_TRY_ASSIGN(v, r.i64(m.column));
    t.*(m.member) = v;
  }
  VZ_TRY_ASSIGN(vat_rate, r.real("vat_rate"));
  VZ_TRY_ASSIGN(commission_rate, r.real("commission_rate"));
  VZ_TRY_ASSIGN(discount_rate, r.real("discount_rate"));
  VZ_TRY_ASSIGN(currency, r.text("currency"));
  VZ_TRY_ASSIGN(payment_method, r.text("payment_method"));
  VZ_TRY_ASSIGN(note, r.opt_text("note"));
  VZ_TRY_ASSIGN(is_refund, r.i64("is_refund"));
  VZ_TRY_ASSIGN(deleted, r.i64("deleted"));
  t.vat_rate = vat_rate;
  t.commission_rate = commission_rate;
  t.discount_rate = discount_rate;
  t.currency = std::move(currency);
  t.payment_method = std::move(payment_method);
  t.note = std::move(note);
  t.is_refund = is_refund != 0;
  t.deleted = deleted != 0;

  t.device_label = r.lenient_text("device_label");
  t.payment_provider = r.lenient_text("payment_provider");
  t.payment_txn_ref = r.lenient_text("payment_txn_ref");
  t.fiscal_receipt_no = r.lenient_text("fiscal_receipt_no");
  t.settlement_error = r.lenient_text("settlement_error");
  // get_transactions selects neither member_name nor reverses_transaction_id, while
  // get_transaction_by_id supplies the name through its join. These therefore have to stay on the
  // lenient calls.
  t.member_id = r.lenient_text("member_id");
  t.member_name = r.lenient_text("member_name");
  t.reverses_transaction_id = r.lenient_i64("reverses_transaction_id");
  // A count that doesn't fit 32 bits leaves the field unset instead of being cut down to a wrong
  // number.
  if (auto const n = r.lenient_i64("installment_count");
      n && *n >= std::numeric_limits<std::int32_t>::min() && *n <= std::numeric_limits<std::int32_t>::max()) {
    t.installment_count = static_cast<std::int32_t>(*n);
  }
  t.duration_minutes = r.lenient_i64("duration_minutes").value_or(0);
  t.settlement_state = r.lenient_text("settlement_state").value_or(gen::default_settlement_state());
  return t;
}

Result<std::vector<Transaction>> get_transactions(Connection& c, gen::TransactionFilter const& filter,
                                                  std::uint32_t week_start, std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, resolve_stats_range(std::string_view(filter.date_key), filter.from, filter.to, week_start,
                                            day_start_hour));
  std::string sql =
      "SELECT id, timestamp, transaction_type, mac, device_label, cashier_id, session_id, order_id, base_amount, "
      "vat_amount, gross_amount, commission_fee, fixed_fee, net_amount, discount_amount, adjustment_amount, tip_amount, "
      "vat_rate, commission_rate, discount_rate, currency, payment_method, note, duration_minutes, payment_provider, "
      "payment_txn_ref, fiscal_receipt_no, installment_count, settlement_state, settlement_error, is_refund, deleted "
      "FROM transactions WHERE deleted = 0 AND timestamp >= ?1 AND timestamp <= ?2";
  // The parameters have fixed numbers, so leaving out a condition doesn't shift the others. Each
  // bind below must sit under the same test as the text that uses its number.
  if (filter.cashier_id) sql += " AND cashier_id = ?3";
  if (filter.category) sql += " AND transaction_type = ?4";
  // The id breaks ties between rows of the same second, which keeps pages from overlapping or
  // skipping rows when limit and offset are used.
  sql += " ORDER BY timestamp DESC, id DESC";
  if (filter.limit) {
    sql += " LIMIT ?5";
    // SQLite accepts OFFSET only after LIMIT, so an offset given without a limit has no effect.
    if (filter.offset) sql += " OFFSET ?6";
  }
  auto s = c.prepare(sql);
  if (!s) return {in_error, err(s.error())};
  s->bind(1, period.first).bind(2, period.second);
  if (filter.cashier_id) s->bind(3, *filter.cashier_id);
  if (filter.category) s->bind(4, *filter.category);
  if (filter.limit) {
    s->bind(5, static_cast<std::int64_t>(*filter.limit));
    if (filter.offset) s->bind(6, static_cast<std::int64_t>(*filter.offset));
  }
  std::vector<Transaction> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    // One unreadable row fails the whole call; a partial list is never returned.
    VZ_TRY_ASSIGN(row, read_transaction_row(*s));
    out.push_back(std::move(row));
  }
  return out;
}

// Finds deleted rows too, unlike the list query. The left join keeps a transaction that has no
// matching member, and an unknown id gives an empty optional, not an error.
Result<std::optional<Transaction>> get_transaction_by_id(Connection& c, std::int64_t id) {
  auto s = c.prepare(
      "SELECT t.*, m.display_name AS member_name FROM transactions t LEFT JOIN members m ON m.id = t.member_id "
      "WHERE t.id = ?1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, id);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return std::optional<Transaction>{};
  VZ_TRY_ASSIGN(row, read_transaction_row(*s));
  return std::optional<Transaction>{std::move(row)};
}

// The newest live, non-refund row with exactly this type and note; the higher id wins when
// timestamps are equal. No match is an empty optional.
Result<std::optional<std::int64_t>> find_transaction_id_by_type_note(Connection& c, std::string const& transaction_type,
                                                                    std::string const& note) {
  auto s = c.prepare(
      "SELECT id FROM transactions WHERE transaction_type = ?1 AND note = ?2 AND is_refund = 0 AND deleted = 0 "
      "ORDER BY timestamp DESC, id DESC LIMIT 1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, transaction_type);
  s->bind(2, note);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{s->int64(0)};
}

}  // namespace veradazud_db::transactions::queries
