// The member list and its count, built from the same search, filter and
// restricting ids so that a page and its total always agree.

#include <limits>
#include <nlohmann/json.hpp>

#include "members/member_rows.hpp"

namespace veradazud_db::members::queries {

namespace {

using veradazud_db::detail::err;
using veradazud_types::types::general::MemberSortDir;
using veradazud_types::types::general::MemberSortKey;

// The balance sums use TOTAL, which adds in floating point and never fails:
// SUM stops the whole statement with "integer overflow" as soon as one
// member's lots add up past the 64-bit range, which would take the list down
// for every member. Lot amounts are never negative, so "> 0" and "= 0" stay
// exact; the balance order is exact for sums up to 2^53 minor units.
constexpr std::string_view WALLET_SUM =
    "(SELECT TOTAL(remaining_minor) FROM member_wallet_lots WHERE member_id = members.id)";
constexpr std::string_view TIME_SUM =
    "(SELECT TOTAL(remaining_minutes) FROM member_time_lots WHERE member_id = members.id)";
constexpr std::string_view DEBT_SUM =
    "(SELECT TOTAL(CASE entry_type WHEN 'debit' THEN amount_minor WHEN 'credit' THEN -amount_minor "
    "ELSE amount_minor END) FROM member_debt_ledger WHERE member_id = members.id)";

std::string filter_condition(MemberListFilter f) {
  using F = MemberListFilter;
  switch (f) {
    case F::All:
    case F::Online: return {};
    case F::WithBalance: return std::string(WALLET_SUM) + " > 0";
    case F::ZeroBalance: return std::string(WALLET_SUM) + " = 0";
    case F::WithDebit: return std::string(DEBT_SUM) + " > 0";
    case F::WithTime: return std::string(TIME_SUM) + " > 0";
    case F::NoTime: return std::string(TIME_SUM) + " = 0";
    case F::Passive: return "(members.active = 0 OR members.active = '0' OR members.active IS NULL)";
    case F::LoginDisabled: return "(members.can_login = 0 OR members.can_login = '0')";
    case F::NeverSeen: return "(members.last_seen IS NULL OR members.last_seen <= 0)";
    case F::Dormant:
      return "(members.last_seen IS NOT NULL AND members.last_seen > 0 AND "
             "(CAST(strftime('%s','now') AS INTEGER) - members.last_seen) > 2592000)";
    case F::MissingEmail: return "(members.email IS NULL OR TRIM(members.email) = '')";
    case F::MissingPhone: return "(members.mobile IS NULL OR TRIM(members.mobile) = '')";
  }
  return {};
}

std::string order_clause(std::optional<MemberSort> const& sort) {
  if (!sort) return " ORDER BY created_at DESC, id DESC";
  std::string const dir = sort->dir == MemberSortDir::Asc ? "ASC" : "DESC";
  switch (sort->key) {
    case MemberSortKey::Name:
      return " ORDER BY (display_name IS NOT NULL AND TRIM(display_name) <> '') DESC, LOWER(COALESCE(display_name, "
             "'')) " +
             dir + ", COALESCE(last_seen, 0) DESC, id DESC";
    case MemberSortKey::LastSeen: return " ORDER BY COALESCE(last_seen, 0) " + dir + ", id DESC";
    case MemberSortKey::Balance: return " ORDER BY " + std::string(WALLET_SUM) + " " + dir + ", id DESC";
  }
  return {};
}

// The conditions (search, filter, restricting ids, in this order) and the
// texts bound to them, in the order of their placeholders.
struct Where {
  std::string sql;
  std::vector<std::string> params;
};

Where build_where(MemberListQuery const& q) {
  std::vector<std::string> conditions;
  Where w;
  if (q.search && !q.search->empty()) {
    conditions.emplace_back("(username LIKE ? OR email LIKE ? OR display_name LIKE ? OR mobile LIKE ? OR memo LIKE ?)");
    for (int i = 0; i < 5; ++i) w.params.push_back("%" + *q.search + "%");
  }
  if (auto f = filter_condition(q.filter); !f.empty()) conditions.push_back(std::move(f));
  if (q.restrict_ids) {
    if (q.restrict_ids->empty()) {
      conditions.emplace_back("1 = 0");
    } else {
      // One JSON array parameter instead of one placeholder per id, so that
      // no number of seated members reaches the statement's parameter limit.
      conditions.emplace_back("members.id IN (SELECT value FROM json_each(?))");
      w.params.push_back(nlohmann::json(*q.restrict_ids).dump(-1, ' ', false,
                                                               nlohmann::json::error_handler_t::replace));
    }
  }
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    w.sql += i == 0 ? " WHERE " : " AND ";
    w.sql += conditions[i];
  }
  return w;
}

// SQLite takes a negative LIMIT as "no limit": a count beyond the signed
// range is held at its largest value instead.
std::int64_t clamp_count(std::uint64_t n) {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > MAX ? MAX : n);
}

}  // namespace

Result<std::uint64_t> count_members(Connection& c, MemberListQuery const& query) {
  auto const w = build_where(query);
  auto s = c.prepare("SELECT COUNT(*) FROM members" + w.sql);
  if (!s) return {in_error, err(s.error())};
  int i = 0;
  for (auto const& p : w.params) s->bind(++i, p);
  auto row = s->step();
  if (!row) return {in_error, err(row.error())};
  return static_cast<std::uint64_t>(*row ? s->int64(0) : 0);
}

Result<MemberListResponse> get_members(Connection& c, std::uint64_t limit, std::uint64_t offset,
                                       MemberListQuery const& query, std::optional<MemberSort> const& sort) {
  auto const w = build_where(query);
  auto s = c.prepare("SELECT " + std::string(detail::MEMBER_COLUMNS) + " FROM members" + w.sql + order_clause(sort) +
                     " LIMIT ? OFFSET ?");
  if (!s) return {in_error, err(s.error())};
  int i = 0;
  for (auto const& p : w.params) s->bind(++i, p);
  s->bind(++i, clamp_count(limit));
  s->bind(++i, clamp_count(offset));
  MemberListResponse out;
  for (;;) {
    auto row = s->step();
    if (!row) return {in_error, err(row.error())};
    if (!*row) break;
    auto m = detail::map_member_row(*s);
    if (!m) return {in_error, std::move(m).error()};
    out.items.push_back(std::move(*m));
  }
  VZ_TRY_ASSIGN(total, count_members(c, query));
  out.total = total;
  return out;
}

Result<std::uint64_t> count_active_members(Connection& c) {
  auto n = c.query_int64("SELECT COUNT(*) FROM members WHERE active = '1'");
  if (!n) return {in_error, err(n.error())};
  return static_cast<std::uint64_t>(n->value_or(0));
}

}  // namespace veradazud_db::members::queries
