// Billing a print in a fixed order, its progress kept in the job's row: the
// wallet draw and its progress are one savepoint; the amount the prepaid time
// is about to cover is journalled in the row before the station is told to
// take it, so a restart between the take and its record neither takes the
// time again nor bills that part a second time; the order, its
// line and the row's "charged" mark are one transaction. A billing of a job
// that is already being billed in this process is refused for now and
// retried by its caller, or both would bill what is left.

#include "veradazud_server/models/server/virtual_print/billing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <variant>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/wallet_charge.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/print_jobs/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/sessions/open_orders.hpp"
#include "veradazud_server/models/server/sessions/prepaid_cover.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/station_policies/web_filter.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace pj = veradazud_db::print_jobs::queries;
namespace oq = veradazud_db::orders::queries;
namespace vpr = veradazud_virtual_print;
using veradazud_types::in_error;
using veradazud_types::Result;
using Outcome = Result<vpr::BillOutcome>;

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// The rows this process is billing right now.
struct Billing {
  std::mutex mu;
  std::set<std::string> keys;
};
Billing& billing() {
  static Billing& b = *new Billing;
  return b;
}

std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  if (b < 0 && a > I64_MAX + b) return I64_MAX;
  if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
  return a - b;
}

struct Progress {
  std::int64_t covered = 0;
  std::optional<std::int64_t> tx_id;
  bool prepaid_done = false;
  bool prepaid_pending = false;
};

// Step 5 and 6: claim the row and, on a fresh claim, draw the wallet.
Result<std::variant<Progress, vpr::BillOutcome>> claim_and_draw(veradazud_db::Connection& c, PrintBill const& b) {
  auto sp = veradazud_db::Savepoint::begin(c, "print_bill");
  if (!sp) return {in_error, sp.error().message};
  std::optional<std::string_view> member;
  if (b.member_id) member = *b.member_id;
  auto claim = pj::claim_for_billing(c, b.row_key, b.mac, member, b.document, b.color_pages, b.bw_pages, b.amount);
  if (!claim) return {in_error, claim.error()};
  if (std::holds_alternative<pj::AlreadyCharged>(*claim)) return vpr::BillOutcome::AlreadyBilled;
  Progress p;
  if (auto const* resume = std::get_if<pj::Resume>(&*claim)) {
    p.covered = std::clamp<std::int64_t>(resume->covered_minor, 0, b.amount);
    p.tx_id = resume->tx_id;
    p.prepaid_done = resume->prepaid_done;
    p.prepaid_pending = resume->prepaid_pending;
  } else if (b.amount >= 1 && b.member_id) {
    auto drawn = veradazud_db::members::membership_service::consume_wallet_spend_paid_only_recorded_in_tx(
        c, *b.member_id, b.amount, b.wallet_key, b.note, b.mac, "print", b.currency, b.vat);
    if (!drawn) return {in_error, drawn.error()};
    p.covered = std::clamp<std::int64_t>(drawn->drawn_minor, 0, b.amount);
    p.tx_id = drawn->tx_id;
    if (auto saved = pj::record_billing_progress(c, b.row_key, p.covered, p.tx_id, false); !saved)
      return {in_error, saved.error()};
  }
  if (auto done = sp->release(); !done) return {in_error, done.error().message};
  return p;
}

// Step 11: the open order for the rest, its line and the charged mark.
Result<std::int64_t> write_order(veradazud_db::Connection& c, PrintBill const& b, std::int64_t remaining,
                                 bool on_station, std::optional<std::int64_t> tx_id) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  veradazud_types::types::general::Order order;
  order.status = "open";
  order.source = "print";
  order.member_id = b.member_id;
  if (on_station) order.mac = b.mac;
  order.note = on_station ? b.note : b.note + " session_ended";
  auto created = oq::create_order(c, order);
  if (!created) return {in_error, created.error()};
  if (!created->id) return {in_error, "order written without an id"};
  veradazud_types::types::general::OrderItem item;
  item.order_id = *created->id;
  item.product_name = b.document.empty() ? "Print" : b.document;
  item.unit_price = remaining;
  item.qty = 1;
  item.vat_rate = std::round(std::max(b.vat, 0.0) * 10000.0) / 100.0;
  item.discount_amount = 0;
  item.line_total = remaining;
  if (auto added = oq::add_order_item_in_tx(c, item); !added) return {in_error, added.error()};
  if (auto marked = pj::mark_charged(c, b.row_key, *created->id, tx_id); !marked) return {in_error, marked.error()};
  if (auto done = tx->commit(); !done) return {in_error, done.error().message};
  return *created->id;
}

}  // namespace

