// The journal's rows, their conversions and the writes that turn a journal
// row into a ledger row.

#include "veradazud_db/transactions/pending_writes.hpp"

#include <limits>

#include "row_reader.hpp"
#include "transactions/pending_writes_support.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_db/transactions/session_collections.hpp"
#include "veradazud_db/transactions/top_up_scope.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::transactions::pending_writes {

namespace {

using veradazud_db::detail::err;
namespace gen = veradazud_types::types::general;

using support::now;

// Turns a finished statement into "did it touch a row". It must be called straight after that
// statement, since the connection's change count is replaced by the next insert, update or delete.
Result<bool> changed_by(Connection& c, Result<void, DbError> const& r) {
  if (!r) return {in_error, err(r.error())};
  return c.changes() > 0;
}

}  // namespace

// ---- records ------------------------------------------------------------------

namespace {

// Checks the stored type before reading, because SQLite would otherwise convert: the integer 5 in
// a text column would come back as "5". NULL is refused too. The check has to come first, as
// SQLite leaves the type undefined once a value was converted.
Result<std::string> text_column(Stmt const& row, int col) {
  if (sqlite3_column_type(row.raw(), col) != SQLITE_TEXT) {
    return {in_error, "Invalid column type at index: " + std::to_string(col)};
  }
  return veradazud_db::detail::ok_text(row.text(col));
}

// Strict for the same reason as text_column: SQLite would read the text "2x" as 2, and NULL as 0.
Result<std::int64_t> integer_column(Stmt const& row, int col) {
  if (sqlite3_column_type(row.raw(), col) != SQLITE_INTEGER) {
    return {in_error, "Invalid column type at index: " + std::to_string(col)};
  }
  return row.int64(col);
}

}  // namespace

// Reads by position, so a query feeding it must select id, scope_key, transaction_json,
// fraction_digits, status and boot_id in this order. The first column of a wrong type ends the
// read with an error. The JSON is not parsed here; decode does that.
Result<JournalTuple> row_to_pending(Stmt const& row) {
  JournalTuple t;
  VZ_TRY_ASSIGN(id, text_column(row, 0));
  VZ_TRY_ASSIGN(scope_key, text_column(row, 1));
  VZ_TRY_ASSIGN(json, text_column(row, 2));
  VZ_TRY_ASSIGN(digits, integer_column(row, 3));
  VZ_TRY_ASSIGN(status, text_column(row, 4));
  VZ_TRY_ASSIGN(boot, text_column(row, 5));
  t.id = std::move(id);
  t.scope_key = std::move(scope_key);
  t.transaction_json = std::move(json);
  t.fraction_digits = digits;
  t.status = std::move(status);
  t.boot_id = std::move(boot);
  return t;
}

// Extends the six columns of row_to_pending with created_at at index 6, which later serves as the
// booking time of a transaction without its own timestamp.
Result<RawRecord> RawRecord::from_row(Stmt const& row) {
  VZ_TRY_ASSIGN(t, row_to_pending(row));
  VZ_TRY_ASSIGN(created_at, integer_column(row, 6));
  return RawRecord{std::move(t.id),     std::move(t.scope_key), std::move(t.transaction_json), t.fraction_digits,
                   std::move(t.status), std::move(t.boot_id),   created_at};
}

JournalTuple RawRecord::parts() const { return {id, scope_key, transaction_json, fraction_digits, status, boot_id}; }

std::string RawRecord::scope() const { return scope_kind(scope_key); }

// The kind is whatever stands before the first "|", trimmed: "pc_start |s1" gives "pc_start".
// Without a bar the whole key is the kind.
std::string scope_kind(std::string_view scope_key) {
  auto const bar = scope_key.find('|');
  return std::string(veradazud_types::text::trim(scope_key.substr(0, bar)));
}

// For the three kinds tested here the second segment names the session, so such a kind followed by
// "| s1 |x" gives "s1". Another kind, a key without a bar or a blank segment gives no session.
std::optional<std::string> start_scope_session(std::string_view scope_key) {
  auto const kind = scope_kind(scope_key);
  if (kind != KIND_PC_START && kind != KIND_PC_START_BUNDLE && kind != KIND_PREPAID_TOP_UP) return std::nullopt;
  auto const first = scope_key.find('|');
  if (first == std::string_view::npos) return std::nullopt;
  auto const rest = scope_key.substr(first + 1);
  auto const session = veradazud_types::text::trim(rest.substr(0, rest.find('|')));
  if (session.empty()) return std::nullopt;
  return std::string(session);
}

