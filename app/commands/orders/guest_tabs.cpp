// UI commands of guest tabs: the open tabs and their history, one tab in
// full, opening and renaming a tab and putting a counter order on it. Money
// is settled elsewhere; none of these writes a ledger row.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/orders/tables.hpp"
#include "commands/members/member_text.hpp"
#include "commands/till/online_collection.hpp"
#include "commands/till/payment_authorisations.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/guest_tabs.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace tabs = veradazud_server::models::guest_tabs;
namespace gtt = veradazud_types::types::guest_tabs;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace fiscal = veradazud_server::models::fiscal;
namespace money = veradazud_server::money;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// Bill area bits: see open tabs, open, rename, put an order on one, and
// see closed and cancelled tabs.
constexpr std::uint64_t BILL_READ = 0x1;
constexpr std::uint64_t BILL_OPEN = 0x2;
constexpr std::uint64_t BILL_RENAME = 0x4;
constexpr std::uint64_t BILL_ATTACH = 0x8;
// Settling asks for this bit first. A part payment needs BILL_PART_PAYMENT on top of it, and
// BILL_WRITE_OFF decides whether a closing payment may fall short of what is owed. Cancelling a
// tab asks for BILL_WRITE_OFF alone.
constexpr std::uint64_t BILL_SETTLE = 0x10;
constexpr std::uint64_t BILL_PART_PAYMENT = 0x20;
constexpr std::uint64_t BILL_WRITE_OFF = 0x40;
// Listing with a filter other than Open needs this bit besides BILL_READ; the count of closed tabs
// asks for this bit alone.
constexpr std::uint64_t BILL_HISTORY = 0x80;

// Upper bound in minor units, itself still allowed, checked separately for the charged amount and
// for the tip.
constexpr std::int64_t AMOUNT_MAX = 10'000'000'000;
// Answer to an amount or tip out of range, and to a part payment of nothing.
constexpr char INVALID_AMOUNT[] = "invalidAmount";
constexpr char BILL_DISCOUNT_UNSUPPORTED[] = "billDiscountUnsupported";
constexpr char CARD_TERMINAL_UNSUPPORTED[] = "cardTerminalUnsupported";
constexpr char AUDIT_TARGET[] = "guest_bill";

// Longer names and notes are cut to these lengths, not refused.
constexpr std::size_t NAME_CHARS = 120;
constexpr std::size_t NOTE_CHARS = 500;
constexpr std::int64_t DEFAULT_LIMIT = 200;


// Lists tabs by state. The read bit is checked first, and a list that goes beyond open tabs then
// has to pass a second check, so a cashier without the history bit gets an error and not a
// shortened list.
asio::awaitable<Result<Json>> list_guest_tabs(Ctx&, std::shared_ptr<AppState> state,
                                              std::optional<gtt::GuestTabFilter> filter,
                                              std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                              std::optional<std::int64_t> limit) {
  // No filter means open tabs, so a plain call does not need the history bit.
  auto const which = filter.value_or(gtt::GuestTabFilter::Open);
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (which != gtt::GuestTabFilter::Open) {
    auto history = require_cashier_access(*state, PermissionArea::Bill, BILL_HISTORY);
    auto allowed = co_await std::move(history);
    if (!allowed) co_return fail(allowed.error());
  }
  co_return answer(tabs::list(*state->db, which, since, until, limit.value_or(DEFAULT_LIMIT)));
}

asio::awaitable<Result<Json>> get_open_guest_tab_count(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(tabs::open_count(*state->db));
}

// The two ends of the period are optional and go to the model as they came. The read bit is not
// asked for here, unlike in the list.
asio::awaitable<Result<Json>> get_closed_guest_tab_count(Ctx&, std::shared_ptr<AppState> state,
                                                         std::optional<std::int64_t> since,
                                                         std::optional<std::int64_t> until) {
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_HISTORY);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(tabs::closed_count(*state->db, since, until));
}

asio::awaitable<Result<Json>> get_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id) {
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(tabs::detail(*state->db, tab_id));
}

