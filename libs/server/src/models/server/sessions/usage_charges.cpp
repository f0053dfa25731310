// USB copies charged once per transfer id, and print reports handed to the
// print billing with their row scoped to the reporting station. The job row, the wallet
// charge and the job's progress are written in one transaction, and an order
// that bills the rest is written with its item and the job's "charged" mark
// in one transaction as well. A job is marked "charged" only when its money
// was really taken or put on an order; "failed" (billed again from the start
// when reported again) when nothing was taken; and it stays "recorded" with
// its progress when part was taken, so that its next report bills only what
// is left.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/usage_charges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/server/requests/requests.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/wallet_charge.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/print_jobs/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/usb_transfers/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/sessions/open_orders.hpp"
#include "veradazud_server/models/server/sessions/prepaid_cover.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/virtual_print/billing.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/models/station_policies/web_filter.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace oq = veradazud_db::orders::queries;
using veradazud_types::in_error;

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  // A negative count or price charges nothing.
  if (a <= 0 || b <= 0) return 0;
  if (a > I64_MAX / b) return I64_MAX;
  return a * b;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > I64_MAX - b) return I64_MAX;
  return a + b;
}

// A USB copy to charge.
struct Job {
  char const* tag;            // "[usbcopy] "
  char const* tx_type;        // ledger row type and order source
  std::string id;             // transfer id
  std::string item_name;
  std::string label;          // stored with the job
  std::string note;
  std::string key;            // idempotency key of the wallet charge
  std::int64_t amount = 0;
  std::int64_t bytes = 0;
};

namespace pj = veradazud_db::print_jobs::queries;
namespace ut = veradazud_db::usb_transfers::queries;

// Records the job when new and tells how its charge stands.
Result<pj::PrintJobClaim> claim_job(veradazud_db::Connection& c, Job const& j, std::string const& mac,
                                    std::optional<std::string> const& member) {
  std::optional<std::string_view> m = member ? std::optional<std::string_view>(*member) : std::nullopt;
  return ut::claim_for_billing(c, j.id, mac, m, j.label, j.bytes, j.amount);
}

Result<void> record_progress(veradazud_db::Connection& c, Job const& j, std::int64_t covered,
                             std::optional<std::int64_t> tx_id, bool prepaid_done) {
  return ut::record_billing_progress(c, j.id, covered, tx_id, prepaid_done);
}

Result<void> mark_charged(veradazud_db::Connection& c, Job const& j, std::optional<std::int64_t> order_id,
                          std::optional<std::int64_t> tx_id) {
  return ut::mark_charged(c, j.id, order_id, tx_id);
}

Result<void> mark_failed(veradazud_db::Connection& c, Job const& j) { return ut::mark_failed(c, j.id); }

// The order that bills what wallet and prepaid time left, with its one item,
// and the job marked charged with it, in one transaction; the order's id. A
// job billed by an order is never billed by another.
Result<std::int64_t> open_charge_order(veradazud_db::Connection& c, Job const& j, std::string const& mac,
                                       std::optional<std::string> const& member, std::int64_t remainder,
                                       double item_vat, std::optional<std::int64_t> tx_id) {
  auto tx = veradazud_db::Transaction::begin(c);
  if (!tx) return {in_error, tx.error().message};
  veradazud_types::types::general::Order order;
  order.status = "open";
  order.source = j.tx_type;
  order.member_id = member;
  order.mac = mac;
  order.note = j.note;
  auto created = oq::create_order(c, order);
  if (!created) return {in_error, created.error()};
  if (!created->id) return {in_error, "orderIdMissing"};
  veradazud_types::types::general::OrderItem item;
  item.order_id = *created->id;
  item.product_name = j.item_name;
  item.unit_price = remainder;
  item.qty = 1;
  item.vat_rate = item_vat;
  item.line_total = remainder;
  auto added = oq::add_order_item_in_tx(c, item);
  if (!added) return {in_error, added.error()};
  if (auto marked = mark_charged(c, j, *created->id, tx_id); !marked) return {in_error, marked.error()};
  if (auto done = tx->commit(); !done) return {in_error, done.error().message};
  return *created->id;
}