ChargeClaim::ChargeClaim(std::string key) : key_(std::move(key)) {
  auto& b = billing();
  std::lock_guard lock(b.mu);
  held_ = b.keys.insert(key_).second;
}

ChargeClaim::~ChargeClaim() {
  if (!held_) return;
  auto& b = billing();
  std::lock_guard lock(b.mu);
  b.keys.erase(key_);
}

double vat_fraction(std::int64_t vat_percent) {
  return vat_percent >= 1 ? static_cast<double>(vat_percent) / 100.0 : 0.0;
}

asio::awaitable<Outcome> bill_print(ServerHandle h, PrintBill b) {
  ChargeClaim const busy(b.row_key);
  if (!busy.held()) co_return Outcome{in_error, "billing of " + b.row_key + " already in progress"};
  b.amount = std::max<std::int64_t>(b.amount, 0);
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await h->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return Outcome{in_error, "app state not initialized"};

  Progress p;
  {
    auto conn = app->db->get_conn();
    auto claimed = claim_and_draw(*conn, b);
    if (!claimed) co_return Outcome{in_error, claimed.error()};
    if (auto const* done = std::get_if<vpr::BillOutcome>(&*claimed)) co_return Outcome{*done};
    p = std::get<Progress>(*claimed);
  }

  auto mark_done = [&](vpr::BillOutcome outcome) -> Outcome {
    auto conn = app->db->get_conn();
    if (auto marked = pj::mark_charged(*conn, b.row_key, std::nullopt, p.tx_id); !marked)
      return Outcome{in_error, marked.error()};
    return outcome;
  };
  if (b.amount == 0) co_return mark_done(vpr::BillOutcome::Free);

  if (p.prepaid_pending) {
    // A take was journalled and its outcome never recorded: the station may
    // have taken the time, so the journalled amount counts as paid (taking
    // it again or billing it again could make the customer pay twice).
    std::string const text = "prepaid take of " + b.row_key + " unconfirmed after an interruption; " +
                             std::to_string(p.covered) + " minor counted as covered (station " + b.mac + ")";
    std::fprintf(stderr, "[print] %s\n", text.c_str());
    auto warn = log_action_level(h, "virtual_print", "virtual_print_prepaid_unconfirmed", b.mac, std::nullopt, text,
                                 b.member_id, std::nullopt, veradazud_types::types::general::LogLevel::Warning);
    co_await std::move(warn);
    auto conn = app->db->get_conn();
    if (auto saved = pj::record_billing_progress(*conn, b.row_key, p.covered, std::nullopt, true); !saved)
      co_return Outcome{in_error, saved.error()};
    p.prepaid_done = true;
  } else if (p.covered < b.amount && !p.prepaid_done) {
    std::int64_t const before = p.covered;
    std::int64_t from_time = 0;
    std::optional<std::string> journal_error;
    if (b.session_id) {
      PrepaidJournal journal = [&](std::int64_t take) {
        auto conn = app->db->get_conn();
        auto written = pj::journal_prepaid_take(*conn, b.row_key, std::min(b.amount, before + take));
        if (!written) journal_error = written.error();
        return static_cast<bool>(written);
      };
      auto cover = cover_from_prepaid_time_journalled(h, b.mac, b.amount - before, b.session_id, std::move(journal));
      from_time = co_await std::move(cover);
    }
    if (journal_error) co_return Outcome{in_error, *journal_error};
    p.covered = std::min(b.amount, before + std::max<std::int64_t>(from_time, 0));
    p.prepaid_done = true;
    auto conn = app->db->get_conn();
    if (auto saved = pj::record_billing_progress(*conn, b.row_key, p.covered, std::nullopt, true); !saved)
      co_return Outcome{in_error, saved.error()};
  }

  std::int64_t const remaining = std::max<std::int64_t>(sat_sub(b.amount, p.covered), 0);
  if (remaining == 0) co_return mark_done(vpr::BillOutcome::Charged);

  // The station's state stays locked until the order is written, so that
  // its session cannot end between the check and the order.
  std::optional<ClientHandle> rec;
  {
    auto g = co_await h->lock();
    rec = g->get_client(b.mac);
  }
  std::optional<sync::AsyncMutex<client::Client>::Guard> station;
  if (rec) station.emplace(co_await (*rec)->lock());
  bool on_station = false;
  switch (b.place) {
    case OrderPlace::Station: on_station = true; break;
    case OrderPlace::Ended: on_station = false; break;
    case OrderPlace::WhileSessionRuns:
      on_station = station && b.session_id && (*station)->session && (*station)->session->session_id &&
                   *(*station)->session->session_id == *b.session_id;
      break;
  }
  Result<std::int64_t> order{in_error, ""};
  {
    auto conn = app->db->get_conn();
    order = write_order(*conn, b, remaining, on_station, p.tx_id);
  }
  station.reset();
  if (!order) {
    std::string const text = std::to_string(remaining) + " minor left unbilled: " + order.error();
    std::fprintf(stderr, "[print] %s\n", text.c_str());
    auto warn = log_action_level(h, "virtual_print", "virtual_print_billing_failed", b.mac, std::nullopt,
                                 text + " (station " + b.mac + ")", b.member_id, std::nullopt,
                                 veradazud_types::types::general::LogLevel::Warning);
    co_await std::move(warn);
    co_return Outcome{in_error, text};
  }
  if (on_station) {
    auto push = push_open_orders_total(h, b.mac);
    co_await std::move(push);
  }
  co_return Outcome{vpr::BillOutcome::Charged};
}

