// UI command "start_session": a cashier starts a billed session on a station
// (a walk-in paying in advance or afterwards).
//
// A prepaid start makes its money write durable before the seat opens: the
// ledger row is prepared in the money-write journal, the station receives
// the login, then the row is booked with the amount the station now holds.
// A booking that fails keeps the row in memory under the session's key, and
// the next start on the same station books it instead of starting again.
//
// What this server cannot do yet is refused with its own code instead of
// being half done: members, products sold with the start, card and other
// outside payments, the prepaid input modes, equipment counts and
// payment-method discount overrides.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "commands/cashier_access.hpp"
#include "commands/combined_start.hpp"
#include "commands/commands.hpp"
#include "commands/session_support.hpp"
#include "commands/till_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
#include "veradazud_server/models/server/station_link.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/client_server/orders.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
namespace ledger = veradazud_db::transactions::queries;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t BILL_ORDER_CREATE = 0x2;
constexpr std::uint64_t BILL_ORDER_PAY = 0x8;
constexpr char MEMBER_LOGIN_REQUIRES_MEMBER_ID[] = "memberLoginRequiresMemberId";
constexpr char POSTPAID_DISABLED[] = "postpaidDisabled";
constexpr char SESSION_MISSING[] = "session_missing";
// Not available in this server yet.
constexpr char MEMBER_LOGIN_UNSUPPORTED[] = "memberLoginUnsupported";
constexpr char PREPAID_INPUT_MODE_UNSUPPORTED[] = "prepaidInputModeUnsupported";
constexpr char EQUIPMENT_COUNTS_UNSUPPORTED[] = "equipmentCountsUnsupported";

// One rented equipment item and its count, sent as [key, count].
struct EquipmentCount {
  std::string key;
  std::uint32_t count = 0;
};
constexpr std::string_view record_name(EquipmentCount const*) { return "EquipmentCount"; }
constexpr auto fields(EquipmentCount const*) {
  using veradazud_types::record::field;
  return std::tuple{field("key", &EquipmentCount::key), field("count", &EquipmentCount::count)};
}
using EquipmentCounts = std::vector<EquipmentCount>;

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