// Opens a tab in the name of the cashier whom the access check found; the id comes from that check
// and not from the window's input.
asio::awaitable<Result<Json>> create_guest_tab(Ctx&, std::shared_ptr<AppState> state,
                                               gtt::CreateGuestTabInput input) {
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_OPEN);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // Cut before the create, so that the stored text is already within the limit.
  input.name = member_text::cut_chars(input.name, NAME_CHARS);
  // An absent note stays absent; it does not turn into an empty one.
  if (input.note) input.note = member_text::cut_chars(*input.note, NOTE_CHARS);
  auto created = tabs::create(*state->db, input, access->cashier.id);
  if (!created) co_return fail(created.error());
  // Logged after the create has succeeded, so a refused tab leaves no activity line. The two empty
  // values are the member and the station, which an opened tab does not name here.
  auto log = log_cashier_activity(*state, access->cashier.id, std::nullopt, std::nullopt, "guestBillOpened",
                                  "guestBillOpenedByCashier");
  co_await std::move(log);
  co_return ok(Json(*created));
}

// The new name is cut to the same length as at opening, so a rename cannot bring in a longer one.
// Success answers with null.
asio::awaitable<Result<Json>> rename_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id,
                                               std::string name) {
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_RENAME);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(tabs::rename(*state->db, tab_id, member_text::cut_chars(name, NAME_CHARS)));
}

// Puts an existing order on a tab. A new order can also reach a tab while it is being created,
// through its key in create_order.
asio::awaitable<Result<Json>> attach_order_to_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id,
                                                        std::int64_t order_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_ATTACH);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(tabs::attach_order(*state->db, tab_id, order_id));
}


// ---- settle and cancel -----------------------------------------------------------------

