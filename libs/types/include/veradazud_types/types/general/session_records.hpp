#pragma once
// The records through which bulk stops, the session report, ticket figures,
// the ledger report and package refund previews reach the window. All are
// written to JSON with every key in field order (an absent optional as
// null); only `BulkStopItem` is read, from the window's "bulk_stop_sessions".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/insight/reports.hpp"

namespace veradazud_types::types::general {

// One station of a bulk stop as the window asks for it: `mac` and
// `logout_data` are required, every other key may be missing or null.
struct BulkStopItem {
  std::string mac;
  client_server::LogoutData logout_data;
  std::optional<TransactionDraft> tx;
  std::optional<TransactionDraft> orders_tx;
  std::optional<std::int64_t> method_discount_bps_override;
  std::optional<std::int64_t> cash_tendered;
  std::optional<bool> print_receipt;

  bool operator==(BulkStopItem const&) const = default;
  friend constexpr std::string_view record_name(BulkStopItem const*) { return "BulkStopItem"; }
  friend constexpr auto fields(BulkStopItem const*) {
    using namespace veradazud_types::record;
    using R = BulkStopItem;
    return field_list(field("mac", &R::mac), field("logout_data", &R::logout_data), field("tx", &R::tx),
                      field("orders_tx", &R::orders_tx),
                      field("method_discount_bps_override", &R::method_discount_bps_override),
                      field("cash_tendered", &R::cash_tendered), field("print_receipt", &R::print_receipt));
  }
};

// The outcome of one station of a bulk stop.
struct BulkStopResult {
  std::string mac;
  bool ok = false;
  std::optional<std::string> error_code;
  std::optional<std::int64_t> tab_id;
  bool fiscal_receipt_printing = false;

  bool operator==(BulkStopResult const&) const = default;
  friend constexpr std::string_view record_name(BulkStopResult const*) { return "BulkStopResult"; }
  friend constexpr auto fields(BulkStopResult const*) {
    using namespace veradazud_types::record;
    using R = BulkStopResult;
    return field_list(field("mac", &R::mac), field("ok", &R::ok), field("error_code", &R::error_code),
                      field("tab_id", &R::tab_id), field("fiscal_receipt_printing", &R::fiscal_receipt_printing));
  }
};

// One row of the session report: a closed session, a prepaid sale, or money
// handed back for minutes taken off a prepaid seat (negative amount).
struct ReportingSessionRow {
  std::string runtime_session_id;
  std::string mac;
  std::string hostname;
  std::optional<std::string> member_id;
  std::optional<std::string> member_username;
  std::optional<std::string> member_display_name;
  std::optional<std::string> cashier_id;
  std::optional<std::string> cashier_username;
  std::optional<std::string> payment_method;
  std::optional<std::string> currency;
  std::int64_t amount = 0;
  bool is_prepaid = false;
  std::int64_t duration_minutes = 0;
  std::int64_t start_time = 0;
  std::optional<std::int64_t> end_time;

  bool operator==(ReportingSessionRow const&) const = default;
  friend constexpr std::string_view record_name(ReportingSessionRow const*) { return "ReportingSessionRow"; }
  friend constexpr auto fields(ReportingSessionRow const*) {
    using namespace veradazud_types::record;
    using R = ReportingSessionRow;
    return field_list(field("runtime_session_id", &R::runtime_session_id), field("mac", &R::mac),
                      field("hostname", &R::hostname), field("member_id", &R::member_id),
                      field("member_username", &R::member_username),
                      field("member_display_name", &R::member_display_name), field("cashier_id", &R::cashier_id),
                      field("cashier_username", &R::cashier_username), field("payment_method", &R::payment_method),
                      field("currency", &R::currency), field("amount", &R::amount),
                      field("is_prepaid", &R::is_prepaid), field("duration_minutes", &R::duration_minutes),
                      field("start_time", &R::start_time), field("end_time", &R::end_time));
  }
};

// The payment methods of a session for its report row: the methods of its
// partial payments, then the closing one, each once, joined by "," without
// blanks; none when there is none. Empty method texts are skipped.
std::optional<std::string> session_payment_methods(std::vector<std::string> const& partial_methods,
                                                   std::optional<std::string> const& closing_method);

struct TicketKpis {
  std::int64_t today_sold_count = 0;
  std::int64_t today_revenue_minor = 0;
  std::int64_t month_sold_count = 0;
  std::int64_t month_revenue_minor = 0;
  std::int64_t active_count = 0;
  std::int64_t pending_count = 0;
  std::int64_t used_count = 0;
  std::int64_t expired_count = 0;
  std::string currency;

