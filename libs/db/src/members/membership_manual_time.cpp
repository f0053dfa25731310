// Minutes a cashier gives or takes away by hand: no purchase, no money.

#include <set>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

// A positive count adds one new lot; a negative one draws existing lots down in the shared
// spending order, and then expires_at is not used. Either way the changes and their log row sit in
// one savepoint.
Result<MembershipActionResult> grant_manual_time(Connection& c, std::string_view member_id, std::int64_t minutes,
                                                 std::optional<std::int64_t> expires_at, MembershipDeviceScope scope,
                                                 std::optional<std::string> const& cashier_id,
                                                 std::optional<std::string> const& note) {
  // Zero is refused because it would be neither grant nor deduction. The symmetric bound also
  // means negating the count further down cannot overflow.
  if (minutes == 0 || minutes > MAX_MANUAL_TIME_MINUTES || minutes < -MAX_MANUAL_TIME_MINUTES) {
    return {in_error, std::string(INVALID_MANUAL_TIME_MINUTES)};
  }
  VZ_TRY(validate_member_exists(c, member_id));
  auto const now = now_epoch();
  MembershipActionResult res;
  res.action = "grant_manual_time";
  res.member_id = std::string(member_id);
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "membership_manual_time"));
  if (minutes > 0) {
    // Total and remaining share one parameter, so a new lot starts full. The null purchase_id is
    // why the deduction branch must test for a purchase before updating one.
    VZ_DB_TRY(c.exec("INSERT INTO member_time_lots (id, member_id, purchase_id, source_kind, device_scope, "
                     "total_minutes, remaining_minutes, expires_at, status, cashier_id, note) "
                     "VALUES (?1, ?2, NULL, 'manual', ?3, ?4, ?4, ?5, 'active', ?6, ?7)",
                     veradazud_types::new_uuid_v4(), member_id, device_scope_text(scope), minutes, expires_at,
                     cashier_id, note));
    VZ_TRY(add_membership_log(c, "manualTimeGranted", member_id, cashier_id, "minutes=" + std::to_string(minutes)));
  } else {
    auto const deduct = -minutes;
    VZ_TRY_ASSIGN(loaded, load_active_time_lots(c, member_id, now));
    // Filtering comes before the sum, so minutes tied to the other device never count as
    // available.
    std::erase_if(loaded, [&](TimeLot const& l) { return !scope_fits(l.device_scope, scope); });
    sort_time_lots_for_consumption(loaded);
    std::int64_t available = 0;
    for (auto const& l : loaded) available += std::max<std::int64_t>(l.remaining_minutes, 0);
    // All or nothing: the shortfall is found before the first lot is touched.
    if (available < deduct) return {in_error, std::string(INSUFFICIENT_TIME_TO_DEDUCT)};
    std::int64_t left = deduct;
    // A set, so a purchase with several drawn lots has its status synced once, after all its lots
    // have been updated.
    std::set<std::string> purchases;
    for (auto const& l : loaded) {
      if (left == 0) break;
      if (l.remaining_minutes <= 0) continue;
      auto const take = std::min(left, l.remaining_minutes);
      // A lot is consumed when it is emptied. Deducting 50 from lots of 30 and 40 takes 30 and
      // marks the first consumed, then takes 20 and leaves the second active with 20.
      VZ_DB_TRY(c.exec("UPDATE member_time_lots SET remaining_minutes = ?2, status = ?3 WHERE id = ?1", l.id,
                       l.remaining_minutes - take, l.remaining_minutes <= left ? "consumed" : "active"));
      VZ_DB_TRY(c.exec("INSERT INTO member_time_consumptions (id, member_id, lot_id, consumed_minutes, consumed_at, "
                       "context_type, context_ref, cashier_id, note) VALUES (?1, ?2, ?3, ?4, ?5, "
                       "'refund_adjustment', 'manual_time_adjustment', ?6, ?7)",
                       veradazud_types::new_uuid_v4(), member_id, l.id, take, now, cashier_id, note));
      if (l.purchase_id) {
        purchases.insert(*l.purchase_id);
        VZ_TRY(update_purchase_consumed_from_time(c, *l.purchase_id, l.source_kind, take));
      }
      res.allocations.push_back(MembershipAllocationLine{l.id, l.source_kind, 0, take, l.expires_at});
      left -= take;
    }
    for (auto const& p : purchases) VZ_TRY(sync_purchase_status(c, p));
    VZ_TRY(add_membership_log(c, "manualTimeAdjusted", member_id, cashier_id,
                              "deducted_minutes=" + std::to_string(deduct)));
    res.consumed_minutes = deduct;
  }
  // Read before the release, so a failed summary also undoes the grant or deduction.
  VZ_TRY_ASSIGN(summary, get_membership_summary(c, member_id));
  VZ_DB_TRY(sp.release());
  res.summary = std::move(summary);
  return res;
}

}  // namespace veradazud_db::members::membership_service