// "settle_guest_tab": takes a payment against an open tab. Without
// "keepOpen" the tab closes (its open orders with it, without rows of their
// own) and what was not collected is written off, which needs bill bit 0x40;
// with it the payment is a part payment and the tab stays open. The ledger
// row, the collected sum, the orders and the tab change in one transaction
// that checks again that the tab is open and owes what the cashier saw.
asio::awaitable<Result<Json>> settle_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id,
                                               std::optional<gen::TransactionDraft> tx, std::optional<bool> keep_open_arg,
                                               std::optional<std::int64_t> expected_remaining,
                                               std::optional<bool> collected_amount_edited,
                                               std::optional<std::int64_t> method_discount_bps_override,
                                               std::optional<std::int64_t> /*cash_tendered*/,
                                               std::optional<bool> /*print_receipt*/) {
  // Taken before the tab is read and held by this coroutine to its end, so the remaining sum read
  // below, the checks made on it and the commit fall under one hold of the lock. Taking it after
  // the read would let another money write that uses this lock come in between.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  // Without the argument the tab is closed, so a caller that wants a part payment has to say so.
  bool const keep_open = keep_open_arg.value_or(false);
  bool const edited = collected_amount_edited.value_or(false);
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_SETTLE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());

  std::optional<std::string> method;
  if (tx) method = tx->payment_method;
  // A method discount can apply when a payment closes the tab, its amount was not edited by hand
  // and its method is neither blank nor internal. A part payment of 500 on a tab of 2000 therefore
  // gives false here.
  bool const discount_applies = tx && !keep_open && !edited && !text::trim(tx->payment_method).empty() &&
                                !sp::is_internal_payment_method(text::trim(tx->payment_method));
  // Authorised before the tab is looked at; a refused override ends the settle with nothing
  // changed. The tab's id goes along as the target of the authorisation.
  auto authorize = authorize_method_discount_override_if(method_discount_bps_override, *state, AUDIT_TARGET,
                                                         std::to_string(tab_id), method, discount_applies);
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return fail(authorized.error());
  // The settle bit alone is not enough to leave the tab open after a payment.
  if (keep_open) {
    auto part = require_cashier_access(*state, PermissionArea::Bill, BILL_PART_PAYMENT);
    auto allowed = co_await std::move(part);
    if (!allowed) co_return fail(allowed.error());
  }
  // A refusal is kept as false and does not end the call, because a cashier without this bit may
  // still take a payment in full. The value matters below, once it is known whether the sum falls
  // short.
  auto write_off_check = require_cashier_access(*state, PermissionArea::Bill, BILL_WRITE_OFF);
  bool const may_write_off = static_cast<bool>(co_await std::move(write_off_check));

  auto const tab = tabs::detail(*state->db, tab_id);
  if (!tab) co_return fail(tab.error());
  auto const& summary = tab->summary;
  // An early answer for a tab that is already closed or cancelled, before amounts are judged
  // against it.
  if (summary.status != gtt::GuestTabStatus::Open) co_return fail("billNotOpen");
  std::int64_t const remaining = summary.remaining_minor;
  // The window may send the sum it showed. If it showed 1500 and the tab now owes 1800, the
  // payment is refused, so the cashier does not close the tab on an old figure. Without the
  // argument this comparison is skipped.
  if (expected_remaining && *expected_remaining != remaining) co_return fail(tabs::BILL_TOTAL_CHANGED);

  // Stays zero without a payment. Closing a tab that owes 2000 that way leaves the whole 2000
  // uncollected, which the write-off check below has to allow.
  std::int64_t collected = 0;
  if (tx) {
    // With 1500 owed, a charge of 0 to 1500 passes and 1501 is refused, so a tab cannot be
    // overpaid. The tip is outside what the tab owes and is measured against AMOUNT_MAX alone.
    if (tx->charged_amount < 0 || tx->charged_amount > AMOUNT_MAX || tx->charged_amount > remaining ||
        tx->tip_amount < 0 || tx->tip_amount > AMOUNT_MAX)
      co_return fail(INVALID_AMOUNT);
    // A draft that brings its own discount or adjustment is refused; the discount that can enter
    // the row is the payment method's, worked out below.
    if (tx->discount_amount != 0 || tx->adjustment_amount != 0) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
    collected = tx->charged_amount;
  }
  // A part payment has to bring money. Closing with zero is a different case and goes on to the
  // write-off check.
  if (keep_open && collected == 0) co_return fail(INVALID_AMOUNT);
  // With 2000 owed and 1500 collected, 500 would be given up, so the write-off bit is needed. With
  // 2000 collected the bit plays no part.
  if (!keep_open && collected < remaining && !may_write_off) co_return fail(tabs::BILL_CANCEL_PERMISSION_REQUIRED);

  // Read once, so the discount, the row's currency and the card check below work from the same
  // settings.
  auto const settings = live_pricing();
  auto const trimmed_name = std::string(text::trim(summary.name));
  // Tab 42 gives "tab:42". The ledger row carries it as its mac and at the head of its note, which
  // ties the row to the tab.
  auto const key = "tab:" + std::to_string(tab_id);

  tabs::SettleRequest request;
  request.tab_id = tab_id;
  // The sum that the amount was checked against goes along, so that the commit can compare it with
  // what the tab owes then.
  request.remaining_seen = remaining;
  request.collected = collected;
  request.keep_open = keep_open;
  request.may_write_off = may_write_off;
  request.cashier_id = access->cashier.id;
  // Without a payment no row is built: the request goes to the settle with an empty row, and the
  // checks of outside payments are skipped.
  if (tx) {
    // Starts as no discount on the charged amount, for example 0, 0 and 1500. It stays so for a
    // part payment and for an amount edited by hand, which are booked as typed.
    sp::MethodDiscount discount{0, 0, std::max<std::int64_t>(tx->charged_amount, 0)};
    if (!keep_open && !edited)
      discount = sp::resolve_method_discount(settings, tx->payment_method, tx->charged_amount, *authorized);
    auto const ctx = sp::build_compute_context_with_method_discount(settings, tx->charged_amount, tx->payment_method,
                                                                    access->cashier.id, discount);
    auto row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(*tx, ctx);
    // A blank name clears the label, so the row does not carry one made of spaces.
    if (trimmed_name.empty()) row.device_label.reset();
    else row.device_label = trimmed_name;
    // For tab 42 the note "window seat" becomes "tab:42 window seat", and a missing or blank note
    // leaves just "tab:42".
    bool const has_note = tx->note && !text::trim(*tx->note).empty();
    row.note = has_note ? key + " " + *tx->note : key;
    // From here on the row's links are set from the tab, over whatever the draft brought. A
    // session or an order id left in would tie money for the whole tab to one session or one
    // order, and the member is the tab's own.
    row.transaction_type = tabs::TAB_TRANSACTION_TYPE;
    row.mac = key;
    row.session_id.reset();
    row.order_id.reset();
    row.member_id = summary.member_id;
    row.currency = settings.pricing.currency_symbol;
    request.row = std::move(row);
  }

  // Payments taken outside the database before the commit: a QR payment
  // that asks for money and a card terminal are refused (this server has no
  // link to either), and a required fiscal document refuses the sale, so
  // nothing is ever taken that the commit could then fail to record.
  std::optional<online_pay::Collected> collected_online;
  if (request.row) {
    // The call gets a pointer to the request's own row. The basket is copied from that row
    // afterwards, so the two fiscal checks look at the row as it goes to the commit.
    auto online = online_pay::collect_rows({&*request.row}, online_pay::CheckoutKind::Order);
    if (!online) co_return fail(online.error());
    collected_online = std::move(*online);
    std::vector<gen::Transaction> const basket{*request.row};
    // Just a failure matters here; a result without an error carries no value that is used further
    // on.
    auto required = fiscal::settlement_required(*state->db, basket);
    if (!required) co_return fail(required.error());
    if (fiscal::basket_involves_card(*state->db, basket, settings.payment_methods))
      co_return fail(CARD_TERMINAL_UNSUPPORTED);
  }

  // On success the result holds the amount written off, which the audit below relies on.
  auto settled = tabs::settle(*state->db, request);
  // Called for a failed commit as well, with the error in hand, and therefore placed before the
  // return below. Returning first would leave an online collection without word of how the commit
  // ended.
  online_pay::after_commit(*state, collected_online,
                           settled ? Result<void>{} : Result<void>{in_error, settled.error()});
  if (!settled) co_return fail(settled.error());

  // Audited when something was given up at closing: with 2000 owed and 1500 collected, the entry
  // shows 2000 remaining before, and 1500 collected and 500 written off after. A part payment
  // leaves the rest owed and gets no such entry.
  if (!keep_open && *settled > 0) {
    auto audit = audit::record_audit(*state, "guestBillWrittenOff", std::string(AUDIT_TARGET), std::to_string(tab_id),
                                     Json{{"name", summary.name}, {"remaining_minor", remaining}}.dump(),
                                     Json{{"collected_minor", collected}, {"written_off_minor", *settled}}.dump());
    co_await std::move(audit);
  }
  auto log = log_cashier_activity(*state, access->cashier.id, std::nullopt, std::nullopt,
                                  keep_open ? "guestBillPartiallyPaid" : "guestBillClosed",
                                  keep_open ? "guestBillPartiallyPaidByCashier" : "guestBillClosedByCashier");
  co_await std::move(log);
  co_return ok(Json{{"fiscal_receipt_printing", false}});
}

