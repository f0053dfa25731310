// The debt ledger page: one query counts and sums the matching entries, one
// fetches the page; both share the classification and the filters.

#include <algorithm>
#include <cctype>

#include "store_rows.hpp"
#include "veradazud_db/members/debt_ledger.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::debt_ledger {

namespace txt = veradazud_types::text;

namespace {

// Sources whose notes human_note may show. VZ_DEBT_MATCH spells out the same four names for its
// note search. Change both together, or a search could hit rows on notes from a source the page
// does not show.
constexpr std::string_view MANUAL_SOURCES[] = {"membership", "membership_charge", "membership_refund",
                                               "membership_cash_advance"};

// Accepted filter words: "all", the three groups added, paid and reversed, and the ten kinds from
// the CASE in VZ_DEBT_ENTRIES. One parameter can serve both groups and kinds because no word is
// both.
constexpr std::string_view KIND_FILTERS[] = {"all",           "added",           "paid",    "reversed",
                                             "session_usage", "charge",          "cash_advance",
                                             "order",         "order_cancelled", "payment", "online_payment",
                                             "payment_refunded", "adjustment",   "other"};

// The entries of the period and cashier with their kind, group and signed
// amount; ?1..?3 are the period's bounds and the cashier.
#define VZ_DEBT_ENTRIES                                                                                              \
  "WITH k AS (SELECT d.rowid AS rid, d.id, d.created_at, d.member_id, d.entry_type, d.amount_minor, "               \
  "d.balance_after_minor, d.source_entity, d.cashier_id, d.note, "                                                   \
  "CASE WHEN d.entry_type = 'adjustment' THEN 'adjustment' "                                                         \
  "WHEN d.source_entity = 'member_session_usage' AND d.entry_type = 'debit' THEN 'session_usage' "                   \
  "WHEN d.source_entity = 'membership_charge' AND d.entry_type = 'debit' THEN 'charge' "                             \
  "WHEN d.source_entity = 'membership_cash_advance' AND d.entry_type = 'debit' THEN 'cash_advance' "                 \
  "WHEN d.source_entity = 'order' AND d.entry_type = 'debit' THEN 'order' "                                          \
  "WHEN d.source_entity = 'order' AND d.entry_type = 'credit' THEN 'order_cancelled' "                               \
  "WHEN d.source_entity = 'membership' AND d.entry_type = 'credit' THEN 'payment' "                                  \
  "WHEN d.source_entity = 'member_session_cloud_settlement' AND d.entry_type = 'credit' THEN 'online_payment' "      \
  "WHEN d.source_entity = 'membership_refund' AND d.entry_type = 'debit' THEN 'payment_refunded' "                   \
  "ELSE 'other' END AS kind, "                                                                                       \
  "CASE WHEN d.entry_type = 'credit' THEN -d.amount_minor ELSE d.amount_minor END AS signed "                         \
  "FROM member_debt_ledger d WHERE d.created_at >= ?1 AND d.created_at <= ?2 AND (?3 IS NULL OR d.cashier_id = ?3)), " \
  "g AS (SELECT k.*, CASE WHEN k.kind IN ('session_usage', 'charge', 'cash_advance', 'order') THEN 'added' "         \
  "WHEN k.kind = 'other' AND k.entry_type = 'debit' THEN 'added' "                                                   \
  "WHEN k.kind IN ('payment', 'online_payment') THEN 'paid' ELSE 'reversed' END AS grp, "                            \
  "COALESCE(NULLIF(TRIM(m.display_name), ''), m.username) AS member_name, m.display_name AS dn, "                    \
  "m.username AS un, ca.username AS cashier_name FROM k LEFT JOIN members m ON m.id = k.member_id "                  \
  "LEFT JOIN cashiers ca ON ca.id = k.cashier_id) "

// Both statements end in this text, so the total and the rows cover the same entries. A NULL ?4 or
// ?5 switches its filter off. Filtering happens on g, after classification, because kind and grp
// do not exist in the table.
#define VZ_DEBT_MATCH                                                                                          \
  " FROM g WHERE (?4 IS NULL OR g.kind = ?4 OR g.grp = ?4) AND (?5 IS NULL OR g.dn LIKE ?5 OR g.un LIKE ?5 OR " \
  "(g.source_entity IN ('membership', 'membership_charge', 'membership_refund', 'membership_cash_advance') "    \
  "AND g.note LIKE ?5))"

// Credits carry a negative signed amount, so paid flips the sign back: a payment of 500 is signed
// -500 and adds 500 to paid. The reversed group keeps its sign: a cancelled order of 300 and a
// refunded payment of 200 give -300 + 200 = -100. SUM over no rows is NULL, hence the COALESCE.
constexpr char TOTALS_SQL[] = VZ_DEBT_ENTRIES
    "SELECT COUNT(*), COALESCE(SUM(CASE WHEN g.grp = 'added' THEN g.signed END), 0), "
    "COALESCE(SUM(CASE WHEN g.grp = 'paid' THEN -g.signed END), 0), "
    "COALESCE(SUM(CASE WHEN g.grp = 'reversed' THEN g.signed END), 0)" VZ_DEBT_MATCH;

// get_member_debt_ledger_page reads these columns by position, so a change in order must be made
// there too. The rowid breaks ties between equal created_at values, which keeps neighbouring pages
// from repeating or losing entries.
constexpr char PAGE_SQL[] = VZ_DEBT_ENTRIES
    "SELECT g.id, g.created_at, g.member_id, g.member_name, g.kind, g.signed, g.balance_after_minor, g.cashier_id, "
    "g.cashier_name, g.note, g.source_entity" VZ_DEBT_MATCH " ORDER BY g.created_at DESC, g.rid DESC LIMIT ?6 OFFSET ?7";

}  // namespace

