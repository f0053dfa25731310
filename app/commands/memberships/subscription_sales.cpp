// Selling subscription plans from the window, and the maintenance run that
// hands over due periods and moves ended subscriptions through grace into
// expiry.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/memberships/tables.hpp"
#include "commands/memberships/money_row_settlement.hpp"
#include "commands/memberships/sale_payment_method.hpp"
#include "commands/till/payment_authorisations.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace sm = veradazud_db::subscriptions::member;
namespace sub = veradazud_types::types::subscriptions;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace fiscal = veradazud_server::models::fiscal;
namespace money = veradazud_server::money;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;

// The right that buying, cancelling and the maintenance run ask for, in the Member area.
constexpr std::uint64_t MEMBER_SUBSCRIPTIONS = 8;
constexpr std::uint64_t MEMBER_PAY_OUT = 2048;
constexpr char CARD_TERMINAL_UNSUPPORTED[] = "cardTerminalUnsupported";

// The payment method the sale is booked under: the cafe's own method when
// one is named, else the word of the kind of payment.
std::string payment_label(sub::SubscriptionPurchaseRequest const& r) {
  // A blank id counts as none. A named one is returned untrimmed, which is enough because
  // purchase_subscription has already replaced it with the configured id.
  if (r.payment_method_id && !text::trim(*r.payment_method_id).empty()) return *r.payment_method_id;
  switch (r.method) {
    case sub::SubscriptionPaymentMethod::Cash: return "cash";
    case sub::SubscriptionPaymentMethod::Card: return "card";
    case sub::SubscriptionPaymentMethod::Wallet: return "member_wallet";
    case sub::SubscriptionPaymentMethod::Stripe: return "stripe";
    case sub::SubscriptionPaymentMethod::Other: return "other";
  }
  // Reached only by a value that has no case above.
  return "cash";
}

// A sale whose money row a fiscal provider would have to document, or that
// a card terminal would have to take, is refused before anything is written:
// no driver for either is built in.
asio::awaitable<Result<void>> refuse_undocumentable_sale(AppState const& state,
                                                         sub::SubscriptionPurchaseRequest const& r,
                                                         std::string const& label, std::int64_t bps,
                                                         sp::PricingSettingsView const& settings) {
  // The kind of payment decides here, not the label: wallet and Stripe sales skip the plan lookup
  // and both checks below.
  if (r.method == sub::SubscriptionPaymentMethod::Wallet || r.method == sub::SubscriptionPaymentMethod::Stripe)
    co_return Result<void>{};
  std::int64_t price = 0;
  {
    // The connection lives only in this scope, so it is not held during the fiscal checks, which
    // are given the database itself.
    auto conn = state.db->get_conn();
    // The result has two layers: a failed read and a plan that does not exist. Both let the sale
    // go on, and the purchase itself then meets the problem.
    auto plan = veradazud_db::subscriptions::plans::get_subscription_plan(*conn, text::trim(r.plan_id));
    // A missing plan is the store's to report.
    if (!plan || !*plan) co_return Result<void>{};
    price = r.effective_price_override().value_or((*plan)->price_minor);
  }
  // This row only puts the question to the fiscal checks and is not stored here. Its type, label
  // and amount should stay in step with what the sale books, or the checks would judge a different
  // sale.
  gen::Transaction row;
  row.transaction_type = "member_subscription_sale";
  row.payment_method = label;
  // An overriding price is taken as final, without the method discount. Otherwise the discount
  // comes off: a plan of 5000 at 1000 basis points (10 %) goes in as 4500.
  row.gross_amount = r.price_minor_override ? price : sp::apply_method_discount(price, bps).second;
  std::vector<gen::Transaction> const basket{row};
  auto required = fiscal::settlement_required(*state.db, basket);
  if (!required) co_return Result<void>{in_error, required.error()};
  if (fiscal::basket_involves_card(*state.db, basket, settings.payment_methods))
    co_return Result<void>{in_error, std::string(CARD_TERMINAL_UNSUPPORTED)};
  co_return Result<void>{};
}