// "cancel_guest_tab": ends a tab on which nothing was collected, with a
// reason; its value is booked and reversed so that nothing reaches the till.
asio::awaitable<Result<Json>> cancel_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id,
                                               std::string reason_code, std::optional<std::string> note) {
  // The same lock as in the settle, so a payment and a cancel of one tab do not run side by side.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_WRITE_OFF);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // The sums are taken before the cancel, since the audit has to show the tab as it was. A failed
  // read is not an error here: the snapshot stays empty, the remaining sum stays zero, and the
  // cancel itself decides the answer.
  std::optional<Json> snapshot;
  std::int64_t remaining = 0;
  if (auto const tab = tabs::detail(*state->db, tab_id)) {
    auto const& s = tab->summary;
    snapshot = Json{{"collected_minor", s.collected_minor},
                    {"gross_minor", s.gross_minor},
                    {"item_count", s.item_count},
                    {"name", s.name},
                    {"remaining_minor", s.remaining_minor}};
    remaining = s.remaining_minor;
  }
  // Cut once, ahead of the cancel, so the tab, the audit entry and the activity line get the same
  // text.
  if (note) note = member_text::cut_chars(*note, NOTE_CHARS);
  auto const settings = live_pricing();
  auto cancelled = tabs::cancel(*state->db, tab_id, access->cashier.id, reason_code, note,
                                settings.pricing.currency_symbol);
  if (!cancelled) co_return fail(cancelled.error());

  // Without a snapshot the audit entry has no state before; it does not claim a tab of zeros.
  std::optional<std::string> before;
  if (snapshot) before = snapshot->dump();
  auto audit = audit::record_audit(*state, "guestBillCancelled", std::string(AUDIT_TARGET), std::to_string(tab_id),
                                   before, Json{{"note", note ? Json(*note) : Json()}, {"reason_code", reason_code}}.dump());
  co_await std::move(audit);
  // A tab that still owed money gets a second entry, in the form of a write-off: with 800 left,
  // 800 remaining before and 800 written off after. An empty tab has nothing to give up and is
  // skipped.
  if (remaining > 0) {
    auto written = audit::record_audit(*state, "guestBillWrittenOff", std::string(AUDIT_TARGET),
                                       std::to_string(tab_id), Json{{"remaining_minor", remaining}}.dump(),
                                       Json{{"reason_code", reason_code}, {"written_off_minor", remaining}}.dump());
    co_await std::move(written);
  }
  std::string message = "reason=" + reason_code;
  if (note && !text::trim(*note).empty()) {
    std::string quoted = *note;
    // The note stands between double quotes in the message, so its own become single ones and
    // cannot end it early. The note no "show" gives note="no 'show'".
    std::replace(quoted.begin(), quoted.end(), '"', '\'');
    message += " note=\"" + quoted + "\"";
  }
  auto log = log_cashier_activity(*state, access->cashier.id, std::nullopt, std::nullopt, "guestBillCancelled",
                                  std::move(message));
  co_await std::move(log);
  co_return ok(Json());
}

}  // namespace