asio::awaitable<void> charge(ServerHandle h, std::string mac, Job job, std::optional<std::string> reported_session,
                             std::optional<std::string> station_member, std::optional<std::string> station_session,
                             std::string currency, double vat) {
  ChargeClaim const busy(std::string(job.tx_type) + ":" + job.id);
  if (!busy.held()) co_return;
  // Whom the job belongs to.
  std::optional<std::string> member;
  std::optional<std::string> matched_session;
  bool ended = false;
  if (!reported_session) {
    member = station_member;
  } else if (station_session && *station_session == *reported_session) {
    member = station_member;
    matched_session = station_session;
  } else {
    ended = true;
  }
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await h->lock();
    app = g->app_state;
  }
  if (!app || !app->db) {
    std::fprintf(stderr, "%sapp state not initialized\n", job.tag);
    co_return;
  }
  if (ended && reported_session && !reported_session->empty()) {
    auto conn = app->db->get_conn();
    auto m = veradazud_db::sessions::queries::ended_session_member(*conn, *reported_session, mac);
    if (!m)
      std::fprintf(stderr, "%sended session lookup failed: %s\n", job.tag, m.error().c_str());
    else
      member = *m;
  }
  // What the job's charge has taken so far: the wallet part (with its
  // ledger row) and the prepaid part. A report of a job whose charge was
  // interrupted bills only what is left.
  std::int64_t covered = 0;
  std::optional<std::int64_t> tx_id;
  bool prepaid_done = false;
  bool prepaid_pending = false;
  {
    auto conn = app->db->get_conn();
    std::string failure;
    {
      auto tx = veradazud_db::Savepoint::begin(*conn, "station_charge");
      if (!tx) {
        failure = tx.error().message;
      } else {
        auto claim = claim_job(*conn, job, mac, member);
        if (!claim) {
          failure = claim.error();
        } else if (std::holds_alternative<pj::AlreadyCharged>(*claim)) {
          co_return;  // charged before: nothing more to do
        } else {
          if (auto const* resume = std::get_if<pj::Resume>(&*claim)) {
            covered = std::max<std::int64_t>(resume->covered_minor, 0);
            tx_id = resume->tx_id;
            prepaid_done = resume->prepaid_done;
            prepaid_pending = resume->prepaid_pending;
          }
          // The wallet draw and its progress are one commit: a draw is
          // never taken without the job knowing it.
          bool const wallet_done = tx_id.has_value() || covered > 0 || prepaid_done;
          if (job.amount > 0 && member && !wallet_done) {
            auto drawn = veradazud_db::members::membership_service::consume_wallet_spend_paid_only_recorded_in_tx(
                *conn, *member, job.amount, job.key,
                job.note, mac, job.tx_type, currency, vat);
            if (!drawn) {
              failure = drawn.error();
            } else {
              covered = std::min(job.amount, std::max<std::int64_t>(drawn->drawn_minor, 0));
              tx_id = drawn->tx_id;
              if (auto saved = record_progress(*conn, job, covered, tx_id, false); !saved) failure = saved.error();
            }
          }
          if (failure.empty()) {
            if (auto done = tx->release(); !done) failure = done.error().message;
          }
        }
      }
    }
    if (!failure.empty()) {
      std::fprintf(stderr, "%swallet debit + ledger row failed: %s\n", job.tag, failure.c_str());
      covered = 0;
      tx_id.reset();
      prepaid_done = false;
      prepaid_pending = false;
      auto again = claim_job(*conn, job, mac, member);
      if (!again) {
        std::fprintf(stderr, "%sinsert_if_new failed: %s\n", job.tag, again.error().c_str());
        co_return;
      }
      if (std::holds_alternative<pj::AlreadyCharged>(*again)) co_return;
      if (auto const* resume = std::get_if<pj::Resume>(&*again)) {
        covered = std::max<std::int64_t>(resume->covered_minor, 0);
        tx_id = resume->tx_id;
        prepaid_done = resume->prepaid_done;
        prepaid_pending = resume->prepaid_pending;
      }
    }
  }
  if (job.amount <= 0) co_return;
  std::int64_t remainder = std::max<std::int64_t>(job.amount - covered, 0);
  if (prepaid_pending) {
    // A take was journalled and its outcome never recorded: the station may
    // have taken the time, so the journalled amount counts as paid (taking
    // it again or billing it again could make the customer pay twice).
    covered = std::min(covered, job.amount);
    remainder = job.amount - covered;
    std::string const text = "prepaid take of USB copy " + job.id + " unconfirmed after an interruption; " +
                             std::to_string(covered) + " minor counted as covered (station " + mac + ")";
    std::fprintf(stderr, "%s%s\n", job.tag, text.c_str());
    auto warn = log_action_level(h, job.tx_type, "usb_copy_prepaid_unconfirmed", mac, std::nullopt, text, member,
                                 std::nullopt, veradazud_types::types::general::LogLevel::Warning);
    co_await std::move(warn);
    auto conn = app->db->get_conn();
    if (auto saved = record_progress(*conn, job, covered, std::nullopt, true); !saved) {
      std::fprintf(stderr, "%sbilling progress not stored: %s\n", job.tag, saved.error().c_str());
      co_return;
    }
    prepaid_done = true;
  } else if (!prepaid_done) {
    if (remainder > 0 && matched_session) {
      // The take is journalled before the station's time is taken, so that
      // an interruption before its outcome is stored never takes it twice.
      std::int64_t const before = covered;
      std::optional<std::string> journal_error;
      PrepaidJournal journal = [&](std::int64_t take) {
        auto conn = app->db->get_conn();
        auto written = ut::journal_prepaid_take(*conn, job.id, std::min(job.amount, sat_add(before, take)));
        if (!written) journal_error = written.error();
        return static_cast<bool>(written);
      };
      auto cover = cover_from_prepaid_time_journalled(h, mac, remainder, matched_session, std::move(journal));
      auto const from_time = std::max<std::int64_t>(co_await std::move(cover), 0);
      if (journal_error) {
        // Nothing was taken: the next report of the copy bills it from here.
        std::fprintf(stderr, "%sprepaid journal not stored: %s\n", job.tag, journal_error->c_str());
        co_return;
      }
      covered = std::min(job.amount, sat_add(before, from_time));
      remainder = job.amount - covered;
    }
    prepaid_done = true;
    auto conn = app->db->get_conn();
    if (auto saved = record_progress(*conn, job, covered, std::nullopt, true); !saved) {
      // The take stays journalled: the next report counts it as covered.
      std::fprintf(stderr, "%sbilling progress not stored: %s\n", job.tag, saved.error().c_str());
      co_return;
    }
  }
  bool const paid_some = covered > 0;
  std::optional<std::int64_t> order_id;
  bool order_failed = false;
  if (remainder > 0) {
    if (ended) {
      std::fprintf(stderr, "%s%lld minor from an ended session on %s left unbilled\n", job.tag,
                   static_cast<long long>(remainder), mac.c_str());
      if (paid_some) {
        std::fprintf(stderr, "[charge] %lld minor left unbilled on %s\n", static_cast<long long>(remainder),
                     mac.c_str());
        // Money that no order will collect: a person has to see it.
        auto warn = log_action_level(h, job.tx_type, "usb_copy_billing_failed", mac, std::nullopt,
                                     std::to_string(remainder) + " minor left unbilled on " + mac, member,
                                     std::nullopt, veradazud_types::types::general::LogLevel::Warning);
        co_await std::move(warn);
      }
    } else {
      double const item_vat = std::round(vat * 10000.0) / 100.0;
      auto conn = app->db->get_conn();
      auto opened = open_charge_order(*conn, job, mac, member, remainder, item_vat, tx_id);
      if (!opened) {
        order_failed = true;
        std::fprintf(stderr, "%screate_order failed: %s\n", job.tag, opened.error().c_str());
      } else {
        order_id = *opened;
      }
    }
  }
  if (!order_id) {
    auto conn = app->db->get_conn();
    if (order_failed && paid_some) {
      // Part of the price is taken: the job stays recorded with that part,
      // and its next report bills only the rest.
      std::fprintf(stderr, "%s%lld minor of %lld left for the next report of %s\n", job.tag,
                   static_cast<long long>(remainder), static_cast<long long>(job.amount), job.id.c_str());
    } else if (order_failed) {
      // Nothing was taken: the next report charges it from the start.
      if (auto r = mark_failed(*conn, job); !r)
        std::fprintf(stderr, "%smark failed failed: %s\n", job.tag, r.error().c_str());
    } else if (paid_some) {
      if (auto r = mark_charged(*conn, job, std::nullopt, tx_id); !r)
        std::fprintf(stderr, "%smark charged failed: %s\n", job.tag, r.error().c_str());
    }
  }
  if (order_id) {
    auto push = push_open_orders_total(h, mac);
    co_await std::move(push);
  }
}

