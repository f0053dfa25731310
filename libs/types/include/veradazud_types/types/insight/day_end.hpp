/*
 * Gathers the whole day-end report in one DayEndSummary, which owns a vector for each breakdown
 * next to its scalar totals. The row types are independent of each other and carry their own
 * identifying value, such as a cashier id, an hour or a method name. Nothing here adds up, sorts
 * or validates; the filling code must keep totals, counts and rows in step. Each struct describes
 * itself through record_name and fields(), whose key strings are separate from the member names
 * and do not follow a rename on their own.
 */
#pragma once
// The day-end report: takings, expenses, refunds, member debt, prepaid money,
// the cash drawer and the breakdowns by cashier, payment method, hour, till
// shift, sold item type and expense vendor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::insight {

// Amounts are kept beside their counts where there is one: refunds with refund_count, uncollected
// with uncollected_count. Both halves of a pair have to be updated together.
struct DayEndCashierRow {
  std::string cashier_id;
  // Optional while the id is not, so a row can still be told apart by its id when no name is there
  // to show.
  std::optional<std::string> cashier_username;
  std::int64_t cash_sales = 0;
  std::int64_t non_cash_sales = 0;
  std::int64_t refunds = 0;
  std::uint32_t refund_count = 0;
  std::int64_t uncollected = 0;
  std::uint32_t uncollected_count = 0;
  std::int64_t cash_out = 0;
  std::uint32_t transaction_count = 0;

  bool operator==(DayEndCashierRow const&) const = default;
  friend constexpr std::string_view record_name(DayEndCashierRow const*) { return "DayEndCashierRow"; }
  friend constexpr auto fields(DayEndCashierRow const*) {
    using namespace veradazud_types::record;
    using R = DayEndCashierRow;
    return field_list(field("cashier_id", &R::cashier_id), field("cashier_username", &R::cashier_username),
                      field("cash_sales", &R::cash_sales), field("non_cash_sales", &R::non_cash_sales),
                      field("refunds", &R::refunds), field("refund_count", &R::refund_count),
                      field("uncollected", &R::uncollected), field("uncollected_count", &R::uncollected_count),
                      field("cash_out", &R::cash_out), field("transaction_count", &R::transaction_count));
  }
};

struct DayEndHourRow {
  // The type would accept values up to 255, so keeping to the hours of a day is up to the code
  // that fills the row.
  std::uint8_t hour = 0;
  std::int64_t cash = 0;
  std::int64_t non_cash = 0;
  std::uint32_t count = 0;

  bool operator==(DayEndHourRow const&) const = default;
  friend constexpr std::string_view record_name(DayEndHourRow const*) { return "DayEndHourRow"; }
  friend constexpr auto fields(DayEndHourRow const*) {
    using namespace veradazud_types::record;
    using R = DayEndHourRow;
    return field_list(field("hour", &R::hour), field("cash", &R::cash), field("non_cash", &R::non_cash),
                      field("count", &R::count));
  }
};

struct DayEndItemRow {
  // What the key stands for depends on the list holding the row: a sold item type in sales_items,
  // an expense vendor in expense_items. Rows from the two lists should therefore not be merged by
  // key.
  std::string key;
  std::uint32_t count = 0;
  std::int64_t amount = 0;

  bool operator==(DayEndItemRow const&) const = default;
  friend constexpr std::string_view record_name(DayEndItemRow const*) { return "DayEndItemRow"; }
  friend constexpr auto fields(DayEndItemRow const*) {
    using namespace veradazud_types::record;
    using R = DayEndItemRow;
    return field_list(field("key", &R::key), field("count", &R::count), field("amount", &R::amount));
  }
};

struct DayEndPaymentRow {
  // Free text and not an enum, so a method unknown to this header still gets its row, and
  // differing spellings count as different methods.
  std::string method;
  std::int64_t amount = 0;
  std::uint32_t count = 0;

  bool operator==(DayEndPaymentRow const&) const = default;
  friend constexpr std::string_view record_name(DayEndPaymentRow const*) { return "DayEndPaymentRow"; }
  friend constexpr auto fields(DayEndPaymentRow const*) {
    using namespace veradazud_types::record;
    using R = DayEndPaymentRow;
    return field_list(field("method", &R::method), field("amount", &R::amount), field("count", &R::count));
  }
};

// One till shift with its own opening, expected and closing figures. The shift is identified by
// session_id; cashier_id alone would not do, since nothing stops one cashier from having several
// rows.
struct DayEndShiftRow {
  std::int64_t session_id = 0;
  std::string cashier_id;
  std::optional<std::string> cashier_username;
  std::int64_t opened_at = 0;
  // Left unset, it stays distinct from any real time, which a plain 0 would not.
  std::optional<std::int64_t> closed_at;
  std::string status;
  std::int64_t opening_balance = 0;
  std::int64_t cash_sales = 0;
  std::int64_t non_cash_sales = 0;
  std::int64_t cash_out = 0;
  // Always present, unlike the closing balance, so a reader can show an expected figure while no
  // closing one exists.
  std::int64_t expected_balance = 0;
  std::optional<std::int64_t> closing_balance;
  // Unset means no difference is recorded, while 0 is a recorded difference of nothing. Reading it
  // with a fallback of 0 would make the two look alike.
  std::optional<std::int64_t> difference;
  // Separate from difference and set independently of it, so having one says nothing about having
  // the other.
  std::optional<std::int64_t> handover_difference;
  std::uint32_t transaction_count = 0;

