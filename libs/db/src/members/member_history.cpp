// A member's money history, billed sessions and login attempts.
//
// The money history merges three sources that have no common table: each
// source reads at most offset + page size rows (enough for any page), the
// lists are merged and sorted in memory, and the page is cut from the merged
// list. Reading more than the page needs from each source is the price of
// merging without a union over three differently shaped tables; reading less
// could drop a row that belongs on the page.

#include "veradazud_db/members/member_history.hpp"

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::membership_service {

namespace {

namespace txt = veradazud_types::text;
using veradazud_types::in_error;

constexpr std::uint64_t PAGE_MAX = 500;
constexpr std::uint64_t I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::string_view AI_CHAT_PREFIX = "ai_chat:";

std::uint64_t page_size(std::uint64_t limit) { return std::clamp<std::uint64_t>(limit, 1, PAGE_MAX); }

// offset + page size, held to the largest value SQLite's LIMIT takes.
std::int64_t fetch_count(std::uint64_t offset, std::uint64_t size) {
  if (offset >= I64_MAX - size) return static_cast<std::int64_t>(I64_MAX);
  return static_cast<std::int64_t>(offset + size);
}

// An absent window bound never filters; both bounds are inclusive.
#define VZ_IN_WINDOW(col) "(?3 IS NULL OR " col " >= ?3) AND (?4 IS NULL OR " col " <= ?4)"

constexpr char PURCHASES_SQL[] =
    "SELECT mcp.id, mcp.purchased_at, mcp.starts_at, mcp.expires_at, mcp.status, mcp.snapshot_json, "
    "mcp.payment_minor, mcp.refunded_paid_minor, mcp.entitlement_paid_minor, mcp.entitlement_bonus_minor, "
    "mcp.entitlement_paid_minutes, mcp.entitlement_bonus_minutes, mcp.currency, mcp.device_scope, mcp.note, "
    "COALESCE(NULLIF(TRIM(c.fullname), ''), c.username) "
    "FROM member_campaign_purchases mcp LEFT JOIN cashiers c ON c.id = mcp.cashier_id "
    "WHERE mcp.member_id = ?1 AND " VZ_IN_WINDOW("mcp.purchased_at")
    " ORDER BY mcp.purchased_at DESC, mcp.id DESC LIMIT ?2";

// The window applies to each consumption before grouping: a spend partly
// inside the window is summed over the part inside it.
constexpr char SPENDS_SQL[] =
    "SELECT context_ref, MAX(consumed_at), SUM(consumed_minor) FROM member_wallet_consumptions "
    "WHERE member_id = ?1 AND context_type = 'wallet_spend' "
    "AND (context_ref LIKE 'order:%' OR context_ref LIKE 'ai_chat:%') AND " VZ_IN_WINDOW("consumed_at")
    " GROUP BY context_ref HAVING SUM(consumed_minor) > 0 ORDER BY MAX(consumed_at) DESC LIMIT ?2";

constexpr char SUBSCRIPTION_PAYMENTS_SQL[] =
    "SELECT sp.id, COALESCE(sp.paid_at, sp.created_at), s.starts_at, s.ends_at, sp.status, sp.amount_minor, "
    "s.plan_name_snapshot, sp.currency, sp.method, sp.note, COALESCE(NULLIF(TRIM(c.fullname), ''), c.username) "
    "FROM subscription_payments sp JOIN member_subscriptions s ON s.id = sp.subscription_id "
    "LEFT JOIN cashiers c ON c.id = sp.cashier_id "
    "WHERE sp.member_id = ?1 AND sp.status IN ('paid', 'refunded') AND " VZ_IN_WINDOW("COALESCE(sp.paid_at, sp.created_at)")
    " ORDER BY COALESCE(sp.paid_at, sp.created_at) DESC LIMIT ?2";

// The device name falls through the archived session's console, a console
// with the link's MAC, the station with that MAC and the session's host
// name, taking the first that is not NULL (a blank one included).
constexpr char SESSION_USAGE_SQL[] =
    "SELECT msl.session_id, msl.device_scope, msl.mac, "
    "COALESCE((SELECT co.name FROM consoles co WHERE co.id = s.console_id), "
    "(SELECT co.name FROM consoles co WHERE co.mac_address = msl.mac ORDER BY co.id LIMIT 1), "
    "(SELECT cl.display_name FROM clients cl WHERE cl.mac = msl.mac), s.hostname), "
    "s.hostname, msl.billed_minutes, "
    "(SELECT COALESCE(SUM(wc.consumed_minor), 0) FROM member_wallet_consumptions wc WHERE wc.member_id = ?1 "
    "AND wc.context_type = 'session_time' AND wc.context_ref = msl.session_id), "
    "msl.started_at, msl.ended_at, msl.status "
    "FROM member_session_links msl LEFT JOIN sessions s ON s.runtime_session_id = msl.session_id "
    "WHERE msl.member_id = ?1 AND (?4 IS NULL OR msl.started_at >= ?4) AND (?5 IS NULL OR msl.started_at <= ?5) "
    "ORDER BY msl.started_at DESC, msl.id DESC LIMIT ?2 OFFSET ?3";

#undef VZ_IN_WINDOW

std::optional<std::string> trimmed_or_none(std::optional<std::string> v) {
  if (!v) return std::nullopt;
  auto const t = txt::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<MemberTransactionLedgerItem> purchase_item(Stmt const& st) {
  MemberTransactionLedgerItem it;
  VZ_TRY_ASSIGN(id, rows::text(st, 0));
  VZ_TRY_ASSIGN(at, rows::int64(st, 1));
  VZ_TRY_ASSIGN(starts, rows::opt_int64(st, 2));
  VZ_TRY_ASSIGN(expires, rows::opt_int64(st, 3));
  VZ_TRY_ASSIGN(status, rows::text(st, 4));
  VZ_TRY_ASSIGN(snapshot, rows::text(st, 5));
  VZ_TRY_ASSIGN(payment, rows::int64(st, 6));
  VZ_TRY_ASSIGN(refunded, rows::int64(st, 7));
  VZ_TRY_ASSIGN(paid_minor, rows::int64(st, 8));
  VZ_TRY_ASSIGN(bonus_minor, rows::int64(st, 9));
  VZ_TRY_ASSIGN(paid_minutes, rows::int64(st, 10));
  VZ_TRY_ASSIGN(bonus_minutes, rows::int64(st, 11));
  VZ_TRY_ASSIGN(currency, rows::opt_text(st, 12));
  VZ_TRY_ASSIGN(scope, rows::text(st, 13));
  VZ_TRY_ASSIGN(note, rows::opt_text(st, 14));
  VZ_TRY_ASSIGN(cashier, rows::opt_text(st, 15));
  it.purchase_id = std::move(id);
  it.purchased_at = at;
  it.starts_at = starts;
  it.expires_at = expires;
  it.status = std::move(status);
  // A snapshot that is not valid JSON keeps the defaults and no method.
  it.kind = snapshot_kind(snapshot).value_or("membership");
  it.name = snapshot_name(snapshot).value_or("Membership");
  if (auto method = snapshot_payment_method(snapshot); method && !txt::trim(*method).empty()) {
    it.payment_method = std::move(method);
  }
  it.payment_minor = payment;
  it.refunded_paid_minor = refunded;
  it.entitlement_paid_minor = paid_minor;
  it.entitlement_bonus_minor = bonus_minor;
  it.entitlement_paid_minutes = paid_minutes;
  it.entitlement_bonus_minutes = bonus_minutes;
  it.currency = std::move(currency);
  it.device_scope = normalize_device_scope(scope);
  it.note = std::move(note);
  it.cashier_name = std::move(cashier);
  return it;
}

Result<MemberTransactionLedgerItem> spend_item(Stmt const& st) {
  MemberTransactionLedgerItem it;
  VZ_TRY_ASSIGN(ref, rows::text(st, 0));
  VZ_TRY_ASSIGN(at, rows::int64(st, 1));
  VZ_TRY_ASSIGN(sum, rows::int64(st, 2));
  bool const ai_chat = ref.compare(0, AI_CHAT_PREFIX.size(), AI_CHAT_PREFIX) == 0;
  it.purchase_id = std::move(ref);
  it.purchased_at = at;
  it.status = "fully_used";
  it.kind = ai_chat ? "ai_chat" : "order";
  it.name = ai_chat ? "AI Chat" : "Order";
  it.payment_minor = -sum;
  it.device_scope = "client";
  return it;
}

Result<MemberTransactionLedgerItem> subscription_payment_item(Stmt const& st) {
  MemberTransactionLedgerItem it;
  VZ_TRY_ASSIGN(id, rows::text(st, 0));
  VZ_TRY_ASSIGN(at, rows::int64(st, 1));
  VZ_TRY_ASSIGN(starts, rows::opt_int64(st, 2));
  VZ_TRY_ASSIGN(ends, rows::opt_int64(st, 3));
  VZ_TRY_ASSIGN(status, rows::text(st, 4));
  VZ_TRY_ASSIGN(amount, rows::int64(st, 5));
  VZ_TRY_ASSIGN(plan, rows::text(st, 6));
  VZ_TRY_ASSIGN(currency, rows::opt_text(st, 7));
  VZ_TRY_ASSIGN(method, rows::opt_text(st, 8));
  VZ_TRY_ASSIGN(note, rows::opt_text(st, 9));
  VZ_TRY_ASSIGN(cashier, rows::opt_text(st, 10));
  it.purchase_id = std::move(id);
  it.purchased_at = at;
  it.starts_at = starts;
  it.expires_at = ends;
  it.status = std::move(status);
  it.kind = amount < 0 ? "subscription_refund" : "subscription";
  it.name = std::move(plan);
  it.payment_minor = amount;
  it.currency = std::move(currency);
  it.payment_method = std::move(method);
  it.device_scope = "both";
  it.note = std::move(note);
  it.cashier_name = std::move(cashier);
  return it;
}

template <class Map>
Result<void> read_source(Connection& c, char const* sql, std::string_view member_id, std::int64_t fetch,
                         std::optional<std::int64_t> from, std::optional<std::int64_t> to, Map map,
                         std::vector<MemberTransactionLedgerItem>& out) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(sql));
  st.bind_all(member_id, fetch, from, to);
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(item, map(st));
    out.push_back(std::move(item));
  }
  return {};
}

}  // namespace

