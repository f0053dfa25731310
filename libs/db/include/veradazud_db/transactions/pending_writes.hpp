#pragma once
// The money-write journal.
//
// An operation that takes money and then does something that cannot be undone
// (a station logged in, time added) records the ledger row it intends to write
// in `pending_monetary_writes` before the effect ('prepared'), arms it once
// the effect has happened ('armed'), and writes the ledger row in the same
// savepoint that deletes the journal row. If the process dies in between, the
// journal row survives: start-up recovery books it when the effect is known
// to have happened and otherwise marks it 'indeterminate' for an operator,
// who records or dismisses it. One journal row can put at most one ledger row
// into the ledger, however many resolvers race for it.
//
// Every operation runs on the connection the caller has locked (or a
// savepoint on it) and returns its result or an error text.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db::transactions::pending_writes {

using veradazud_types::types::general::Transaction;
using veradazud_types::types::general::UnresolvedMonetaryWrite;

inline constexpr char STATUS_PREPARED[] = "prepared";
inline constexpr char STATUS_ARMED[] = "armed";
inline constexpr char STATUS_INDETERMINATE[] = "indeterminate";

inline constexpr char KIND_PC_START[] = "pc_start";
inline constexpr char KIND_PC_START_BUNDLE[] = "pc_start_bundle";
inline constexpr char KIND_REDUCE_TIME_REFUND[] = "reduce_time_refund";
// An order paid at its hand-over from a station's prepaid time, and the time
// given back when it is cancelled: booking the row also closes (or voids)
// the order.
inline constexpr char KIND_ORDER_PREPAID_TIME[] = "order_prepaid_time";
inline constexpr char KIND_ORDER_PREPAID_RESTORE[] = "order_prepaid_restore";

inline constexpr char BUNDLE_NOT_REPLAYABLE[] = "pendingWriteBundleNotReplayable";
inline constexpr char REFUND_ALREADY_BOOKED[] = "pendingWriteRefundAlreadyBooked";
inline constexpr char BUNDLE_NOT_RECORDABLE[] = "pendingWriteBundleNotRecordable";
inline constexpr char UNREADABLE_PREFIX[] = "pendingWriteUnreadable:";
inline constexpr char CHANGE_TOO_LARGE[] = "fractionDigitsChangeTooLarge";
inline constexpr char CHANGE_OVERFLOW[] = "fractionDigitsChangeOverflow";
inline constexpr char CHANGE_WOULD_ROUND[] = "fractionDigitsChangeWouldRound";
// The app setting that holds the money scale of every amount in the file.
inline constexpr char FRACTION_DIGITS_KEY[] = "pricing.fraction_digits";

// ---- records ----------------------------------------------------------------

// The first six columns of a journal row.
struct JournalTuple {
  std::string id;
  std::string scope_key;
  std::string transaction_json;
  std::int64_t fraction_digits = 0;
  std::string status;
  std::string boot_id;
};

// A stored row read by position from
// "id, scope_key, transaction_json, fraction_digits, status, boot_id, created_at".
struct RawRecord {
  std::string id;
  std::string scope_key;
  std::string transaction_json;
  std::int64_t fraction_digits = 0;
  std::string status;
  std::string boot_id;
  std::int64_t created_at = 0;

  [[nodiscard]] static Result<RawRecord> from_row(Stmt const& row);
  JournalTuple parts() const;
  // The kind: the text before the first "|", white space trimmed.
  std::string scope() const;
};
inline constexpr char RAW_RECORD_COLUMNS[] = "id, scope_key, transaction_json, fraction_digits, status, boot_id, created_at";

// A decoded journal row.
struct PendingMonetaryWrite {
  Transaction transaction;
  std::string id;
  std::string scope_key;
  std::string status;
  std::string boot_id;
  std::uint8_t fraction_digits = 0;
};

// One step of a money-scale change applied to an amount.
struct ScaleStep {
  enum class Mode { Keep, Multiply, Divide };
  Mode mode = Mode::Keep;
  std::int64_t factor = 1;
};