// "purchase_subscription": sells a plan to a member once per request id.
asio::awaitable<Result<Json>> purchase_subscription(Ctx&, std::shared_ptr<AppState> state,
                                                    sub::SubscriptionPurchaseRequest request,
                                                    std::optional<std::int64_t> /*cash_tendered*/,
                                                    std::optional<bool> /*print_receipt*/) {
  // Taken before anything else and held until the coroutine ends, so the checks, the watermark,
  // the sale and the listing of its rows are not interleaved with other holders of this lock.
  // Rights are checked after the wait, so they are current when the sale is made.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_SUBSCRIPTIONS);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};

  // A method of the cafe's own, when one is named, must be one it takes
  // money by; the sale is booked under its configured id.
  if (request.payment_method_id && !text::trim(*request.payment_method_id).empty()) {
    auto named = sale_payment_method(*request.payment_method_id);
    if (!named) co_return Result<Json>{in_error, named.error()};
    // Written back into the request so that the label, the discount and the store all work with
    // the same spelling.
    request.payment_method_id = std::move(*named);
  }
  auto const label = payment_label(request);
  // Tells the authorisation whether a discount override can apply at all. Wallet and Stripe are
  // ruled out by kind, even if the request also names a method; the rest are judged by their
  // label.
  bool const applies = request.method != sub::SubscriptionPaymentMethod::Wallet &&
                       request.method != sub::SubscriptionPaymentMethod::Stripe && !text::trim(label).empty() &&
                       !sp::is_internal_payment_method(text::trim(label));
  auto authorize = authorize_method_discount_override_if(request.method_discount_bps_override, *state, "member",
                                                         request.member_id, label, applies);
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return Result<Json>{in_error, authorized.error()};

  auto const settings = live_pricing();
  // Works from the authorised override, not the raw one in the request, and from the same settings
  // snapshot that the refusal check gets.
  auto const bps = sp::effective_method_discount_bps(settings, label, *authorized);
  // Turns a percentage into a fraction, so 20 becomes 0.2; zero or a negative setting gives 0.
  double const vat = settings.pricing.vat > 0 ? static_cast<double>(settings.pricing.vat) / 100.0 : 0.0;

  // The coroutine takes references to request, label and settings; they stay valid because this
  // frame awaits it before going on.
  auto refuse = refuse_undocumentable_sale(*state, request, label, bps, settings);
  auto refused = co_await std::move(refuse);
  if (!refused) co_return Result<Json>{in_error, refused.error()};

  // The starting value makes a failed lookup harmless to the listing: no id lies above the
  // maximum, so no old rows are taken for new ones.
  std::int64_t watermark = std::numeric_limits<std::int64_t>::max();
  // The watermark has to be read before the sale. If the highest id is 120, the sale's rows start
  // above it and are found as the new ones. The lambda also ends the connection's life before the
  // settlement asks for its own.
  Result<std::string> sold = [&] {
    auto conn = state->db->get_conn();
    if (auto top = veradazud_db::transactions::queries::max_transaction_id(*conn)) watermark = *top;
    return sm::purchase_subscription_discounted(*conn, request, access->cashier.id, bps, vat);
  }();
  if (!sold) co_return Result<Json>{in_error, sold.error()};
  // The sale has already succeeded here, so a settlement problem must not turn the answer into an
  // error; the window could take that for a sale that was not made.
  bool const printing = settle_unclaimed_money_rows(*state, watermark);
  co_return ok(Json{{"subscription_id", *sold}, {"fiscal_receipt_printing", printing}});
}

// "cancel_subscription": ends a live subscription with the chosen refund;
// a refund needs the pay-out right as well.
asio::awaitable<Result<Json>> cancel_subscription(Ctx&, std::shared_ptr<AppState> state,
                                                  sub::SubscriptionCancelRequest request) {
  // Same lock and same order as in purchase_subscription, so a sale and a cancellation that go
  // through these commands do not overlap.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_SUBSCRIPTIONS);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Checked on top of the first right and before any write. A cashier without the pay-out right
  // can still cancel with refund mode None.
  if (request.refund_mode != sub::SubscriptionRefundMode::None) {
    auto refund_check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_PAY_OUT);
    auto refund_access = co_await std::move(refund_check);
    if (!refund_access) co_return Result<Json>{in_error, refund_access.error()};
  }
  std::int64_t watermark = std::numeric_limits<std::int64_t>::max();
  // Same pattern as the sale: the highest id is read first, so a refund row written by the
  // cancellation lies above the watermark.
  Result<std::int64_t> refunded = [&] {
    auto conn = state->db->get_conn();
    if (auto top = veradazud_db::transactions::queries::max_transaction_id(*conn)) watermark = *top;
    return sm::cancel_subscription(*conn, request, access->cashier.id);
  }();
  if (!refunded) co_return Result<Json>{in_error, refunded.error()};
  (void)settle_unclaimed_money_rows(*state, watermark);
  // The answer is the store's number on its own, not an object as for a purchase.
  co_return ok(Json(*refunded));
}

// Needs only the right to read members and takes no money lock, so the refund worked out at
// cancellation can differ from this preview if something changes in between.
asio::awaitable<Result<Json>> get_subscription_refund_preview(Ctx&, std::shared_ptr<AppState> state,
                                                              std::string subscription_id) {
  auto check = require_cashier_access(*state, PermissionArea::Member, MEMBER_READ);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Taken after the access check, so no connection is held while the coroutine is suspended.
  auto conn = state->db->get_conn();
  co_return answer(sm::get_subscription_refund_preview(*conn, subscription_id));
}

// "run_subscription_maintenance": what the scheduler does every few minutes,
// on demand; the number of periods handed over.
asio::awaitable<Result<Json>> run_subscription_maintenance(Ctx&, std::shared_ptr<AppState> state) {
  // Holds the read side of the scale lock for the whole run, so amounts are not rescaled while
  // periods are being handed over.
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Member, MEMBER_SUBSCRIPTIONS);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  // Read after the lock and the access check, so a long wait does not leave the run working with
  // an old time. The value is in Unix seconds.
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  // Given the database and not a connection, unlike the sale and the cancellation, so the run
  // obtains its own connections.
  auto handled = sm::run_subscription_maintenance(*state->db, now);
  if (!handled) co_return Result<Json>{in_error, handled.error()};
  co_return ok(Json(*handled));
}

}  // namespace

// The entries after each name must keep the order of the coroutine's parameters, and opt marks
// those the window may leave out.
std::span<CommandRow const> subscription_sale_commands() {
  // Static, since the caller receives only a view of these rows.
  static CommandRow const ROWS[] = {
      async_row<purchase_subscription>("purchase_subscription", STATE,
                                       arg<sub::SubscriptionPurchaseRequest>("request"),
                                       opt<std::int64_t>("cashTendered"), opt<bool>("printReceipt")),
      async_row<cancel_subscription>("cancel_subscription", STATE, arg<sub::SubscriptionCancelRequest>("request")),
      async_row<get_subscription_refund_preview>("get_subscription_refund_preview", STATE,
                                                 arg<std::string>("subscriptionId")),
      async_row<run_subscription_maintenance>("run_subscription_maintenance", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