// Finds the session through the journal row itself, so it must run while that row still exists. A
// missing row or a NULL key counts as no session, not as an error.
Result<std::optional<std::string>> journal_start_session(Connection& c, std::string const& id) {
  auto s = c.prepare_cached("SELECT scope_key FROM pending_monetary_writes WHERE id = ?1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, id);
  auto row = s->step();
  if (!row) return {in_error, err(row.error())};
  if (!*row || s->is_null(0)) return std::optional<std::string>{};
  return start_scope_session(s->text(0));
}


// ---- process identity and conversions -----------------------------------------

std::string const& process_boot_id() {
  // Initialised exactly once, even when several threads ask at once.
  static std::string const BOOT_ID = veradazud_types::new_uuid_v4();
  // The value lasts as long as the process and is new after a restart. Recovery and review compare
  // it with the boot_id stored in a row to tell leftovers of an earlier run from work still in
  // progress.
  return BOOT_ID;
}

Result<std::string> to_json(Transaction const& t) {
  return veradazud_db::detail::ok_text(gen::transaction_to_json_text(t));
}

// Fails on JSON that does not parse as well as on a digit count out of range. Amounts stay at the
// scale they were stored with; transaction_at_scale converts them.
Result<PendingMonetaryWrite> decode(JournalTuple const& tuple) {
  VZ_TRY_ASSIGN(t, gen::transaction_from_json_text(tuple.transaction_json));
  // The range is checked before the cast below, which would otherwise turn 256 into 0 and so
  // change the scale of every amount unnoticed.
  if (tuple.fraction_digits < 0 || tuple.fraction_digits > 255) {
    return {in_error, "invalid fraction_digits " + std::to_string(tuple.fraction_digits)};
  }
  PendingMonetaryWrite w;
  w.transaction = std::move(t);
  w.id = tuple.id;
  w.scope_key = tuple.scope_key;
  w.status = tuple.status;
  w.boot_id = tuple.boot_id;
  w.fraction_digits = static_cast<std::uint8_t>(tuple.fraction_digits);
  return w;
}

// Rescales the nine money fields listed here; rates and other fields are not scaled. A new money
// field of Transaction has to join the list, or it would keep the old scale after a conversion.
Result<void> rescale_transaction_amounts(Transaction& t, ScaleStep step) {
  std::int64_t Transaction::*const amounts[] = {
      &Transaction::base_amount,    &Transaction::vat_amount,      &Transaction::gross_amount,
      &Transaction::commission_fee, &Transaction::fixed_fee,       &Transaction::net_amount,
      &Transaction::discount_amount, &Transaction::adjustment_amount, &Transaction::tip_amount,
  };
  // The work is done on a copy that replaces the original at the end, so a value that cannot be
  // rescaled leaves the caller's transaction unchanged instead of half converted.
  Transaction out = t;
  for (auto const m : amounts) {
    VZ_TRY_ASSIGN(v, support::rescale_value(out.*m, step));
    out.*m = v;
  }
  t = std::move(out);
  return {};
}

// Brings a journal row's amounts from the digits they were stored with to the target digits. Going
// from 2 to 3 multiplies by the power for a difference of 1; going from 3 to 2 divides by it. Each
// branch subtracts the smaller count, so the cast cannot wrap.
Result<Transaction> transaction_at_scale(JournalTuple const& tuple, std::uint8_t target_digits) {
  VZ_TRY_ASSIGN(w, decode(tuple));
  auto const from = static_cast<int>(w.fraction_digits);
  auto const to = static_cast<int>(target_digits);
  ScaleStep step;
  if (from < to) {
    VZ_TRY_ASSIGN(f, support::power_of_ten(static_cast<std::uint8_t>(to - from)));
    step = {ScaleStep::Mode::Multiply, f};
  } else if (from > to) {
    VZ_TRY_ASSIGN(f, support::power_of_ten(static_cast<std::uint8_t>(from - to)));
    step = {ScaleStep::Mode::Divide, f};
  }
  VZ_TRY(rescale_transaction_amounts(w.transaction, step));
  return std::move(w.transaction);
}

// A failed read, a missing value and one outside 0 to 8 all end as "unknown", and the error itself
// is dropped. The review then falls back to the digits stored with each row.
std::optional<std::uint8_t> authoritative_fraction_digits(Connection& c) {
  auto v = support::recorded_fraction_digits(c);
  if (!v || !*v) return std::nullopt;
  if (**v < 0 || **v > 8) return std::nullopt;
  return static_cast<std::uint8_t>(**v);
}

// ---- state operations -----------------------------------------------------------

Result<void> prepare_pending_write(Connection& c, std::string const& id, std::string const& scope_key,
                                   Transaction const& t, std::uint8_t fraction_digits, std::string const& boot_id) {
  // The JSON and fraction_digits are one unit: the amounts in the text have meaning just at that
  // scale, so both are stored together, here and when the row is armed.
  VZ_TRY_ASSIGN(json, to_json(t));
  // One reading of the clock fills both created_at and updated_at through ?6, so a fresh row has
  // equal times.
  std::int64_t const at = now();
  auto r = c.exec_cached(
      "INSERT INTO pending_monetary_writes (id, scope_key, transaction_json, fraction_digits, status, boot_id, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'prepared', ?5, ?6, ?6)",
      id, scope_key, json, static_cast<std::int64_t>(fraction_digits), boot_id, at);
  if (!r) return {in_error, err(r.error())};
  return {};
}

// Replaces the scope key, the transaction and its scale along with the status, so the armed row
// holds the final content. Arming twice is allowed, and an indeterminate row can be armed as well.
// created_at and boot_id stay those of the preparation. False means that no such row was left.
Result<bool> arm_pending_write(Connection& c, std::string const& id, std::string const& scope_key, Transaction const& t,
                               std::uint8_t fraction_digits) {
  VZ_TRY_ASSIGN(json, to_json(t));
  auto r = c.exec_cached(
      "UPDATE pending_monetary_writes SET status = 'armed', scope_key = ?2, transaction_json = ?3, "
      "fraction_digits = ?4, updated_at = ?5 WHERE id = ?1 AND status IN ('prepared', 'armed', 'indeterminate')",
      id, scope_key, json, static_cast<std::int64_t>(fraction_digits), now());
  return changed_by(c, r);
}

// Moves just a prepared row. For an armed row it returns false and changes nothing, so a write
// already cleared for booking is not set back.
Result<bool> mark_write_indeterminate(Connection& c, std::string const& id) {
  auto r = c.exec(
      "UPDATE pending_monetary_writes SET status = 'indeterminate', updated_at = ?2 WHERE id = ?1 AND status = 'prepared'",
      id, now());
  return changed_by(c, r);
}

// An armed row is kept and gives false, because armed marks a write that is due to be booked.
Result<bool> discard_prepared_write(Connection& c, std::string const& id) {
  auto r = c.exec("DELETE FROM pending_monetary_writes WHERE id = ?1 AND status IN ('prepared', 'indeterminate')", id);
  return changed_by(c, r);
}

// Deletes whatever the status, armed included, unlike discard_prepared_write.
Result<bool> forget_pending_write(Connection& c, std::string const& id) {
  auto r = c.exec("DELETE FROM pending_monetary_writes WHERE id = ?1", id);
  return changed_by(c, r);
}

// Hands back created_at because the delete removes the only place it is read from; the caller can
// still book with that time. No row gives an empty result. No savepoint is opened here, so
// treating the read and the delete as one step is up to the caller's transaction.
Result<std::optional<std::int64_t>> take_pending_write(Connection& c, std::string const& id) {
  auto at = c.query_int64("SELECT created_at FROM pending_monetary_writes WHERE id = ?1", id);
  if (!at) return {in_error, err(at.error())};
  if (!*at) return std::optional<std::int64_t>{};
  if (auto r = c.exec("DELETE FROM pending_monetary_writes WHERE id = ?1", id); !r) return {in_error, err(r.error())};
  return *at;
}

// ---- ledger writes --------------------------------------------------------------

Result<std::int64_t> add_transaction_at_returning_id(Connection& c, Transaction const& t, std::int64_t time) {
  // Written with its time at once rather than stamped after the insert: the
  // same row, without rewriting the ledger's time indexes a second time.
  return queries::insert_transaction_row_at(c, t, std::nullopt, t.timestamp.value_or(time));
}

// Moves one write from the journal to the ledger. It opens no savepoint itself, so it relies on
// the caller's: the callers in these files begin one first, so that the delete and the insert
// stand or fall together.
Result<std::int64_t> write_and_dequeue(Connection& c, std::string const& id, Transaction const& t, std::int64_t time) {
  // Must come before the delete, since the session is taken from the scope key of the row that is
  // about to go.
  VZ_TRY_ASSIGN(session, journal_start_session(c, id));
  if (auto r = c.exec_cached("DELETE FROM pending_monetary_writes WHERE id = ?1", id); !r) {
    return {in_error, err(r.error())};
  }
  // The given time is a fallback: a transaction with its own timestamp keeps it, and just one
  // without a timestamp is booked at the time passed in.
  VZ_TRY_ASSIGN(row_id, add_transaction_at_returning_id(c, t, time));
  if (session) VZ_TRY(queries::link_session_sale(c, row_id, t, *session));
  return row_id;
}

Result<bool> insert_transaction_resolving(Connection& c, Transaction const& t,
                                          std::optional<std::string> const& journal_id) {
  // Without a journal id there is nothing to dequeue, so the row is inserted directly, with no
  // savepoint, and counts as written.
  if (!journal_id) {
    VZ_TRY(queries::insert_transaction_row(c, t, std::nullopt));
    return true;
  }
  auto sp = Savepoint::begin(c, "pending_write_resolve");
  if (!sp) return {in_error, err(sp.error())};
  std::int64_t created_at = 0;
  {
    // The inner block ends this read before the same journal row is deleted below. Finding the row
    // is also what prevents a second booking: once it has been dequeued, a repeated call stops
    // here with false.
    auto s = c.prepare_cached("SELECT created_at FROM pending_monetary_writes WHERE id = ?1");
    if (!s) return {in_error, err(s.error())};
    s->bind(1, *journal_id);
    auto row = s->step();
    if (!row) return {in_error, err(row.error())};
    // Already settled elsewhere (by recovery or an operator): write nothing.
    if (!*row) return false;
    created_at = s->int64(0);
  }
  VZ_TRY(write_and_dequeue(c, *journal_id, t, created_at));
  // Reached only after the ledger insert, the dequeue and a session link, if there is one, have
  // succeeded; an error in any of them returns before the release.
  if (auto r = sp->release(); !r) return {in_error, err(r.error())};
  return true;
}

}  // namespace veradazud_db::transactions::pending_writes