// The rows name each argument as the window sends it, in the order of the handler's parameters;
// arg is a required one and opt one that may be missing. A new parameter needs its entry at the
// same place. The table is static because the span returned points into it.
std::span<CommandRow const> guest_tab_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_guest_tabs>("list_guest_tabs", STATE, opt<gtt::GuestTabFilter>("filter"),
                                 opt<std::int64_t>("since"), opt<std::int64_t>("until"), opt<std::int64_t>("limit")),
      async_row<get_open_guest_tab_count>("get_open_guest_tab_count", STATE),
      async_row<get_closed_guest_tab_count>("get_closed_guest_tab_count", STATE, opt<std::int64_t>("since"),
                                            opt<std::int64_t>("until")),
      async_row<get_guest_tab>("get_guest_tab", STATE, arg<std::int64_t>("tabId")),
      async_row<create_guest_tab>("create_guest_tab", STATE, arg<gtt::CreateGuestTabInput>("input")),
      async_row<rename_guest_tab>("rename_guest_tab", STATE, arg<std::int64_t>("tabId"), arg<std::string>("name")),
      async_row<attach_order_to_guest_tab>("attach_order_to_guest_tab", STATE, arg<std::int64_t>("tabId"),
                                           arg<std::int64_t>("orderId")),
      async_row<settle_guest_tab>("settle_guest_tab", STATE, arg<std::int64_t>("tabId"),
                                  opt<gen::TransactionDraft>("tx"), opt<bool>("keepOpen"),
                                  opt<std::int64_t>("expectedRemaining"), opt<bool>("collectedAmountEdited"),
                                  opt<std::int64_t>("methodDiscountBpsOverride"), opt<std::int64_t>("cashTendered"),
                                  opt<bool>("printReceipt")),
      async_row<cancel_guest_tab>("cancel_guest_tab", STATE, arg<std::int64_t>("tabId"), arg<std::string>("reasonCode"),
                                  opt<std::string>("note")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