struct StationView {
  std::optional<std::string> member;
  std::optional<std::string> session;
};

asio::awaitable<StationView> station_view(ServerHandle h, std::string const& mac) {
  StationView v;
  std::optional<ClientHandle> rec;
  {
    auto g = co_await h->lock();
    rec = g->get_client(mac);
  }
  if (rec) {
    auto r = co_await (*rec)->lock();
    if (r->member && r->member->id && !r->member->id->empty()) v.member = r->member->id;
    if (r->session && r->session->session_id) v.session = r->session->session_id;
  }
  co_return v;
}

}  // namespace

std::int64_t usb_copy_billed_mb(std::uint64_t bytes, std::int64_t round_mb) {
  auto const capped = std::min<std::uint64_t>(bytes, USB_COPY_BYTES_CAP);
  auto mb = static_cast<std::int64_t>((capped + 1048575) / 1048576);
  std::int64_t const step = round_mb >= 2 ? round_mb : 1;
  auto const steps = (mb + step - 1) / step;
  return sat_mul(steps, step);
}

asio::awaitable<void> handle_usb_copy_report(ServerHandle h, std::string mac, cs::UsbCopyReport report,
                                             std::optional<std::string> session_id) {
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  auto view_task = station_view(h, mac);
  auto const view = co_await std::move(view_task);
  auto pricing_task = pricing_settings_now(h);
  auto pricing = co_await std::move(pricing_task);
  if (!pricing || !pricing->pricing.usb_copy_pricing_enabled) co_return;
  auto const& p = pricing->pricing;
  auto const capped = std::min<std::uint64_t>(report.bytes, USB_COPY_BYTES_CAP);
  auto const mb = usb_copy_billed_mb(report.bytes, p.usb_copy_round_mb);
  Job job;
  job.tag = "[usbcopy] ";
  job.tx_type = "usb_copy";
  job.id = report.transfer_id;
  job.label = web_filter::first_chars(report.label, 100);
  job.item_name = job.label.empty() ? "USB copy" : job.label;
  job.bytes = static_cast<std::int64_t>(capped);
  job.amount = sat_mul(mb, p.usb_copy_price_per_mb);
  job.key = "usbcopy:" + job.id;
  job.note = "usbcopy:" + job.id + " label=\"" + job.label + "\" bytes=" + std::to_string(capped) +
             " mb=" + std::to_string(mb);
  auto run = charge(h, std::move(mac), std::move(job), std::move(session_id), view.member, view.session,
                    p.currency_symbol, vat_fraction(p.vat));
  co_await std::move(run);
}

