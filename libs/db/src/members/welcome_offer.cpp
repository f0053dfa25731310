/*
 * Decides whether a member may still buy packages reserved for new members. member_facts gathers
 * the member's origin, creation time and purchase history. ensure_new_member_offer_allowed turns
 * these into a pass or one refusal for a given window, while get_new_member_offer_status applies
 * the same tests to each live package and reports the reason as data. The two hold separate copies
 * of the tests, so a change to one has to be made in the other as well.
 */
#include "veradazud_db/members/welcome_offer.hpp"

#include <ctime>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::welcome_offer {

namespace {

using veradazud_types::in_error;

// Purchases made when a walk-in guest's session becomes a member account
// carry this note and are not the member's own first purchase.
constexpr char WALKIN_CONVERSION_PREFIX[] = "walkin_conversion:";

// True on one of three grounds: a paid purchase of a listed kind that was not fully refunded or
// cancelled, a new-member-only purchase, or a paid subscription payment. The second ground ignores
// price and note, and still holds after a refund or cancellation if some of the bonus was used. It
// reads the flag from the package or the snapshot, so a deleted package row does not hide it.
// instr(...) <> 1 drops only notes that begin with ?2.
constexpr char HAS_PURCHASE_SQL[] =
    "SELECT EXISTS (SELECT 1 FROM member_campaign_purchases WHERE member_id = ?1 AND payment_minor > 0 "
    "AND status NOT IN ('refunded_full', 'cancelled') AND (note IS NULL OR instr(note, ?2) <> 1) "
    "AND json_extract(snapshot_json, '$.kind') IN ('package_purchase', 'wallet_topup', 'time_sale')) "
    "OR EXISTS (SELECT 1 FROM member_campaign_purchases mcp LEFT JOIN packages p ON p.id = mcp.package_id "
    "WHERE mcp.member_id = ?1 AND (p.new_member_only = 1 OR json_extract(mcp.snapshot_json, '$.new_member_only') = 1) "
    "AND (mcp.status NOT IN ('refunded_full', 'cancelled') OR mcp.consumed_bonus_minor > 0 "
    "OR mcp.consumed_bonus_minutes > 0)) "
    "OR EXISTS (SELECT 1 FROM subscription_payments WHERE member_id = ?1 AND amount_minor > 0 AND status = 'paid')";

// A NULL window becomes 0 days, which the status loop reports as closed. The package needs a live
// campaign as well, so one without a campaign is left out.
constexpr char LIVE_WELCOME_PACKAGES_SQL[] =
    "SELECT p.id, COALESCE(p.new_member_window_days, 0) FROM packages p WHERE p.deleted = 0 AND p.active = 1 AND "
    "p.new_member_only = 1 AND (p.expires_at IS NULL OR p.expires_at >= strftime('%s','now')) AND EXISTS (SELECT 1 "
    "FROM campaigns c WHERE c.id = p.campaign_id AND c.deleted = 0 AND c.active = 1 AND (c.expires_at IS NULL OR "
    "c.expires_at >= strftime('%s','now'))) ORDER BY p.id";

std::int64_t window_end(std::int64_t created_at, std::int64_t days) {
  using veradazud_types::money::saturating_add;
  using veradazud_types::money::saturating_mul;
  // Saturating arithmetic keeps a huge day count from wrapping into the past. Seven days add
  // 604800 seconds.
  return saturating_add(created_at, saturating_mul(days, 86400));
}

}  // namespace

Result<MemberFacts> member_facts(Connection& c, std::string_view member_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT source, created_at FROM members WHERE id = ?1"));
  st.bind(1, member_id);
  VZ_DB_TRY_ASSIGN(found, st.step());
  if (!found) return {in_error, std::string(membership_service::MEMBER_NOT_FOUND)};
  MemberFacts facts;
  auto const source = st.opt_text(0);
  // A source that is NULL or blank after trimming marks a local member.
  facts.is_local = !source || veradazud_types::text::trim(*source).empty();
  // A missing creation time reads as 0, the Unix epoch, so a window of ordinary length has long
  // ended.
  facts.created_at = st.opt_int64(1).value_or(0);
  VZ_DB_TRY_ASSIGN(any, c.query_int64(HAS_PURCHASE_SQL, member_id, std::string_view(WALKIN_CONVERSION_PREFIX)));
  facts.has_purchase = any.value_or(0) != 0;
  return facts;
}

Result<void> ensure_new_member_offer_allowed(Connection& c, std::string_view member_id,
                                             std::optional<std::int64_t> window_days) {
  // Tested before the lookup, so without a window even an unknown member id gets the closed
  // answer.
  if (!window_days || *window_days <= 0) return {in_error, std::string(NEW_MEMBER_OFFER_WINDOW_CLOSED)};
  VZ_TRY_ASSIGN(facts, member_facts(c, member_id));
  if (!facts.is_local) return {in_error, std::string(NEW_MEMBER_OFFER_NOT_LOCAL_MEMBER)};
  // The last second still counts: created at 1000 with a window of 1 day, the offer holds up to
  // and including 87400.
  if (window_end(facts.created_at, *window_days) < static_cast<std::int64_t>(std::time(nullptr))) {
    return {in_error, std::string(NEW_MEMBER_OFFER_WINDOW_CLOSED)};
  }
  if (facts.has_purchase) return {in_error, std::string(NEW_MEMBER_OFFER_HAS_PURCHASE)};
  return {};
}

Result<std::vector<veradazud_types::types::general::NewMemberOfferStatus>> get_new_member_offer_status(
    Connection& c, std::string_view member_id) {
  using veradazud_types::types::general::NewMemberOfferStatus;
  VZ_TRY_ASSIGN(facts, member_facts(c, member_id));
  VZ_DB_TRY_ASSIGN(st, c.prepare(LIVE_WELCOME_PACKAGES_SQL));
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  std::vector<NewMemberOfferStatus> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::int64(st, 0));
    VZ_TRY_ASSIGN(days, rows::int64(st, 1));
    NewMemberOfferStatus s;
    s.package_id = static_cast<std::uint32_t>(id);
    // The checks in the order the sale's guard runs them, so the reason shown
    // is the reason a sale would be refused with.
    if (days <= 0) {
      s.reason = std::string(NEW_MEMBER_OFFER_WINDOW_CLOSED);
      s.eligible_until = facts.created_at;
    } else {
      s.eligible_until = window_end(facts.created_at, days);
      if (!facts.is_local)
        s.reason = std::string(NEW_MEMBER_OFFER_NOT_LOCAL_MEMBER);
      else if (s.eligible_until < now)
        s.reason = std::string(NEW_MEMBER_OFFER_WINDOW_CLOSED);
      else if (facts.has_purchase)
        s.reason = std::string(NEW_MEMBER_OFFER_HAS_PURCHASE);
    }
    // Eligible means that no reason was set, so a new refusal branch above must set one.
    s.eligible = !s.reason;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace veradazud_db::members::welcome_offer
