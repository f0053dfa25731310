// Start-up recovery of money writes that an earlier run left unfinished: a
// write whose effect is known to have happened is booked; every other
// leftover is set aside as indeterminate for an operator. Rows of the running
// process are never touched.

#include <charconv>

#include "row_reader.hpp"
#include "transactions/pending_writes_support.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::pending_writes {

namespace {

using veradazud_db::detail::err;
using support::now;

constexpr std::string_view PLAIN_SESSION_START_KIND = "pc_start";
// Marks the segment that carries the order number, as in "order=42".
constexpr std::string_view ORDER_SEGMENT_PREFIX = "order=";

// The runtime session id of a plain session start: the key's first "|" must
// stand right after the exact kind "pc_start" (no trimming of the kind), and
// the second segment, trimmed, must not be empty.
std::optional<std::string> plain_session_start_id(std::string_view key) {
  // The first bar must stand at index 8, the length of the kind. "pc_start|s1" passes; "pc_start
  // |s1" has its bar at 9 and fails, although scope_kind would trim it to the same kind.
  if (key.size() <= PLAIN_SESSION_START_KIND.size() || key.find('|') != PLAIN_SESSION_START_KIND.size() ||
      key.substr(0, PLAIN_SESSION_START_KIND.size()) != PLAIN_SESSION_START_KIND) {
    return std::nullopt;
  }
  // Skips the kind and its bar, then cuts at the next bar: "pc_start| s1 |x" leaves "s1".
  auto rest = key.substr(PLAIN_SESSION_START_KIND.size() + 1);
  auto const second = veradazud_types::text::trim(rest.substr(0, rest.find('|')));
  if (second.empty()) return std::nullopt;
  return std::string(second);
}

// Sets a new status on a row that still has the status that was read.
Result<bool> move_status(Connection& c, std::string const& id, char const* from, char const* to) {
  auto r = c.exec("UPDATE pending_monetary_writes SET status = ?3, updated_at = ?4 WHERE id = ?1 AND status = ?2", id,
                  from, to, now());
  if (!r) return {in_error, err(r.error())};
  // No changed row means that the status moved on or the row is gone. That is reported as false,
  // not as an error, and recovery then leaves the row alone.
  return c.changes() > 0;
}

// A missing row is an error here, unlike in the lookups that return an empty optional, because the
// caller has just listed the id. The column order is the one row_to_pending expects.
Result<JournalTuple> read_tuple(Connection& c, std::string const& id) {
  auto s = c.prepare(
      "SELECT id, scope_key, transaction_json, fraction_digits, status, boot_id FROM pending_monetary_writes WHERE id = ?1");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, id);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return {in_error, veradazud_db::detail::NO_ROWS};
  return row_to_pending(*s);
}

// The order step that belongs with a replayed row: a prepaid-time hand-over
// closes its order (stamped handed over), a prepaid-time give-back voids it
// with its stock back. An order that moved on meanwhile is left as it is.
Result<void> finish_order_of(Connection& c, std::string const& kind, Transaction const& t) {
  bool const sale = kind == KIND_ORDER_PREPAID_TIME;
  // Any other kind, or a transaction without an order, has no order step and counts as success, so
  // replay can call this for every row.
  if ((!sale && kind != KIND_ORDER_PREPAID_RESTORE) || !t.order_id) return {};
  auto status = c.query_text("SELECT status FROM orders WHERE id = ?1", *t.order_id);
  if (!status) return {in_error, err(status.error())};
  // An order that no longer exists does not hold up the booking.
  if (!*status) return {};
  if (sale && **status == "open") {
    // COALESCE keeps a hand-over time that is already set. The stamp is written before the order
    // is closed, while this branch still knows it to be open.
    auto stamped = c.exec("UPDATE orders SET delivered_at = COALESCE(delivered_at, strftime('%s','now')) WHERE id = ?1",
                          *t.order_id);
    if (!stamped) return {in_error, err(stamped.error())};
    VZ_TRY(orders::queries::close_order_in_tx(c, *t.order_id));
  } else if (!sale && **status == "closed") {
    // Just a closed order is voided; one that is open or already cancelled passes through without
    // a change.
    VZ_TRY(orders::queries::cancel_settled_order_in_tx(c, *t.order_id));
  }
  return {};
}

}  // namespace