std::string print_report_row_key(std::string_view mac, std::string_view job_id) {
  std::string key(mac);
  key += '|';
  key += job_id;
  return key;
}

asio::awaitable<void> handle_print_job_report(ServerHandle h, std::string mac, cs::PrintJobReport report,
                                              std::optional<std::string> session_id) {
  // A station's id never names a virtual print job's row.
  if (report.job_id.starts_with("vprint:")) {
    std::fprintf(stderr, "[print] report id of %s dropped: %s\n", mac.c_str(), report.job_id.c_str());
    co_return;
  }
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  auto view_task = station_view(h, mac);
  auto const view = co_await std::move(view_task);
  auto pricing_task = pricing_settings_now(h);
  auto pricing = co_await std::move(pricing_task);
  if (!pricing || !pricing->pricing.print_pricing_enabled) co_return;
  auto const& p = pricing->pricing;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await h->lock();
    app = g->app_state;
  }
  if (!app || !app->db) {
    std::fprintf(stderr, "[print] app state not initialized\n");
    co_return;
  }

  PrintBill bill;
  bill.mac = mac;
  bill.document = web_filter::first_chars(report.document, PRINT_DOCUMENT_CHARS);
  bill.color_pages = std::min(report.color_pages, PRINT_PAGES_CAP);
  bill.bw_pages = std::min(report.bw_pages, PRINT_PAGES_CAP);
  bill.amount = sat_add(sat_mul(bill.color_pages, p.color_print_price_per_page),
                        sat_mul(bill.bw_pages, p.bw_print_price_per_page));
  bill.currency = p.currency_symbol;
  bill.vat = vat_fraction(p.vat);
  bill.note = "print:" + report.job_id + " doc=\"" + bill.document + "\" color=" + std::to_string(bill.color_pages) +
              " bw=" + std::to_string(bill.bw_pages);
  // Whom the job belongs to: the station's member for a report of no
  // session or of the running one; the ended session's member, with no
  // prepaid time and an order on no station, for an ended one.
  if (!session_id) {
    bill.member_id = view.member;
    bill.place = OrderPlace::Station;
  } else if (view.session && *view.session == *session_id) {
    bill.member_id = view.member;
    bill.session_id = view.session;
    bill.place = OrderPlace::Station;
  } else {
    bill.place = OrderPlace::Ended;
  }
  {
    auto conn = app->db->get_conn();
    if (bill.place == OrderPlace::Ended && !session_id->empty()) {
      auto m = veradazud_db::sessions::queries::ended_session_member(*conn, *session_id, mac);
      if (!m)
        std::fprintf(stderr, "[print] ended session lookup failed: %s\n", m.error().c_str());
      else
        bill.member_id = *m;
    }
    // Rows are keyed by station and job id; a row stored under the bare job
    // id by this station before keeps serving its repeats.
    auto legacy = pj::stored_for_station(*conn, report.job_id, mac);
    bool const keep_bare = legacy && *legacy;
    bill.row_key = keep_bare ? report.job_id : print_report_row_key(mac, report.job_id);
    bill.wallet_key = "print:" + bill.row_key;
    if (bill.amount < 1) {
      // Nothing to collect: the report is recorded once and stays so.
      std::optional<std::string_view> member;
      if (bill.member_id) member = *bill.member_id;
      if (auto r = pj::insert_if_new(*conn, bill.row_key, mac, member, bill.document, bill.color_pages, bill.bw_pages,
                                     0);
          !r)
        std::fprintf(stderr, "[print] insert_if_new failed: %s\n", r.error().c_str());
      co_return;
    }
  }
  auto run = bill_print(h, std::move(bill));
  auto const billed = co_await std::move(run);
  if (!billed) std::fprintf(stderr, "[print] billing of a report from %s failed: %s\n", mac.c_str(), billed.error().c_str());
}

namespace requests {

Answer usage_charge_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto ex = co_await asio::this_coro::executor;
  auto const& c = data.cmd;
  if (auto const* m = c.get_if<cmd::UsbCopyReport>())
    asio::co_spawn(ex, handle_usb_copy_report(h, ctx.mac, m->value, std::nullopt), asio::detached);
  else if (auto const* m = c.get_if<cmd::UsbCopyReportInSession>())
    asio::co_spawn(ex, handle_usb_copy_report(h, ctx.mac, m->report, m->session_id), asio::detached);
  else if (auto const* m = c.get_if<cmd::PrintJobReport>())
    asio::co_spawn(ex, handle_print_job_report(h, ctx.mac, m->value, std::nullopt), asio::detached);
  else if (auto const* m = c.get_if<cmd::PrintJobReportInSession>())
    asio::co_spawn(ex, handle_print_job_report(h, ctx.mac, m->report, m->session_id), asio::detached);
  co_return Result<ServerResponse>{ok_payload(data.id, {})};
}

}  // namespace requests

}  // namespace veradazud_server::models::server
