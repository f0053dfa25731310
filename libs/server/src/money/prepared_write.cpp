/*
 * Protects a monetary effect with a journal entry that is written before the effect takes place.
 * prepare returns a guard; afterwards the caller consumes it with one of the && methods, which arm
 * the entry, book the row or leave the entry to the operator. A guard that is dropped without any
 * of them discards its entry, which stands for an effect that did not happen. finished_ carries
 * that decision and is set before the database is touched, so an error later on cannot lead to a
 * discard.
 */
#include "veradazud_server/money/prepared_write.hpp"

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/durable_commit.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::money {

namespace {
namespace pw = veradazud_db::transactions::pending_writes;
namespace vzlog = veradazud_types::log;
constexpr char TARGET[] = "money";
}  // namespace

// On error no guard exists and the effect must not be performed, as nothing would record it. The
// cause goes to the log and the caller gets the fixed message.
Result<PreparedMonetaryWrite> PreparedMonetaryWrite::prepare(std::shared_ptr<veradazud_db::DbConn> db,
                                                             std::string const& scope_key, Transaction const& row,
                                                             std::uint8_t fraction_digits) {
  auto id = veradazud_types::new_uuid_v4();
  Result<void> written;
  {
    auto conn = db->get_conn();
    // The entry must be on disk before the caller performs the effect.
    veradazud_db::DurableCommit const durable(*conn);
    // Result and connection are kept apart: the block ends the use of the connection before
    // logging or building the guard.
    written = pw::prepare_pending_write(*conn, id, scope_key, row, fraction_digits, pw::process_boot_id());
  }
  if (!written) {
    vzlog::error(TARGET, "pending monetary write could not be prepared",
                 {{"error", written.error()}, {"scope_key", scope_key}});
    return {veradazud_types::in_error, TRANSACTION_WRITE_FAILED};
  }
  return PreparedMonetaryWrite(std::move(id), std::move(db));
}

// Writes on the caller's connection, so the entry can be part of a transaction open there. It
// forces no durable commit and returns no guard; until the id is given to adopt, nothing here
// discards the entry.
Result<std::string> PreparedMonetaryWrite::store(veradazud_db::Connection& c, std::string const& scope_key,
                                                 Transaction const& row, std::uint8_t fraction_digits) {
  auto id = veradazud_types::new_uuid_v4();
  if (auto r = pw::prepare_pending_write(c, id, scope_key, row, fraction_digits, pw::process_boot_id()); !r) {
    vzlog::error(TARGET, "pending monetary write could not be prepared",
                 {{"error", r.error()}, {"scope_key", scope_key}});
    return {veradazud_types::in_error, TRANSACTION_WRITE_FAILED};
  }
  return Result<std::string>(boost::system::in_place_value, std::move(id));
}

// Takes charge of an entry that already exists, such as one from store. The id is not checked
// here, and from now on dropping the guard discards the entry.
PreparedMonetaryWrite PreparedMonetaryWrite::adopt(std::string write_id, std::shared_ptr<veradazud_db::DbConn> db) {
  return PreparedMonetaryWrite(std::move(write_id), std::move(db));
}

PreparedMonetaryWrite::PreparedMonetaryWrite(PreparedMonetaryWrite&& o) noexcept
    : write_id_(std::move(o.write_id_)), db_(std::move(o.db_)), finished_(o.finished_) {
  // The new object now owns the entry; without this the destructor of the moved-from one could
  // discard it.
  o.finished_ = true;
}

// Call it once the effect has happened. The effect cannot be taken back, so a failure to arm is
// only logged and the id is returned in any case.
std::string PreparedMonetaryWrite::effect_applied(std::string const& scope_key, Transaction const& row,
                                                  std::uint8_t fraction_digits) && {
  // Set first, so that whatever happens next the entry is not discarded.
  finished_ = true;
  Result<bool> armed;
  {
    auto conn = db_->get_conn();
    armed = pw::arm_pending_write(*conn, write_id_, scope_key, row, fraction_digits);
  }
  if (!armed) {
    vzlog::error(TARGET, "pending monetary write could not be armed", {{"error", armed.error()}, {"id", write_id_}});
  } else if (!*armed) {
    vzlog::error(TARGET, "pending monetary write vanished before arming", {{"id", write_id_}});
  }
  return write_id_;
}

Result<RecordOutcome> PreparedMonetaryWrite::effect_applied_and_book(std::string const& scope_key,
                                                                     Transaction const& row,
                                                                     std::uint8_t fraction_digits,
                                                                     std::optional<std::int64_t> cash_tendered,
                                                                     bool print_receipt) && {
  // Refunds are inserted without the journal id, so the booking cannot resolve their entry; it is
  // armed before the booking starts.
  if (row.is_refund) {
    auto id = std::move(*this).effect_applied(scope_key, row, fraction_digits);
    return add_transaction_internal_receipt(cash_tendered, print_receipt, db_, row, id);
  }
  finished_ = true;
  // A sale goes to the ledger first, with the id so that the insert resolves the entry. Arming is
  // needed only if this fails.
  auto booked = add_transaction_internal_receipt(cash_tendered, print_receipt, db_, row, write_id_);
  if (booked) return booked;
  // The row is not in the ledger: the armed entry keeps it for a flush or
  // the next start. (An entry already gone was resolved by the booking or by
  // someone else; there is nothing to arm.)
  Result<bool> armed;
  {
    auto conn = db_->get_conn();
    armed = pw::arm_pending_write(*conn, write_id_, scope_key, row, fraction_digits);
  }
  if (!armed) {
    vzlog::error(TARGET, "pending monetary write could not be armed", {{"error", armed.error()}, {"id", write_id_}});
  }
  // The caller gets the booking error even when arming worked, since the row is not in the ledger
  // yet.
  return booked;
}

// For an effect whose outcome is unknown. Discarding could lose a payment that happened and arming
// could book one that did not, so the entry is marked indeterminate instead.
std::string PreparedMonetaryWrite::keep_for_operator() && {
  finished_ = true;
  Result<bool> marked;
  {
    auto conn = db_->get_conn();
    marked = pw::mark_write_indeterminate(*conn, write_id_);
  }
  if (!marked) {
    vzlog::error(TARGET, "pending write could not be handed to the operator",
                 {{"error", marked.error()}, {"id", write_id_}});
  } else if (!*marked) {
    // Only a warning: the call worked, but the entry was no longer in the prepared state.
    vzlog::warn(TARGET, "pending write was not left prepared for the operator", {{"id", write_id_}});
  }
  return write_id_;
}

PreparedMonetaryWrite::~PreparedMonetaryWrite() {
  // Reached without finished_ on an early return or an exception before the effect. Moved-from
  // guards stop here as well.
  if (finished_ || !db_) return;
  Result<bool> discarded;
  {
    auto conn = db_->get_conn();
    discarded = pw::discard_prepared_write(*conn, write_id_);
  }
  // A destructor has no way to return an error, so the log is the only trace of an entry that
  // stayed behind.
  if (!discarded) {
    vzlog::error(TARGET, "pending monetary write could not be discarded",
                 {{"error", discarded.error()}, {"id", write_id_}});
  }
}

}  // namespace veradazud_server::money
