// The VAT report. All row-level work is one grouped statement that returns a
// cell per (rate, source, payment method, business day); the four lists are
// folded from those cells, so memory grows with the groups, not the rows.

#include "veradazud_db/cash_register/tax_report.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "store_rows.hpp"
#include "veradazud_db/cash_register/day_end.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::cash_register::tax_report {

namespace {

namespace insight = veradazud_types::types::insight;
using veradazud_types::money::saturating_add;
using Key = std::optional<std::string>;

struct Sums {
  std::int64_t taxable = 0;
  std::int64_t vat = 0;
  std::int64_t gross = 0;
  std::int64_t count = 0;
  std::int64_t discount = 0;
  std::int64_t amount = 0;

  Sums& operator+=(Sums const& o) {
    taxable = saturating_add(taxable, o.taxable);
    vat = saturating_add(vat, o.vat);
    gross = saturating_add(gross, o.gross);
    count = saturating_add(count, o.count);
    discount = saturating_add(discount, o.discount);
    amount = saturating_add(amount, o.amount);
    return *this;
  }
};

struct Cell {
  std::int64_t bps = 0;
  Key src;
  Key pm;
  Key d;
  Sums sums;
};

std::uint32_t count_of(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

// The business day of a time column: its local date H hours earlier.
std::string business_day(char const* column, std::uint32_t h) {
  return std::string("date(") + column + ", 'unixepoch', 'localtime', '-" + std::to_string(h) + " hours')";
}

// One row of a wallet part: `inner` yields ts, gross and rate (raised to at
// least 0); the net and the VAT are taken out of the gross at that rate.
std::string wallet_part(std::string const& source, int is_refund, int cnt, std::string const& inner) {
  std::string const base = "CAST(ROUND(gross / (1.0 + rate)) AS INTEGER)";
  return "SELECT ts, " + source + ", 'member_wallet', rate, " + std::to_string(is_refund) + ", " + base +
         ", 0, gross - " + base + ", gross, gross, " + std::to_string(cnt) + " FROM (" + inner + ")";
}

// The rows that count, in the columns ts, ttype, pm, vat_rate, is_refund,
// base, discount, vat, gross, amount, cnt. ?1 and ?2 bound the period, ?3 is
// the cashier or NULL.
std::string tax_rows_sql(std::uint32_t h) {
  auto const wallet_day = business_day("consumed_at", h);
  // Ledger rows: prepaid time was sold earlier, cash advances, cash put into
  // the drawer and the wallet top-up of a walk-in conversion are not takings; the conversion's other
  // rows add money but no sale.
  std::string const ledger =
      "SELECT timestamp, transaction_type, payment_method, vat_rate, is_refund, base_amount, discount_amount, "
      "vat_amount, gross_amount, amount, "
      "CASE WHEN walkin_conversion_id IS NOT NULL THEN 0 WHEN is_refund = 1 THEN -1 ELSE 1 END "
      "FROM transactions WHERE deleted = 0 AND timestamp >= ?1 AND timestamp <= ?2 "
      "AND (?3 IS NULL OR cashier_id = ?3) AND COALESCE(LOWER(payment_method), '') <> 'prepaid_time' "
      "AND COALESCE(transaction_type, '') NOT IN ('member_cash_advance', 'cash_in') "
      "AND NOT (COALESCE(transaction_type, '') = 'member_wallet_topup' AND walkin_conversion_id IS NOT NULL)";
  // Session time paid from member wallets: one row per session, rate,
  // cashier and business day.
  std::string const session_time = wallet_part(
      "'member_session_wallet'", 0, 1,
      "SELECT MAX(consumed_at) AS ts, MAX(vat_rate, 0) AS rate, SUM(consumed_minor) AS gross "
      "FROM member_wallet_consumptions WHERE context_type = 'session_time' AND vat_rate IS NOT NULL "
      "AND consumed_at >= ?1 AND consumed_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3) "
      "GROUP BY context_ref, vat_rate, cashier_id, " +
          wallet_day);
  // Other wallet spending, reversed spends left out.
  std::string const spend = wallet_part(
      "src", 0, 1,
      "SELECT MAX(consumed_at) AS ts, CASE WHEN context_ref LIKE 'subscription:%' THEN 'member_subscription_sale' "
      "ELSE 'member_wallet_spend' END AS src, MAX(vat_rate, 0) AS rate, SUM(consumed_minor) AS gross "
      "FROM member_wallet_consumptions WHERE context_type = 'wallet_spend' AND vat_rate IS NOT NULL "
      "AND COALESCE(context_ref, '') NOT LIKE '%:reversed' "
      "AND consumed_at >= ?1 AND consumed_at <= ?2 AND (?3 IS NULL OR cashier_id = ?3) "
      "GROUP BY src, vat_rate, cashier_id, " +
          wallet_day);
  // Subscription money refunded to the wallet, at the rate the subscription
  // was sold at: its latest paid ledger row, else its wallet spends. A
  // refund whose rate cannot be found is not reported.
  std::string const refunds = wallet_part(
      "'member_subscription_refund'", 1, -1,
      "SELECT ts, gross, MAX(rate, 0) AS rate FROM (SELECT sp.paid_at AS ts, -sp.amount_minor AS gross, COALESCE("
      "(SELECT t.vat_rate FROM subscription_payments p2 JOIN transactions t "
      "ON t.id = CAST(p2.transaction_id AS INTEGER) AND t.deleted = 0 "
      "WHERE p2.subscription_id = sp.subscription_id AND p2.amount_minor > 0 AND p2.status = 'paid' "
      "AND p2.transaction_id IS NOT NULL ORDER BY p2.created_at DESC LIMIT 1), "
      "(SELECT MAX(w.vat_rate) FROM member_wallet_consumptions w WHERE w.context_type = 'wallet_spend' "
      "AND w.context_ref = 'subscription:' || sp.subscription_id)) AS rate "
      "FROM subscription_payments sp WHERE sp.status = 'refunded' AND sp.amount_minor < 0 "
      "AND sp.method = 'wallet' AND sp.paid_at >= ?1 AND sp.paid_at <= ?2 "
      "AND (?3 IS NULL OR sp.cashier_id = ?3)) WHERE rate IS NOT NULL");
  return "WITH tax_rows(ts, ttype, pm, vat_rate, is_refund, base, discount, vat, gross, amount, cnt) AS (" +
         ledger + " UNION ALL " + session_time + " UNION ALL " + spend + " UNION ALL " + refunds + ") ";
}

// A rate above 1 is a percentage, 1 or below a fraction: 18 and 0.18 are
// both 1800 basis points.
constexpr char BPS[] =
    "MAX(0, CAST(ROUND(CASE WHEN COALESCE(vat_rate, 0) > 1 THEN vat_rate * 100 "
    "ELSE COALESCE(vat_rate, 0) * 10000 END) AS INTEGER))";

Result<std::vector<Cell>> grouped_cells(Connection& c, std::int64_t from, std::int64_t to,
                                        std::optional<std::string> const& cashier, std::uint32_t h) {
  std::string const sign = "(CASE WHEN is_refund = 1 THEN -1 ELSE 1 END)";
  std::string const sql = tax_rows_sql(h) + "SELECT " + BPS + " AS bps, ttype AS src, LOWER(pm) AS pm, " +
                          business_day("ts", h) + " AS d, COALESCE(SUM(" + sign +
                          " * (base - discount)), 0), COALESCE(SUM(" + sign + " * vat), 0), COALESCE(SUM(" + sign +
                          " * gross), 0), COALESCE(SUM(cnt), 0), COALESCE(SUM(" + sign +
                          " * discount), 0), COALESCE(SUM(" + sign +
                          " * amount), 0) FROM tax_rows GROUP BY bps, src, pm, d";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  st.bind_all(from, to, cashier);
  std::vector<Cell> cells;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    Cell cell;
    VZ_TRY_ASSIGN(bps, rows::int64(st, 0));
    VZ_TRY_ASSIGN(src, rows::opt_text(st, 1));
    VZ_TRY_ASSIGN(pm, rows::opt_text(st, 2));
    VZ_TRY_ASSIGN(d, rows::opt_text(st, 3));
    std::int64_t v[6];
    for (int i = 0; i < 6; ++i) {
      VZ_TRY_ASSIGN(x, rows::int64(st, 4 + i));
      v[i] = x;
    }
    cell.bps = bps;
    cell.src = std::move(src);
    cell.pm = std::move(pm);
    cell.d = std::move(d);
    cell.sums = {v[0], v[1], v[2], v[3], v[4], v[5]};
    cells.push_back(std::move(cell));
  }
  return cells;
}

struct Cafeteria {
  std::uint32_t count = 0;
  std::int64_t vat = 0;
};

// Paid orders of the table-service cafeteria; they never reach the ledger
// and are shown beside it.
Result<Cafeteria> cafeteria_outside(Connection& c, std::int64_t from, std::int64_t to) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT COUNT(*), COALESCE(SUM(vat_total_minor), 0) FROM cafeteria_orders "
                                 "WHERE payment_status = 'paid' AND COALESCE(paid_at, created_at) >= ?1 "
                                 "AND COALESCE(paid_at, created_at) <= ?2"));
  st.bind_all(from, to);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return Cafeteria{};
  VZ_TRY_ASSIGN(n, rows::int64(st, 0));
  VZ_TRY_ASSIGN(vat, rows::int64(st, 1));
  return Cafeteria{count_of(n), vat};
}