  bool operator==(TicketKpis const&) const = default;
  friend constexpr std::string_view record_name(TicketKpis const*) { return "TicketKpis"; }
  friend constexpr auto fields(TicketKpis const*) {
    using namespace veradazud_types::record;
    using R = TicketKpis;
    return field_list(field("today_sold_count", &R::today_sold_count),
                      field("today_revenue_minor", &R::today_revenue_minor),
                      field("month_sold_count", &R::month_sold_count),
                      field("month_revenue_minor", &R::month_revenue_minor), field("active_count", &R::active_count),
                      field("pending_count", &R::pending_count), field("used_count", &R::used_count),
                      field("expired_count", &R::expired_count), field("currency", &R::currency));
  }
};

struct TransactionSummary {
  std::string date_key;
  std::uint32_t total_count = 0;
  std::int64_t total_amount = 0;
  std::int64_t average_amount = 0;
  std::vector<std::string> categories;
  std::vector<std::string> cashiers;
  std::vector<std::string> hostnames;
  std::uint32_t sessions_count = 0;
  std::int64_t sessions_total = 0;
  std::int64_t sessions_avg = 0;
  std::int64_t debt_accrued_minor = 0;
  std::int64_t debt_outstanding_minor = 0;
  // Filled by the ledger store after the row mapping.
  std::vector<insight::HourlyDataPoint> hourly_series;
  std::vector<insight::DailyDataPoint> daily_series;
  std::vector<insight::CategoryBreakdown> category_breakdown;

  bool operator==(TransactionSummary const&) const = default;
  friend constexpr std::string_view record_name(TransactionSummary const*) { return "TransactionSummary"; }
  friend constexpr auto fields(TransactionSummary const*) {
    using namespace veradazud_types::record;
    using R = TransactionSummary;
    return field_list(field("date_key", &R::date_key), field("total_count", &R::total_count),
                      field("total_amount", &R::total_amount), field("average_amount", &R::average_amount),
                      field("categories", &R::categories), field("cashiers", &R::cashiers),
                      field("hostnames", &R::hostnames), field("sessions_count", &R::sessions_count),
                      field("sessions_total", &R::sessions_total), field("sessions_avg", &R::sessions_avg),
                      field("debt_accrued_minor", &R::debt_accrued_minor),
                      field("debt_outstanding_minor", &R::debt_outstanding_minor),
                      field("hourly_series", &R::hourly_series), field("daily_series", &R::daily_series),
                      field("category_breakdown", &R::category_breakdown));
  }
};

// The store's comma-separated list of distinct values as a list: split at
// every comma, empty pieces dropped, order kept.
std::vector<std::string> split_distinct_list(std::optional<std::string> const& joined);

struct TransactionListResponse {
  std::vector<Transaction> items;
  std::int64_t total = 0;
  std::int64_t total_amount = 0;
  std::map<std::string, std::string> cashier_names;

  bool operator==(TransactionListResponse const&) const = default;
  friend constexpr std::string_view record_name(TransactionListResponse const*) { return "TransactionListResponse"; }
  friend constexpr auto fields(TransactionListResponse const*) {
    using namespace veradazud_types::record;
    using R = TransactionListResponse;
    return field_list(field("items", &R::items), field("total", &R::total), field("total_amount", &R::total_amount),
                      field("cashier_names", &R::cashier_names));
  }
};

struct PurchaseRefundPreview {
  std::string purchase_id;
  std::int64_t payment_minor = 0;
  std::int64_t refunded_paid_minor = 0;
  std::int64_t entitlement_paid_minor = 0;
  std::int64_t entitlement_paid_minutes = 0;
  std::int64_t remaining_paid_minor = 0;
  std::int64_t remaining_paid_minutes = 0;
  std::int64_t used_paid_minor = 0;
  std::int64_t used_paid_minutes = 0;
  std::int64_t refund_remaining_minor = 0;
  std::int64_t refund_full_minor = 0;
  bool is_used = false;
  bool is_debt_payment = false;

  bool operator==(PurchaseRefundPreview const&) const = default;
  friend constexpr std::string_view record_name(PurchaseRefundPreview const*) { return "PurchaseRefundPreview"; }
  friend constexpr auto fields(PurchaseRefundPreview const*) {
    using namespace veradazud_types::record;
    using R = PurchaseRefundPreview;
    return field_list(field("purchase_id", &R::purchase_id), field("payment_minor", &R::payment_minor),
                      field("refunded_paid_minor", &R::refunded_paid_minor),
                      field("entitlement_paid_minor", &R::entitlement_paid_minor),
                      field("entitlement_paid_minutes", &R::entitlement_paid_minutes),
                      field("remaining_paid_minor", &R::remaining_paid_minor),
                      field("remaining_paid_minutes", &R::remaining_paid_minutes),
                      field("used_paid_minor", &R::used_paid_minor),
                      field("used_paid_minutes", &R::used_paid_minutes),
                      field("refund_remaining_minor", &R::refund_remaining_minor),
                      field("refund_full_minor", &R::refund_full_minor), field("is_used", &R::is_used),
                      field("is_debt_payment", &R::is_debt_payment));
  }
};

// Used parts never below 0 (paid lots topped up above the entitlement).
constexpr std::int64_t used_part(std::int64_t entitlement, std::int64_t remaining) {
  return entitlement > remaining ? entitlement - remaining : 0;
}

// Compact JSON text with keys in field order, for any record of this family.
std::string bulk_stop_results_json(std::vector<BulkStopResult> const& results);
std::string reporting_session_rows_json(std::vector<ReportingSessionRow> const& rows);
std::string ticket_kpis_json(TicketKpis const& k);
std::string transaction_summary_json(TransactionSummary const& s);
std::string transaction_list_response_json(TransactionListResponse const& r);
std::string purchase_refund_preview_json(PurchaseRefundPreview const& p);
// The window's "items" argument: a list of stations to stop.
[[nodiscard]] Result<std::vector<BulkStopItem>> bulk_stop_items_from_json(std::string_view text);

}  // namespace veradazud_types::types::general
