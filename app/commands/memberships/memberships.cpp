// "member_apply_membership_action": a cashier changes a member's wallet,
// time or package balances from the window. The command decides whether the
// signed-in cashier may apply the kind of action, stamps the acting cashier
// and the cafe's currency on the request, prices the payment method's
// discount, takes the money the way the method calls for, and hands the
// change to the membership ledger, which writes it in one database
// transaction. What follows the commit (refund documents, the operations log,
// the audit entry) is attempted once and never turns a committed change into
// an error.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/memberships/membership_actions.hpp"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "commands/memberships/tables.hpp"
#include "commands/memberships/money_row_settlement.hpp"
#include "commands/memberships/sale_payment_method.hpp"
#include "commands/till/online_collection.hpp"
#include "commands/till/payment_authorisations.hpp"
#include "commands/till/till_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_actions.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/settlement_claims.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace ms = veradazud_db::members::membership_service;
namespace ma = veradazud_types::types::general::membership_action;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace fiscal = veradazud_server::models::fiscal;
namespace money = veradazud_server::money;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;

// Error text for an online payment whose amount, after the method discount, is below one minor
// unit.
constexpr char ONLINE_PAY_NOTHING_TO_CHARGE[] = "onlinePayNothingToCharge";
// Error text for a sale whose payment method involves a card.
constexpr char CARD_TERMINAL_UNSUPPORTED[] = "cardTerminalUnsupported";

// Member-area bits, one per kind of action.
constexpr std::uint64_t MEMBER_SELL_PACKAGE = 64;
// Each kind of action has a bit of its own, so a cashier can be allowed to top up wallets without
// being allowed to sell or grant time.
constexpr std::uint64_t MEMBER_TOP_UP = 128;
constexpr std::uint64_t MEMBER_SELL_TIME = 256;
constexpr std::uint64_t MEMBER_GRANT_TIME = 512;
// Covers charging and paying a debt, and also decides whether a wallet withdrawal may go beyond
// the balance.
constexpr std::uint64_t MEMBER_DEBT = 1024;
// Shared by wallet withdrawals and partial purchase refunds, the two kinds that give value back to
// the member.
constexpr std::uint64_t MEMBER_PAY_OUT = 2048;

// Joins several lambdas into one callable for std::visit. An overload naming a type exactly wins
// over a generic `auto const&` one, which therefore serves as the fallback.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambdas' types be deduced from the braces, since they cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The bit an action needs; none for the kinds only sessions and sweeps
// apply, which the window may never send.
std::optional<std::uint64_t> required_bit(MembershipActionRequest const& r) {
  // A kind of action without a line of its own lands in the generic overload and gets no bit,
  // which the command treats as a refusal. A kind added to the variant is thus closed to the
  // window until it is listed here.
  return std::visit(Overloaded{
                        [](ma::WalletTopUpPaid const&) -> std::optional<std::uint64_t> { return MEMBER_TOP_UP; },
                        [](ma::PurchaseCampaignPackage const&) -> std::optional<std::uint64_t> {
                          return MEMBER_SELL_PACKAGE;
                        },
                        [](ma::GrantManualTime const&) -> std::optional<std::uint64_t> { return MEMBER_GRANT_TIME; },
                        [](ma::SellTimePaid const&) -> std::optional<std::uint64_t> { return MEMBER_SELL_TIME; },
                        [](ma::PayMemberDebt const&) -> std::optional<std::uint64_t> { return MEMBER_DEBT; },
                        [](ma::ChargeMemberDebt const&) -> std::optional<std::uint64_t> { return MEMBER_DEBT; },
                        [](ma::WithdrawWalletCash const&) -> std::optional<std::uint64_t> { return MEMBER_PAY_OUT; },
                        [](ma::RefundPurchasePartial const&) -> std::optional<std::uint64_t> {
                          return MEMBER_PAY_OUT;
                        },
                        [](auto const&) -> std::optional<std::uint64_t> { return std::nullopt; },
                    },
                    r.value);
}