// The view points at a constant with static lifetime, so callers may keep it. Takes ?1 to ?5.
std::string_view debt_ledger_totals_sql() { return TOTALS_SQL; }
// Takes the same ?1 to ?5 as the totals, then the limit as ?6 and the offset as ?7.
std::string_view debt_ledger_page_sql() { return PAGE_SQL; }

// Looks the text up in the enum's own name list; the null pointer serves just to name the enum
// type. Text without an entry there becomes Other, so a kind added to the SQL also needs its enum
// name.
MemberDebtLedgerKind kind_from_sql(std::string_view text) {
  for (auto const& [k, name] : veradazud_types::types::general::enum_names(static_cast<MemberDebtLedgerKind const*>(nullptr))) {
    if (name == text) return k;
  }
  return MemberDebtLedgerKind::Other;
}

// Decides by source first and then by the shape of the trimmed note. What survives is returned
// trimmed, as a copy the caller owns.
std::optional<std::string> human_note(std::optional<std::string_view> source_entity,
                                      std::optional<std::string_view> note) {
  if (!source_entity || std::find(std::begin(MANUAL_SOURCES), std::end(MANUAL_SOURCES), *source_entity) ==
                            std::end(MANUAL_SOURCES)) {
    return std::nullopt;
  }
  if (!note) return std::nullopt;
  auto const t = txt::trim(*note);
  if (t.empty() || t == "cloud_wallet_settlement") return std::nullopt;
  // Drops one-word tags such as "balance_import", while "see old_import" stays because it contains
  // white space.
  if (t.size() >= 7 && t.ends_with("_import") && !txt::contains_white_space(t)) return std::nullopt;
  // "order:" is six characters, so t[6] is the first one after it: "order:42" is dropped and
  // "order:late" stays. The size test guards that index, and the cast is needed because isdigit is
  // undefined for negative char values.
  if (t.starts_with("order:") && t.size() > 6 && std::isdigit(static_cast<unsigned char>(t[6]))) return std::nullopt;
  if (t.starts_with("pc=") || t.starts_with("console=")) return std::nullopt;
  return std::string(t);
}

// Sums the whole ledger, whatever the period or member. Debits add, credits subtract and other
// entry types add their stored amount: a debit of 1000, a credit of 300 and an adjustment of -50
// give 650. The floor at zero applies to the final sum, not to each member.
Result<std::int64_t> cafe_debt_outstanding_minor(Connection& c) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(CASE entry_type WHEN 'debit' THEN amount_minor "
                                    "WHEN 'credit' THEN -amount_minor ELSE amount_minor END), 0) FROM member_debt_ledger"));
  return std::max<std::int64_t>(v.value_or(0), 0);
}

