// Expiry of rights: lots whose time has come are emptied and marked expired,
// with no consumption row; their purchases become expired.

#include <set>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace veradazud_db::members::membership_service {

namespace {

// Lets retire_due serve both lot tables. Parameter order is part of the contract: select_member
// takes the member then the time, select_all takes only the time, and retire takes the lot id.
// Both selects must return the lot id first and the purchase id second.
struct LotTable {
  char const* select_member;
  char const* select_all;
  char const* retire;
};

// A lot is due at the exact second of expires_at, and one without an expiry never is. Requiring a
// remaining balance leaves used-up lots out of the count.
constexpr LotTable WALLET{
    "SELECT id, purchase_id FROM member_wallet_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minor > 0 "
    "AND expires_at IS NOT NULL AND expires_at <= ?2",
    "SELECT id, purchase_id FROM member_wallet_lots WHERE status = 'active' AND remaining_minor > 0 "
    "AND expires_at IS NOT NULL AND expires_at <= ?1",
    "UPDATE member_wallet_lots SET remaining_minor = 0, status = 'expired' WHERE id = ?1"};
constexpr LotTable TIME{
    "SELECT id, purchase_id FROM member_time_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minutes > 0 "
    "AND expires_at IS NOT NULL AND expires_at <= ?2",
    "SELECT id, purchase_id FROM member_time_lots WHERE status = 'active' AND remaining_minutes > 0 "
    "AND expires_at IS NOT NULL AND expires_at <= ?1",
    "UPDATE member_time_lots SET remaining_minutes = 0, status = 'expired' WHERE id = ?1"};

// Reads every due lot first, then retires them; returns how many.
Result<std::uint32_t> retire_due(Connection& c, LotTable const& t, std::optional<std::string> const& member,
                                 std::int64_t now, std::set<std::string>& purchases) {
  std::vector<std::string> ids;
  {
    // The inner block ends the read statement before the updates start, so rows aren't changed
    // under an open cursor on the same table.
    VZ_DB_TRY_ASSIGN(st, c.prepare(member ? t.select_member : t.select_all));
    if (member) {
      st.bind_all(*member, now);
    } else {
      st.bind(1, now);
    }
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      VZ_TRY_ASSIGN(purchase, rows::opt_text(st, 1));
      ids.push_back(std::move(id));
      // The caller passes one set for both tables, so a purchase with several due lots is updated
      // once. Lots without a purchase are still retired.
      if (purchase) purchases.insert(std::move(*purchase));
    }
  }
  for (auto const& id : ids) VZ_DB_TRY(c.exec(t.retire, id));
  return static_cast<std::uint32_t>(ids.size());
}

}  // namespace

Result<MembershipActionResult> expire_rights(Connection& c, std::optional<std::string> const& member_id,
                                             std::optional<std::int64_t> now_epoch_arg,
                                             std::optional<std::string> const& cashier_id,
                                             std::optional<std::string> const& note) {
  if (member_id) VZ_TRY(validate_member_exists(c, *member_id));
  // Fixed once so that both tables are judged against the same moment.
  auto const now = now_epoch_arg.value_or(now_epoch());
  // The lot, purchase and log writes share this savepoint, which is released only after the last
  // step has succeeded.
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_expiry"));
  std::set<std::string> purchases;
  VZ_TRY_ASSIGN(wallet, retire_due(c, WALLET, member_id, now, purchases));
  VZ_TRY_ASSIGN(time, retire_due(c, TIME, member_id, now, purchases));
  for (auto const& p : purchases) {
    // One due lot is enough to expire its purchase. The status filter leaves purchases that are
    // fully used, cancelled or refunded as they are.
    VZ_DB_TRY(c.exec("UPDATE member_campaign_purchases SET status = 'expired' WHERE id = ?1 AND status IN "
                     "('active', 'partially_used')",
                     p));
  }
  auto const count = wallet + time;
  // Logged even when nothing was due, with a count of 0.
  VZ_TRY(add_membership_log(c, "expiredBalanceCleanup", member_id, cashier_id,
                            "expired_lots=" + std::to_string(count) + " note=" + note.value_or(std::string())));
  MembershipActionResult res;
  res.action = "expire_rights";
  res.member_id = member_id.value_or(std::string());
  res.expired_lots = count;
  if (member_id) {
    // Read after the updates, so the balances already exclude the expired lots. A run over all
    // members returns no summary and an empty member id.
    VZ_TRY_ASSIGN(summary, get_membership_summary(c, *member_id));
    res.summary = std::move(summary);
  }
  VZ_DB_TRY(sp.release());
  return res;
}

}  // namespace veradazud_db::members::membership_service
