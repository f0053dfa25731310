/*
 * Journals the operations of a card terminal so that a charge with an unknown outcome can be found
 * again. An operation starts as sent, becomes done with its details, and is then linked to a
 * receipt; it can also end as reversed or cleared. One shared condition decides which charges are
 * unresolved, and the functions that find, count, clear and confirm them all use it, so they agree
 * on the set. A charge confirmed by a cashier can be taken over by a later sale under a new
 * reference.
 */
#include "veradazud_db/integrations/terminal_journal.hpp"

#include "store_rows.hpp"

namespace veradazud_db::integrations::queries {

namespace {

using veradazud_types::in_error;

// terminal_operation reads these as columns 0 to 6, so a change of order here must be made there
// too.
#define VZ_COLS "reference, kind, state, amount_minor, terminal_id, details, receipt_id"
// A charge whose outcome is unknown: sent with no answer recorded, or done
// but still on no receipt after the grace period (?1) or after a cashier
// confirmed it.
#define VZ_UNRESOLVED                                                                                   \
  "kind = 'purchase' AND (state = 'sent' OR (state = 'done' AND receipt_id IS NULL AND "                \
  "(updated_at < strftime('%s','now') - ?1 OR "                                                         \
  "(json_valid(details) AND json_extract(details, '$.cashier_confirmed') = 1))))"

// Takes the outcome of the prepare itself, so the callers need not handle a failed prepare and its
// error is turned into text in one place. Only the first row is used.
Result<std::optional<CheckboxTerminalOperation>> one_row(Result<Stmt, DbError>& st) {
  if (!st) return {in_error, to_text(st.error())};
  VZ_DB_TRY_ASSIGN(has, st->step());
  if (!has) return std::optional<CheckboxTerminalOperation>{};
  auto op = terminal_operation(*st);
  if (!op) return {in_error, op.error()};
  return std::optional<CheckboxTerminalOperation>{std::move(*op)};
}

}  // namespace

// Needs a statement on a row that starts with VZ_COLS. The receipt is read as optional because an
// operation has none until it is linked.
Result<CheckboxTerminalOperation> terminal_operation(Stmt const& s) {
  CheckboxTerminalOperation op;
  auto reference = rows::text(s, 0);
  if (!reference) return {in_error, reference.error()};
  auto kind = rows::text(s, 1);
  if (!kind) return {in_error, kind.error()};
  auto state = rows::text(s, 2);
  if (!state) return {in_error, state.error()};
  auto amount = rows::int64(s, 3);
  if (!amount) return {in_error, amount.error()};
  auto terminal = rows::text(s, 4);
  if (!terminal) return {in_error, terminal.error()};
  auto details = rows::text(s, 5);
  if (!details) return {in_error, details.error()};
  auto receipt = rows::opt_text(s, 6);
  if (!receipt) return {in_error, receipt.error()};
  op.reference = std::move(*reference);
  op.kind = std::move(*kind);
  op.state = std::move(*state);
  op.amount_minor = *amount;
  op.terminal_id = std::move(*terminal);
  op.details = std::move(*details);
  op.receipt_id = std::move(*receipt);
  return op;
}

// Only an existing reference is skipped: a kind the table refuses is an
// error, not a "reference already journalled" answer.
Result<bool> begin_checkbox_terminal_operation(Connection& c, std::string_view reference, std::string_view kind,
                                               std::int64_t amount_minor, std::string_view terminal_id) {
  VZ_DB_TRY(c.exec("INSERT INTO checkbox_terminal_operations (reference, kind, state, amount_minor, terminal_id) "
                   "VALUES (?1, ?2, 'sent', ?3, ?4) ON CONFLICT(reference) DO NOTHING",
                   reference, kind, amount_minor, terminal_id));
  // One changed row means the reference is new; zero means it was already in the journal, and that
  // earlier row is left as it was.
  return c.changes() == 1;
}

// Replaces the details as a whole, so the keys written by a cashier's confirmation do not survive
// this call. The previous state is not checked, and an unknown reference is no error.
Result<void> finish_checkbox_terminal_operation(Connection& c, std::string_view reference,
                                                std::string_view details_json) {
  VZ_DB_TRY(c.exec("UPDATE checkbox_terminal_operations SET state = 'done', details = ?2, "
                   "updated_at = strftime('%s','now') WHERE reference = ?1",
                   reference, details_json));
  return {};
}

// Deletes in any state, after which the same reference can be begun again.
Result<void> forget_checkbox_terminal_operation(Connection& c, std::string_view reference) {
  VZ_DB_TRY(c.exec("DELETE FROM checkbox_terminal_operations WHERE reference = ?1", reference));
  return {};
}

// Takes a done charge out of the unresolved set, which asks for a missing receipt. A charge still
// in state sent stays unresolved even with a receipt.
Result<void> link_checkbox_terminal_receipt(Connection& c, std::string_view reference, std::string_view receipt_id) {
  VZ_DB_TRY(c.exec("UPDATE checkbox_terminal_operations SET receipt_id = ?2, updated_at = strftime('%s','now') "
                   "WHERE reference = ?1",
                   reference, receipt_id));
  return {};
}

// A reversed operation is neither sent nor done, so it drops out of both the unresolved set and
// the refund sum.
Result<void> mark_checkbox_terminal_reversed(Connection& c, std::string_view reference) {
  VZ_DB_TRY(c.exec("UPDATE checkbox_terminal_operations SET state = 'reversed', updated_at = strftime('%s','now') "
                   "WHERE reference = ?1",
                   reference));
  return {};
}

Result<std::optional<CheckboxTerminalOperation>> get_checkbox_terminal_operation(Connection& c,
                                                                                 std::string_view reference) {
  auto st = c.prepare_cached("SELECT " VZ_COLS " FROM checkbox_terminal_operations WHERE reference = ?1");
  // Bound only if the prepare worked; one_row reports the failure otherwise.
  if (st) st->bind(1, reference);
  return one_row(st);
}

// Cancels can carry the same receipt id, hence the filter on kind. If several purchases share the
// receipt, the lowest rowid is returned.
Result<std::optional<CheckboxTerminalOperation>> find_checkbox_terminal_purchase(Connection& c,
                                                                                 std::string_view receipt_id) {
  auto st = c.prepare_cached("SELECT " VZ_COLS
                             " FROM checkbox_terminal_operations WHERE receipt_id = ?1 AND kind = 'purchase' "
                             "ORDER BY rowid LIMIT 1");
  if (st) st->bind(1, receipt_id);
  return one_row(st);
}

// Refunds in state sent count as well, since their money may already have gone back. With 300
// done, 200 sent and 100 reversed the sum is 500. The excluded reference lets a refund in progress
// leave itself out.
Result<std::int64_t> sum_checkbox_terminal_refunds(Connection& c, std::string_view receipt_id,
                                                   std::string_view exclude_reference) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COALESCE(SUM(amount_minor), 0) FROM checkbox_terminal_operations "
                                    "WHERE receipt_id = ?1 AND kind = 'cancel' AND reference <> ?2 "
                                    "AND state IN ('sent', 'done')",
                                    receipt_id, exclude_reference));
  return v.value_or(0);
}