// ---- process identity and conversions -------------------------------------

// A random UUID v4 text made on first use and kept for the life of the
// process; rows whose boot id differs were left by an earlier run.
std::string const& process_boot_id();

[[nodiscard]] Result<std::string> to_json(Transaction const& t);
[[nodiscard]] Result<PendingMonetaryWrite> decode(JournalTuple const& tuple);
[[nodiscard]] Result<Transaction> transaction_at_scale(JournalTuple const& tuple, std::uint8_t target_digits);
[[nodiscard]] Result<void> rescale_transaction_amounts(Transaction& t, ScaleStep step);
// The database's money scale when the app setting holds 0 to 8; none else.
std::optional<std::uint8_t> authoritative_fraction_digits(Connection& c);
[[nodiscard]] Result<JournalTuple> row_to_pending(Stmt const& row);
// The kind of a scope key: its first segment, white space trimmed.
std::string scope_kind(std::string_view scope_key);
// The runtime session a start's scope key names ("pc_start|<session>|..." or
// "pc_start_bundle|<session>|..."): its second segment, trimmed; none for
// another kind or a blank session.
std::optional<std::string> start_scope_session(std::string_view scope_key);
// The runtime session named by the scope key of the journal row `id`; none
// when the row is gone or is no start's.
[[nodiscard]] Result<std::optional<std::string>> journal_start_session(Connection& c, std::string const& id);

// ---- state operations -----------------------------------------------------

[[nodiscard]] Result<void> prepare_pending_write(Connection& c, std::string const& id, std::string const& scope_key,
                                                 Transaction const& t, std::uint8_t fraction_digits,
                                                 std::string const& boot_id);
[[nodiscard]] Result<bool> arm_pending_write(Connection& c, std::string const& id, std::string const& scope_key,
                                             Transaction const& t, std::uint8_t fraction_digits);
[[nodiscard]] Result<bool> mark_write_indeterminate(Connection& c, std::string const& id);
[[nodiscard]] Result<bool> discard_prepared_write(Connection& c, std::string const& id);
[[nodiscard]] Result<bool> forget_pending_write(Connection& c, std::string const& id);
[[nodiscard]] Result<std::optional<std::int64_t>> take_pending_write(Connection& c, std::string const& id);

// ---- ledger writes ----------------------------------------------------------

// Inserts the ledger row and stamps it with its own timestamp, or `time`.
[[nodiscard]] Result<std::int64_t> add_transaction_at_returning_id(Connection& c, Transaction const& t,
                                                                   std::int64_t time);
// Deletes the journal row (a missing one is no error), then inserts the
// ledger row; a start's "sessions" sale is linked to the runtime session its
// scope key names (see session_collections.hpp). Callers run it inside a savepoint they commit only on success.
[[nodiscard]] Result<std::int64_t> write_and_dequeue(Connection& c, std::string const& id, Transaction const& t,
                                                     std::int64_t time);
// Without an id: a plain insert. With an id, in one savepoint: nothing when
// the journal row is already gone (false); else the journal row is deleted
// and the ledger row inserted with the time the write was prepared (true).
[[nodiscard]] Result<bool> insert_transaction_resolving(Connection& c, Transaction const& t,
                                                        std::optional<std::string> const& journal_id);

// ---- start-up recovery ------------------------------------------------------

struct PendingWriteRecovery {
  std::vector<std::string> replayed;
  std::vector<PendingMonetaryWrite> unresolved;
  std::vector<std::string> newly_indeterminate;
  std::vector<std::pair<std::string, std::string>> failed;
};

// None when the database's money scale is unknown (nothing is touched).
[[nodiscard]] Result<std::optional<PendingWriteRecovery>> recover_pending_writes_at_db_scale(Connection& c,
                                                                                          std::string const& boot_id);
[[nodiscard]] Result<PendingWriteRecovery> recover_pending_writes(Connection& c, std::string const& boot_id,
                                                                 std::uint8_t fraction_digits);
