#pragma once
// The guard that a money-changing command holds around an effect it cannot
// undo (a station logged in, time added to a running session).
//
//   auto guard = PreparedMonetaryWrite::prepare(db, scope_key, row, digits);
//   if (!guard) return guard.error();              // no journal entry: no effect
//   ...perform the effect...
//   on success:  id = std::move(*guard).effect_applied(scope_key, final_row, digits);
//                add_transaction_internal_receipt(..., final_row, id);
//   or, booking at once:
//                outcome = std::move(*guard).effect_applied_and_book(scope_key, final_row, digits, ...);
//   unknown:     std::move(*guard).keep_for_operator();
//   failure:     let the guard go; its entry is discarded.
//
// The journal entry is written durably before `prepare` returns, so a power
// loss after the effect cannot lose the money: the next start books it or
// hands it to an operator (see veradazud_db/transactions/pending_writes.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "veradazud_server/money/receipt.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace veradazud_server::money {

using veradazud_types::Result;
using veradazud_types::types::general::Transaction;

inline constexpr char TRANSACTION_WRITE_FAILED[] = "transaction_write_failed";

class PreparedMonetaryWrite {
 public:
  // Writes a 'prepared' journal entry under a new random id, flushed to
  // stable storage. Error: "transaction_write_failed" (logged).
  [[nodiscard]] static Result<PreparedMonetaryWrite> prepare(std::shared_ptr<veradazud_db::DbConn> db,
                                                             std::string const& scope_key, Transaction const& row,
                                                             std::uint8_t fraction_digits);
  // The same entry written inside the caller's open transaction on a
  // connection the caller holds; it commits or rolls back with it. Returns
  // the write id, or "transaction_write_failed".
  [[nodiscard]] static Result<std::string> store(veradazud_db::Connection& c, std::string const& scope_key,
                                                 Transaction const& row, std::uint8_t fraction_digits);
  // A guard over an entry that `store` wrote, once the caller's transaction
  // has committed.
  static PreparedMonetaryWrite adopt(std::string write_id, std::shared_ptr<veradazud_db::DbConn> db);

  // The effect happened: arms the entry with the final row and scale and
  // returns the write id for the resolving insert. Never fails; problems
  // are logged and the entry is then settled at the next start.
  std::string effect_applied(std::string const& scope_key, Transaction const& row, std::uint8_t fraction_digits) &&;
  // The effect happened and the row is booked right away: the resolving
  // insert ends the entry in the same commit that writes the ledger row, so
  // no separate arm is committed. A crash before that commit leaves the entry
  // 'prepared', which the next start treats as it treats an entry killed
  // before its arm (booked when the effect is visible in the database, else
  // handed to an operator); after it, the row is booked. Either way the money
  // is booked at most once and never silently lost. When the booking fails,
  // the entry is armed with the final row as effect_applied arms it, so that
  // a later flush or the next start books it (write_id() names it). A refund
  // row, which is always inserted plainly, takes the two steps of
  // effect_applied and the booking.
  [[nodiscard]] Result<RecordOutcome> effect_applied_and_book(std::string const& scope_key, Transaction const& row,
                                                              std::uint8_t fraction_digits,
                                                              std::optional<std::int64_t> cash_tendered,
                                                              bool print_receipt) &&;
  // The outcome of the effect is unknown: the entry waits for an operator.
  std::string keep_for_operator() &&;
  // The entry was ended by someone else's commit (a booking that removed it
  // in its own transaction): the guard lets it go without touching it.
  void defuse() && { finished_ = true; }

  std::string const& write_id() const { return write_id_; }

  PreparedMonetaryWrite(PreparedMonetaryWrite&& o) noexcept;
  PreparedMonetaryWrite& operator=(PreparedMonetaryWrite&&) = delete;
  PreparedMonetaryWrite(PreparedMonetaryWrite const&) = delete;
  // An unfinished guard discards its entry (a 'prepared' or 'indeterminate'
  // one; an armed entry is never deleted here).
  ~PreparedMonetaryWrite();

 private:
  PreparedMonetaryWrite(std::string id, std::shared_ptr<veradazud_db::DbConn> db)
      : write_id_(std::move(id)), db_(std::move(db)) {}
  std::string write_id_;
  std::shared_ptr<veradazud_db::DbConn> db_;
  bool finished_ = false;
};

}  // namespace veradazud_server::money