// Walks the segments of a combined start's key and lets the first one beginning with "order="
// decide: "|order=42" after the kind gives 42. If that segment holds no valid number the search
// ends without a result, even if a later segment has one.
std::optional<std::int64_t> combined_start_order_id(std::string_view scope_key) {
  if (!is_combined_start_scope(scope_key)) return std::nullopt;
  std::size_t pos = 0;
  while (pos <= scope_key.size()) {
    auto const bar = scope_key.find('|', pos);
    auto const segment = veradazud_types::text::trim(scope_key.substr(pos, bar == std::string_view::npos ? bar : bar - pos));
    if (segment.substr(0, ORDER_SEGMENT_PREFIX.size()) == ORDER_SEGMENT_PREFIX) {
      auto number = veradazud_types::text::trim(segment.substr(ORDER_SEGMENT_PREFIX.size()));
      // std::from_chars does not accept a plus sign, so a single one is removed first and "+42"
      // reads as 42. A second plus makes the number invalid.
      if (!number.empty() && number.front() == '+') number.remove_prefix(1);
      std::int64_t v = 0;
      auto const [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
      // The whole text has to be consumed, so "4x" is refused, and a number too large for 64 bits
      // fails through ec. Zero and negative numbers are turned down below.
      bool const whole = ec == std::errc{} && end == number.data() + number.size() && !number.empty() &&
                         number.front() != '+';
      if (whole && v > 0) return v;
      return std::nullopt;
    }
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return std::nullopt;
}

bool is_combined_start_scope(std::string_view scope_key) { return scope_kind(scope_key) == KIND_PC_START_BUNDLE; }

// Looks in both tables, because a session counts as existing whether it is found among the client
// runtime sessions or in the sessions table. recover_pending_writes takes a hit as proof that a
// prepared start took effect.
Result<bool> pc_start_session_exists(Connection& c, std::string const& runtime_session_id) {
  auto v = c.query_int64(
      "SELECT EXISTS(SELECT 1 FROM client_runtime_sessions WHERE session_id = ?1) "
      "OR EXISTS(SELECT 1 FROM sessions WHERE runtime_session_id = ?1)",
      runtime_session_id);
  if (!v) return {in_error, err(v.error())};
  return v->value_or(0) != 0;
}

// Lists combined starts of other runs, oldest first, whatever their status. A row whose key gives
// no valid order number is left out of the list.
Result<std::vector<std::pair<std::string, std::int64_t>>> list_combined_start_records(Connection& c,
                                                                                     std::string const& boot_id) {
  auto s = c.prepare("SELECT id, scope_key FROM pending_monetary_writes WHERE boot_id != ?1 ORDER BY created_at, id");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, boot_id);
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, err(step.error())};
    if (!*step) break;
    if (auto const order = combined_start_order_id(s->text(1))) out.emplace_back(s->text(0), *order);
  }
  return out;
}

// Books one armed row and carries out its order step inside one savepoint. True means booked;
// false means there was no armed row with this id, for instance because it was settled before.
Result<bool> replay_armed_write(Connection& c, std::string const& id, std::uint8_t fraction_digits) {
  auto sp = Savepoint::begin(c, "pending_write_replay");
  if (!sp) return {in_error, err(sp.error())};
  auto s = c.prepare(std::string("SELECT ") + RAW_RECORD_COLUMNS +
                     " FROM pending_monetary_writes WHERE id = ?1 AND status = 'armed'");
  if (!s) return {in_error, err(s.error())};
  s->bind(1, id);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return false;
  VZ_TRY_ASSIGN(row, RawRecord::from_row(*s));
  // Drops the statement so that its read of the journal has ended before write_and_dequeue deletes
  // the same row.
  s = Stmt{};
  // A combined start has to be booked together with its order, which this path does not do.
  // recover_pending_writes sorts such rows out beforehand; this check covers direct calls.
  if (row.scope() == KIND_PC_START_BUNDLE) return {in_error, BUNDLE_NOT_REPLAYABLE};
  VZ_TRY_ASSIGN(t, transaction_at_scale(row.parts(), fraction_digits));
  VZ_TRY(write_and_dequeue(c, id, t, row.created_at));
  // Runs before the release, so the booking and the order step belong to one unit: if the order
  // cannot be closed or voided, the release is not reached.
  VZ_TRY(finish_order_of(c, row.scope(), t));
  if (auto r = sp->release(); !r) return {in_error, err(r.error())};
  return true;
}