// Returns the oldest unresolved charge together with its creation time, or an empty optional if
// there is none.
Result<std::optional<std::pair<CheckboxTerminalOperation, std::int64_t>>> first_unresolved_checkbox_terminal_charge(
    Connection& c) {
  using Out = std::optional<std::pair<CheckboxTerminalOperation, std::int64_t>>;
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT " VZ_COLS ", created_at FROM checkbox_terminal_operations WHERE " VZ_UNRESOLVED
                                        " ORDER BY created_at ASC, rowid ASC LIMIT 1"));
  // Fills the grace period in VZ_UNRESOLVED. Were it 60 seconds, a done charge without a receipt,
  // last updated at 1000, would count from 1061 on.
  st.bind(1, TERMINAL_UNRECEIPTED_GRACE_SEC);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return Out{};
  auto op = terminal_operation(st);
  if (!op) return {in_error, op.error()};
  // created_at was added behind the seven shared columns, so its index is 7 and moves if VZ_COLS
  // grows.
  auto created = rows::int64(st, 7);
  if (!created) return {in_error, created.error()};
  return Out{std::pair{std::move(*op), *created}};
}

// Uses the same condition as the search above, so zero here means that the search finds nothing.
Result<std::int64_t> count_unresolved_checkbox_terminal_charges(Connection& c) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT COUNT(*) FROM checkbox_terminal_operations WHERE " VZ_UNRESOLVED,
                                    TERMINAL_UNRECEIPTED_GRACE_SEC));
  return v.value_or(0);
}

