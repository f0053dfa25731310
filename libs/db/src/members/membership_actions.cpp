// The membership action dispatch.

#include "veradazud_db/members/membership_actions.hpp"

#include "veradazud_db/members/membership_ledger.hpp"

namespace veradazud_db::members::membership_service {

namespace ma = veradazud_types::types::general::membership_action;

namespace {

// Consumption rows whose reference begins with these are the ledger's own
// (withdrawals, debt charges); a caller may not forge them.
bool reserved_context_ref(std::optional<std::string> const& ref) {
  // No reference at all is allowed; only text can collide with the ledger's own references.
  if (!ref) return false;
  auto s = std::string_view(*ref);
  // Skips leading whitespace before comparing, so " membership_charge:7" is caught like
  // "membership_charge:7". Only the local view shrinks; the caller's text is unchanged.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                        s.front() == '\f' || s.front() == '\v')) {
    s.remove_prefix(1);
  }
  return s.starts_with("membership_withdrawal:") || s.starts_with("membership_charge:");
}

MoneyActionRequest money(std::string const& member, std::int64_t amount, std::optional<std::string> const& currency,
                         std::optional<std::string> const& method, std::optional<std::string> const& cashier,
                         std::optional<std::string> const& note) {
  // Filled by position, and the last four values share one type, so swapping two of them would
  // still compile. Keep this order in step with the struct.
  return MoneyActionRequest{member, amount, currency, method, cashier, note};
}

// Visitor with one overload for each kind of request, which adds the call-wide settings to the
// request's own fields and hands both to the matching ledger function. std::visit needs an
// overload for every alternative, so a new action without one fails to compile. It holds the
// connection by reference and is built for a single visit.
struct Dispatch {
  Connection& c;
  std::uint8_t day_start_hour;
  // Reaches the package purchase and the time sale; the other actions ignore it.
  std::int64_t method_discount_bps;
  // Passed to the package purchase, the time sale, the debt charge and both consumptions. Top-ups,
  // debt payments, withdrawals, grants, refunds and expiry do without it.
  double vat_rate;

