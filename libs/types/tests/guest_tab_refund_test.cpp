// Guest tabs and station sale refunds: the window's arguments and results.
#include <gtest/gtest.h>

#include "commerce_test_support.hpp"
#include "veradazud_types/types/guest_tabs.hpp"
#include "veradazud_types/types/sale_refund.hpp"

namespace gt = veradazud_types::types::guest_tabs;
namespace sr = veradazud_types::types::sale_refund;
using commerce_test::read;
using commerce_test::read_error;
using commerce_test::written;

namespace {

TEST(GuestTabs, CreateInputAndChargeArgumentReadOrNameTheirFault) {
  auto const only_name = read<gt::CreateGuestTabInput>(R"({"name":"Table 4"})");
  ASSERT_TRUE(only_name) << only_name.error();
  EXPECT_EQ(*only_name, (gt::CreateGuestTabInput{"Table 4", std::nullopt, std::nullopt, std::nullopt}));
  auto const positional = read<gt::CreateGuestTabInput>(R"(["Bar",null,null,null])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->name, "Bar");

  struct Bad {
    char const* json;
    std::string error;
  };
  for (auto const& c : std::vector<Bad>{
           {"{}", "missing field `name`"},
           {R"(["x"])", "invalid length 1, expected struct CreateGuestTabInput with 4 elements"},
           {R"(["x",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
           {R"({"name":null})", "invalid type: null, expected a string"},
           {R"({"name":"x","opened_at":1.5})", "invalid type: floating point `1.5`, expected i64"},
           {R"({"name":"x","opened_at":1e3})", "invalid type: floating point `1000.0`, expected i64"},
           {"7", "invalid type: integer `7`, expected struct CreateGuestTabInput"}})
    EXPECT_EQ(read_error<gt::CreateGuestTabInput>(c.json), c.error) << c.json;

  struct Charge {
    char const* json;
    std::optional<std::int64_t> tab;
    std::optional<std::string> name;
  };
  for (auto const& c : std::vector<Charge>{{"[12]", 12, std::nullopt},
                                           {R"({"tab_id":null})", std::nullopt, std::nullopt},
                                           {"{}", std::nullopt, std::nullopt},
                                           {R"({"new_tab_name":"Anna"})", std::nullopt, "Anna"},
                                           {R"([null,"Anna"])", std::nullopt, "Anna"}}) {
    auto const r = read<gt::ChargeToTabArgs>(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error();
    EXPECT_EQ(r->tab_id, c.tab) << c.json;
    EXPECT_EQ(r->new_tab_name, c.name) << c.json;
  }
  for (auto const& c : std::vector<Bad>{
           {R"({"new_tab_name":null})", "invalid type: null, expected a string"},
           {R"([12,null])", "invalid type: null, expected a string"},
           {"[]", "invalid length 0, expected struct ChargeToTabArgs with 2 elements"},
           {R"([12,"a","b"])", "invalid length 3, expected fewer elements in array"},
           {R"({"tab_id":"12"})", "invalid type: string \"12\", expected i64"},
           {"true", "invalid type: boolean `true`, expected struct ChargeToTabArgs"}})
    EXPECT_EQ(read_error<gt::ChargeToTabArgs>(c.json), c.error) << c.json;
}

TEST(GuestTabs, FilterReadsItsTextsExactly) {
  for (auto const* json : {R"("Closed")", R"({"Closed":null})"}) {
    auto const r = read<gt::GuestTabFilter>(json);
    ASSERT_TRUE(r) << json;
    EXPECT_EQ(*r, gt::GuestTabFilter::Closed);
  }
  EXPECT_EQ(read_error<gt::GuestTabFilter>(R"("closed")"),
            "unknown variant `closed`, expected one of `Open`, `Closed`, `All`");
  EXPECT_EQ(read_error<gt::GuestTabFilter>(R"({"Closed":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(gt::status_from_db("cancelled"), gt::GuestTabStatus::Cancelled);
  EXPECT_EQ(gt::status_from_db("closed"), gt::GuestTabStatus::Closed);
  EXPECT_EQ(gt::status_from_db("Closed"), gt::GuestTabStatus::Open);
}

TEST(GuestTabs, TotalsAndWrittenDetail) {
  struct Case {
    std::int64_t sessions, orders, collected, gross, remaining, overpaid;
  };
  for (auto const& c : std::vector<Case>{{1000, 500, 0, 1500, 1500, 0},
                                         {1000, 500, 2000, 1500, 0, 500},
                                         {1000, 500, 1500, 1500, 0, 0},
                                         {INT64_MAX, 1, 0, INT64_MAX, INT64_MAX, 0}}) {
    gt::GuestTabSummary s;
    s.sessions_minor = c.sessions;
    s.orders_minor = c.orders;
    s.collected_minor = c.collected;
    gt::fill_tab_totals(s);
    EXPECT_EQ(s.gross_minor, c.gross);
    EXPECT_EQ(s.remaining_minor, c.remaining);
    EXPECT_EQ(s.overpaid_minor, c.overpaid);
  }

  gt::GuestTabDetail d;
  d.summary.id = 7;
  d.summary.name = "Anna";
  d.summary.opened_at = 100;
  d.summary.sessions_minor = 900;
  d.summary.orders_minor = 600;
  d.summary.pc_count = 2;
  d.summary.order_count = 1;
  d.summary.total_session_minutes = 95;
  gt::fill_tab_totals(d.summary);
  d.items.push_back({gt::GuestTabItemKind::Pc, 41, "PC-01", 500, 100, 160, 60, 0, {}});
  d.items.push_back({gt::GuestTabItemKind::Order,
                     5,
                     "",
                     600,
                     120,
                     std::nullopt,
                     0,
                     3,
                     {{"Tea", 2, 100, 200}, {"Cake", 0.5, 400, 200}, {"Water", 1, 200, 200}}});
  EXPECT_EQ(d.summary.item_count, 3);
  EXPECT_EQ(written(d),
            R"({"summary":{"id":7,"name":"Anna","status":"Open","opened_at":100,"closed_at":null,"last_activity":null,)"
            R"("sessions_minor":900,"orders_minor":600,"gross_minor":1500,"collected_minor":0,"remaining_minor":1500,)"
            R"("overpaid_minor":0,"written_off_minor":0,"pc_count":2,"console_count":0,"order_count":1,"item_count":3,)"
            R"("total_session_minutes":95,"member_id":null,"member_name":null,"note":null},)"
            R"("items":[{"kind":"Pc","source_id":41,"label":"PC-01","amount_minor":500,"started_at":100,"ended_at":160,)"
            R"("duration_minutes":60,"item_count":0,"lines":[]},)"
            R"({"kind":"Order","source_id":5,"label":"","amount_minor":600,"started_at":120,"ended_at":null,)"
            R"("duration_minutes":0,"item_count":3,"lines":[{"product_name":"Tea","qty":2.0,"unit_price_minor":100,)"
            R"("line_total_minor":200},{"product_name":"Cake","qty":0.5,"unit_price_minor":400,"line_total_minor":200},)"
            R"({"product_name":"Water","qty":1.0,"unit_price_minor":200,"line_total_minor":200}]}]})");
}

TEST(SaleRefunds, RequestReadsOrNamesItsFault) {
  auto const r = read<sr::PcRefundRequest>(
      R"({"request_id":"r-1","original_id":9,"expected_refund_minor":500,"mode":"Partial","lines":[)"
      R"({"order_item_id":3,"qty":1},{"order_item_id":4,"qty":0.5}],"return_to_stock":true,"payment_method":"cash",)"
      R"("reason":"cold"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, sr::PcRefundMode::Partial);
  EXPECT_FALSE(r->amount_minor);
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->print_receipt);
  ASSERT_EQ(r->lines.size(), 2u);
  EXPECT_EQ(r->lines[0].qty, 1.0);
  EXPECT_EQ(r->lines[1].qty, 0.5);
  auto const ten = read<sr::PcRefundRequest>(R"(["r-2",9,500,"Full",null,[],false,"card","broken",null])");
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_TRUE(ten->lines.empty());

  std::string const head = R"({"request_id":"r-1","original_id":9,"expected_refund_minor":500,)";
  std::string const tail = R"("return_to_stock":false,"payment_method":"cash","reason":"x"})";
  struct Bad {
    std::string json;
    std::string error;
  };
  for (auto const& c : std::vector<Bad>{
           {head + R"("mode":"Full",)" + tail, "missing field `lines`"},
           {head + R"("mode":"partial","lines":[],)" + tail,
            "unknown variant `partial`, expected `Full` or `Partial`"},
           {head + R"("mode":"Full","lines":[{"order_item_id":3,"qty":"1"}],)" + tail,
            "invalid type: string \"1\", expected f64"},
           {head + R"("mode":"Full","lines":null,)" + tail, "invalid type: null, expected a sequence"},
           {R"(["r-2",9,500,"Full",null,[],false,"card","broken"])",
            "invalid length 9, expected struct PcRefundRequest with 11 elements"},
           {R"([3])", "invalid length 1, expected struct PcRefundLineRequest with 2 elements"}}) {
    auto const err = c.json == "[3]" ? read_error<sr::PcRefundLineRequest>(c.json) : read_error<sr::PcRefundRequest>(c.json);
    EXPECT_EQ(err, c.error) << c.json;
  }
}

TEST(SaleRefunds, HostileInputFailsWholeWithTheReadersError) {
  std::string const head = R"({"request_id":"r","original_id":1,"expected_refund_minor":1,"mode":"Full",)"
                           R"("return_to_stock":false,"payment_method":"cash","reason":"x","lines":)";
  // Nested far deeper than any record: refused where a line's id was due,
  // and past the text reader's nesting limit inside a skipped key too.
  std::string const deep = head + std::string(200, '[') + std::string(200, ']') + "}";
  auto const nested = veradazud_types::json_text::from_text<sr::PcRefundRequest>(deep);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().rfind("invalid type: sequence, expected i64", 0), 0u) << nested.error();
  EXPECT_EQ(read_error<sr::PcRefundRequest>(deep).rfind("invalid type: sequence, expected i64", 0), 0u);
  // A huge list whose first element is of the wrong kind fails at that element.
  std::string huge = head + "[";
  for (int i = 0; i < 100000; ++i) huge += i == 0 ? "1" : ",1";
  huge += "]}";
  EXPECT_EQ(read_error<sr::PcRefundRequest>(huge), "invalid type: integer `1`, expected struct PcRefundLineRequest");
  // An exponent is not an integer, and an amount out of range is refused.
  EXPECT_EQ(read_error<sr::PcRefundRequest>(head + R"([],"amount_minor":5e2})"),
            "invalid type: floating point `500.0`, expected i64");
  EXPECT_EQ(read_error<sr::PcRefundRequest>(head + R"([],"original_id":-9223372036854775809})"),
            "invalid type: floating point `-9223372036854776000.0`, expected i64");
}

TEST(SaleRefunds, QuoteWarningsAndWrittenRecords) {
  struct Case {
    sr::PcRefundTerminalAction action;
    bool no_doc, tip, multi;
    std::vector<std::string> expected;
  };
  for (auto const& c : std::vector<Case>{
           {sr::PcRefundTerminalAction::Manual, true, true, false, {"manual_terminal", "no_fiscal_document", "includes_tip"}},
           {sr::PcRefundTerminalAction::Void, false, true, true, {"includes_tip", "multi_row_order"}},
           {sr::PcRefundTerminalAction::None, false, false, false, {}}})
    EXPECT_EQ(sr::refund_quote_warnings(c.action, c.no_doc, c.tip, c.multi), c.expected);

  sr::PcRefundQuote quote{1250, "card", true, sr::PcRefundTerminalAction::Manual, "odeal", false, true,
                          sr::refund_quote_warnings(sr::PcRefundTerminalAction::Manual, true, true, false)};
  EXPECT_EQ(written(quote),
            R"({"refund_minor":1250,"payment_method":"card","method_is_card":true,"terminal_action":"manual",)"
            R"("provider":"odeal","fiscal_return":false,"no_fiscal_document":true,)"
            R"("warnings":["manual_terminal","no_fiscal_document","includes_tip"]})");

  sr::PcRefundableSale time_sale;
  time_sale.id = 11;
  time_sale.timestamp = 5000;
  time_sale.duration_minutes = 30;
  time_sale.gross_minor = 300;
  time_sale.remaining_minor = 300;
  time_sale.payment_method = "cash";
  time_sale.settlement_state = "settled";
  time_sale.partial_allowed = true;
  EXPECT_EQ(written(time_sale),
            R"({"id":11,"kind":"time","timestamp":5000,"order_id":null,"duration_minutes":30,"gross_minor":300,)"
            R"("refunded_minor":0,"remaining_minor":300,"payment_method":"cash","method_is_card":false,"provider":null,)"
            R"("receipt_no":null,"settlement_state":"settled","running":false,"partial_allowed":true,"lines":[],)"
            R"("pending_manual_refund_id":null,"pending_manual_refund_minor":null})");
  sr::PcRefundableLine line{3, "Tea", 2, 100, 200, 0.5, 1.5, true};
  EXPECT_EQ(written(line),
            R"({"order_item_id":3,"product_name":"Tea","qty":2.0,"unit_price_minor":100,"line_total_minor":200,)"
            R"("refunded_qty":0.5,"remaining_qty":1.5,"track_stock":true})");
  EXPECT_EQ(written(sr::PcRefundOutcome{77, 1250, "card", false, true, true}),
            R"({"refund_transaction_id":77,"refund_minor":1250,"payment_method":"card","fiscal_pending":false,)"
            R"("manual_terminal":true,"no_fiscal_document":true})");
}

}  // namespace