// The rows stay in the journal as cleared; the result is how many were changed.
Result<std::int64_t> clear_unresolved_checkbox_terminal_charges(Connection& c) {
  VZ_DB_TRY(c.exec("UPDATE checkbox_terminal_operations SET state = 'cleared', updated_at = strftime('%s','now') "
                   "WHERE " VZ_UNRESOLVED,
                   TERMINAL_UNRECEIPTED_GRACE_SEC));
  return c.changes();
}

// VZ_UNRESOLVED already uses ?1 for the grace period, so the reference is ?2. False means that the
// reference is unknown or its charge is not unresolved.
Result<bool> clear_checkbox_terminal_charge(Connection& c, std::string_view reference) {
  VZ_DB_TRY(c.exec("UPDATE checkbox_terminal_operations SET state = 'cleared', updated_at = strftime('%s','now') "
                   "WHERE reference = ?2 AND " VZ_UNRESOLVED,
                   TERMINAL_UNRECEIPTED_GRACE_SEC, reference));
  return c.changes() == 1;
}

// Records that a cashier vouches for the charge. It stays unresolved, now without waiting for the
// grace period, until it is linked to a receipt, reversed or cleared.
Result<bool> confirm_checkbox_terminal_charge_taken(Connection& c, std::string_view reference,
                                                    std::string_view cashier_id, std::string_view cashier_name) {
  // Details that are not valid JSON are replaced by an empty object, because json_set would fail
  // on them; valid ones keep their other keys. json('true') stores a real boolean, which
  // json_extract returns as 1, the value the conditions compare with. The name is ?3 and the id
  // ?4, the reverse of the parameter order.
  VZ_DB_TRY(c.exec("UPDATE checkbox_terminal_operations SET state = 'done', "
                   "details = json_set(CASE WHEN json_valid(details) THEN details ELSE '{}' END, "
                   "'$.cashier_confirmed', json('true'), '$.claimed', json('false'), '$.confirmed_by', ?3, "
                   "'$.confirmed_by_id', ?4, '$.confirmed_at', CAST(strftime('%s','now') AS INTEGER)), "
                   "updated_at = strftime('%s','now') WHERE reference = ?2 AND " VZ_UNRESOLVED,
                   TERMINAL_UNRECEIPTED_GRACE_SEC, reference, cashier_name, cashier_id));
  return c.changes() == 1;
}

// Moves a confirmed charge without a receipt to a new reference, if the amount and the cashier
// match and it was updated within the window. The old reference then finds nothing. A new
// reference that is already in the journal makes the update fail, as references are unique.
Result<bool> adopt_confirmed_checkbox_terminal_charge(Connection& c, std::string_view new_reference,
                                                      std::int64_t amount_minor, std::string_view cashier_id) {
  // The subquery picks one row, the latest updated, and setting claimed keeps it from being
  // adopted twice. With two charges of 500 confirmed at 1000 and 1010, the first call takes the
  // one from 1010 and the second the one from 1000. A missing claimed key counts as not claimed.
  VZ_DB_TRY(c.exec("UPDATE checkbox_terminal_operations SET reference = ?1, "
                   "details = json_set(details, '$.claimed', json('true')), updated_at = strftime('%s','now') "
                   "WHERE rowid = (SELECT rowid FROM checkbox_terminal_operations WHERE kind = 'purchase' "
                   "AND state = 'done' AND receipt_id IS NULL AND amount_minor = ?2 AND json_valid(details) "
                   "AND json_extract(details, '$.cashier_confirmed') = 1 "
                   "AND json_extract(details, '$.confirmed_by_id') = ?4 "
                   "AND COALESCE(json_extract(details, '$.claimed'), 0) = 0 "
                   "AND updated_at >= strftime('%s','now') - ?3 ORDER BY updated_at DESC LIMIT 1)",
                   new_reference, amount_minor, TERMINAL_ADOPTION_WINDOW_SEC, cashier_id));
  return c.changes() == 1;
}

#undef VZ_UNRESOLVED
#undef VZ_COLS

}  // namespace veradazud_db::integrations::queries