template <class A>
bool holds(MembershipActionRequest const& r) {
  return std::holds_alternative<A>(r.value);
}

// The kinds whose balances change by hand or by a sale are audited with
// their balances before and after.
bool audited(MembershipActionRequest const& r) {
  // The command asks this twice, before the change for the first snapshot and after it for the
  // audit entry, so both steps agree on which kinds are covered.
  return holds<ma::WalletTopUpPaid>(r) || holds<ma::GrantManualTime>(r) || holds<ma::SellTimePaid>(r);
}

std::optional<std::string> member_of(MembershipActionRequest const& r) {
  // ExpireRights already holds an optional member id, while the others hold a plain string that is
  // wrapped. std::visit needs one return type from all the overloads, hence the explicit wrapping.
  return std::visit(
      Overloaded{[](ma::ExpireRights const& a) { return a.member_id; },
                 [](auto const& a) { return std::optional<std::string>(a.member_id); }},
      r.value);
}

// The six wallet and time balances as compact JSON with ascending keys.
std::string balance_snapshot(gen::MemberMembershipSummary const& s) {
  // nlohmann::json sorts object keys itself, so the snapshots taken before and after a change line
  // up as text whatever order the fields are listed in here.
  nlohmann::json const j = {{"time_bonus_minutes", s.time_bonus_minutes},
                            {"time_manual_minutes", s.time_manual_minutes},
                            {"time_paid_minutes", s.time_paid_minutes},
                            {"wallet_bonus_minor", s.wallet_bonus_minor},
                            {"wallet_manual_minor", s.wallet_manual_minor},
                            {"wallet_paid_minor", s.wallet_paid_minor}};
  return j.dump();
}

// The method discount a sale's request may carry: a top-up never has one; a
// package or time sale has the cashier's override once it is allowed.
asio::awaitable<Result<void>> authorize_membership_discount_override(AppState const& state,
                                                                     MembershipActionRequest& request) {
  // Whatever override the window sent with a top-up is dropped without an error. The pricing step
  // leaves the discount at zero for this kind as well, so the member pays the full amount.
  if (auto* top_up = std::get_if<ma::WalletTopUpPaid>(&request.value)) {
    top_up->method_discount_bps_override.reset();
    co_return Result<void>{};
  }
  // The parameters refer into the request, and the allowed value is written back in place. The
  // lambda is itself a coroutine using its captures, so it has to stay a named local that outlives
  // the co_await.
  auto settle = [&](std::string const& member_id, std::optional<std::string> const& method,
                    std::optional<std::int64_t>& override_bps) -> asio::awaitable<Result<void>> {
    std::string const m = method.value_or("cash");
    // A missing method counts as cash and can carry a discount; a blank or internal method cannot.
    // The flag goes into the check, which decides what remains of the override.
    bool const applies = !text::trim(m).empty() && !sp::is_internal_payment_method(m);
    auto check = authorize_method_discount_override_if(override_bps, state, "member", member_id, m, applies);
    auto allowed = co_await std::move(check);
    if (!allowed) co_return Result<void>{in_error, allowed.error()};
    // The result of the check replaces the value that was sent, so the later pricing sees only
    // what was authorised.
    override_bps = *allowed;
    co_return Result<void>{};
  };
  if (auto* pkg = std::get_if<ma::PurchaseCampaignPackage>(&request.value)) {
    co_return co_await settle(pkg->member_id, pkg->payment_method, pkg->method_discount_bps_override);
  }
  if (auto* sale = std::get_if<ma::SellTimePaid>(&request.value)) {
    co_return co_await settle(sale->member_id, sale->payment_method, sale->method_discount_bps_override);
  }
  // Other kinds have no override to settle and pass unchanged.
  co_return Result<void>{};
}

