// The operator's review of money writes that nobody can settle automatically:
// the list with a readable summary of each, and recording or dismissing one.

#include <limits>

#include "row_reader.hpp"
#include "transactions/pending_writes_support.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::transactions::pending_writes {

namespace {

using veradazud_db::detail::err;
namespace text = veradazud_types::text;

// Indeterminate rows qualify whoever wrote them; prepared and armed ones only if they come from
// another run, since those of the running process may still be in progress. The parameter is named
// so that the condition can be combined with others, and its users look up the index by name.
constexpr char UNRESOLVED_CONDITION[] =
    "(status = 'indeterminate' OR (status IN ('prepared', 'armed') AND boot_id != :boot_id))";

// Treats a missing and a blank value alike, which lets the lookups below move on to their next
// source.
std::optional<std::string> non_blank_trimmed(std::optional<std::string> const& v) {
  if (!v) return std::nullopt;
  auto const t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Tries the label stored with the transaction, then the client's display name, then its host name.
// The MAC address is compared without regard to case. A failed query just means no label, so the
// review still shows the write.
std::optional<std::string> device_label_for(Connection& c, Transaction const& t) {
  if (auto label = non_blank_trimmed(t.device_label)) return label;
  auto const mac = non_blank_trimmed(t.mac);
  if (!mac) return std::nullopt;
  auto s = c.prepare("SELECT display_name, hostname FROM clients WHERE mac = ?1 COLLATE NOCASE LIMIT 1");
  if (!s) return std::nullopt;
  s->bind(1, *mac);
  auto step = s->step();
  if (!step || !*step) return std::nullopt;
  if (auto name = non_blank_trimmed(s->opt_text(0))) return name;
  return non_blank_trimmed(s->opt_text(1));
}

// Prefers the full name and falls back to the user name, which is returned as stored. As with the
// device label, a failed lookup leaves the name empty instead of failing the summary.
std::optional<std::string> cashier_name_for(Connection& c, Transaction const& t) {
  if (!t.cashier_id) return std::nullopt;
  auto s = c.prepare("SELECT fullname, username FROM cashiers WHERE id = ?1");
  if (!s) return std::nullopt;
  s->bind(1, *t.cashier_id);
  auto step = s->step();
  if (!step || !*step) return std::nullopt;
  if (auto full = non_blank_trimmed(s->opt_text(0))) return full;
  return s->opt_text(1);
}

// A value of a log line: quoted (inner quotes removed) when it holds white
// space, a double quote or a semicolon, so that the line stays parseable.
std::string log_value(std::string_view v) {
  // An empty value adds nothing after the equals sign, so a write without a payment method is
  // logged as "method=" with no quotes.
  if (v.empty()) return {};
  if (!text::contains_white_space(v) && v.find('"') == std::string_view::npos && v.find(';') == std::string_view::npos) {
    return std::string(v);
  }
  std::string out = "\"";
  for (char const ch : v) {
    if (ch != '"') out += ch;
  }
  out += '"';
  return out;
}

}  // namespace

// The id, time and scope are filled in first, so that even a row whose transaction cannot be read
// can be identified by the operator. readable is set once the conversion has succeeded, and the
// fields after it have values only then.
UnresolvedMonetaryWrite summarize(Connection& c, RawRecord const& row, std::optional<std::uint8_t> authoritative_digits) {
  UnresolvedMonetaryWrite w;
  w.id = row.id;
  w.created_at = row.created_at;
  w.scope = row.scope();
  std::uint8_t display = 0;
  // The database's scale wins when it is known. Otherwise the row's own digits are used, and the
  // amount is shown as it was stored.
  if (authoritative_digits) {
    display = *authoritative_digits;
  } else if (row.fraction_digits < 0 || row.fraction_digits > 255) {
    return w;
  } else {
    display = static_cast<std::uint8_t>(row.fraction_digits);
  }
  auto t = transaction_at_scale(row.parts(), display);
  if (!t) return w;
  w.readable = true;
  w.amount_minor = t->gross_amount;
  w.transaction_type = t->transaction_type;
  w.currency = t->currency;
  w.payment_method = t->payment_method;
  w.is_refund = t->is_refund;
  w.mac = t->mac;
  w.cashier_id = t->cashier_id;
  w.fraction_digits = display;
  w.device_label = device_label_for(c, *t);
  w.cashier_name = cashier_name_for(c, *t);
  return w;
}

// Builds one line from the kind and the summary. A readable refund of 500 gives
// "amount_minor=-500"; without a readable amount the kind gets the suffix "_unreadable" and just
// scope and ref follow.
std::string unresolved_write_log_message(std::string_view kind, UnresolvedMonetaryWrite const& w) {
  std::string out(kind);
  if (w.readable && w.amount_minor) {
    auto amount = *w.amount_minor;
    // The smallest 64-bit value has no positive counterpart, so negating it would overflow; it
    // becomes the largest value instead.
    if (w.is_refund) amount = amount == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -amount;
    out += " amount_minor=" + std::to_string(amount);
    out += " scope=" + log_value(w.scope);
    out += " method=" + log_value(w.payment_method.value_or(""));
    out += " ref=" + log_value(w.id);
    return out;
  }
  out += "_unreadable scope=" + log_value(w.scope);
  out += " ref=" + log_value(w.id);
  return out;
}

Result<std::vector<UnresolvedMonetaryWrite>> list_unresolved_writes(Connection& c, std::string const& boot_id) {
  // Read once for the whole list, so all rows are shown at the same scale when the database has
  // one.
  auto const scale = authoritative_fraction_digits(c);
  std::vector<RawRecord> rows;
  {
    auto s = c.prepare(std::string("SELECT ") + RAW_RECORD_COLUMNS + " FROM pending_monetary_writes WHERE " +
                       UNRESOLVED_CONDITION + " ORDER BY created_at, id");
    if (!s) return {in_error, err(s.error())};
    s->bind(sqlite3_bind_parameter_index(s->raw(), ":boot_id"), boot_id);
    for (;;) {
      auto step = s->step();
      if (!step) return {in_error, err(step.error())};
      if (!*step) break;
      // A column of the wrong type fails the whole list, whereas a row whose JSON cannot be
      // decoded stays in it and is marked as unreadable by summarize.
      VZ_TRY_ASSIGN(row, RawRecord::from_row(*s));
      rows.push_back(std::move(row));
    }
  }
  std::vector<UnresolvedMonetaryWrite> out;
  out.reserve(rows.size());
  // Summaries start after the journal query has ended, because each of them may run its own
  // lookups for the device and the cashier.
  for (auto const& row : rows) out.push_back(summarize(c, row, scale));
  return out;
}

// Applies the same condition as the list, so a row that was settled meanwhile, or belongs to work
// in progress, gives an empty result even though the operator still has its id.
Result<std::optional<RawRecord>> unresolved_record(Connection& c, std::string const& id, std::string const& boot_id) {
  auto s = c.prepare(std::string("SELECT ") + RAW_RECORD_COLUMNS + " FROM pending_monetary_writes WHERE id = :id AND " +
                     UNRESOLVED_CONDITION);
  if (!s) return {in_error, err(s.error())};
  s->bind(sqlite3_bind_parameter_index(s->raw(), ":id"), id);
  s->bind(sqlite3_bind_parameter_index(s->raw(), ":boot_id"), boot_id);
  auto step = s->step();
  if (!step) return {in_error, err(step.error())};
  if (!*step) return std::optional<RawRecord>{};
  VZ_TRY_ASSIGN(row, RawRecord::from_row(*s));
  return std::optional<RawRecord>{std::move(row)};
}

namespace detail {

// Serves both decisions: with record_scale the write is booked at that scale, without it the write
// is dismissed. The log callback runs in either case, and the returned summary is the one that was
// logged.
Result<std::optional<UnresolvedMonetaryWrite>> settle_unresolved(
    Connection& c, std::string const& id, std::string const& boot_id, std::optional<std::uint8_t> record_scale,
    std::function<Result<void>(Connection&, UnresolvedMonetaryWrite const&)> const& log) {
  // Dismissing shows the amount at the database's scale, read before
  // anything else.
  std::optional<std::uint8_t> const display_scale = record_scale ? record_scale : authoritative_fraction_digits(c);
  auto sp = Savepoint::begin(c, "pending_write_settle");
  if (!sp) return {in_error, err(sp.error())};
  // Looked up inside the savepoint, so the check and the change form one unit. If the write is no
  // longer unresolved, nothing is written or logged.
  VZ_TRY_ASSIGN(row, unresolved_record(c, id, boot_id));
  if (!row) return std::optional<UnresolvedMonetaryWrite>{};

  UnresolvedMonetaryWrite summary;
  if (record_scale) {
    // These two kinds can be dismissed but not recorded: the first is refused as already booked,
    // the second because its order has to be booked with it. Both return before any change.
    if (row->scope() == KIND_REDUCE_TIME_REFUND) return {in_error, REFUND_ALREADY_BOOKED};
    if (is_combined_start_scope(row->scope_key)) return {in_error, BUNDLE_NOT_RECORDABLE};
    // Unlike in a dismissal, the transaction must be readable here. Failing at this point leaves
    // the row in the journal.
    auto t = transaction_at_scale(row->parts(), *record_scale);
    if (!t) return {in_error, UNREADABLE_PREFIX + t.error()};
    summary = summarize(c, *row, record_scale);
    // Passes the row's created_at, so a transaction without a timestamp is booked at the time it
    // was journaled and not when the operator decided.
    VZ_TRY(write_and_dequeue(c, id, *t, row->created_at));
  } else {
    summary = summarize(c, *row, display_scale);
    // Dismissing removes the journal row and writes nothing to the ledger; the summary was built
    // before that.
    if (auto r = c.exec("DELETE FROM pending_monetary_writes WHERE id = ?1", id); !r) return {in_error, err(r.error())};
  }
  // The log entry belongs to the same savepoint: if it fails, the release is not reached, so a
  // settlement is not completed without its log entry.
  VZ_TRY(log(c, summary));
  if (auto r = sp->release(); !r) return {in_error, err(r.error())};
  return std::optional<UnresolvedMonetaryWrite>{std::move(summary)};
}

}  // namespace detail

}  // namespace veradazud_db::transactions::pending_writes