// Works in four passes: collect the leftovers of other runs, decide for each one, replay those
// whose effect is known, then list what is still indeterminate. Problems with a single row mostly
// go to failed and the run continues; a failing list query or status change ends it with an error.
Result<PendingWriteRecovery> recover_pending_writes(Connection& c, std::string const& boot_id,
                                                   std::uint8_t fraction_digits) {
  PendingWriteRecovery out;
  struct Leftover {
    std::string id, status, scope_key;
  };
  // The rows are copied out before any of them is changed, because the passes below update the
  // status that this query filters on.
  std::vector<Leftover> leftovers;
  {
    auto s = c.prepare(
        "SELECT id, status, scope_key FROM pending_monetary_writes WHERE boot_id != ?1 "
        "AND status IN ('prepared', 'armed') ORDER BY created_at, id");
    if (!s) return {in_error, err(s.error())};
    s->bind(1, boot_id);
    for (;;) {
      auto step = s->step();
      if (!step) return {in_error, err(step.error())};
      if (!*step) break;
      leftovers.push_back({s->text(0), s->text(1), s->text(2)});
    }
  }

  std::vector<std::string> replay;
  for (auto const& l : leftovers) {
    if (l.status == STATUS_ARMED) {
      if (scope_kind(l.scope_key) == KIND_PC_START_BUNDLE) {
        // A combined start is booked only together with its order, by the
        // session store; recovery hands it to the operator.
        VZ_TRY_ASSIGN(changed, move_status(c, l.id, STATUS_ARMED, STATUS_INDETERMINATE));
        if (changed) out.newly_indeterminate.push_back(l.id);
      } else {
        replay.push_back(l.id);
      }
      continue;
    }
    bool effect_known = false;
    if (auto const session = plain_session_start_id(l.scope_key)) {
      auto exists = pc_start_session_exists(c, *session);
      if (!exists) {
        // Whether the session exists could not be found out, so the row is reported and stays
        // prepared, which lets a later run decide again.
        out.failed.emplace_back(l.id, exists.error());
        continue;
      }
      // The session the money pays for exists: the effect happened.
      effect_known = *exists;
    }
    // A prepared row whose session exists must become armed first, since replay_armed_write picks
    // up armed rows only. For example, a prepared "pc_start|s1" is armed and queued if s1 is
    // found, and set to indeterminate if not. Prepared rows of other kinds are set to
    // indeterminate too.
    VZ_TRY_ASSIGN(changed, move_status(c, l.id, STATUS_PREPARED, effect_known ? STATUS_ARMED : STATUS_INDETERMINATE));
    if (!changed) continue;
    if (effect_known) replay.push_back(l.id);
    else out.newly_indeterminate.push_back(l.id);
  }

  for (auto const& id : replay) {
    // Each replay has its own savepoint, so one failing row does not hold back the next. A result
    // of false appears in none of the lists, as the row was no longer armed.
    auto r = replay_armed_write(c, id, fraction_digits);
    if (!r) out.failed.emplace_back(id, r.error());
    else if (*r) out.replayed.push_back(id);
  }

  std::vector<std::string> indeterminate;
  {
    // Runs after the passes above, so it includes the rows just set aside as well as older ones.
    // There is no boot_id condition: indeterminate rows of the running process are listed too.
    auto s = c.prepare("SELECT id FROM pending_monetary_writes WHERE status = 'indeterminate' ORDER BY created_at, id");
    if (!s) return {in_error, err(s.error())};
    for (;;) {
      auto step = s->step();
      if (!step) return {in_error, err(step.error())};
      if (!*step) break;
      indeterminate.push_back(s->text(0));
    }
  }
  for (auto const& id : indeterminate) {
    auto tuple = read_tuple(c, id);
    if (!tuple) {
      out.failed.emplace_back(id, tuple.error());
      continue;
    }
    // Decoded without rescaling, so each unresolved write carries its amounts at its own
    // fraction_digits. One that cannot be decoded is reported in failed and stays in the journal.
    auto w = decode(*tuple);
    if (!w) out.failed.emplace_back(id, w.error());
    else out.unresolved.push_back(std::move(*w));
  }
  return out;
}

Result<std::optional<PendingWriteRecovery>> recover_pending_writes_at_db_scale(Connection& c,
                                                                            std::string const& boot_id) {
  auto digits = support::recorded_fraction_digits(c);
  // Without a usable scale nothing is booked or set aside. The empty optional tells the caller
  // that recovery did not run, as opposed to a run that found nothing.
  if (!digits || !*digits || **digits < 0 || **digits > 8) return std::optional<PendingWriteRecovery>{};
  VZ_TRY_ASSIGN(out, recover_pending_writes(c, boot_id, static_cast<std::uint8_t>(**digits)));
  return std::optional<PendingWriteRecovery>{std::move(out)};
}

}  // namespace veradazud_db::transactions::pending_writes
