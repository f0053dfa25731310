#pragma once
// The money write of a prepaid start without products, kept in step with
// the seat: the session's ledger row is prepared in the money-write journal,
// in the durable commit that puts the session on the station before the
// station is asked to open the seat, and booked once the seat is open with
// the amount the station holds. A row that cannot be
// booked waits in memory under the session's key, and the next start on the
// same station and session books it instead of starting again; the journal
// covers a crash in between.
//
// Include from the session services and commands only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::session_road {

using veradazud_types::Result;

inline constexpr char SESSION_MISSING[] = "session_missing";

// The session's ledger row: the draft charged `charged`, with the method
// discount added back to form the gross, under the station's label and
// without an archive row id (the journal links the booked row to the runtime
// session). A draft without a MAC takes the station's, so that the row's key
// names the station.
veradazud_types::types::general::Transaction compose_start_row(
    veradazud_server::models::session_pricing::PricingSettingsView const& settings,
    veradazud_types::types::general::TransactionDraft draft, std::string const& mac, std::int64_t charged,
    veradazud_server::models::session_pricing::MethodDiscount const& discount, std::optional<std::string> cashier_id,
    std::string const& label);

// Books the rows of the station's running session that wait in memory after
// a failed booking; true when at least one was booked.
boost::asio::awaitable<Result<bool>> flush_pending_pc_start_tx_for_session(
    veradazud_server::models::server::ServerHandle server, std::string mac, std::uint8_t digits,
    std::shared_ptr<veradazud_db::DbConn> db);

// What the booking after the seat opened needs.
struct StartBooking {
  std::shared_ptr<veradazud_db::DbConn> db;
  veradazud_server::models::server::ServerHandle server;
  std::string mac;
  std::string label;
  std::optional<std::string> cashier_id;
  veradazud_types::types::general::TransactionDraft draft;
  veradazud_server::models::session_pricing::MethodDiscount discount;
  std::uint8_t digits = 0;
  std::optional<std::int64_t> cash_tendered;
  bool print_receipt = false;
};

// The prepared journal row of a start and the row it holds.
struct PreparedStart {
  veradazud_server::money::PreparedMonetaryWrite write;
  std::string key;
  veradazud_types::types::general::Transaction row;
};

// The journal row of a start, written by the start itself in the commit
// that puts the session on the station (durable, before the seat opens),
// for the session and the amount the station holds once the start has
// settled and priced it. Stays where it is made: the hook points at it.
class StartJournal {
 public:
  explicit StartJournal(StartBooking const& b);
  StartJournal(StartJournal const&) = delete;
  StartJournal& operator=(StartJournal const&) = delete;

  veradazud_server::models::server::StartCommitHook* hook() { return &hook_; }
  // After the start: the guard over the committed row, or nothing when the
  // start committed none.
  std::optional<PreparedStart> take_committed(std::shared_ptr<veradazud_db::DbConn> db);
  // Set when the row could not be written: "transaction_write_failed".
  std::optional<std::string> const& error() const { return error_; }

 private:
  veradazud_server::models::server::StartCommitHook hook_;
  std::optional<std::string> write_id_;
  std::string key_;
  veradazud_types::types::general::Transaction row_;
  std::optional<std::string> error_;
};

// With the seat open: books the row with the amount and the session id the
// station now holds. When that is the prepared row, the booking's commit ends
// the journal entry (one commit); otherwise the entry is armed with the final
// row first. Answers whether a fiscal
// receipt is being printed (false when an earlier attempt's row was booked
// instead). Errors: "session_missing" (the station lost its session; the
// prepared row is booked anyway), "transaction_write_failed" (the row waits
// in memory for the next start), or the code of a failed flush.
boost::asio::awaitable<Result<bool>> book_start_write(StartBooking b, PreparedStart prepared);

}  // namespace veradazud_server::models::session_road