  Result<MembershipActionResult> operator()(ma::WalletTopUpPaid const& r) const {
    return wallet_top_up_paid(c, money(r.member_id, r.amount_minor, r.currency, r.payment_method, r.cashier_id, r.note));
  }
  Result<MembershipActionResult> operator()(ma::PurchaseCampaignPackage const& r) const {
    // Filled field by field, which keeps the request's values and the call-wide ones from being
    // mixed up by position.
    PackagePurchaseRequest purchase;
    purchase.member_id = r.member_id;
    purchase.package_id = r.package_id;
    purchase.currency = r.currency;
    purchase.vat_rate = vat_rate;
    purchase.payment_method = r.payment_method;
    purchase.starts_at = r.starts_at;
    purchase.cashier_id = r.cashier_id;
    purchase.note = r.note;
    purchase.day_start_hour = day_start_hour;
    purchase.method_discount_bps = method_discount_bps;
    return purchase_campaign_package_discounted(c, purchase);
  }
  Result<MembershipActionResult> operator()(ma::GrantManualTime const& r) const {
    return grant_manual_time(c, r.member_id, r.minutes, r.expires_at, r.device_scope, r.cashier_id, r.note);
  }
  Result<MembershipActionResult> operator()(ma::SellTimePaid const& r) const {
    // Positional again: the VAT rate sits after the hourly rate and the method discount comes
    // last.
    return sell_time_paid_discounted(c, TimeSaleRequest{r.member_id, r.minutes, r.hourly_rate_minor, vat_rate,
                                                        r.currency, r.payment_method, r.cashier_id, r.note,
                                                        method_discount_bps});
  }
  Result<MembershipActionResult> operator()(ma::PayMemberDebt const& r) const {
    return pay_member_debt(c, money(r.member_id, r.amount_minor, r.currency, r.payment_method, r.cashier_id, r.note));
  }
  Result<MembershipActionResult> operator()(ma::ChargeMemberDebt const& r) const {
    // A charge adds to the debt and takes no payment, so the payment method is left empty.
    return charge_member_debt(c, money(r.member_id, r.amount_minor, r.currency, std::nullopt, r.cashier_id, r.note),
                              vat_rate);
  }
  Result<MembershipActionResult> operator()(ma::WithdrawWalletCash const& r) const {
    // An unset allow_advance counts as false, so an advance has to be asked for explicitly.
    return withdraw_wallet_cash(c, money(r.member_id, r.amount_minor, r.currency, r.payment_method, r.cashier_id,
                                         r.note),
                                r.allow_advance.value_or(false));
  }
  Result<MembershipActionResult> operator()(ma::ConsumeSessionTime const& r) const {
    // Checked before the ledger is called, so a refused request writes nothing. ConsumeWalletSpend
    // makes the same test, as both take a reference from the caller.
    if (reserved_context_ref(r.context_ref)) return {veradazud_types::in_error, std::string(RESERVED_CONTEXT_REF)};
    return consume_session_time(c, SessionTimeRequest{r.member_id, r.requested_minutes,
                                                      r.standard_rate_minor_per_hour, vat_rate, r.device_scope,
                                                      r.apply_member_discount, r.now_epoch, r.context_ref,
                                                      r.cashier_id, r.note});
  }
  Result<MembershipActionResult> operator()(ma::ConsumeWalletSpend const& r) const {
    if (reserved_context_ref(r.context_ref)) return {veradazud_types::in_error, std::string(RESERVED_CONTEXT_REF)};
    WalletSpendRequest spend;
    spend.member_id = r.member_id;
    spend.requested_minor = r.requested_minor;
    spend.category = r.category;
    spend.vat_rate = vat_rate;
    spend.device_scope = r.device_scope;
    spend.cross_category_spend = r.cross_category_spend;
    spend.now_epoch = r.now_epoch;
    spend.context_ref = r.context_ref;
    spend.cashier_id = r.cashier_id;
    spend.note = r.note;
    spend.record_vat_rate = true;
    return consume_wallet_spend_inner(c, spend);
  }
  Result<MembershipActionResult> operator()(ma::RefundPurchasePartial const& r) const {
    // Without an explicit full flag the refund is the partial one.
    return refund_purchase_partial(c, r.member_id, r.purchase_id, r.cashier_id, r.note, r.full.value_or(false));
  }
  Result<MembershipActionResult> operator()(ma::ExpireRights const& r) const {
    // The time comes from the request and not from a clock read here.
    return expire_rights(c, r.member_id, r.now_epoch, r.cashier_id, r.note);
  }
};

}  // namespace

// The common path of all three entry points: the plain one passes no method discount, and the
// online one first sets up its stamp. The braces fill Dispatch by position, so its fields must
// keep the order connection, start hour, discount, VAT rate.
Result<MembershipActionResult> member_apply_membership_action_discounted(Connection& c,
                                                                         MembershipActionRequest const& request,
                                                                         std::uint8_t day_start_hour,
                                                                         std::int64_t method_discount_bps,
                                                                         double vat_rate) {
  // The business-day start hour only matters to the package purchase.
  return std::visit(Dispatch{c, day_start_hour, method_discount_bps, vat_rate}, request.value);
}

Result<MembershipActionResult> member_apply_membership_action(Connection& c, MembershipActionRequest const& request,
                                                              std::uint8_t day_start_hour, double vat_rate) {
  // The 0 is the method discount in basis points, so prices are not lowered for the way of paying.
  return member_apply_membership_action_discounted(c, request, day_start_hour, 0, vat_rate);
}

Result<MembershipActionResult> member_apply_membership_action_online(Connection& c,
                                                                     MembershipActionRequest const& request,
                                                                     std::uint8_t day_start_hour,
                                                                     std::int64_t method_discount_bps, double vat_rate,
                                                                     std::string_view provider,
                                                                     std::string_view txn_ref) {
  // Has to be a named local: it then lives until the dispatch on the next line has finished,
  // whereas a temporary would be destroyed before the dispatch began. It receives its own copies
  // of both texts.
  OnlineStampScope stamp{std::string(provider), std::string(txn_ref)};
  return member_apply_membership_action_discounted(c, request, day_start_hour, method_discount_bps, vat_rate);
}

}  // namespace veradazud_db::members::membership_service