[[nodiscard]] Result<bool> replay_armed_write(Connection& c, std::string const& id, std::uint8_t fraction_digits);
[[nodiscard]] Result<bool> pc_start_session_exists(Connection& c, std::string const& runtime_session_id);
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> list_combined_start_records(
    Connection& c, std::string const& boot_id);
std::optional<std::int64_t> combined_start_order_id(std::string_view scope_key);
bool is_combined_start_scope(std::string_view scope_key);

// ---- operator review ----------------------------------------------------------

[[nodiscard]] Result<std::vector<UnresolvedMonetaryWrite>> list_unresolved_writes(Connection& c,
                                                                                std::string const& boot_id);
[[nodiscard]] Result<std::optional<RawRecord>> unresolved_record(Connection& c, std::string const& id,
                                                                 std::string const& boot_id);
UnresolvedMonetaryWrite summarize(Connection& c, RawRecord const& row, std::optional<std::uint8_t> authoritative_digits);
std::string unresolved_write_log_message(std::string_view kind, UnresolvedMonetaryWrite const& w);

// The logging callback of a settlement: gets the open savepoint's connection
// and the summary, returns the log entry or an error text (which undoes the
// settlement).
template <class Entry>
using SettlementLog = std::function<Result<Entry>(Connection&, UnresolvedMonetaryWrite const&)>;

namespace detail {
// The shared steps of recording and dismissing; `record_scale` is set when
// recording. Returns none when the id is not an unresolved write.
[[nodiscard]] Result<std::optional<UnresolvedMonetaryWrite>> settle_unresolved(
    Connection& c, std::string const& id, std::string const& boot_id, std::optional<std::uint8_t> record_scale,
    std::function<Result<void>(Connection&, UnresolvedMonetaryWrite const&)> const& log);
}  // namespace detail

// Books the write into the ledger and removes the journal row, with the log
// line, all in one savepoint.
template <class Entry>
[[nodiscard]] Result<std::optional<std::pair<UnresolvedMonetaryWrite, Entry>>> record_unresolved_write(
    Connection& c, std::string const& id, std::string const& boot_id, std::uint8_t ledger_scale,
    SettlementLog<Entry> const& log) {
  std::optional<Entry> entry;
  auto r = detail::settle_unresolved(c, id, boot_id, ledger_scale,
                                     [&](Connection& sc, UnresolvedMonetaryWrite const& w) -> Result<void> {
                                       auto e = log(sc, w);
                                       if (!e) return {in_error, std::move(e).error()};
                                       entry = std::move(*e);
                                       return {};
                                     });
  if (!r) return {in_error, std::move(r).error()};
  if (!*r) return std::optional<std::pair<UnresolvedMonetaryWrite, Entry>>{};
  return std::optional<std::pair<UnresolvedMonetaryWrite, Entry>>{std::pair{std::move(**r), std::move(*entry)}};
}

// Removes the journal row without booking anything, with the log line.
template <class Entry>
[[nodiscard]] Result<std::optional<std::pair<UnresolvedMonetaryWrite, Entry>>> dismiss_unresolved_write(
    Connection& c, std::string const& id, std::string const& boot_id, SettlementLog<Entry> const& log) {
  std::optional<Entry> entry;
  auto r = detail::settle_unresolved(c, id, boot_id, std::nullopt,
                                     [&](Connection& sc, UnresolvedMonetaryWrite const& w) -> Result<void> {
                                       auto e = log(sc, w);
                                       if (!e) return {in_error, std::move(e).error()};
                                       entry = std::move(*e);
                                       return {};
                                     });
  if (!r) return {in_error, std::move(r).error()};
  if (!*r) return std::optional<std::pair<UnresolvedMonetaryWrite, Entry>>{};
  return std::optional<std::pair<UnresolvedMonetaryWrite, Entry>>{std::pair{std::move(**r), std::move(*entry)}};
}

}  // namespace veradazud_db::transactions::pending_writes
