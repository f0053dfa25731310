// The one-time pass that books the refund rows older versions left out. A row
// is written only where one unrecorded log per missing amount accounts for
// the purchase's refunded total exactly; every doubt skips the purchase.

#include "veradazud_db/members/legacy_refund_backfill.hpp"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <set>

#include "store_rows.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::legacy_refund_backfill {

namespace ms = veradazud_db::members::membership_service;
namespace txt = veradazud_types::text;

namespace {

constexpr char SAVEPOINT[] = "legacy_refund_backfill";
// Applies in both directions and includes the limit: a log at 1000 can pair with a row at 995 or
// 1005, but not with one at 1006.
constexpr std::int64_t MATCH_WINDOW_SECONDS = 5;

// from_chars rejects a leading plus, so it is removed first. The whole text must be a number: "+5"
// gives 5, while "12a", "+", an empty string and an overflowing value give none.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A purchase with refunds on it. The refunded total is the target that evaluate must reach from
// transaction rows and logs.
struct Purchase {
  std::string id;
  std::string member_id;
  std::int64_t refunded = 0;
  std::int64_t purchased_at = 0;
  std::string currency;
  std::string snapshot;
  // The transaction that refund rows of this sale point back to. Without it, rows can be tied to
  // the purchase only through logs.
  std::optional<std::int64_t> sale_id;
};

// An existing refund transaction that may belong to the purchase. An empty reverses means it names
// no sale, so a log has to show whose it is.
struct LedgerRow {
  std::int64_t id = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string> cashier_id;
  std::int64_t amount = 0;
  std::optional<std::int64_t> reverses;
};

using EventsByMember = std::map<std::string, std::vector<RefundLogEvent>>;

// Reads all purchases before anything is written. The fixed order matters because rows and markers
// written for one purchase are seen when the next purchase of the same member is evaluated.
Result<std::vector<Purchase>> load_refunded_purchases(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, member_id, refunded_paid_minor, purchased_at, currency, snapshot_json, "
                                 "sale_transaction_id FROM member_campaign_purchases WHERE refunded_paid_minor > 0 "
                                 "ORDER BY purchased_at, id"));
  std::vector<Purchase> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    Purchase p;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(member, rows::text(st, 1));
    VZ_TRY_ASSIGN(refunded, rows::int64(st, 2));
    VZ_TRY_ASSIGN(at, rows::int64(st, 3));
    VZ_TRY_ASSIGN(currency, rows::text(st, 4));
    VZ_TRY_ASSIGN(snapshot, rows::text(st, 5));
    VZ_TRY_ASSIGN(sale, rows::opt_int64(st, 6));
    out.push_back(Purchase{std::move(id), std::move(member), refunded, at, std::move(currency), std::move(snapshot),
                           sale});
  }
  return out;
}

// Groups by member and not by purchase, since evaluate must also see the logs of the member's
// other purchases to tell whose row is whose. Messages that do not parse are left out. The SQL
// excludes NULL members and messages, so those two columns can be read as plain text.
Result<EventsByMember> load_refund_logs(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, timestamp, cashier_id, member_id, message FROM logs WHERE category = "
                                 "'membership' AND action = 'refundIssued' AND member_id IS NOT NULL AND message IS "
                                 "NOT NULL ORDER BY id"));
  EventsByMember out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_TRY_ASSIGN(at, rows::opt_int64(st, 1));
    VZ_TRY_ASSIGN(cashier, rows::opt_text(st, 2));
    VZ_TRY_ASSIGN(member, rows::text(st, 3));
    VZ_TRY_ASSIGN(message, rows::text(st, 4));
    if (auto e = parse_refund_log(id, at, std::move(cashier), message)) out[member].push_back(std::move(*e));
  }
  return out;
}

// Fetches the member's refund rows of one type that are unlinked or linked to this sale; rows
// linked to another sale stay out. Without a sale id the comparison with NULL is not true in SQL,
// which leaves just the unlinked rows.
Result<std::vector<LedgerRow>> load_ledger_rows(Connection& c, Purchase const& p, std::string const& type) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, timestamp, cashier_id, amount, reverses_transaction_id FROM transactions "
                                 "WHERE is_refund = 1 AND member_id = ?1 AND transaction_type = ?2 AND "
                                 "(reverses_transaction_id IS NULL OR reverses_transaction_id = ?3)"));
  st.bind_all(p.member_id, type, p.sale_id);
  std::vector<LedgerRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_TRY_ASSIGN(at, rows::int64(st, 1));
    VZ_TRY_ASSIGN(cashier, rows::opt_text(st, 2));
    VZ_TRY_ASSIGN(amount, rows::int64(st, 3));
    VZ_TRY_ASSIGN(reverses, rows::opt_int64(st, 4));
    out.push_back(LedgerRow{id, at, std::move(cashier), amount, reverses});
  }
  return out;
}