// Checks the period and the kind before it touches the database, so bad input returns an error
// without running a statement. Then it runs the totals, the page and the outstanding sum in turn.
Result<MemberDebtLedgerPage> get_member_debt_ledger_page(Connection& c, DebtLedgerFilter const& filter,
                                                         std::optional<std::string_view> query,
                                                         std::optional<std::string_view> kind, std::int64_t offset,
                                                         std::int64_t limit, std::uint8_t week_day,
                                                         std::uint8_t day_start_hour) {
  std::int64_t start = 0;
  std::int64_t end = 0;
  // Custom bounds are used as given, and the SQL includes both ends. With from later than to,
  // nothing matches. week_day and day_start_hour matter only for the named periods.
  if (filter.date_key == "custom") {
    if (!filter.from) return {in_error, std::string("Missing 'from' timestamp")};
    if (!filter.to) return {in_error, std::string("Missing 'to' timestamp")};
    start = *filter.from;
    end = *filter.to;
  } else {
    auto period = veradazud_db::transactions::queries::get_date_range(filter.date_key, week_day, day_start_hour);
    if (!period) return {in_error, std::string("Invalid or unsupported date_key")};
    start = period->first;
    end = period->second;
  }
  std::optional<std::string> kind_filter;
  if (kind && !txt::trim(*kind).empty()) {
    auto const k = txt::trim(*kind);
    // An unknown word is an error instead of an empty page. Blank and "all" leave kind_filter
    // unset, which binds as NULL and turns the filter off.
    if (std::find(std::begin(KIND_FILTERS), std::end(KIND_FILTERS), k) == std::end(KIND_FILTERS)) {
      return {in_error, std::string(INVALID_DEBT_LEDGER_KIND)};
    }
    if (k != "all") kind_filter = std::string(k);
  }
  std::optional<std::string> pattern;
  // The percent signs let LIKE find the text anywhere: " ana " becomes "%ana%".
  if (query && !txt::trim(*query).empty()) pattern = "%" + std::string(txt::trim(*query)) + "%";
  std::optional<std::string> cashier;
  if (filter.cashier_id && !txt::trim(*filter.cashier_id).empty()) cashier = std::string(txt::trim(*filter.cashier_id));
  // A limit of 0 becomes 1 and 10000 becomes 500. SQLite takes a negative LIMIT as no limit, so
  // the lower bound matters as well.
  auto const page_limit = std::clamp<std::int64_t>(limit, 1, 500);
  auto const page_offset = std::max<std::int64_t>(offset, 0);

  MemberDebtLedgerPage page;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(TOTALS_SQL));
    st.bind_all(start, end, cashier, kind_filter, pattern);
    // An aggregate without GROUP BY yields one row even when nothing matches, so the step is
    // checked for errors and not for a row.
    VZ_DB_TRY(st.step());
    // Counts the matches across all pages, not those on this one.
    page.total = st.int64(0);
    page.totals.added = st.int64(1);
    page.totals.paid = st.int64(2);
    page.totals.reversed = st.int64(3);
  }
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(PAGE_SQL));
    st.bind_all(start, end, cashier, kind_filter, pattern, page_limit, page_offset);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      veradazud_types::types::general::MemberDebtLedgerRow row;
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      VZ_TRY_ASSIGN(created, rows::int64(st, 1));
      VZ_TRY_ASSIGN(member, rows::text(st, 2));
      // None when the member row is gone, as the join is a LEFT JOIN. A blank display name has
      // already been replaced by the username in the SQL.
      VZ_TRY_ASSIGN(name, rows::opt_text(st, 3));
      VZ_TRY_ASSIGN(kind_text, rows::text(st, 4));
      VZ_TRY_ASSIGN(amount, rows::int64(st, 5));
      VZ_TRY_ASSIGN(balance, rows::opt_int64(st, 6));
      VZ_TRY_ASSIGN(cashier_id, rows::opt_text(st, 7));
      VZ_TRY_ASSIGN(cashier_name, rows::opt_text(st, 8));
      VZ_TRY_ASSIGN(note, rows::opt_text(st, 9));
      VZ_TRY_ASSIGN(source, rows::opt_text(st, 10));
      row.id = std::move(id);
      row.created_at = created;
      row.member_id = std::move(member);
      row.member_name = std::move(name);
      row.kind = kind_from_sql(kind_text);
      row.amount_minor = amount;
      row.balance_after_minor = balance;
      row.cashier_id = std::move(cashier_id);
      row.cashier_name = std::move(cashier_name);
      // The views look into the locals source and note, which must still hold their text here, so
      // neither may be moved from earlier.
      row.note = human_note(source ? std::optional<std::string_view>(*source) : std::nullopt,
                            note ? std::optional<std::string_view>(*note) : std::nullopt);
      page.rows.push_back(std::move(row));
    }
  }
  // Ignores the period and all filters, so a page for a single day still shows the debt of the
  // whole ledger.
  VZ_TRY_ASSIGN(outstanding, cafe_debt_outstanding_minor(c));
  page.totals.outstanding = outstanding;
  return page;
}

}  // namespace veradazud_db::members::debt_ledger