std::vector<insight::TaxReportRow> report_rows(std::vector<std::pair<Key, Sums>> const& entries) {
  std::vector<insight::TaxReportRow> out;
  out.reserve(entries.size());
  for (auto const& [key, s] : entries) out.push_back({key.value_or(""), s.taxable, s.vat, s.gross, count_of(s.count)});
  return out;
}

// Entries of a map (absent key first, then byte order), optionally by gross
// sum, highest first, equal gross keeping the key order.
std::vector<std::pair<Key, Sums>> entries_of(std::map<Key, Sums> const& m, bool by_gross) {
  std::vector<std::pair<Key, Sums>> v(m.begin(), m.end());
  if (by_gross)
    std::stable_sort(v.begin(), v.end(), [](auto const& a, auto const& b) { return a.second.gross > b.second.gross; });
  return v;
}

}  // namespace

Result<insight::TaxReport> get_tax_report(Connection& c, insight::StatsFilter const& filter, std::uint32_t week_start,
                                          std::uint32_t day_start_hour) {
  VZ_TRY_ASSIGN(period, day_end::resolve_range(filter, week_start, day_start_hour));
  auto const [from, to] = period;
  auto const h = std::min<std::uint32_t>(day_start_hour, 23);
  VZ_TRY_ASSIGN(cells, grouped_cells(c, from, to, filter.cashier_id, h));

  insight::TaxReport out;
  out.from = from;
  out.to = to;
  Sums total;
  std::map<std::int64_t, Sums> rates;
  std::map<Key, Sums> sources, methods, days;
  for (auto const& cell : cells) {
    total += cell.sums;
    rates[cell.bps] += cell.sums;
    sources[cell.src] += cell.sums;
    methods[cell.pm] += cell.sums;
    days[cell.d] += cell.sums;
  }
  out.taxable_total = total.taxable;
  out.vat_total = total.vat;
  out.gross_total = total.gross;
  out.discount_total = total.discount;
  out.count = count_of(total.count);
  out.ledger_total = total.amount;
  for (auto it = rates.rbegin(); it != rates.rend(); ++it) {
    auto const bps = std::clamp<std::int64_t>(it->first, 0, std::numeric_limits<std::uint32_t>::max());
    out.rates.push_back({static_cast<std::uint32_t>(bps), it->second.taxable, it->second.vat, it->second.gross,
                         count_of(it->second.count)});
  }
  out.sources = report_rows(entries_of(sources, true));
  out.payment_methods = report_rows(entries_of(methods, true));
  out.days = report_rows(entries_of(days, false));
  if (!filter.cashier_id) {
    VZ_TRY_ASSIGN(cafe, cafeteria_outside(c, from, to));
    out.cafeteria_order_count = cafe.count;
    out.cafeteria_vat_total = cafe.vat;
  }
  return out;
}

}  // namespace veradazud_db::cash_register::tax_report