// One setting for each log, whose value is the id of the transaction written for it. Its presence
// marks the log as recorded.
std::string marker_key(std::int64_t log_id) { return std::string(LOG_MARKER_PREFIX) + std::to_string(log_id); }

// Writes the purchase's missing refund rows, or returns why it is skipped.
Result<std::optional<std::string>> evaluate(Connection& c, Purchase const& p, EventsByMember const& events,
                                            std::int64_t upper_bound, LegacyRefundBackfillReport& report) {
  using Skip = std::optional<std::string>;
  // Gives the reference something to bind to when the member has no logs, without copying a
  // vector.
  static std::vector<RefundLogEvent> const none;
  auto const found = events.find(p.member_id);
  auto const& member_events = found == events.end() ? none : found->second;
  auto const own = [&](RefundLogEvent const& e) { return e.purchase_id == p.id; };
  auto const type = ms::refund_transaction_type(ms::snapshot_kind(p.snapshot));
  VZ_TRY_ASSIGN(ledger, load_ledger_rows(c, p, type));

  // recorded_logs and backfilled_rows cover the member's every purchase, while covered_logs and
  // counted concern this one. counted is keyed by row id, so a row reached both by its sale link
  // and by a log adds its amount once.
  std::set<std::int64_t> recorded_logs;
  std::set<std::int64_t> backfilled_rows;
  std::set<std::int64_t> covered_logs;
  std::map<std::int64_t, std::int64_t> counted;
  for (auto const& e : member_events) {
    VZ_DB_TRY_ASSIGN(value, veradazud_db::app_settings::get(c, marker_key(e.log_id)));
    if (!value) continue;
    recorded_logs.insert(e.log_id);
    auto const row_id = parse_i64(*value);
    if (row_id) backfilled_rows.insert(*row_id);
    // Markers of other purchases are noted above to keep their rows out of the pairing below, but
    // they add nothing to this purchase.
    if (!own(e)) continue;
    covered_logs.insert(e.log_id);
    // A marker without a readable row id still covers its log but counts no money. The gap then
    // shows up in missing.
    if (!row_id) continue;
    VZ_DB_TRY_ASSIGN(amount, c.query_int64("SELECT amount FROM transactions WHERE id = ?1", *row_id));
    if (amount) counted[*row_id] = *amount;
  }
  std::set<std::int64_t> tied_rows;
  // The guard is needed because two empty optionals compare equal: without it, a purchase with no
  // sale id would claim every unlinked row.
  if (p.sale_id) {
    for (auto const& r : ledger) {
      if (r.reverses == p.sale_id) {
        counted[r.id] = r.amount;
        tied_rows.insert(r.id);
      }
    }
  }
  std::map<std::int64_t, std::int64_t> paired;  // log id -> row id
  for (auto const& r : ledger) {
    if (backfilled_rows.contains(r.id)) continue;
    std::vector<RefundLogEvent const*> matches;
    for (auto const& e : member_events) {
      // A log without an amount equals no row. Two absent cashiers do count as the same cashier.
      if (recorded_logs.contains(e.log_id) || e.refund_minor != r.amount || e.cashier_id != r.cashier_id) continue;
      if (!e.timestamp || std::llabs(*e.timestamp - r.timestamp) > MATCH_WINDOW_SECONDS) continue;
      matches.push_back(&e);
    }
    // A single match settles whose row it is. If the log is another purchase's and the row is not
    // linked to this sale, the row is left alone.
    if (matches.size() == 1) {
      auto const& e = *matches.front();
      if (own(e)) {
        auto [it, inserted] = paired.emplace(e.log_id, r.id);
        // One log may stand for one row. If rows 7 and 9 both match log 3, there is no telling
        // which is its refund, so the purchase is skipped.
        if (!inserted && it->second != r.id) {
          return Skip{"refund log " + std::to_string(e.log_id) + " matches more than one ledger row"};
        }
        covered_logs.insert(e.log_id);
        counted[r.id] = r.amount;
      } else if (tied_rows.contains(r.id)) {
        return Skip{"ledger row " + std::to_string(r.id) +
                    " is linked to this sale but matches another purchase's refund log"};
      }
    } else if (matches.size() > 1) {
      // Several matches matter only if one of them is this purchase's log; otherwise the row is no
      // concern here.
      for (auto const* e : matches) {
        if (own(*e)) return Skip{"ledger row " + std::to_string(r.id) + " matches several refund logs"};
      }
    }
  }
  std::int64_t counted_sum = 0;
  for (auto const& [id, amount] : counted) counted_sum += amount;
  // With 1500 refunded and rows worth 1000 counted, 500 is missing.
  auto const missing = p.refunded - counted_sum;
  std::vector<RefundLogEvent const*> unrecorded;
  for (auto const& e : member_events) {
    if (own(e) && !covered_logs.contains(e.log_id)) unrecorded.push_back(&e);
  }
  // No logs are left to book. An exact total is a quiet success, and any difference is reported as
  // a skip.
  if (unrecorded.empty()) {
    if (missing == 0) return Skip{};
    return Skip{"refunded " + std::to_string(p.refunded) + " but ledger rows sum to " + std::to_string(counted_sum) +
                " and no unrecorded refund log is left"};
  }
  // Booking the remaining logs would push the rows above the refunded total.
  if (missing <= 0) {
    return Skip{"refund logs without a ledger row, but the ledger already covers the refunded " +
                std::to_string(p.refunded)};
  }
  std::int64_t logs_sum = 0;
  // Checks every log before the first INSERT, so a skipped purchase has written nothing.
  for (auto const* e : unrecorded) {
    auto const id = std::to_string(e->log_id);
    if (!e->timestamp) return Skip{"refund log " + id + " has no timestamp"};
    if (*e->timestamp < p.purchased_at || *e->timestamp > upper_bound) {
      return Skip{"refund log " + id + " is dated " + std::to_string(*e->timestamp) + ", outside the sale (" +
                  std::to_string(p.purchased_at) + ") to now"};
    }
    if (!e->refund_minor) return Skip{"refund log " + id + " has no readable amount"};
    logs_sum += *e->refund_minor;
  }
  // The sums must be equal, not merely close: with 500 missing, logs of 300 and 200 are booked,
  // but a lone 300 skips the purchase.
  if (logs_sum != missing) {
    return Skip{"missing " + std::to_string(missing) + " but unrecorded refund logs sum to " +
                std::to_string(logs_sum) + " (deleted log or a money-scale change)"};
  }
  // A currency of blanks is stored as an empty string; others are kept as they stand.
  auto const currency = txt::trim(p.currency).empty() ? std::string() : p.currency;
  auto const method = ms::snapshot_payment_method(p.snapshot).value_or("cash");
  for (auto const* e : unrecorded) {
    // The loop above has already ensured both values. Should that check change, this stops the run
    // with an error instead of reading an empty optional.
    if (!e->timestamp || !e->refund_minor) return {in_error, std::string("legacyRefundEventIncomplete")};
    // Dated with the log's own time, not the time of the pass. The amount goes in as a positive
    // number in the base, gross, net and amount columns, with is_refund marking it as money
    // returned. The sale link is NULL when the purchase has no sale id.
    VZ_DB_TRY(c.exec("INSERT INTO transactions (timestamp, transaction_type, device_label, cashier_id, session_id, "
                     "order_id, member_id, base_amount, vat_amount, gross_amount, commission_fee, fixed_fee, "
                     "net_amount, amount, discount_amount, adjustment_amount, tip_amount, vat_rate, commission_rate, "
                     "discount_rate, currency, payment_method, note, is_refund, deleted, reverses_transaction_id) "
                     "VALUES (?1, ?2, NULL, ?3, NULL, NULL, ?4, ?5, 0, ?5, 0, 0, ?5, ?5, 0, 0, 0, 0, 0, 0, ?6, ?7, "
                     "?8, 1, 0, ?9)",
                     *e->timestamp, type, e->cashier_id, p.member_id, *e->refund_minor, currency, method, e->note,
                     p.sale_id));
    // Read this before storing the marker: an insert made by that call would replace the
    // connection's last rowid.
    auto const row_id = c.last_insert_rowid();
    // Ties the log to its row, so a later purchase of the same member in this pass will not pair
    // the new row with another log.
    VZ_DB_TRY(veradazud_db::app_settings::set(c, marker_key(e->log_id), std::to_string(row_id)));
    report.rows_written += 1;
    report.amount_written_minor += *e->refund_minor;
  }
  return Skip{};
}

