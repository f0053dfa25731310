// UI commands of the till's money view: money put into the till that is not a
// sale ("record_cash_in"), the drawer kick ("open_cash_drawer"), the cash
// ledger of a period ("get_cash_ledger") and the ledger lists
// ("get_transactions", "get_transactions_page", "get_last_transactions").
// What a cashier sees follows the role's report rights: full rights see
// every period, the today-only right the current business day whatever was
// asked, and nobody else anything.
//
// Fiscal side: with the Checkbox cash register a cash-in paid in cash owes a
// service receipt, recorded with the row; filing it waits for the Checkbox
// driver. With any other provider or none, none is owed.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/till/tables.hpp"
#include "commands/log_scope.hpp"
#include "commands/till/till_receipts.hpp"
#include "commands/till/till_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cash_register/cash_ledger.hpp"
#include "veradazud_db/cashiers/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/pages.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace insight = veradazud_types::types::insight;
namespace ledger = veradazud_db::transactions::queries;
namespace sp = veradazud_server::models::session_pricing;
namespace printers = veradazud_types::types::settings;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// Each bit has meaning only together with the PermissionArea it is passed with; the last one goes
// to log_tab_allowed instead.
constexpr std::uint64_t REPORT_VIEW = 0x1;
constexpr std::uint64_t PAYMENT_CREATE = 0x2;
constexpr std::uint64_t LOG_TAB_TRANSACTIONS = 0x20;

constexpr char INVALID_DESCRIPTION[] = "invalidDescription";
constexpr char INVALID_AMOUNT[] = "invalidAmount";
constexpr char DRAWER_PRINTER_NOT_ASSIGNED[] = "drawer_printer_not_assigned";
constexpr std::size_t DESCRIPTION_MAX_CHARS = 255;
constexpr std::size_t NOTE_MAX_CHARS = 2000;
// Equal to SERVICE_RECEIPT_MAX_MINOR, so an accepted cash-in never exceeds what
// record_service_receipt takes. If this limit alone were raised, larger cash-ins would be booked
// but their receipts dropped with a warning.
constexpr std::int64_t CASH_IN_MAX = 10'000'000'000;
constexpr char CASH_IN_TYPE[] = "cash_in";
// ESC p 0 50 50: the drawer pulse on connector pin 2, 100 ms on and off.
constexpr std::array<std::uint8_t, 5> DRAWER_KICK = {0x1B, 0x70, 0x00, 0x32, 0x32};
// One allowance for resolving, connecting and writing together, not for each step.
constexpr auto PRINTER_TIMEOUT = std::chrono::seconds(5);

// ---- cash-in ------------------------------------------------------------------------

Result<std::int64_t> book_cash_in(veradazud_db::DbConn& db, std::string const& cashier_id, std::int64_t amount,
                                  std::string const& method, std::string const& row_text, bool owes_receipt) {
  // A snapshot is used so that the context, the currency symbol and the row come from the same
  // settings even if they are edited meanwhile. It is taken before the connection, which is then
  // held only for the writes.
  auto const settings = printers::global_settings()->snapshot();
  sp::PricingSettingsView view;
  view.pricing = settings.pricing;
  view.pricing_scheme = settings.pricing_scheme;
  view.sessions = settings.sessions;
  view.payment_methods = settings.payment_methods;
  auto const ctx = sp::build_compute_context_ad_hoc(view, amount, method, cashier_id);
  auto conn = db.get_conn();
  auto id = ledger::record_cash_in(*conn, ctx, amount, settings.pricing.currency_symbol, method, row_text);
  // The receipt is keyed by the ledger row's id, so it can only follow a successful insert: row 57
  // gives source "cash_in" with source id "57". record_service_receipt reports nothing back, so
  // the caller gets the row id even when the receipt could not be recorded.
  if (id && owes_receipt) record_service_receipt(*conn, SERVICE_RECEIPT_CASH_IN, std::to_string(*id), amount);
  return id;
}