// The sales that bring money in name one of the cafe's own methods; the
// request then carries that method's configured id ("cash" where none was
// sent, as everywhere else here).
Result<void> settle_sale_method(MembershipActionRequest& request) {
  // The method is overwritten only once the lookup has succeeded; on an error the request keeps
  // what was sent and the command stops.
  auto settle = [](std::optional<std::string>& method) -> Result<void> {
    auto named = sale_payment_method(method.value_or("cash"));
    if (!named) return {in_error, named.error()};
    method = std::move(*named);
    return {};
  };
  if (auto* a = std::get_if<ma::WalletTopUpPaid>(&request.value)) return settle(a->payment_method);
  if (auto* a = std::get_if<ma::PurchaseCampaignPackage>(&request.value)) return settle(a->payment_method);
  if (auto* a = std::get_if<ma::SellTimePaid>(&request.value)) return settle(a->payment_method);
  return {};
}

// What the gate returns once the change is committed. The flag is added to the answer the window
// receives.
struct GateOutcome {
  gen::MembershipActionResult result;
  bool fiscal_receipt_printing = false;
};

// Prices the discount, takes the money and commits the change.
asio::awaitable<Result<GateOutcome>> apply_membership_action_with_pos_gate(AppState const& state,
                                                                           MembershipActionRequest const& request) {
  // The hour is limited before it is narrowed to eight bits. A setting of 256 gives 23 here, while
  // a bare cast would wrap it to 0.
  auto const day_start = static_cast<std::uint8_t>(std::min<std::uint32_t>(reporting_day_start_hour(), 23));
  // One copy of the settings serves the whole call, so the discount and the card check judge by
  // the same configuration.
  auto const settings = live_pricing();
  // Turns a percentage into a fraction, 20 becoming 0.2; zero or a negative rate counts as no VAT.
  double const vat = settings.pricing.vat > 0 ? static_cast<double>(settings.pricing.vat) / 100.0 : 0.0;

  // Basis points, so 500 means 5 percent. Only package and time sales set it; it stays zero for
  // top-ups and debt payments.
  std::int64_t bps = 0;
  std::optional<std::string> method;
  if (auto const* pkg = std::get_if<ma::PurchaseCampaignPackage>(&request.value)) {
    method = pkg->payment_method;
    bps = sp::effective_method_discount_bps(settings, method.value_or("cash"), pkg->method_discount_bps_override);
  } else if (auto const* sale = std::get_if<ma::SellTimePaid>(&request.value)) {
    method = sale->payment_method;
    bps = sp::effective_method_discount_bps(settings, method.value_or("cash"), sale->method_discount_bps_override);
  }

  // Resolved before anything is taken or booked, so an unsellable package or a failed lookup ends
  // the command with no change made.
  auto charge = resolve_membership_pos_charge(state, request);
  if (!charge) co_return Result<GateOutcome>{in_error, charge.error()};
  // Books the change through the ledger. It passes the discount rate and not the reduced amount,
  // so the rate given here has to be the one used to price the charge. The connection is held only
  // inside the lambda.
  auto apply = [&](std::int64_t discount_bps) -> Result<GateOutcome> {
    auto conn = state.db->get_conn();
    auto r = ms::member_apply_membership_action_discounted(*conn, request, day_start, discount_bps, vat);
    if (!r) return {in_error, r.error()};
    return GateOutcome{std::move(*r), false};
  };
  // Actions that take no money at the till skip the payment checks below and are booked without a
  // discount.
  if (!*charge) co_return apply(0);

  // A reference into the charge itself: the discounted amount written through it is what both the
  // online collection and the basket below use.
  auto& due = **charge;
  if (bps >= 1) {
    auto const list = due.amount_minor;
    due.amount_minor = sp::apply_method_discount(list, bps).second;
    spdlog::info("payment method discount applied to a membership sale member_id={} method={} bps={} list_minor={} "
                 "payable_minor={}",
                 due.member_id, due.payment_method, bps, list, due.amount_minor);
  }

  // Online payments are collected first and booked second. This branch always returns, so they
  // never reach the fiscal and card checks.
  if (due.payment_method == online_pay::ONLINE_QR) {
    // Tested after the discount, which may have brought the amount down to zero. An amount of 1
    // still goes ahead, 0 is refused before the provider is asked for anything.
    if (due.amount_minor < 1) co_return Result<GateOutcome>{in_error, std::string(ONLINE_PAY_NOTHING_TO_CHARGE)};
    // The last case stands for package purchases because only four kinds yield a charge. A fifth
    // one added to resolve_membership_pos_charge would be labelled a package purchase unless it
    // gets its own case.
    auto const purpose = holds<ma::WalletTopUpPaid>(request)   ? online_pay::MembershipPurpose::WalletTopUp
                         : holds<ma::SellTimePaid>(request)    ? online_pay::MembershipPurpose::TimeSale
                         : holds<ma::PayMemberDebt>(request)   ? online_pay::MembershipPurpose::DebtPayment
                                                               : online_pay::MembershipPurpose::PackagePurchase;
    auto collected = online_pay::collect_amount(due.amount_minor, purpose);
    if (!collected) co_return Result<GateOutcome>{in_error, collected.error()};
    // The provider key and payment reference go to the ledger together with the change. The inner
    // scope gives the connection back before after_commit runs.
    Result<gen::MembershipActionResult> applied = [&] {
      auto conn = state.db->get_conn();
      return ms::member_apply_membership_action_online(*conn, request, day_start, bps, vat,
                                                       online_pay::provider_key(*collected), collected->reference);
    }();
    // Called for a failed booking as well as a successful one, since the money has already been
    // collected by then. It must stay ahead of the error return below, or a failure would never be
    // reported to the online payment side.
    online_pay::after_commit(state, *collected,
                             applied ? Result<void>{} : Result<void>{in_error, applied.error()});
    if (!applied) co_return Result<GateOutcome>{in_error, applied.error()};
    co_return GateOutcome{std::move(*applied), false};
  }

  // The basket the fiscal and card services judge; never written.
  gen::Transaction basket_row;
  basket_row.timestamp = 0;
  basket_row.transaction_type = "membership";
  // The currency is absent when the cafe's configured symbol is blank; the basket then falls back
  // to the lira.
  basket_row.currency = due.currency.value_or("TRY");
  basket_row.payment_method = due.payment_method;
  basket_row.member_id = due.member_id;
  // The amount after the discount, as the customer would pay it.
  basket_row.gross_amount = due.amount_minor;
  basket_row.settlement_state.clear();
  std::vector<gen::Transaction> const basket{basket_row};
  // Whether a fiscal document is needed is read first, so a failed read refuses the sale. The
  // answer is acted on only after the card check, which means a card sale that also needs a
  // document reports the card error.
  auto required = fiscal::settlement_required(*state.db, basket);
  if (!required) co_return Result<GateOutcome>{in_error, required.error()};
  // No card terminal or fiscal printer driver is built in: a sale that needs
  // one is refused before anything is taken or booked.
  if (fiscal::basket_involves_card(*state.db, basket, settings.payment_methods))
    co_return Result<GateOutcome>{in_error, std::string(CARD_TERMINAL_UNSUPPORTED)};
  // The error text carries the provider's key after a colon, or "unknown" when the key cannot be
  // read.
  if (*required) {
    auto key = fiscal::settlement_provider_key(*state.db);
    co_return Result<GateOutcome>{in_error, std::string(fiscal::FISCAL_PROVIDER_UNSUPPORTED) + ":" +
                                                (key ? *key : std::string("unknown"))};
  }
  // Reached only by sales that need neither a card terminal nor a fiscal document. The ledger gets
  // the same rate that priced the charge above.
  co_return apply(bps);
}

