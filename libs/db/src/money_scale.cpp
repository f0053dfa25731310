/*
 * Changes the number of fraction digits of stored money by multiplying or dividing it by a power
 * of ten. The factor is applied to the JSON plan snapshots, then to the runtime session snapshots,
 * then to those columns in TARGETS that exist in the database. Division must be exact, so
 * any_value_not_divisible runs before it. rescale_would_round tries the whole change inside a
 * savepoint and undoes it, while rescale_all_in_existing_transaction leaves its writes in the
 * caller's transaction, which must be rolled back on an error.
 */
#include "veradazud_db/money_scale.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace veradazud_db::money_scale {

namespace {

using Json = nlohmann::json;

// Marks a column that holds money on every row. rescale_columns compares with it to leave out the
// CASE, and the checks paste it after WHERE, so it has to be a valid SQL condition.
constexpr std::string_view ALL = EVERY_ROW;

// Every column that holds minor units. Unconditional entries first (grouped
// by table), then the entries that hold money only on some rows. Besides the
// long-standing list this includes columns that also hold minor units and
// must move with the rest, or a rescale would silently change their value by
// a power of ten: a member's own hourly price, the card-terminal and
// unreconciled settlement amounts, the debt sale already booked for a member
// session, a ledger row's override fee, the goods part of a prepaid
// settlement, the uncollected part of station and console sessions, a till
// shift's closing difference, the covered part of a print job and the price
// of a virtual print job.
constexpr std::array TARGETS = std::to_array<RescaleTarget>({
    {"packages", "pay_price", ALL},
    {"tickets", "price_minor", ALL},
    {"ticket_packages", "price_minor", ALL},
    {"pricing_plans", "price_minor", ALL},
    {"wifi_plans", "price_minor", ALL},
    {"sessions", "hourly_price", ALL},
    {"sessions", "amount", ALL},
    {"sessions", "equipment_amount", ALL},
    {"sessions", "uncollected_amount", ALL},
    {"client_runtime_sessions", "computed_amount", ALL},
    {"client_runtime_sessions", "charged_amount_override", ALL},
    {"session_pricing_segments", "base_price_snapshot", ALL},
    {"session_pricing_segments", "calculated_amount", ALL},
    {"session_pricing_settlements", "computed_amount", ALL},
    {"session_pricing_settlements", "charged_amount", ALL},
    {"session_pricing_settlements", "charged_override_amount", ALL},
    {"session_pricing_settlements", "commission_fee", ALL},
    {"session_pricing_settlements", "fixed_fee", ALL},
    {"session_pricing_settlements", "prepaid_goods_minor", ALL},
    {"cloud_settlement_reconciliation", "amount_minor", ALL},
    {"transactions", "base_amount", ALL},
    {"transactions", "vat_amount", ALL},
    {"transactions", "gross_amount", ALL},
    {"transactions", "commission_fee", ALL},
    {"transactions", "fixed_fee", ALL},
    {"transactions", "net_amount", ALL},
    {"transactions", "amount", ALL},
    {"transactions", "adjustment_amount", ALL},
    {"transactions", "tip_amount", ALL},
    {"transactions", "discount_amount", ALL},
    {"transactions", "override_fee_minor", ALL},
    {"console_sessions", "hourly_price", ALL},
    {"console_sessions", "amount", ALL},
    {"console_sessions", "controller_charge", ALL},
    {"console_sessions", "uncollected_amount", ALL},
    {"member_packages", "price", ALL},
    {"products", "sale_price", ALL},
    {"products", "cost_price", ALL},
    {"inventory", "unit_price", ALL},
    {"inventory_payments", "amount_minor", ALL},
    {"guest_tabs", "collected_minor", ALL},
    {"guest_tabs", "written_off_minor", ALL},
    {"subscription_plans", "price_minor", ALL},
    {"member_subscriptions", "price_minor_snapshot", ALL},
    {"member_subscription_consumptions", "forgone_unit_minor", ALL},
    {"subscription_payments", "amount_minor", ALL},
    {"consoles", "price", ALL},
    {"member_campaign_purchases", "payment_minor", ALL},
    {"member_campaign_purchases", "refunded_paid_minor", ALL},
    {"member_campaign_purchases", "entitlement_paid_minor", ALL},
    {"member_campaign_purchases", "entitlement_bonus_minor", ALL},
    {"member_campaign_purchases", "consumed_paid_minor", ALL},
    {"member_campaign_purchases", "consumed_bonus_minor", ALL},
    {"member_wallet_lots", "total_minor", ALL},
    {"member_wallet_lots", "remaining_minor", ALL},
    {"member_wallet_consumptions", "consumed_minor", ALL},
    {"member_loyalty_events", "amount_minor", ALL},
    {"member_debt_ledger", "amount_minor", ALL},
    {"member_debt_ledger", "balance_after_minor", ALL},
    {"expenses", "amount", ALL},
    {"orders", "total_amount", ALL},
    {"order_items", "unit_price", ALL},
    {"order_items", "discount_amount", ALL},
    {"order_items", "line_total", ALL},
    {"order_item_refunds", "amount_minor", ALL},
    {"checkbox_service_receipts", "amount_minor", ALL},
    {"cash_register_sessions", "opening_balance", ALL},
    {"cash_register_sessions", "closing_balance", ALL},
    {"cash_register_sessions", "expected_balance", ALL},
    {"cash_register_sessions", "difference", ALL},
    {"member_balance_log", "amount", ALL},
    {"member_balance_log", "balance_after", ALL},
    {"cafeteria_products", "base_price_minor", ALL},
    {"cafeteria_variants", "price_delta_minor", ALL},
    {"cafeteria_orders", "subtotal_minor", ALL},
    {"cafeteria_orders", "vat_total_minor", ALL},
    {"cafeteria_orders", "total_minor", ALL},
    {"cafeteria_order_items", "unit_price_minor", ALL},
    {"cafeteria_order_items", "line_total_minor", ALL},
    {"payment_records", "gross_minor", ALL},
    {"payment_records", "commission_minor", ALL},
    {"payment_records", "net_minor", ALL},
    {"print_jobs", "cost_minor", ALL},
    {"print_jobs", "covered_minor", ALL},
    {"usb_transfers", "cost_minor", ALL},
    {"usb_transfers", "covered_minor", ALL},
    {"session_payment_transfers", "amount_minor", ALL},
    {"ai_chat_usage", "cost_minor", ALL},
    {"ai_chat_usage", "charged_minor", ALL},
    {"loyalty_config", "minor_per_point", ALL},
    {"member_topup_bonus_config", "min_amount_minor", ALL},
    {"members", "member_hourly_price_minor", ALL},
    {"member_session_links", "booked_debt_sale_minor", ALL},
    {"checkbox_terminal_operations", "amount_minor", ALL},
    {"odeal_unreconciled_settlements", "amount_minor", ALL},
    {"virtual_print_jobs", "amount", ALL},
    // Rows of kind money only.
    {"packages", "base_qty", "base_type = 'money'"},
    {"packages", "bonus_qty", "bonus_type = 'money'"},
    {"subscription_plan_benefits", "amount", "kind = 'money'"},
    {"member_subscription_benefits", "total_qty", "kind = 'money'"},
    {"member_subscription_benefits", "remaining_qty", "kind = 'money'"},
});

std::string text_of(DbError const& e) { return e.message; }

// A JSON integer that fits a signed 64-bit amount.
std::optional<std::int64_t> as_i64(Json const& v) {
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too, so this range test has to come first. Strings and decimals such as 12.0 give nothing.
  if (v.is_number_unsigned()) {
    auto const u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Only after this returns true may the amount be read with as_i64 and dereferenced unchecked, as
// both loops over the benefits do. Entries of another kind, or without a fitting integer amount,
// are left as they are.
bool is_money_benefit(Json const& e) {
  if (!e.is_object()) return false;
  auto const kind = e.find("kind");
  if (kind == e.end() || !kind->is_string() || kind->get_ref<std::string const&>() != "money") return false;
  auto const amount = e.find("amount");
  return amount != e.end() && as_i64(*amount).has_value();
}

// The parsed plan snapshot and its money-benefit amounts, or nothing when it
// does not parse or has no "benefits" array.
std::optional<std::pair<Json, std::vector<std::int64_t>>> snapshot_money_values(std::string_view text) {
  // With exceptions off, malformed text comes back as a discarded value instead of throwing.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto const benefits = doc.find("benefits");
  if (benefits == doc.end() || !benefits->is_array()) return std::nullopt;
  std::vector<std::int64_t> amounts;
  for (auto const& e : *benefits) {
    if (is_money_benefit(e)) amounts.push_back(*as_i64(e["amount"]));
  }
  return std::pair{std::move(doc), std::move(amounts)};
}

// dump throws on a string with invalid UTF-8, and the catch turns that into an error result like
// the other failures here. The in_place_value tag states outright that the string is the value and
// not the error.
Result<std::string> dump_compact(Json const& doc) {
  try {
    return Result<std::string>(boost::system::in_place_value, doc.dump());
  } catch (std::exception const& e) {
    return {in_error, std::string(e.what())};
  }
}

// Scales the money benefits inside each subscription's plan snapshot and returns the number of
// rows rewritten. A snapshot that does not parse, or has no money benefit, keeps its exact text
// and is not counted. The list is complete before the first UPDATE, so the table is not being read
// while it changes.
Result<std::int64_t> rescale_plan_snapshots(Connection& c, MoneyRescale r) {
  std::int64_t rows = 0;
  for (auto const& [id, text] : subscription_snapshot_money_amounts(c)) {
    auto parsed = snapshot_money_values(text);
    if (!parsed) continue;
    auto& doc = parsed->first;
    bool replaced = false;
    for (auto& e : doc["benefits"]) {
      if (!is_money_benefit(e)) continue;
      // One amount that overflows or does not divide evenly ends the run, with earlier rows
      // already written.
      VZ_TRY_ASSIGN(v, rescale_value(*as_i64(e["amount"]), r));
      e["amount"] = v;
      replaced = true;
    }
    if (!replaced) continue;
    VZ_TRY_ASSIGN(out, dump_compact(doc));
    if (auto w = c.exec("UPDATE member_subscriptions SET plan_snapshot_json = ?2 WHERE id = ?1", id, out); !w) {
      return {in_error, text_of(w.error())};
    }
    ++rows;
  }
  return rows;
}

// Scales net_amount in each runtime session snapshot and stores the new digit count beside it.
// Unlike the plan snapshots, a NULL, unparsable or incomplete snapshot is an error here and not
// skipped. Such failures share one fixed text, and only those from rescale_value keep their own. A
// missing table or column counts as zero rows.
Result<std::int64_t> rescale_runtime_session_snapshots(Connection& c, MoneyRescale r, std::uint8_t new_digits) {
  if (!table_exists(c, "client_runtime_sessions") || !column_exists(c, "client_runtime_sessions", "session_info_json")) {
    return std::int64_t{0};
  }
  std::string const invalid(ERR_RUNTIME_SNAPSHOT_INVALID);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  {
    // The inner block ends this statement before the updates below start to write to the same
    // table.
    auto stmt = c.prepare("SELECT id, session_info_json FROM client_runtime_sessions ORDER BY id");
    if (!stmt) return {in_error, invalid};
    for (;;) {
      auto step = stmt->step();
      if (!step) return {in_error, invalid};
      if (!*step) break;
      // The id is read as an integer and used to find the row again, so another storage type is
      // refused.
      if (sqlite3_column_type(stmt->raw(), 0) != SQLITE_INTEGER || stmt->is_null(1)) return {in_error, invalid};
      rows.emplace_back(stmt->int64(0), stmt->text(1));
    }
  }
  std::int64_t count = 0;
  for (auto const& [id, text] : rows) {
    Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) return {in_error, invalid};
    auto const net = doc.find("net_amount");
    if (net == doc.end()) return {in_error, invalid};
    auto const amount = as_i64(*net);
    if (!amount) return {in_error, invalid};
    VZ_TRY_ASSIGN(v, rescale_value(*amount, r));
    doc["net_amount"] = v;
    // Written even when the amount is 0 and scaling leaves it unchanged, so that amount and digit
    // count stay in step.
    doc["fraction_digits"] = static_cast<std::uint64_t>(new_digits);
    auto out = dump_compact(doc);
    if (!out) return {in_error, invalid};
    if (!c.exec("UPDATE client_runtime_sessions SET session_info_json = ?2 WHERE id = ?1", id, *out)) {
      return {in_error, invalid};
    }
    ++count;
  }
  return count;
}

// Refuses a multiplication that would push a stored amount out of the 64-bit
// range: SQLite would quietly turn the product into a floating-point value
// and lose the amount's exact digits.
Result<void> check_columns_fit(Connection& c, std::vector<RescaleTarget> const& targets, std::int64_t factor) {
  // The quotients are the outermost values that still fit after multiplying. For a factor of 100
  // the upper limit is 92233720368547758: its product ends in 5800, just under the maximum ending
  // in 5807, and one more would pass it.
  std::int64_t const hi = std::numeric_limits<std::int64_t>::max() / factor;
  std::int64_t const lo = std::numeric_limits<std::int64_t>::min() / factor;
  for (auto const& t : targets) {
    std::string sql = "SELECT 1 FROM ";
    sql.append(t.table).append(" WHERE ").append(t.condition).append(" AND ");
    sql.append(t.column).append(" IS NOT NULL AND (").append(t.column).append(" > ?1 OR ");
    sql.append(t.column).append(" < ?2) LIMIT 1");
    auto hit = c.query_int64(sql, hi, lo);
    if (!hit) return {in_error, text_of(hit.error())};
    if (hit->has_value()) return {in_error, std::string(ERR_OVERFLOW)};
  }
  return {};
}

// Scales the listed columns with one UPDATE per table and returns the number of columns covered,
// not rows. SQLite evaluates the right-hand sides against the old row, so the order of assignments
// does not matter. With its columns present, packages gets SET pay_price = pay_price * ?1,
// base_qty = CASE WHEN base_type = 'money' THEN base_qty * ?1 ELSE base_qty END, and the like for
// bonus_qty.
Result<std::int64_t> rescale_columns(Connection& c, char op, std::int64_t factor) {
  auto const targets = present_targets(c);
  // Only multiplying can leave the range. For a division the caller must already have ruled out
  // remainders.
  if (op == '*') VZ_TRY(check_columns_fit(c, targets, factor));
  // One UPDATE per table, tables in order of first appearance.
  std::vector<std::pair<std::string_view, std::string>> statements;
  for (auto const& t : targets) {
    std::string assignment(t.column);
    if (t.condition == EVERY_ROW) {
      assignment.append(" = ").append(t.column).append(" ").append(1, op).append(" ?1");
    } else {
      assignment.append(" = CASE WHEN ").append(t.condition).append(" THEN ").append(t.column);
      // Without the ELSE, rows of another kind would be set to NULL.
      assignment.append(" ").append(1, op).append(" ?1 ELSE ").append(t.column).append(" END");
    }
    auto it = std::find_if(statements.begin(), statements.end(), [&](auto const& s) { return s.first == t.table; });
    if (it == statements.end()) {
      statements.emplace_back(t.table, "UPDATE " + std::string(t.table) + " SET " + assignment);
    } else {
      // The conditional entries stand at the end of TARGETS, so packages, begun with pay_price,
      // gets base_qty and bonus_qty added here.
      it->second.append(", ").append(assignment);
    }
  }
  for (auto const& [table, sql] : statements) {
    if (auto r = c.exec(sql, factor); !r) return {in_error, text_of(r.error())};
  }
  return static_cast<std::int64_t>(targets.size());
}

}  // namespace

std::span<RescaleTarget const> rescale_targets() { return TARGETS; }

Result<std::int64_t> power_of_ten(std::uint8_t n) {
  // 10 to the power of 18 is the largest power of ten that a signed 64-bit integer can hold.
  if (n > 18) return {in_error, std::string(ERR_TOO_LARGE)};
  std::int64_t v = 1;
  for (std::uint8_t i = 0; i < n; ++i) v *= 10;
  return v;
}

// Turns two digit counts into one step: from 0 to 2 multiplies by 100, from 3 to 2 divides by 10.
// Subtracting the smaller count from the larger keeps the cast to an unsigned byte from wrapping.
Result<MoneyRescale> scale_factor(std::uint8_t from, std::uint8_t to) {
  if (from == to) return MoneyRescale::keep();
  if (from < to) {
    VZ_TRY_ASSIGN(f, power_of_ten(static_cast<std::uint8_t>(to - from)));
    return MoneyRescale::multiply(f);
  }
  VZ_TRY_ASSIGN(f, power_of_ten(static_cast<std::uint8_t>(from - to)));
  return MoneyRescale::divide(f);
}

// Gives the exact result or an error, never a rounded or wrapped amount.
Result<std::int64_t> rescale_value(std::int64_t value, MoneyRescale rescale) {
  switch (rescale.kind) {
    case MoneyRescale::Kind::Keep:
      return value;
    case MoneyRescale::Kind::Multiply: {
      std::int64_t out = 0;
      // Plain signed overflow is undefined behaviour in C++, so the builtin does the
      // multiplication and reports whether it fitted.
      if (__builtin_mul_overflow(value, rescale.factor, &out)) return {in_error, std::string(ERR_OVERFLOW)};
      return out;
    }
    case MoneyRescale::Kind::Divide:
      // With a factor of 100, 1200 becomes 12 but 1250 is refused, as 50 would be lost. Negative
      // amounts work alike, since -1250 % 100 is -50 and so not zero.
      if (value % rescale.factor != 0) return {in_error, std::string(ERR_WOULD_ROUND)};
      return value / rescale.factor;
  }
  return value;
}

bool table_exists(Connection& c, std::string_view table) {
  auto r = c.query_int64("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
  return r && r->has_value();
}

bool column_exists(Connection& c, std::string_view table, std::string_view column) {
  auto stmt = c.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!stmt) return false;
  for (;;) {
    auto step = stmt->step();
    if (!step || !*step) return false;
    if (stmt->is_null(1)) continue;
    if (stmt->text(1) == column) return true;
  }
}

// The SQL built from TARGETS would fail on a table or column this database does not have, so the
// checks and the update work from this filtered list. It keeps the order of TARGETS.
std::vector<RescaleTarget> present_targets(Connection& c) {
  std::vector<RescaleTarget> out;
  for (auto const& t : TARGETS) {
    if (table_exists(c, t.table) && column_exists(c, t.table, t.column)) out.push_back(t);
  }
  return out;
}

// Returns pairs of subscription id and raw snapshot text. The amounts themselves are taken out
// later by snapshot_money_values.
std::vector<std::pair<std::string, std::string>> subscription_snapshot_money_amounts(Connection& c) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!table_exists(c, "member_subscriptions") || !column_exists(c, "member_subscriptions", "plan_snapshot_json")) {
    return out;
  }
  auto stmt = c.prepare("SELECT id, plan_snapshot_json FROM member_subscriptions WHERE plan_snapshot_json IS NOT NULL");
  if (!stmt) return out;
  for (;;) {
    auto step = stmt->step();
    if (!step || !*step) break;
    // SQLite types belong to values and not to columns, so each row is tested. The id is bound
    // back as text in the later update.
    if (sqlite3_column_type(stmt->raw(), 0) != SQLITE_TEXT || sqlite3_column_type(stmt->raw(), 1) != SQLITE_TEXT) {
      continue;
    }
    out.emplace_back(stmt->text(0), stmt->text(1));
  }
  return out;
}

