// The session, quote and summary records toward the window.
#include <gtest/gtest.h>

#include "veradazud_types/types/general/session_records.hpp"

namespace {

namespace g = veradazud_types::types::general;

TEST(BulkStopItemRecord, OnlyMacAndLogoutDataAreRequired) {
  auto const logout = R"({"paid_amount":0,"used_seconds":60,"just_logout":false,"currency":"EUR","net_amount":0,)"
                      R"("charged_amount_override":null,"charged_override_note":null,"payment_method":null})";
  auto items = g::bulk_stop_items_from_json(std::string(R"([{"mac":"AA","logout_data":)") + logout + "}]");
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);
  auto const& it = items->front();
  EXPECT_FALSE(it.tx);
  EXPECT_FALSE(it.orders_tx);
  EXPECT_FALSE(it.method_discount_bps_override);
  EXPECT_FALSE(it.cash_tendered);
  EXPECT_FALSE(it.print_receipt);
  EXPECT_EQ(it.logout_data.used_seconds, 60u);

  struct Case {
    std::string json;
    char const* error;
  };
  for (auto const& c : std::vector<Case>{
           {R"([{"logout_data":)" + std::string(logout) + "}]", "missing field `mac`"},
           {R"([{"mac":"AA"}])", "missing field `logout_data`"},
           {R"([{"mac":"AA","mac":"BB","logout_data":)" + std::string(logout) + "}]", "duplicate field `mac`"},
           {R"([{"mac":"AA","tx":null,"cash_tendered":1.5,"logout_data":)" + std::string(logout) + "}]",
            "invalid type: floating point"},
           {R"([["AA",)" + std::string(logout) + R"(,null,null,null,null,null,7]])", "trailing characters"},
       }) {
    auto const r = g::bulk_stop_items_from_json(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST(SessionSummaryRecords, WrittenWithEveryKeyInOrder) {
  g::BulkStopResult r;
  r.mac = "AA";
  r.ok = false;
  r.error_code = "sessionNotRunning";
  EXPECT_EQ(g::bulk_stop_results_json({r}),
            R"([{"mac":"AA","ok":false,"error_code":"sessionNotRunning","tab_id":null,)"
            R"("fiscal_receipt_printing":false}])");

  g::ReportingSessionRow row;
  row.amount = -200;
  row.is_prepaid = true;
  row.start_time = 10;
  row.payment_method = g::session_payment_methods({"cash", "card", "cash"}, std::string("cash"));
  EXPECT_EQ(row.payment_method, "cash,card");
  EXPECT_FALSE(g::session_payment_methods({}, std::nullopt));
  EXPECT_EQ(g::reporting_session_rows_json({row}),
            R"([{"runtime_session_id":"","mac":"","hostname":"","member_id":null,"member_username":null,)"
            R"("member_display_name":null,"cashier_id":null,"cashier_username":null,)"
            R"("payment_method":"cash,card","currency":null,"amount":-200,"is_prepaid":true,)"
            R"("duration_minutes":0,"start_time":10,"end_time":null}])");

  g::TransactionSummary s;
  s.date_key = "today";
  s.categories = g::split_distinct_list(std::string("sessions,,orders,"));
  EXPECT_EQ(s.categories, (std::vector<std::string>{"sessions", "orders"}));
  EXPECT_EQ(g::transaction_summary_json(s),
            R"({"date_key":"today","total_count":0,"total_amount":0,"average_amount":0,)"
            R"("categories":["sessions","orders"],"cashiers":[],"hostnames":[],"sessions_count":0,)"
            R"("sessions_total":0,"sessions_avg":0,"debt_accrued_minor":0,"debt_outstanding_minor":0,)"
            R"("hourly_series":[],"daily_series":[],"category_breakdown":[]})");

  g::TransactionListResponse page;
  page.total = 0;
  page.cashier_names = {{"c1", "ali"}};
  EXPECT_EQ(g::transaction_list_response_json(page),
            R"({"items":[],"total":0,"total_amount":0,"cashier_names":{"c1":"ali"}})");

  g::TicketKpis k;
  k.currency = "EUR";
  k.active_count = 3;
  EXPECT_EQ(g::ticket_kpis_json(k),
            R"({"today_sold_count":0,"today_revenue_minor":0,"month_sold_count":0,"month_revenue_minor":0,)"
            R"("active_count":3,"pending_count":0,"used_count":0,"expired_count":0,"currency":"EUR"})");

  g::PurchaseRefundPreview p;
  p.purchase_id = "p1";
  p.entitlement_paid_minor = 1000;
  p.remaining_paid_minor = 1200;  // topped up above the entitlement
  p.used_paid_minor = g::used_part(p.entitlement_paid_minor, p.remaining_paid_minor);
  EXPECT_EQ(p.used_paid_minor, 0);
  EXPECT_EQ(g::used_part(1000, 400), 600);
  EXPECT_EQ(g::purchase_refund_preview_json(p).rfind(R"({"purchase_id":"p1","payment_minor":0,)", 0), 0u);
}

}  // namespace