// Refund rows a partial refund wrote go to the fiscal settlement for their
// refund documents.
void settle_new_membership_refunds(AppState const& state, std::int64_t watermark) {
  // The rows are moved out of the inner block so that the connection is released before
  // settle_money_rows starts its own work.
  std::vector<gen::Transaction> rows;
  {
    auto conn = state.db->get_conn();
    auto listed = veradazud_db::transactions::queries::unclaimed_membership_refunds_after(*conn, watermark);
    // The refund is already committed at this point, so a failed listing is logged and not
    // returned as an error.
    if (!listed) {
      spdlog::error("could not list membership refunds awaiting a fiscal document error={}", listed.error());
      return;
    }
    rows = std::move(*listed);
  }
  settle_money_rows(state, rows);
}

// The order matters: permission, then the configured method and the server's stamps, then the
// discount override, then the readings of the old state, and only then the change. Each refusal
// before the gate returns without touching a balance.
asio::awaitable<Result<Json>> member_apply_membership_action(Ctx&, std::shared_ptr<AppState> state,
                                                             MembershipActionRequest request,
                                                             std::optional<std::int64_t> /*cash_tendered*/,
                                                             std::optional<bool> /*print_receipt*/) {
  // Held until the coroutine ends, so the old balances, the highest transaction id, the change and
  // its refund documents all fall under one hold of the lock.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  // Kinds the window may not send are refused here, before the cashier's access is even looked up.
  auto const bit = required_bit(request);
  if (!bit) co_return Result<Json>{in_error, std::string(CASHIER_PERMISSION_DENIED)};
  auto check = require_cashier_write_access(*state, PermissionArea::Member, *bit);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  auto const cashier_id = access->cashier.id;
  // Runs before the override is authorised, so that check and the pricing both see the configured
  // method id and not the text that was sent.
  if (auto method = settle_sale_method(request); !method) co_return Result<Json>{in_error, method.error()};

  // The id comes from the access just checked, so a request cannot name another cashier.
  stamp_membership_action_cashier(request, cashier_id);
  // Overwrites any allow_advance value in the request.
  if (auto* withdrawal = std::get_if<ma::WithdrawWalletCash>(&request.value)) {
    // Only a cashier who may handle debt may pay out beyond the wallet.
    withdrawal->allow_advance = access_context_has_permission(*access, PermissionArea::Member, MEMBER_DEBT);
  }
  stamp_membership_action_currency(request, live_pricing().pricing.currency_symbol);

  auto authorize = authorize_membership_discount_override(*state, request);
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return Result<Json>{in_error, authorized.error()};

  auto const member_id = member_of(request);
  // Has to be read before the gate changes the balances. A failed read leaves it empty and does
  // not stop the action. The block ends first, giving back the connection that the gate will ask
  // for.
  std::optional<std::string> before;
  if (audited(request) && member_id) {
    auto conn = state->db->get_conn();
    auto summary = ms::get_membership_summary(*conn, *member_id);
    if (summary) before = balance_snapshot(*summary);
  }
  std::optional<std::int64_t> watermark;
  // Notes the highest transaction id before the refund is written, so that its new rows can be
  // told apart afterwards. With 120 as the highest, rows from 121 on count as new.
  if (holds<ma::RefundPurchasePartial>(request)) {
    auto conn = state->db->get_conn();
    auto top = veradazud_db::transactions::queries::max_transaction_id(*conn);
    // Unreadable: no row counts as new, so no refund document is started.
    watermark = top ? *top : std::numeric_limits<std::int64_t>::max();
  }

  // An error here ends the command before any of the follow-up steps, so nothing is logged or
  // audited for a change that was not made.
  auto gate = apply_membership_action_with_pos_gate(*state, request);
  auto applied = co_await std::move(gate);
  if (!applied) co_return Result<Json>{in_error, applied.error()};

  // Set only for partial refunds; other kinds skip this step.
  if (watermark) settle_new_membership_refunds(*state, *watermark);
  // The outcome of the log entry is not examined, because the change is already committed.
  auto log = log_cashier_activity(*state, cashier_id, member_id, std::nullopt, "membershipActionApplied",
                                  "membershipActionAppliedByCashier");
  co_await std::move(log);
  // The new balances come from the summary returned with the change and not from another read.
  // Without a summary the entry is written with no after value.
  if (audited(request) && member_id) {
    std::optional<std::string> after;
    if (applied->result.summary) after = balance_snapshot(*applied->result.summary);
    auto written = audit::record_audit(*state, "member.balance_adjust", std::string("member"), *member_id,
                                       std::move(before), std::move(after));
    co_await std::move(written);
  }

  // The flag sits beside the result's own fields in one JSON object.
  Json out = dispatch::to_json(applied->result);
  out["fiscal_receipt_printing"] = applied->fiscal_receipt_printing;
  co_return ok(std::move(out));
}

}  // namespace