// Searches the columns first and then the plan snapshots, and stops at the first amount with a
// remainder. Runtime session snapshots are not read here. A net_amount that would round is refused
// by rescale_value while the change is applied, and so shows up as an error and not as true.
Result<bool> any_value_not_divisible(Connection& c, std::int64_t factor) {
  for (auto const& t : present_targets(c)) {
    std::string sql = "SELECT 1 FROM ";
    sql.append(t.table).append(" WHERE ").append(t.condition).append(" AND ");
    sql.append(t.column).append(" IS NOT NULL AND ").append(t.column).append(" % ?1 != 0 LIMIT 1");
    // A check that cannot run must not pass as "divisible": the integer
    // division that follows would then drop digits without a word.
    auto hit = c.query_int64(sql, factor);
    if (!hit) return {in_error, text_of(hit.error())};
    if (hit->has_value()) return true;
  }
  for (auto const& [id, text] : subscription_snapshot_money_amounts(c)) {
    auto parsed = snapshot_money_values(text);
    if (!parsed) continue;
    for (auto const v : parsed->second) {
      if (v % factor != 0) return true;
    }
  }
  return false;
}

// Runs the three parts in turn without a savepoint of its own, so after a failure the caller has
// to undo what the earlier parts wrote. The result adds snapshot rows to table columns: 3 plans, 5
// sessions and 90 columns give 98. An op other than '*' means division.
Result<std::int64_t> apply_rescale(Connection& c, char op, std::int64_t factor, std::uint8_t new_digits) {
  auto const r = op == '*' ? MoneyRescale::multiply(factor) : MoneyRescale::divide(factor);
  VZ_TRY_ASSIGN(plans, rescale_plan_snapshots(c, r));
  VZ_TRY_ASSIGN(runtime, rescale_runtime_session_snapshots(c, r, new_digits));
  VZ_TRY_ASSIGN(columns, rescale_columns(c, op == '*' ? '*' : '/', factor));
  return plans + runtime + columns;
}