asio::awaitable<Outcome> bill_virtual_print(ServerHandle h, vpr::Charge charge) {
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  auto pricing_task = pricing_settings_now(h);
  auto pricing = co_await std::move(pricing_task);
  PrintBill b;
  b.row_key = charge.billing_id;
  b.wallet_key = charge.billing_id;
  b.mac = charge.mac;
  if (auto const* s = std::get_if<veradazud_types::virtual_print_core::SessionTarget>(&charge.target)) {
    b.session_id = s->session_id;
    b.member_id = s->member_id;
  } else {
    b.member_id = std::get<veradazud_types::virtual_print_core::MemberTarget>(charge.target).member_id;
  }
  if (b.session_id && b.session_id->empty()) b.session_id.reset();
  b.document = web_filter::first_chars(charge.document, PRINT_DOCUMENT_CHARS);
  auto const pages = static_cast<std::int64_t>(std::min<std::uint64_t>(charge.pages, I64_MAX));
  b.color_pages = charge.color ? pages : 0;
  b.bw_pages = charge.color ? 0 : pages;
  b.amount = std::max<std::int64_t>(charge.amount, 0);
  b.note = "print:" + charge.billing_id + " doc=\"" + b.document + "\" color=" + std::to_string(b.color_pages) +
           " bw=" + std::to_string(b.bw_pages) + " printer_job=" + charge.printer_job;
  b.currency = charge.currency;
  b.vat = pricing ? vat_fraction(pricing->pricing.vat) : 0.0;
  b.place = OrderPlace::WhileSessionRuns;
  auto run = bill_print(std::move(h), std::move(b));
  co_return co_await std::move(run);
}

}  // namespace veradazud_server::models::server