Result<std::vector<MemberTransactionLedgerItem>> get_member_transaction_ledger(Connection& c,
                                                                             std::string_view member_id,
                                                                             std::uint64_t limit, std::uint64_t offset,
                                                                             std::optional<std::int64_t> from,
                                                                             std::optional<std::int64_t> to) {
  VZ_TRY(validate_member_exists(c, member_id));
  auto const size = page_size(limit);
  auto const fetch = fetch_count(offset, size);
  std::vector<MemberTransactionLedgerItem> all;
  VZ_TRY(read_source(c, PURCHASES_SQL, member_id, fetch, from, to, purchase_item, all));
  VZ_TRY(read_source(c, SPENDS_SQL, member_id, fetch, from, to, spend_item, all));
  VZ_TRY(read_source(c, SUBSCRIPTION_PAYMENTS_SQL, member_id, fetch, from, to, subscription_payment_item, all));
  std::stable_sort(all.begin(), all.end(), [](MemberTransactionLedgerItem const& a, MemberTransactionLedgerItem const& b) {
    if (a.purchased_at != b.purchased_at) return a.purchased_at > b.purchased_at;
    return a.purchase_id > b.purchase_id;
  });
  if (offset >= all.size()) return std::vector<MemberTransactionLedgerItem>{};
  auto const first = all.begin() + static_cast<std::ptrdiff_t>(offset);
  auto const last = first + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(size, all.size() - offset));
  return std::vector<MemberTransactionLedgerItem>(std::make_move_iterator(first), std::make_move_iterator(last));
}