Result<std::optional<MembershipPosCharge>> resolve_membership_pos_charge(AppState const& state,
                                                                         MembershipActionRequest const& request) {
  using Charge = std::optional<MembershipPosCharge>;
  // Fills in "cash" where no method was sent, matching the default used in pricing the discount.
  auto charge = [](std::optional<std::string> const& method, std::string const& member,
                   std::optional<std::string> const& currency, std::int64_t amount) {
    return Charge{MembershipPosCharge{method.value_or("cash"), member, currency, amount}};
  };
  if (auto const* a = std::get_if<ma::WalletTopUpPaid>(&request.value))
    return charge(a->payment_method, a->member_id, a->currency, a->amount_minor);
  // The price follows from the minutes and the hourly rate in the request. For example, 50 minutes
  // at 1000 an hour come to 833.33 and are charged as 834.
  if (auto const* a = std::get_if<ma::SellTimePaid>(&request.value))
    return charge(a->payment_method, a->member_id, a->currency,
                  ms::sell_time_pay_price_minor(a->minutes, a->hourly_rate_minor));
  // The price is read from the store by package id, so the request has no say in it. This is the
  // list price; the gate takes the method discount off afterwards.
  if (auto const* a = std::get_if<ma::PurchaseCampaignPackage>(&request.value)) {
    auto conn = state.db->get_conn();
    auto price = ms::resolve_package_pay_price_minor(*conn, a->package_id);
    if (!price) return {in_error, price.error()};
    return charge(a->payment_method, a->member_id, a->currency, *price);
  }
  // The charge uses the amount the ledger answers with, not the one in the request directly.
  if (auto const* a = std::get_if<ma::PayMemberDebt>(&request.value)) {
    auto conn = state.db->get_conn();
    auto amount = ms::resolve_debt_payment_minor(*conn, a->member_id, a->amount_minor);
    if (!amount) return {in_error, amount.error()};
    return charge(a->payment_method, a->member_id, a->currency, *amount);
  }
  // An empty charge is a success and means there is nothing to collect, which the gate tells apart
  // from an error.
  return Charge{};
}

void stamp_membership_action_cashier(MembershipActionRequest& request, std::string const& cashier_id) {
  // Compiles only while every kind in the variant has a cashier_id, so a new kind cannot be added
  // without one.
  std::visit([&](auto& a) { a.cashier_id = cashier_id; }, request.value);
}

void stamp_membership_action_currency(MembershipActionRequest& request, std::string const& currency) {
  std::optional<std::string> const value =
      text::trim(currency).empty() ? std::nullopt : std::optional<std::string>(currency);
  std::visit(
      [&](auto& a) {
        // Kinds without a currency field are skipped at compile time. On the others a blank
        // setting clears the value that was sent instead of leaving it in place.
        if constexpr (requires { a.currency; }) a.currency = value;
      },
      request.value);
}

// Both opt entries may be missing from the call, while the action itself is required. The entries
// follow the order of the handler's parameters after the state.
std::span<CommandRow const> membership_action_commands() {
  static CommandRow const ROWS[] = {
      async_row<member_apply_membership_action>("member_apply_membership_action", STATE,
                                                arg<MembershipActionRequest>("action"),
                                                opt<std::int64_t>("cashTendered"), opt<bool>("printReceipt")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