// Logs are loaded only when there is a purchase to check. An error from any purchase ends the run,
// whereas a skip is noted and the next purchase follows.
Result<LegacyRefundBackfillReport> run(Connection& c) {
  LegacyRefundBackfillReport report;
  VZ_TRY_ASSIGN(purchases, load_refunded_purchases(c));
  report.purchases_checked = purchases.size();
  if (!purchases.empty()) {
    VZ_TRY_ASSIGN(events, load_refund_logs(c));
    // Leaves 300 of slack past the current time: at 10000, a log dated 10300 is accepted and one
    // dated 10301 skips its purchase.
    auto const upper_bound = ms::now_epoch() + 300;
    for (auto const& p : purchases) {
      VZ_TRY_ASSIGN(skip, evaluate(c, p, events, upper_bound, report));
      if (skip) report.skipped.push_back(LegacyRefundSkip{p.id, std::move(*skip)});
    }
  }
  // Set even when purchases were skipped, so they are not tried again on a later call. Being
  // written inside the caller's savepoint, the flag stands or falls with the rows.
  VZ_DB_TRY(veradazud_db::app_settings::set(c, DONE_KEY, "1"));
  return report;
}

}  // namespace

// Expects text such as "purchase_id=P1 refund_minor=500 note=broken", which gives purchase P1,
// amount 500 and the note "broken". Without the prefix, an id or a space after the id, there is no
// event.
std::optional<RefundLogEvent> parse_refund_log(std::int64_t log_id, std::optional<std::int64_t> timestamp,
                                               std::optional<std::string> cashier_id, std::string_view message) {
  constexpr std::string_view PREFIX = "purchase_id=";
  constexpr std::string_view AMOUNT = "refund_minor=";
  constexpr std::string_view NOTE = " note=";
  if (!message.starts_with(PREFIX)) return std::nullopt;
  auto rest = message.substr(PREFIX.size());
  auto const space = rest.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  RefundLogEvent e;
  e.log_id = log_id;
  e.timestamp = timestamp;
  e.cashier_id = std::move(cashier_id);
  e.purchase_id = std::string(rest.substr(0, space));
  auto const after = rest.substr(space + 1);
  // An event without a readable amount is still returned. evaluate then sees that a refund was
  // logged and skips the purchase instead of overlooking it.
  if (after.starts_with(AMOUNT)) {
    auto value = after.substr(AMOUNT.size());
    std::string_view amount_text = value;
    // Splits at the first " note=", so the note may hold spaces or that same text again. A blank
    // note is left unset.
    if (auto const n = value.find(NOTE); n != std::string_view::npos) {
      amount_text = value.substr(0, n);
      auto const note = value.substr(n + NOTE.size());
      if (!txt::trim(note).empty()) e.note = std::string(note);
    }
    auto const amount = parse_i64(amount_text);
    // Zero and negative amounts count as unreadable.
    if (amount && *amount > 0) e.refund_minor = amount;
  }
  return e;
}

// A repeated call returns at once with already_done set and the counts at their defaults.
Result<LegacyRefundBackfillReport> backfill_legacy_membership_refunds(Connection& c) {
  VZ_DB_TRY_ASSIGN(done, veradazud_db::app_settings::get_bool(c, DONE_KEY));
  if (done) {
    LegacyRefundBackfillReport report;
    report.already_done = true;
    return report;
  }
  // The rows, the markers and the done flag share one savepoint, which is released only after run
  // succeeds as a whole.
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, SAVEPOINT));
  VZ_TRY_ASSIGN(report, run(c));
  VZ_DB_TRY(sp.release());
  // Logged after the release, so the warnings describe a pass that went through.
  for (auto const& s : report.skipped) {
    spdlog::warn("legacy membership refund not backfilled purchase_id={} reason={}", s.purchase_id, s.reason);
  }
  return report;
}

}  // namespace veradazud_db::members::legacy_refund_backfill