// True means that an amount in the columns or plan snapshots has a remainder. Other obstacles,
// such as an overflow or an invalid session snapshot, come back as errors. False means that the
// same change has just run through on this data and was undone.
Result<bool> rescale_would_round(Connection& c, std::uint8_t from, std::uint8_t to) {
  if (from == to) return false;
  char op = '*';
  std::int64_t factor = 1;
  if (from < to) {
    VZ_TRY_ASSIGN(f, power_of_ten(static_cast<std::uint8_t>(to - from)));
    factor = f;
  } else {
    VZ_TRY_ASSIGN(f, power_of_ten(static_cast<std::uint8_t>(from - to)));
    factor = f;
    VZ_TRY_ASSIGN(blocked, any_value_not_divisible(c, factor));
    if (blocked) return true;
    op = '/';
  }
  if (auto sp = c.execute("SAVEPOINT money_rescale_dry_run"); !sp) return {in_error, text_of(sp.error())};
  auto applied = apply_rescale(c, op, factor, to);
  // Runs before either result is looked at, so a change that failed halfway is undone too.
  // ROLLBACK TO leaves the savepoint open, which is why RELEASE has to follow.
  auto undone = c.execute_batch("ROLLBACK TO money_rescale_dry_run; RELEASE money_rescale_dry_run;");
  if (!applied) return {in_error, applied.error()};
  if (!undone) return {in_error, text_of(undone.error())};
  return false;
}

// Needs a transaction opened by the caller, and neither commits nor rolls back. Going from 2
// digits to 0 divides by 100: 1500 becomes 15, while a single 1550 in a listed money column blocks
// the run before anything is written. Equal digit counts write nothing.
Result<std::int64_t> rescale_all_in_existing_transaction(Connection& c, std::uint8_t from, std::uint8_t to) {
  if (from == to) return std::int64_t{0};
  if (from < to) {
    VZ_TRY_ASSIGN(f, power_of_ten(static_cast<std::uint8_t>(to - from)));
    return apply_rescale(c, '*', f, to);
  }
  VZ_TRY_ASSIGN(f, power_of_ten(static_cast<std::uint8_t>(from - to)));
  VZ_TRY_ASSIGN(blocked, any_value_not_divisible(c, f));
  if (blocked) return {in_error, std::string(ERR_WOULD_ROUND)};
  return apply_rescale(c, '/', f, to);
}

}  // namespace veradazud_db::money_scale