// Books a cash-in and answers with the new ledger row's id. The checks run from rights to input,
// and nothing is written until they have all passed.
asio::awaitable<Result<Json>> record_cash_in(Ctx&, std::shared_ptr<AppState> state, std::string description,
                                             std::int64_t amount, std::string payment_method,
                                             std::optional<std::string> note) {
  // The lock lives in a local of the coroutine, so it stays held until the final answer, across
  // the waits below. Rights are checked after it is obtained, so they reflect the moment of the
  // write and not the start of the wait.
  auto lock = veradazud_server::money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  // Trimming comes before the empty test, so a description of nothing but spaces is refused like a
  // missing one.
  auto const text = clamp_str(veradazud_types::text::trim(description), DESCRIPTION_MAX_CHARS);
  if (text.empty()) co_return Result<Json>{in_error, INVALID_DESCRIPTION};
  // Both ends are inclusive: 1 and CASH_IN_MAX pass, while 0 and negative amounts are refused.
  // Taking money out cannot be booked here as a negative cash-in.
  if (amount < 1 || amount > CASH_IN_MAX) co_return Result<Json>{in_error, INVALID_AMOUNT};
  std::string row_text = text;
  // The row has a single text field, so the note goes on a new line below the description: "Float"
  // with note "small coins" becomes "Float\nsmall coins". A blank note adds neither text nor an
  // empty line.
  if (note) {
    auto const n = clamp_str(veradazud_types::text::trim(*note), NOTE_MAX_CHARS);
    if (!n.empty()) row_text += "\n" + n;
  }
  // Has to be settled before book_cash_in takes its connection, because checkbox_active must not
  // run while one is held. The order of the operands also spares non-cash payments the provider
  // read.
  bool const owes_receipt = is_cash_payment_method(payment_method) && checkbox_active(*state->db);
  auto const id = book_cash_in(*state->db, ctx->cashier.id, amount, payment_method, row_text, owes_receipt);
  if (!id) co_return Result<Json>{in_error, id.error()};
  // Logged only once the row exists, so a refused or failed cash-in leaves no activity line. The
  // outcome of the logging is not looked at.
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "cashInRecorded",
                                   "cashInRecordedByCashier");
  co_await std::move(line);
  co_return ok(Json(*id));
}

// ---- the drawer ------------------------------------------------------------------------

// The printer that drives the drawer: the receipt printer, else the
// cafeteria bill printer; only one that is on and takes raw bytes.
std::optional<printers::PrinterConfig> drawer_printer(printers::PrintersSettings const& s) {
  // The order of this list is the preference. An assignment that is unset, points to an id no
  // longer among the printers, or names an unsuitable printer moves on to the next one instead of
  // ending the search.
  for (auto const& assigned : {s.assignments.ticket_receipt, s.assignments.cafeteria_bill}) {
    if (!assigned) continue;
    auto const it = std::find_if(s.printers.begin(), s.printers.end(), [&](auto const& p) { return p.id == *assigned; });
    if (it == s.printers.end()) continue;
    auto const& cfg = it->config;
    // A network printer qualifies whatever its format; a system printer does unless it is set to
    // images. With an image-format system printer for receipts and a TCP printer for cafeteria
    // bills, the bill printer is returned.
    bool const raw = cfg.kind == printers::PrinterKind::Tcp ||
                     (cfg.kind == printers::PrinterKind::System && cfg.system_format != printers::SystemPrintFormat::Image);
    // Returned as a copy, so the caller can go on using it after releasing the settings lock.
    if (raw) return cfg;
  }
  return std::nullopt;
}

