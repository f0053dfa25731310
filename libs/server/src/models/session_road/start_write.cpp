// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/session_road/start_write.hpp"

#include <cstdio>
#include <limits>
#include <utility>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
namespace pw = veradazud_db::transactions::pending_writes;
namespace text = veradazud_types::text;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

constexpr char LOG_TARGET[] = "start_session";

std::string retry_prefix(std::string_view session_id, std::string_view mac) {
  return "pc_start|" + std::string(text::trim(session_id)) + "|" + text::ascii_lower(text::trim(mac)) + "|";
}

gen::Transaction row_for(StartBooking const& b, sp::PricingSettingsView const& settings, std::int64_t charged) {
  return compose_start_row(settings, b.draft, b.mac, charged, b.discount, b.cashier_id, b.label);
}

}  // namespace

gen::Transaction compose_start_row(sp::PricingSettingsView const& settings, gen::TransactionDraft draft,
                                   std::string const& mac, std::int64_t charged, sp::MethodDiscount const& discount,
                                   std::optional<std::string> cashier_id, std::string const& label) {
  draft.charged_amount = charged;
  if (!draft.mac || text::trim(*draft.mac).empty()) draft.mac = mac;
  // The ledger's session column holds archive row ids only. The station's
  // session exists only by its runtime id here, which the journal links to
  // the row when it is booked; a window id that reads as a number would name
  // whichever session is archived under that row id.
  draft.session_id.reset();
  // The gross is what the customer would have paid without the method's
  // discount: the collected amount with the discount added back.
  std::int64_t const net = std::max<std::int64_t>(charged, 0);
  std::int64_t gross = net;
  if (discount.discount > 0) {
    gross = net > std::numeric_limits<std::int64_t>::max() - discount.discount ? std::numeric_limits<std::int64_t>::max()
                                                                                : net + discount.discount;
  }
  sp::MethodDiscount const applied{discount.bps, discount.discount, net};
  auto const ctx =
      sp::build_compute_context_with_method_discount(settings, gross, draft.payment_method, std::move(cashier_id), applied);
  auto row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
  row.device_label = label;
  return row;
}

boost::asio::awaitable<Result<bool>> flush_pending_pc_start_tx_for_session(srv::ServerHandle server, std::string mac,
                                                                           std::uint8_t digits,
                                                                           std::shared_ptr<veradazud_db::DbConn> db) {
  auto running = co_await running_session(server, mac);
  if (!running || blank(running->id)) co_return Result<bool>{false};
  auto const prefix = retry_prefix(*running->id, mac);
  std::vector<std::string> keys;
  for (auto const& [key, entry] : money::pending_monetary_transactions_snapshot())
    if (key.starts_with(prefix)) keys.push_back(key);
  bool booked = false;
  for (auto const& key : keys) {
    auto r = money::flush_pending_monetary_tx(db, key, digits);
    if (!r) co_return Result<bool>{in_error, r.error()};
    booked = booked || *r;
  }
  if (booked)
    std::fprintf(stderr, "ℹ️ start_session prepaid retry: flushed pending tx for existing session %s mac=%s\n",
                 std::string(text::trim(*running->id)).c_str(), mac.c_str());
  co_return Result<bool>{booked};
}

StartJournal::StartJournal(StartBooking const& b) {
  hook_.durable = true;
  hook_.write = [this, b, settings = live_pricing()](veradazud_db::Connection& c, std::string const& session_id,
                                                    std::int64_t net_amount) -> Result<void> {
    auto row = row_for(b, settings, net_amount);
    auto key = money::pc_start_monetary_tx_key(session_id, row);
    auto id = money::PreparedMonetaryWrite::store(c, key, row, b.digits);
    if (!id) {
      error_ = id.error();
      return {in_error, id.error()};
    }
    write_id_ = std::move(*id);
    key_ = std::move(key);
    row_ = std::move(row);
    return {};
  };
}

