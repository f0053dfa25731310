// The member report. Session figures come from closed member sessions that
// started in the period; spending counts only money actually taken (rows paid
// from a wallet, on account or with prepaid time moved value that was counted
// when it came in). Purchases are grouped per member in a map and the two top
// lists are cut to 50 rows.

#include "veradazud_db/members/usage_stats.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "veradazud_db/transactions/collection.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/money.hpp"

namespace veradazud_db::members::queries {

namespace {

namespace insight = veradazud_types::types::insight;
using veradazud_types::in_error;
using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;

// Cuts the purchasers only. The list of top members has its own LIMIT 50 in its SQL, so a change
// has to be made in both places.
constexpr std::size_t TOP_LIMIT = 50;

// Limits instead of wrapping: -5 gives 0, and 5000000000 gives 4294967295.
std::uint32_t as_u32(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

enum class Category { Topup, Package, DebtPayment };

// Both ends belong to the period, as the statements compare with >= and <=. Without a member the
// report covers all members, through the "?3 IS NULL OR" part of the conditions.
struct Bounds {
  std::int64_t from;
  std::int64_t to;
  std::optional<std::string> member;
};

// Binds ?1, ?2 and, for statements with a member condition, ?3.
Result<Stmt> prepared(Connection& c, std::string const& sql, Bounds const& b, bool member) {
  auto s = c.prepare(sql);
  if (!s) return {in_error, s.error().message};
  s->bind(1, b.from).bind(2, b.to);
  // A statement without ?3 must pass false here, since SQLite does not accept a bind to a
  // parameter that the statement lacks.
  if (member) s->bind(3, b.member);
  return std::move(*s);
}

// Reads the first column of the first row; a NULL or no row at all gives 0.
Result<std::int64_t> scalar(Connection& c, std::string const& sql, Bounds const& b, bool member) {
  auto s = prepared(c, sql, b, member);
  if (!s) return {in_error, s.error()};
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  return *step ? s->opt_int64(0).value_or(0) : 0;
}

// Decides by the text field "kind" of the snapshot. Unreadable JSON, a value that is not an
// object, and a missing or different kind all count as a package.
Category purchase_category(std::string const& snapshot) {
  auto doc = nlohmann::json::parse(snapshot, nullptr, false);
  if (!doc.is_discarded() && doc.is_object()) {
    auto const it = doc.find("kind");
    if (it != doc.end() && it->is_string()) {
      // This reference points into doc and is valid only while doc lives.
      auto const& kind = it->get_ref<std::string const&>();
      if (kind == "wallet_topup") return Category::Topup;
      if (kind == "debt_payment") return Category::DebtPayment;
    }
  }
  return Category::Package;
}

// Works on the transaction type, where purchase_category works on the snapshot. Both
// 'member_package_sale' and 'member_time_sale' end up as a package.
Category refund_category(std::string_view type) {
  if (type == "member_wallet_topup") return Category::Topup;
  if (type == "member_debt_payment") return Category::DebtPayment;
  return Category::Package;
}

// Holds one row per member and the totals of the period. add() puts each amount into both, so the
// totals equal the sums over the rows as long as no value hits its limit.
struct Purchases {
  std::unordered_map<std::string, insight::MemberPurchaseRow> by_member;
  std::vector<std::string> order;  // first-seen order, so equal totals keep a stable order
  std::int64_t topup = 0;
  std::int64_t package = 0;
  std::int64_t debt = 0;

  // The amount is passed as a positive number, and subtract turns it into a refund. The names are
  // taken from the first entry of a member and ignored afterwards.
  void add(std::string const& id, std::string username, std::string display_name, Category cat, std::int64_t amount,
           bool subtract) {
    // Leaves an existing row alone. A member with only refunds in the period starts from an empty
    // row and goes negative: a refund of 300 gives -300.
    auto [it, fresh] = by_member.try_emplace(id);
    auto& row = it->second;
    if (fresh) {
      row.member_id = id;
      row.username = std::move(username);
      row.display_name = std::move(display_name);
      order.push_back(id);
    }
    auto apply = [&](std::int64_t& v) { v = subtract ? saturating_sub(v, amount) : saturating_add(v, amount); };
    // Each case applies the amount twice, to the member's row and to the total of the same
    // category.
    switch (cat) {
      case Category::Topup: apply(row.topup_minor), apply(topup); break;
      case Category::Package: apply(row.package_minor), apply(package); break;
      case Category::DebtPayment: apply(row.debt_payment_minor), apply(debt); break;
    }
    // Worked out anew from the three parts: 1000 topped up, 500 for packages and -200 of debt
    // payments give 1300.
    row.total_minor = saturating_add(saturating_add(row.topup_minor, row.package_minor), row.debt_payment_minor);
  }
};

}  // namespace

// The first query that fails ends the report with its error, so no half-filled result gets out.
// The member filter narrows the session, spending and purchase figures, but not total_members and
// active_members.
Result<insight::MemberUsageStats> get_member_usage_stats(Connection& c, insight::StatsFilter const& filter,
                                                          std::uint8_t week_start, std::uint8_t day_start_hour) {
  // The same limited hour goes into the period and into the day grouping below, so both cut the
  // day at the same point.
  auto const hour = std::min<std::uint32_t>(day_start_hour, 23);
  auto period = veradazud_db::transactions::queries::resolve_stats_range(filter, week_start, hour);
  if (!period) return {in_error, period.error()};
  Bounds const b{period->first, period->second, filter.member_id};
  // An SQL condition that is spliced into three statements. It names t.payment_method, so each of
  // them has to give transactions the alias t.
  auto const counted = veradazud_db::transactions::collection::collection_row("t.payment_method");
  insight::MemberUsageStats out;

  auto members = c.query_int64("SELECT COUNT(*) FROM members");
  if (!members) return {in_error, members.error().message};
  out.total_members = as_u32(members->value_or(0));

  auto active = scalar(c,
                       "SELECT COUNT(DISTINCT member_id) FROM sessions WHERE is_open = 0 AND member_id IS NOT NULL "
                       "AND start_time >= ?1 AND start_time <= ?2",
                       b, false);
  if (!active) return {in_error, active.error()};
  out.active_members = as_u32(*active);

  // Session takings go by the time of the transaction, not by the start of the session, and
  // refunds count as negative: 1000 taken and 300 refunded make 700. A row without a session_kind
  // is treated like 'pc'.
  auto revenue = scalar(c,
                        "SELECT COALESCE(SUM(CASE WHEN t.is_refund = 1 THEN -t.amount ELSE t.amount END),0) "
                        "FROM transactions t JOIN sessions s ON s.id = t.session_id "
                        "WHERE t.deleted = 0 AND s.member_id IS NOT NULL AND " +
                            counted +
                            " AND (t.session_kind IS NULL OR t.session_kind = 'pc') "
                            "AND t.timestamp >= ?1 AND t.timestamp <= ?2 AND (?3 IS NULL OR s.member_id = ?3)",
                        b, true);
  if (!revenue) return {in_error, revenue.error()};

  // Shared by the count and the duration, so both cover the same sessions.
  std::string const closed =
      " FROM sessions WHERE is_open = 0 AND member_id IS NOT NULL AND start_time >= ?1 AND start_time <= ?2 "
      "AND (?3 IS NULL OR member_id = ?3)";
  auto sessions = scalar(c, "SELECT COUNT(*)" + closed, b, true);
  if (!sessions) return {in_error, sessions.error()};
  out.total_sessions = as_u32(*sessions);
  // The column holds minutes and the report gives seconds: 90 becomes 5400.
  auto duration = scalar(c, "SELECT COALESCE(SUM(duration_minutes) * 60, 0)" + closed, b, true);
  if (!duration) return {in_error, duration.error()};
  out.total_duration = *duration;

  {
    // The spending is summed in a subquery per session. Joining the transactions directly would
    // repeat a session for each of its payments and inflate the count and the duration. Payments
    // are tied to the session here, without a time limit of their own.
    auto s = prepared(c,
                      "SELECT m.id, COALESCE(m.username,''), COALESCE(m.display_name,''), COUNT(s.id) AS session_count, "
                      "COALESCE(SUM(s.duration_minutes) * 60,0) AS total_duration, "
                      "COALESCE(SUM((SELECT SUM(CASE WHEN t.is_refund = 1 THEN -t.amount ELSE t.amount END) "
                      "FROM transactions t WHERE t.session_id = s.id AND t.deleted = 0 AND " +
                          counted +
                          " AND (t.session_kind IS NULL OR t.session_kind = 'pc'))),0) AS total_spent, m.last_seen "
                          "FROM members m JOIN sessions s ON s.member_id = m.id WHERE s.is_open = 0 "
                          "AND s.start_time >= ?1 AND s.start_time <= ?2 AND (?3 IS NULL OR m.id = ?3) "
                          "GROUP BY m.id ORDER BY session_count DESC LIMIT 50",
                      b, true);
    if (!s) return {in_error, s.error()};
    for (;;) {
      auto step = s->step();
      if (!step) return {in_error, step.error().message};
      if (!*step) break;
      // Filled by position, so the order of the SELECT columns must match the fields of the row
      // type.
      out.top_members.push_back({s->text(0), s->text(1), s->text(2), as_u32(s->int64(3)), s->int64(4), s->int64(5),
                                 s->opt_int64(6)});
    }
  }

  {
    // A session that starts before the business day's first hour belongs to
    // the day before.
    auto s = prepared(c,
                      "SELECT date(s.start_time,'unixepoch','localtime',?4) AS day, "
                      "COALESCE(SUM(s.duration_minutes) * 60,0), COUNT(*) FROM sessions s "
                      "WHERE s.is_open = 0 AND s.member_id IS NOT NULL AND s.start_time >= ?1 AND s.start_time <= ?2 "
                      "AND (?3 IS NULL OR s.member_id = ?3) GROUP BY day ORDER BY day ASC",
                      b, true);
    if (!s) return {in_error, s.error()};
    // prepared() binds only ?1 to ?3, so the shift is added here. With hour 6 it is "-6 hours",
    // and a session that starts at 03:00 on the 10th is counted on the 9th.
    s->bind(4, "-" + std::to_string(hour) + " hours");
    for (;;) {
      auto step = s->step();
      if (!step) return {in_error, step.error().message};
      if (!*step) break;
      // A day without sessions has no row and therefore no entry in the series.
      out.daily_series.push_back({s->opt_text(0).value_or(""), s->int64(1), as_u32(s->int64(2))});
    }
  }

  // Filled by two queries, first the purchases and then the refunds, which are taken off the same
  // rows.
  Purchases purchases;
  {
    auto s = prepared(c,
                      "SELECT mcp.member_id, COALESCE(m.username, ''), COALESCE(m.display_name, ''), "
                      "mcp.payment_minor, mcp.snapshot_json FROM member_campaign_purchases mcp "
                      "JOIN members m ON m.id = mcp.member_id WHERE mcp.purchased_at >= ?1 AND mcp.purchased_at <= ?2 "
                      "AND (?3 IS NULL OR mcp.member_id = ?3)",
                      b, true);
    if (!s) return {in_error, s.error()};
    for (;;) {
      auto step = s->step();
      if (!step) return {in_error, step.error().message};
      if (!*step) break;
      auto const payment = s->opt_int64(3).value_or(0);
      // Purchases without a payment, where the column is NULL or zero, add nothing and do not
      // create a row for the member.
      if (payment < 1) continue;
      purchases.add(s->text(0), s->text(1), s->text(2), purchase_category(s->opt_text(4).value_or("")), payment,
                    false);
    }
  }
  {
    // Refunds count at their own time, so one given in this period lowers its figures even if the
    // purchase was made earlier.
    auto s = prepared(c,
                      "SELECT t.member_id, COALESCE(m.username, ''), COALESCE(m.display_name, ''), "
                      "t.transaction_type, t.amount FROM transactions t JOIN members m ON m.id = t.member_id "
                      "WHERE t.deleted = 0 AND t.is_refund = 1 AND t.transaction_type IN ('member_wallet_topup', "
                      "'member_package_sale', 'member_time_sale', 'member_debt_payment') AND " +
                          counted +
                          " AND t.timestamp >= ?1 AND t.timestamp <= ?2 AND (?3 IS NULL OR t.member_id = ?3)",
                      b, true);
    if (!s) return {in_error, s.error()};
    for (;;) {
      auto step = s->step();
      if (!step) return {in_error, step.error().message};
      if (!*step) break;
      purchases.add(s->text(0), s->text(1), s->text(2), refund_category(s->text(3)), s->int64(4), true);
    }
  }
  // Goes through the order list because an unordered map has no dependable order of its own.
  for (auto const& id : purchases.order) {
    auto const& row = purchases.by_member.at(id);
    // A member whose purchases and refunds cancel out is left off the list; a negative total stays
    // on it.
    if (row.total_minor != 0) out.top_purchasers.push_back(row);
  }
  // Members with equal totals keep their first-seen order, which a plain sort would not promise.
  std::stable_sort(out.top_purchasers.begin(), out.top_purchasers.end(),
                   [](auto const& a, auto const& x) { return a.total_minor > x.total_minor; });
  if (out.top_purchasers.size() > TOP_LIMIT) out.top_purchasers.resize(TOP_LIMIT);
  out.total_topup = purchases.topup;
  out.total_package = purchases.package;
  // Adds the session takings to the three purchase totals, each already net of refunds. These come
  // from the running totals, so cutting the list to TOP_LIMIT does not lower them.
  out.total_revenue =
      saturating_add(saturating_add(saturating_add(purchases.topup, *revenue), purchases.package), purchases.debt);
  return out;
}

}  // namespace veradazud_db::members::queries