// Sends the bytes to a network printer, giving up after a few seconds.
asio::awaitable<Result<void>> send_to_network_printer(printers::PrinterConfig cfg,
                                                      std::array<std::uint8_t, 5> bytes) {
  // Both parameters are taken by value because the coroutine suspends: its frame then owns the
  // address and the bytes for as long as the network operations need them.
  auto const host = std::string(veradazud_types::text::trim(cfg.tcp_address));
  if (host.empty()) co_return Result<void>{in_error, "printer host not configured"};
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  asio::ip::tcp::socket socket(ex);
  asio::steady_timer deadline(ex, PRINTER_TIMEOUT);
  // Cancelling the timer also runs this handler, with an error set, and it then does nothing. On
  // real expiry it cancels the resolve and closes the socket, which makes a pending connect or
  // write finish with an error and lets the coroutine go on.
  deadline.async_wait([&socket, &resolver](boost::system::error_code ec) {
    if (ec) return;
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  });
  // Shared by all three network steps. redirect_error stores a failure here instead of throwing,
  // so each step has to be followed by a look at it before the next one overwrites it.
  boost::system::error_code ec;
  auto resolving = resolver.async_resolve(host, std::to_string(cfg.tcp_port),
                                                asio::redirect_error(asio::use_awaitable, ec));
  auto const endpoints = co_await std::move(resolving);
  if (ec) {
    deadline.cancel();
    co_return Result<void>{in_error, "printer host did not resolve"};
  }
  // Tries the resolved endpoints in turn until one accepts, so a host name with several addresses
  // works if one of them answers.
  auto connecting = asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(connecting);
  // Skipping the write after a failed connect keeps the connect error in ec for the answer below.
  if (!ec) {
    auto writing = asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writing);
  }
  deadline.cancel();
  // After a timeout this is the message of the interrupted operation, not a text about time.
  // Success means the bytes were handed to the connection; nothing is read back from the printer,
  // so it does not prove that the drawer opened.
  if (ec) co_return Result<void>{in_error, ec.message()};
  co_return Result<void>{};
}

// Needs the same payment right as a cash-in, but moves no money: it takes no money lock and writes
// no ledger row, only an activity line.
asio::awaitable<Result<Json>> open_cash_drawer(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_write_access(*state, PermissionArea::Payment, PAYMENT_CREATE);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  std::optional<printers::PrinterConfig> printer;
  {
    // The block ends the settings lock before the first wait on the network. Held across the
    // co_await, it could keep other users of the settings waiting for the whole printer timeout.
    auto live = printers::global_settings()->lock();
    printer = drawer_printer(live->printers);
  }
  if (!printer) co_return Result<Json>{in_error, DRAWER_PRINTER_NOT_ASSIGNED};
  if (printer->kind == printers::PrinterKind::System) {
    // Raw jobs to a system queue need the print service, which this build
    // does not link yet.
    co_return Result<Json>{in_error, "system printer raw printing unavailable"};
  }
  auto sending = send_to_network_printer(*printer, DRAWER_KICK);
  auto const sent = co_await std::move(sending);
  if (!sent) co_return Result<Json>{in_error, sent.error()};
  // Reached only after the send succeeded, so failed attempts are answered with their error and
  // not logged as an opened drawer.
  auto line = log_cashier_activity(*state, ctx->cashier.id, std::nullopt, std::nullopt, "cashDrawerOpened",
                                   "cashDrawerOpenedByCashier");
  co_await std::move(line);
  co_return ok(Json(nullptr));
}

// ---- the cash ledger and the ledger lists ------------------------------------------------

asio::awaitable<Result<Json>> get_cash_ledger(Ctx&, std::shared_ptr<AppState> state, insight::StatsFilter filter,
                                              insight::CashLedgerGranularity granularity, std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  auto f = scoped(*ctx, std::move(filter));
  if (!f) co_return Result<Json>{in_error, f.error()};
  // Without full rights the cashier filter is overwritten, not merely defaulted: whoever was asked
  // for, the ledger covers the caller's own entries. It must come after scoped(), which hands back
  // the filter that is really used.
  if (!has_full_report_rights(*ctx)) f->cashier_id = ctx->cashier.id;
  // The settings are read before the connection is taken, so it is not held while waiting for
  // them. The lists below keep the same order.
  auto const hour = reporting_day_start_hour();
  auto const methods = configured_cash_methods();
  auto conn = state->db->get_conn();
  co_return answer(veradazud_db::cash_register::cash_ledger::get_cash_ledger(*conn, *f, granularity, week_day, hour,
                                                                            methods));
}

// The period comes from the filter as scoped() returns it, never from the request directly; the
// day start hour tells the query where one business day ends and the next begins.
asio::awaitable<Result<Json>> get_transactions(Ctx&, std::shared_ptr<AppState> state, gen::TransactionFilter filter,
                                               std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  auto f = scoped(*ctx, std::move(filter));
  if (!f) co_return Result<Json>{in_error, f.error()};
  auto const hour = reporting_day_start_hour();
  auto conn = state->db->get_conn();
  co_return answer(ledger::get_transactions(*conn, *f, week_day, hour));
}