std::optional<PreparedStart> StartJournal::take_committed(std::shared_ptr<veradazud_db::DbConn> db) {
  if (!hook_.committed || !write_id_) return std::nullopt;
  auto write = money::PreparedMonetaryWrite::adopt(*std::exchange(write_id_, std::nullopt), std::move(db));
  return PreparedStart{std::move(write), key_, row_};
}

boost::asio::awaitable<Result<bool>> book_start_write(StartBooking b, PreparedStart prepared) {
  // The seat is open: from here on nothing closes it, and the money is
  // booked, waiting in memory, or waiting in the journal.
  auto const write_id = prepared.write.write_id();

  auto running = co_await running_session(b.server, b.mac);
  if (!running || blank(running->id)) {
    (void)std::move(prepared.write).effect_applied(prepared.key, prepared.row, b.digits);
    if (auto r = money::add_transaction_internal_resolving(b.db, prepared.row, write_id); !r)
      std::fprintf(stderr, "⚠️ Prepaid transaction kaydi basarisiz (session gone): %s\n", r.error().c_str());
    co_return Result<bool>{in_error, SESSION_MISSING};
  }

  auto const row = row_for(b, live_pricing(), running->net_amount);
  auto const key = money::pc_start_monetary_tx_key(*running->id, row);
  auto flushed = money::flush_pending_monetary_tx(b.db, key, b.digits);
  if (!flushed) {
    // The entry stays in the journal, armed, for the next start to settle.
    (void)std::move(prepared.write).effect_applied(prepared.key, prepared.row, b.digits);
    co_return Result<bool>{in_error, flushed.error()};
  }
  if (*flushed) {
    // An earlier attempt of this very start was waiting and is now booked:
    // this attempt's journal row would book it twice.
    std::move(prepared.write).defuse();
    auto conn = b.db->get_conn();
    if (auto gone = pw::forget_pending_write(*conn, write_id); !gone)
      vzlog::error(LOG_TARGET, "duplicate pending start write could not be dropped",
                   {{"error", gone.error()}, {"id", write_id}});
    co_return Result<bool>{false};
  }
  std::optional<std::int64_t> tendered;
  if (b.cash_tendered && *b.cash_tendered > 0) tendered = b.cash_tendered;

  // The row the journal holds is the one to book (the station holds the
  // amount and session the start prepared): the booking's own commit ends the
  // entry, with no arm of its own. Killed before that commit, the entry is
  // still 'prepared' and the next start books it once the session it pays
  // for is found in the database, else hands it to an operator, as for a kill
  // before the seat opened. A row that differs (the station settled another
  // amount) is armed first, so that a kill books the final row, not the
  // prepared one.
  auto same_row = row;
  same_row.timestamp = prepared.row.timestamp;
  if (key == prepared.key && same_row == prepared.row) {
    auto booked = std::move(prepared.write).effect_applied_and_book(key, row, b.digits, tendered, b.print_receipt);
    if (!booked) {
      std::fprintf(stderr, "⚠️ Prepaid transaction kaydi basarisiz: %s\n", booked.error().c_str());
      money::remember_pending_monetary_tx(key, row, write_id, b.digits);
      co_return Result<bool>{in_error, money::TRANSACTION_WRITE_FAILED};
    }
    co_return Result<bool>{booked->fiscal_receipt_printing};
  }

  (void)std::move(prepared.write).effect_applied(key, row, b.digits);
  auto booked = money::add_transaction_internal_receipt(tendered, b.print_receipt, b.db, row, write_id);
  if (!booked) {
    std::fprintf(stderr, "⚠️ Prepaid transaction kaydi basarisiz: %s\n", booked.error().c_str());
    money::remember_pending_monetary_tx(key, row, write_id, b.digits);
    co_return Result<bool>{in_error, money::TRANSACTION_WRITE_FAILED};
  }
  co_return Result<bool>{booked->fiscal_receipt_printing};
}

}  // namespace veradazud_server::models::session_road