Result<std::vector<MemberSessionUsageItem>> get_member_session_usage_history(Connection& c,
                                                                           std::string_view member_id,
                                                                           std::uint64_t limit, std::uint64_t offset,
                                                                           std::optional<std::int64_t> from,
                                                                           std::optional<std::int64_t> to) {
  VZ_TRY(validate_member_exists(c, member_id));
  auto const size = static_cast<std::int64_t>(page_size(limit));
  auto const skip = static_cast<std::int64_t>(std::min(offset, I64_MAX));
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(SESSION_USAGE_SQL));
  st.bind_all(member_id, size, skip, from, to);
  std::vector<MemberSessionUsageItem> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(session, rows::text(st, 0));
    VZ_TRY_ASSIGN(scope, rows::text(st, 1));
    VZ_TRY_ASSIGN(mac, rows::opt_text(st, 2));
    VZ_TRY_ASSIGN(name, rows::opt_text(st, 3));
    VZ_TRY_ASSIGN(host, rows::opt_text(st, 4));
    VZ_TRY_ASSIGN(billed, rows::int64(st, 5));
    VZ_TRY_ASSIGN(charged, rows::int64(st, 6));
    VZ_TRY_ASSIGN(started, rows::int64(st, 7));
    VZ_TRY_ASSIGN(ended, rows::opt_int64(st, 8));
    VZ_TRY_ASSIGN(status, rows::text(st, 9));
    MemberSessionUsageItem it;
    it.session_id = std::move(session);
    it.device_scope = normalize_device_scope(scope);
    it.source = it.device_scope;
    it.mac = std::move(mac);
    it.display_name = trimmed_or_none(std::move(name));
    it.hostname = trimmed_or_none(std::move(host));
    it.billed_minutes = billed;
    it.charged_minor = charged;
    it.started_at = started;
    it.ended_at = ended;
    it.status = std::move(status);
    out.push_back(std::move(it));
  }
  return out;
}

Result<void> record_member_login_history(Connection& c, std::string_view username,
                                         std::optional<std::string_view> member_id, bool success,
                                         std::optional<std::string_view> reason, std::optional<std::string_view> mac,
                                         std::optional<std::string_view> ip) {
  VZ_DB_TRY(c.exec_cached("INSERT INTO member_login_history (timestamp, member_id, username, success, reason, mac, ip) "
                          "VALUES (strftime('%s','now'), ?1, ?2, ?3, ?4, ?5, ?6)",
                          member_id, username, success, reason, mac, ip));
  if (success && member_id) {
    VZ_DB_TRY(c.exec_cached("UPDATE members SET last_seen = strftime('%s','now') WHERE id = ?1", *member_id));
  }
  return {};
}

}  // namespace veradazud_db::members::membership_service