asio::awaitable<Result<Json>> get_transactions_page(Ctx&, std::shared_ptr<AppState> state,
                                                    gen::TransactionFilter filter, std::optional<std::string> q,
                                                    std::optional<std::string> payment_method, std::uint8_t week_day) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  // The page belongs to a log tab with a permission of its own, so the report right checked above
  // is not enough here.
  if (!log_tab_allowed(*ctx, LOG_TAB_TRANSACTIONS)) co_return Result<Json>{in_error, CASHIER_PERMISSION_DENIED};
  auto f = scoped(*ctx, std::move(filter));
  if (!f) co_return Result<Json>{in_error, f.error()};
  auto const hour = reporting_day_start_hour();
  auto conn = state->db->get_conn();
  auto page = ledger::get_transactions_page(*conn, *f, q, payment_method, week_day, hour);
  if (!page) co_return Result<Json>{in_error, page.error()};
  // Collects each cashier once, in order of appearance, for a single name lookup: rows by a, b, a
  // and one with a blank id give {a, b}. The linear search runs over the ids of this page only.
  std::vector<std::string> ids;
  for (auto const& row : page->items) {
    if (!row.cashier_id || veradazud_types::text::trim(*row.cashier_id).empty()) continue;
    if (std::find(ids.begin(), ids.end(), *row.cashier_id) == ids.end()) ids.push_back(*row.cashier_id);
  }
  // Names are a convenience: a failed lookup leaves them out.
  if (auto names = veradazud_db::cashiers::queries::get_cashier_usernames(*conn, ids); names) {
    page->cashier_names = std::move(*names);
  }
  co_return ok(to_json(*page));
}

asio::awaitable<Result<Json>> get_last_transactions(Ctx&, std::shared_ptr<AppState> state, std::uint32_t limit,
                                                    std::uint32_t offset) {
  auto check = require_cashier_access(*state, PermissionArea::Report, REPORT_VIEW);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<Json>{in_error, ctx.error()};
  // Only full rights take the unfiltered query. An error here is not answered at once: it falls
  // through with the today-only case, and scoped() decides on the refusal.
  auto const scope = report_scope(*ctx);
  if (scope && *scope == ReportScope::Full) {
    auto conn = state->db->get_conn();
    co_return answer(ledger::get_last_transactions(*conn, limit, offset));
  }
  // The paging values move into the filter, so they count within today's rows: limit 20 with
  // offset 40 skips the first 40 of today, not of the whole ledger.
  gen::TransactionFilter today;
  today.date_key = "today";
  today.limit = limit;
  today.offset = offset;
  auto f = scoped(*ctx, std::move(today));
  if (!f) co_return Result<Json>{in_error, f.error()};
  auto const hour = reporting_day_start_hour();
  auto conn = state->db->get_conn();
  co_return answer(ledger::get_transactions(*conn, *f, 0, hour));
}

}  // namespace

// The names and argument keys are what the UI sends, so renaming one breaks its callers. The
// arguments of a row must keep the order and types of the handler's parameters after the context
// and the state. The table is static because the returned span only points into it.
std::span<CommandRow const> till_ledger_commands() {
  static CommandRow const ROWS[] = {
      async_row<record_cash_in>("record_cash_in", STATE, arg<std::string>("description"), arg<std::int64_t>("amount"),
                                arg<std::string>("paymentMethod"), opt<std::string>("note")),
      async_row<open_cash_drawer>("open_cash_drawer", STATE),
      async_row<get_cash_ledger>("get_cash_ledger", STATE, arg<insight::StatsFilter>("filter"),
                                 arg<insight::CashLedgerGranularity>("granularity"), arg<std::uint8_t>("weekDay")),
      async_row<get_transactions>("get_transactions", STATE, arg<gen::TransactionFilter>("filter"),
                                  arg<std::uint8_t>("weekDay")),
      async_row<get_transactions_page>("get_transactions_page", STATE, arg<gen::TransactionFilter>("filter"),
                                       opt<std::string>("q"), opt<std::string>("paymentMethod"),
                                       arg<std::uint8_t>("weekDay")),
      async_row<get_last_transactions>("get_last_transactions", STATE, arg<std::uint32_t>("limit"),
                                       arg<std::uint32_t>("offset")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
