// UI command that records one ledger row composed by the window (a cafeteria
// settlement, a manual sale): the draft is priced with the VAT inside the
// charged amount and the payment method's fees, then booked with its fiscal
// step. A cafeteria settlement already in the ledger is not written twice,
// also when two calls for it arrive together, and one sent again for another
// amount is refused.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <map>
#include <mutex>

#include "commands/cashier_access.hpp"
#include "commands/memberships/sale_payment_method.hpp"
#include "commands/till/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace ledger = veradazud_db::transactions::queries;
namespace money = veradazud_server::money;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

constexpr std::uint64_t PAYMENT_CREATE = 0x2;  // create money rows
constexpr char BILL_DISCOUNT_UNSUPPORTED[] = "billDiscountUnsupported";
constexpr char ORDERS_TYPE[] = "orders";
constexpr char SETTLEMENT_CONFLICT[] = "settlementConflict";
constexpr char AMOUNT_TOO_LARGE[] = "amountTooLarge";
constexpr std::string_view CAFETERIA_SETTLEMENT_PREFIX = "cafeteria:settlement:";

// The row the draft stands for, priced with the live settings.
gen::Transaction priced_row(gen::TransactionDraft const& draft, std::string const& cashier_id) {
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  sp::PricingSettingsView view;
  view.pricing = settings.pricing;
  view.pricing_scheme = settings.pricing_scheme;
  view.sessions = settings.sessions;
  view.payment_methods = settings.payment_methods;
  auto const ctx = sp::build_compute_context_ad_hoc(view, draft.charged_amount, draft.payment_method, cashier_id);
  return ledger::build_vat_included_transaction_from_draft(draft, ctx);
}

// An amount the ledger row cannot hold: the row builder would cut it to its
// bound and book the sale short.
bool beyond_the_ledger(std::int64_t amount) {
  return amount > ledger::MAX_BUILD_AMOUNT || amount < -ledger::MAX_BUILD_AMOUNT;
}

// A cafeteria settlement is booked once whatever the window retries: the
// settlement's note names it.
bool is_cafeteria_settlement(gen::Transaction const& row) {
  return row.transaction_type == ORDERS_TYPE && row.note && row.note->size() > CAFETERIA_SETTLEMENT_PREFIX.size() &&
         row.note->starts_with(CAFETERIA_SETTLEMENT_PREFIX);
}

// One lock per cafeteria settlement note: the look-up for an earlier booking
// and the booking are one step, so two calls for the same settlement book it
// once. Entries go when no call holds them.
std::shared_ptr<std::mutex> settlement_lock(std::string const& note) {
  static std::mutex mu;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lk(mu);
  std::erase_if(locks, [](auto const& kv) { return kv.second.expired(); });
  auto& slot = locks[note];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

// The amount of the settlement's earlier booking, if it has one.
Result<std::optional<std::int64_t>> booked_amount(veradazud_db::DbConn& db, gen::Transaction const& row) {
  auto conn = db.get_conn();
  auto found = ledger::find_transaction_id_by_type_note(*conn, row.transaction_type, *row.note);
  if (!found) return {in_error, found.error()};
  if (!*found) return std::optional<std::int64_t>{};
  auto gross = conn->query_int64("SELECT gross_amount FROM transactions WHERE id = ?1", **found);
  if (!gross) return {in_error, veradazud_db::to_text(gross.error())};
  return std::optional<std::int64_t>{gross->value_or(0)};
}

asio::awaitable<Result<Json>> record_transaction(Ctx&, std::shared_ptr<AppState> state, gen::TransactionDraft draft,
                                                 std::optional<std::int64_t> cash_tendered,
                                                 std::optional<bool> print_receipt) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  if (draft.discount_amount != 0 || draft.adjustment_amount != 0)
    co_return Result<Json>{in_error, BILL_DISCOUNT_UNSUPPORTED};
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto access = co_await std::move(check);
  if (!access) co_return Result<Json>{in_error, access.error()};
  if (beyond_the_ledger(draft.charged_amount) || beyond_the_ledger(draft.tip_amount))
    co_return Result<Json>{in_error, AMOUNT_TOO_LARGE};
  // Money the window books comes in by one of the cafe's own methods; an
  // internal or unknown one would book a sale nobody paid for.
  auto method = sale_payment_method(draft.payment_method);
  if (!method) co_return Result<Json>{in_error, method.error()};
  draft.payment_method = std::move(*method);

  auto const row = priced_row(draft, access->cashier.id);
  // Held from the look-up to the end of the booking; no wait of this
  // coroutine falls inside it.
  std::unique_lock<std::mutex> settlement;
  std::shared_ptr<std::mutex> settlement_mutex;
  if (is_cafeteria_settlement(row)) {
    settlement_mutex = settlement_lock(*row.note);
    settlement = std::unique_lock(*settlement_mutex);
    auto const booked = booked_amount(*state->db, row);
    if (!booked) co_return Result<Json>{in_error, booked.error()};
    // The same settlement again is answered as recorded; the same settlement
    // for another amount is not the same sale, and the till must see that.
    if (*booked && **booked != row.gross_amount) co_return Result<Json>{in_error, SETTLEMENT_CONFLICT};
    if (*booked) co_return ok(to_json(money::RecordOutcome{true, false}));
  }
  auto const recorded = money::add_transaction_internal_receipt(cash_tendered, print_receipt.value_or(false), state->db,
                                                                row, std::nullopt);
  if (settlement.owns_lock()) settlement.unlock();
  if (!recorded) co_return Result<Json>{in_error, recorded.error()};
  co_return ok(to_json(*recorded));
}

}  // namespace

std::span<CommandRow const> transaction_commands() {
  static CommandRow const ROWS[] = {
      async_row<record_transaction>("record_transaction", STATE, arg<gen::TransactionDraft>("draft"),
                                    opt<std::int64_t>("cashTendered"), opt<bool>("printReceipt")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