// The start's answer; the order items and the booking warning belong to a
// start with products, which this server refuses.
Json start_outcome(bool fiscal_receipt_printing) {
  Json out = Json::object();
  out["fiscal_receipt_printing"] = fiscal_receipt_printing;
  out["order_items"] = Json::array();
  out["seat_opened"] = true;
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string retry_prefix(std::string_view session_id, std::string_view mac) {
  return "pc_start|" + std::string(text::trim(session_id)) + "|" + lower_ascii(text::trim(mac)) + "|";
}

// A prepaid start whose seat opened but whose row could not be booked is
// booked now; true when at least one such row was booked.
asio::awaitable<Result<bool>> flush_pending_start(srv::ServerHandle server, std::string mac, std::uint8_t digits,
                                                  std::shared_ptr<veradazud_db::DbConn> db) {
  auto running = co_await running_session(server, mac);
  if (!running || blank(running->id)) co_return Result<bool>{false};
  auto const prefix = retry_prefix(*running->id, mac);
  bool booked = false;
  for (auto const& [key, entry] : money::pending_monetary_transactions_snapshot()) {
    if (!key.starts_with(prefix)) continue;
    auto r = money::flush_pending_monetary_tx(db, key, digits);
    if (!r) co_return Result<bool>{in_error, r.error()};
    booked = booked || *r;
  }
  if (booked)
    std::fprintf(stderr, "ℹ️ start_session prepaid retry: flushed pending tx for existing session %s mac=%s\n",
                 running->id->c_str(), mac.c_str());
  co_return Result<bool>{booked};
}

asio::awaitable<Result<Json>> start_session(Ctx&, std::shared_ptr<AppState> state, std::string mac, cs::LoginData data,
                                            std::optional<gen::TransactionDraft> tx, std::optional<bool> confirm_override,
                                            std::optional<std::string> member_id,
                                            std::optional<std::string> prepaid_input_mode,
                                            std::optional<std::int64_t> entered_amount_minor,
                                            std::optional<bool> collected_amount_edited,
                                            std::optional<EquipmentCounts> equipment_counts,
                                            std::optional<std::int64_t> method_discount_bps_override,
                                            std::optional<std::vector<cs::StartOrderLine>> order_lines,
                                            std::optional<std::int64_t> expected_products_total,
                                            std::optional<std::int64_t> cash_tendered, std::optional<bool> print_receipt) {
  // Seat reservations are kept by the reservation service, which this server
  // has not got; there is nothing to check against, so the override changes
  // nothing. The entered amount and the edited flag belong to the prepaid
  // input modes.
  (void)confirm_override;
  (void)entered_amount_minor;
  (void)collected_amount_edited;

  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  if (has_bill_discount(tx)) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
  auto check = require_session_control_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());

  if (member_id && text::trim(*member_id).empty()) member_id.reset();
  bool const member_login =
      data.member || data.user_type == cs::UserType::Member || data.payment_type == cs::PaymentType::Member;
  if (member_login && !member_id) co_return fail(MEMBER_LOGIN_REQUIRES_MEMBER_ID);

  // Products sold with the start: one such start per station at a time, the
  // lines priced against the sellable products and the total the cashier saw.
  std::optional<CombinedStartGuard> combined_guard;
  std::optional<PricedStartOrder> priced_order;
  if (order_lines && !order_lines->empty()) {
    if (!access_context_has_permission(*access, PermissionArea::Bill, BILL_ORDER_CREATE) ||
        !access_context_has_permission(*access, PermissionArea::Bill, BILL_ORDER_PAY))
      co_return fail(CASHIER_PERMISSION_DENIED);
    if (auto allowed = ensure_start_order_allowed(member_login || member_id.has_value(), data.payment_type,
                                                  data.relogin, tx.has_value());
        !allowed)
      co_return fail(allowed.error());
    auto guard = CombinedStartGuard::acquire(mac);
    if (!guard) co_return fail(SESSION_START_IN_PROGRESS);
    combined_guard.emplace(std::move(*guard));
    if (auto shape = check_start_order_shape(*order_lines); !shape) co_return fail(shape.error());
    auto products = load_sellable_products(*state->db, *order_lines);
    if (!products) co_return fail(products.error());
    auto priced = price_start_order(*order_lines, *products, expected_products_total);
    if (!priced) co_return fail(priced.error());
    priced_order = std::move(*priced);
  }

  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  if (!member_id && data.payment_type == cs::PaymentType::PostPaid && !settings.sessions.enable_pc_postpaid) {
    bool exempt = false;
    if (data.relogin) {
      auto running = co_await running_session(state->server, mac);
      exempt = running && running->payment_type == cs::PaymentType::PostPaid;
    }
    if (!exempt) co_return fail(POSTPAID_DISABLED);
  }
  if (member_id) {
    if (data.relogin) co_return fail(std::string(srv::MEMBER_RELOGIN_NOT_ALLOWED));
    co_return fail(MEMBER_LOGIN_UNSUPPORTED);
  }
  if (method_discount_bps_override) co_return fail(METHOD_DISCOUNT_OVERRIDE_UNSUPPORTED);
  if (prepaid_input_mode && !text::trim(*prepaid_input_mode).empty()) co_return fail(PREPAID_INPUT_MODE_UNSUPPORTED);

  auto const label = station_label(*state->db, mac);
  std::uint8_t const digits = settings.pricing.fraction_digits;
  bool const prepaid = data.payment_type == cs::PaymentType::PrePaid;

  if (priced_order) {
    if (!tx) co_return fail(PAYMENT_REQUIRED);
    CombinedStart combined;
    combined.login = std::move(data);
    combined.draft = std::move(*tx);
    combined.order = std::move(*priced_order);
    combined.mac = mac;
    combined.label = label;
    if (!access->cashier.id.empty()) combined.cashier_id = access->cashier.id;
    combined.cash_tendered = cash_tendered;
    combined.print_receipt = print_receipt.value_or(false);
    combined.method_discount_override = method_discount_bps_override;
    combined.equipment_items = equipment_counts ? equipment_counts->size() : 0;
    auto run = run_combined_start(state, std::move(combined));
    co_return co_await std::move(run);
  }

  if (prepaid) {
    auto flushed = co_await flush_pending_start(state->server, mac, digits, state->db);
    if (!flushed) co_return fail(flushed.error());
    if (*flushed) co_return ok(start_outcome(false));
  }

  // Card and other outside payments settle with a provider before the seat
  // opens; only cash and the internal methods are taken here.
  if (tx && prepaid && !sp::is_internal_payment_method(tx->payment_method) &&
      !is_cash_payment_method(tx->payment_method, settings.payment_methods))
    co_return fail(NON_CASH_PAYMENT_UNSUPPORTED);
  if (equipment_counts && !equipment_counts->empty()) co_return fail(EQUIPMENT_COUNTS_UNSUPPORTED);

  // The money write is durable before the station is asked to open the seat.
  std::optional<money::PreparedMonetaryWrite> prepared;
  if (tx && prepaid) {
    if (!data.relogin && blank(data.session_id)) data.session_id = veradazud_types::new_uuid_v4();
    auto const row = session_row(settings, *tx, mac, data.net_amount, access->cashier.id, label, data.session_id);
    auto const key = money::pc_start_monetary_tx_key(data.session_id.value_or(""), row);
    auto p = money::PreparedMonetaryWrite::prepare(state->db, key, row, digits);
    if (!p) co_return fail(p.error());
    prepared.emplace(std::move(*p));
  }

  auto start = srv::start_session(state->server, mac, data);
  auto started = co_await std::move(start);
  if (!started) co_return fail("start_session error: " + started.error());
  if (!srv::response_ok(*started)) co_return fail("start_session_failed");

  if (!prepared) co_return ok(start_outcome(false));

  // The seat is open: book the row with the amount the station now holds.
  auto running = co_await running_session(state->server, mac);
  if (!running || blank(running->id)) {
    auto const row = session_row(settings, *tx, mac, data.net_amount, access->cashier.id, label, data.session_id);
    auto const key = money::pc_start_monetary_tx_key(data.session_id.value_or(""), row);
    auto const id = std::move(*prepared).effect_applied(key, row, digits);
    if (auto r = money::add_transaction_internal_resolving(state->db, row, id); !r)
      std::fprintf(stderr, "⚠️ Prepaid transaction kaydi basarisiz (session gone): %s\n", r.error().c_str());
    co_return fail(SESSION_MISSING);
  }
  auto const row = session_row(settings, *tx, mac, running->net_amount, access->cashier.id, label, running->id);
  auto const key = money::pc_start_monetary_tx_key(*running->id, row);
  auto const id = std::move(*prepared).effect_applied(key, row, digits);
  auto const tendered = cash_tendered && *cash_tendered > 0 ? cash_tendered : std::nullopt;
  auto booked = money::add_transaction_internal_receipt(tendered, print_receipt.value_or(false), state->db, row, id);
  if (!booked) {
    std::fprintf(stderr, "⚠️ Prepaid transaction kaydi basarisiz: %s\n", booked.error().c_str());
    money::remember_pending_monetary_tx(key, row, id, digits);
    co_return fail(money::TRANSACTION_WRITE_FAILED);
  }
  co_return ok(start_outcome(booked->fiscal_receipt_printing));
}

}  // namespace

std::span<CommandRow const> session_commands() {
  static CommandRow const ROWS[] = {
      async_row<start_session>("start_session", STATE, arg<std::string>("mac"), arg<cs::LoginData>("data"),
                               opt<gen::TransactionDraft>("tx"), opt<bool>("confirmOverride"),
                               opt<std::string>("memberId"), opt<std::string>("prepaidInputMode"),
                               opt<std::int64_t>("enteredAmountMinor"), opt<bool>("collectedAmountEdited"),
                               opt<EquipmentCounts>("equipmentCounts"), opt<std::int64_t>("methodDiscountBpsOverride"),
                               opt<std::vector<cs::StartOrderLine>>("orderLines"),
                               opt<std::int64_t>("expectedProductsTotal"), opt<std::int64_t>("cashTendered"),
                               opt<bool>("printReceipt")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