  bool operator==(DayEndShiftRow const&) const = default;
  friend constexpr std::string_view record_name(DayEndShiftRow const*) { return "DayEndShiftRow"; }
  friend constexpr auto fields(DayEndShiftRow const*) {
    using namespace veradazud_types::record;
    using R = DayEndShiftRow;
    return field_list(field("session_id", &R::session_id), field("cashier_id", &R::cashier_id),
                      field("cashier_username", &R::cashier_username), field("opened_at", &R::opened_at),
                      field("closed_at", &R::closed_at), field("status", &R::status),
                      field("opening_balance", &R::opening_balance), field("cash_sales", &R::cash_sales),
                      field("non_cash_sales", &R::non_cash_sales), field("cash_out", &R::cash_out),
                      field("expected_balance", &R::expected_balance), field("closing_balance", &R::closing_balance),
                      field("difference", &R::difference), field("handover_difference", &R::handover_difference),
                      field("transaction_count", &R::transaction_count));
  }
};

// The complete report for one span, from its bounds to its breakdowns. Plain integers start at 0,
// so a figure that was never filled in looks like a true zero; only the optional members can say
// that there is no value.
struct DayEndSummary {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t sales_total = 0;
  std::uint32_t sales_count = 0;
  std::int64_t expenses_total = 0;
  std::uint32_t expenses_count = 0;
  // A stored figure that is not recalculated when sales_total or expenses_total changes. It is
  // signed, as expenses may exceed sales.
  std::int64_t net_total = 0;
  std::int64_t unpaid_expenses_total = 0;
  std::uint32_t unpaid_expenses_count = 0;
  std::int64_t unspecified_expenses_total = 0;
  std::uint32_t unspecified_expenses_count = 0;
  std::int64_t drawer_opening = 0;
  std::int64_t drawer_cash_in = 0;
  std::int64_t drawer_cash_out = 0;
  std::int64_t drawer_expected = 0;
  // This and the next two are the only optional members of the summary. Test them before use, and
  // show a missing value differently from 0.
  std::optional<std::int64_t> drawer_counted_difference;
  std::optional<std::int64_t> unattributed_cash;
  std::optional<std::int64_t> cash_outside_shifts;
  std::int64_t debt_accrued = 0;
  std::int64_t debt_charged = 0;
  std::int64_t debt_collected = 0;
  std::int64_t debt_outstanding = 0;
  std::int64_t prepaid_taken = 0;
  std::int64_t prepaid_consumed = 0;
  std::int64_t refunds_total = 0;
  std::uint32_t refunds_count = 0;
  std::int64_t uncollected_total = 0;
  std::uint32_t uncollected_count = 0;
  // Not optional, unlike unattributed_cash above, so here 0 is the only way to express nothing.
  std::int64_t unattributed_sales = 0;
  std::vector<DayEndCashierRow> cashiers;
  std::vector<DayEndPaymentRow> payment_methods;
  std::vector<DayEndHourRow> hourly;
  std::vector<DayEndShiftRow> shifts;
  std::vector<DayEndItemRow> sales_items;
  // Shares its row type with sales_items, so swapping the two lists by mistake would still
  // compile.
  std::vector<DayEndItemRow> expense_items;
  // Comparison figures exist for sales, expenses and net alone. They are plain integers, so an
  // absent earlier figure cannot be told from one of 0, and a percentage change needs a guard
  // against dividing by zero.
  std::int64_t prev_sales_total = 0;
  std::int64_t prev_expenses_total = 0;
  std::int64_t prev_net_total = 0;

  // Compares member by member, vectors included, so two reports with the same rows in a different
  // order are unequal.
  bool operator==(DayEndSummary const&) const = default;
  friend constexpr std::string_view record_name(DayEndSummary const*) { return "DayEndSummary"; }
  friend constexpr auto fields(DayEndSummary const*) {
    using namespace veradazud_types::record;
    using R = DayEndSummary;
    // The keys appear in declaration order. A new member takes part in the comparison at once, but
    // generic code sees it only after it is listed here.
    return field_list(
        field("from", &R::from), field("to", &R::to), field("sales_total", &R::sales_total),
        field("sales_count", &R::sales_count), field("expenses_total", &R::expenses_total),
        field("expenses_count", &R::expenses_count), field("net_total", &R::net_total),
        field("unpaid_expenses_total", &R::unpaid_expenses_total),
        field("unpaid_expenses_count", &R::unpaid_expenses_count),
        field("unspecified_expenses_total", &R::unspecified_expenses_total),
        field("unspecified_expenses_count", &R::unspecified_expenses_count),
        field("drawer_opening", &R::drawer_opening), field("drawer_cash_in", &R::drawer_cash_in),
        field("drawer_cash_out", &R::drawer_cash_out), field("drawer_expected", &R::drawer_expected),
        field("drawer_counted_difference", &R::drawer_counted_difference),
        field("unattributed_cash", &R::unattributed_cash), field("cash_outside_shifts", &R::cash_outside_shifts),
        field("debt_accrued", &R::debt_accrued), field("debt_charged", &R::debt_charged),
        field("debt_collected", &R::debt_collected), field("debt_outstanding", &R::debt_outstanding),
        field("prepaid_taken", &R::prepaid_taken), field("prepaid_consumed", &R::prepaid_consumed),
        field("refunds_total", &R::refunds_total), field("refunds_count", &R::refunds_count),
        field("uncollected_total", &R::uncollected_total), field("uncollected_count", &R::uncollected_count),
        field("unattributed_sales", &R::unattributed_sales), field("cashiers", &R::cashiers),
        field("payment_methods", &R::payment_methods), field("hourly", &R::hourly), field("shifts", &R::shifts),
        field("sales_items", &R::sales_items), field("expense_items", &R::expense_items),
        field("prev_sales_total", &R::prev_sales_total), field("prev_expenses_total", &R::prev_expenses_total),
        field("prev_net_total", &R::prev_net_total));
  }
};

}  // namespace veradazud_types::types::insight
