// The member's purchases and subscriptions that a cashier may still refund
// or cancel, as one list of choices.

#include <algorithm>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace veradazud_db::members::membership_service {

namespace {

using veradazud_types::in_error;
using veradazud_types::types::general::MemberPurchaseOption;

}  // namespace

// Reads packages and subscriptions in two queries and merges them newest first. An unknown member
// is an error, which keeps it apart from a known member with nothing to choose, who gets an empty
// list.
Result<std::vector<MemberPurchaseOption>> get_member_purchase_options(Connection& c, std::string_view member_id) {
  VZ_DB_TRY_ASSIGN(known, c.query_int64("SELECT 1 FROM members WHERE id = ?1 LIMIT 1", member_id));
  if (!known) return {in_error, std::string(MEMBER_NOT_FOUND)};

  std::vector<MemberPurchaseOption> out;
  {
    // The limit applies before the loop drops some kinds, so fewer than 300 packages may come out
    // even when more rows exist.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, purchased_at, status, snapshot_json FROM member_campaign_purchases "
                                   "WHERE member_id = ?1 AND status NOT IN ('refunded_partial', 'refunded_full', "
                                   "'cancelled') ORDER BY purchased_at DESC, id DESC LIMIT 300"));
    st.bind(1, member_id);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      VZ_TRY_ASSIGN(at, rows::int64(st, 1));
      VZ_TRY_ASSIGN(status, rows::text(st, 2));
      VZ_TRY_ASSIGN(snapshot, rows::opt_text(st, 3));
      // A view into snapshot, valid only within this pass of the loop. A NULL snapshot reads as
      // empty text.
      std::string_view const json = snapshot ? std::string_view(*snapshot) : std::string_view{};
      // Debt charges and wallet withdrawals are purchases in the table only;
      // there is nothing to refund or cancel about them.
      auto const kind = snapshot_kind(json);
      if (kind == "debt_charge" || kind == "wallet_withdrawal") continue;
      // The last field tells the two sources apart, since both put their ids into the same list. A
      // snapshot without a name is shown as "Package".
      out.push_back({std::move(id), snapshot_name(json).value_or("Package"), at, std::move(status), "package"});
    }
  }
  {
    // Only active subscriptions and those in their grace period are offered; other states are left
    // out.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT s.id, s.plan_name_snapshot, s.created_at, s.status FROM "
                                   "member_subscriptions s WHERE s.member_id = ?1 AND s.status IN ('active', "
                                   "'grace') ORDER BY s.created_at DESC LIMIT 50"));
    st.bind(1, member_id);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      VZ_TRY_ASSIGN(name, rows::text(st, 1));
      VZ_TRY_ASSIGN(at, rows::int64(st, 2));
      VZ_TRY_ASSIGN(status, rows::text(st, 3));
      out.push_back({std::move(id), std::move(name), at, std::move(status), "subscription"});
    }
  }
  // Each query is sorted by itself, so the joined list needs another pass. The sort is stable: at
  // equal times a package stays ahead of a subscription, and rows of one kind keep their query
  // order.
  std::stable_sort(out.begin(), out.end(),
                   [](MemberPurchaseOption const& a, MemberPurchaseOption const& b) { return a.purchased_at > b.purchased_at; });
  return out;
}

}  // namespace veradazud_db::members::membership_service
