// Station requests over loopback against a real database file: orders billed
// to a prepaid walk-in session, USB copies and print jobs charged once,
// usage, hardware and blocked-program reports, health checks and their
// alerts, member self-service, and the services that are switched off.

#include "harness.hpp"

#include <filesystem>
#include <fstream>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/client_registry_cloud.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_server/models/server/requests/station_logs.hpp"
#include "veradazud_types/types/client_server/runtime_sync.hpp"
#include "veradazud_types/types/client_tasks/tasks.hpp"

#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/requests/health_check.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/requests/station_reports.hpp"
#include "veradazud_server/models/server/sessions/usage_charges.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/member_dashboard.hpp"
#include "veradazud_types/types/general/order.hpp"
#include "veradazud_types/types/general/transaction.hpp"

using namespace e2e;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace spr = veradazud_server::models::session_pricing;
namespace wire = veradazud_types::network::wire;
namespace ms = veradazud_db::members::membership_service;

namespace {

std::string text(srv::ServerResponse const& r) { return std::string(srv::response_message(r)); }

struct RequestHarness : Harness {
  // The server's pricing callback hands out this same object, so the prices the tests calculate
  // with and those the server charges come from one place.
  std::shared_ptr<spr::PricingSettingsView> pricing = std::make_shared<spr::PricingSettingsView>();

  RequestHarness() {
    // Live log entries go to the database, which is where the tests look for them in the logs
    // table.
    veradazud_server::models::live_log::install_store(veradazud_server::models::live_log::database_store());
    pricing->pricing.currency_symbol = "$";
    pricing->pricing.fraction_digits = 2;
    pricing->pricing.base_price_per_hour = 3600;  // one minor unit a second
    veradazud_types::types::settings::PricingGroup standard;
    standard.id = "standard";
    standard.name = "Standard";
    standard.locked = true;
    pricing->pricing.groups.push_back(standard);
    pricing->sessions.enable_prepaid_order_time_pay = true;
    pricing->sessions.enable_member_order_wallet_pay = true;
    pricing->pricing.usb_copy_pricing_enabled = true;
    // A copy costs 100 for each megabyte begun; with a rounding step of 1 the whole megabytes are
    // billed as they are.
    pricing->pricing.usb_copy_price_per_mb = 100;
    pricing->pricing.usb_copy_round_mb = 1;
    pricing->pricing.print_pricing_enabled = true;
    pricing->pricing.color_print_price_per_page = 50;
    pricing->pricing.bw_print_price_per_page = 10;
    auto g = server->lock_blocking();
    // The pointer is captured by value, so the callback keeps the view alive by itself. It is
    // installed under the server's lock.
    g->pricing_settings = [p = pricing] { return std::shared_ptr<spr::PricingSettingsView const>(p); };
  }
  // A member signed in on the station, as a login would leave it.
  void seat(std::string const& mac, std::string const& member_id) {
    veradazud_types::types::general::Member m;
    {
      // The connection is given back at the end of this block, before the station's record is
      // locked, so the two are not held together.
      auto c = app->db->get_conn();
      auto got = veradazud_db::members::queries::get_member_by_id(*c, member_id);
      ASSERT_TRUE(got) << got.error();
      m = *got;
    }
    auto rec = (*record(mac))->lock_blocking();
    // Only the member is set; no session is started, so whatever session the record holds stays as
    // it is.
    rec->member = m;
  }
  // Pays into the part of the wallet that paid_wallet reads, so the difference between the two
  // shows what the server has drawn.
  void top_up(std::string const& member, std::int64_t amount) {
    ms::MoneyActionRequest r;
    r.member_id = member;
    r.amount_minor = amount;
    r.currency = "$";
    r.payment_method = "cash";
    auto c = app->db->get_conn();
    auto done = ms::wallet_top_up_paid(*c, r);
    ASSERT_TRUE(done) << done.error();
  }
  std::int64_t paid_wallet(std::string const& member) {
    auto c = app->db->get_conn();
    auto s = ms::get_membership_summary(*c, member);
    EXPECT_TRUE(s);
    // A failed lookup gives -1 as well as a failed expectation, so it cannot look like an empty
    // wallet.
    return s ? s->wallet_paid_minor : -1;
  }
  // The Result says only whether the exchange took place. A refusal by the server arrives as a
  // successful Result whose response code has to be checked.
  veradazud_types::Result<srv::ServerResponse> ask(fake_station::FakeStation& st, srv::Command c) { return run(st.request(std::move(c))); }
};


// Name and unit price are deliberately not the catalogue's: a price of 1 turning up in an order
// would show that the server had believed the station.
cs::PlaceOrderV2Request order_of(std::string id, std::uint32_t product, double qty, std::int64_t price = 1) {
  cs::PlaceOrderV2Request r;
  r.client_order_id = std::move(id);
  cs::PlaceOrderItem it;
  it.product_id = product;
  it.product_name = "whatever the station shows";
  it.unit_price = price;
  it.qty = qty;
  r.order.items.push_back(it);
  return r;
}

cs::LoginData prepaid_walk_in(std::uint32_t seconds) {
  cs::LoginData l;
  l.user_type = cs::UserType::Guest;
  l.payment_type = cs::PaymentType::PrePaid;
  // At 3600 an hour each second is worth one minor unit, so 600 seconds can pay for orders of up
  // to 600.
  l.total_seconds = seconds;
  l.hour_price = 3600;
  l.payment_method = "cash";
  return l;
}

}  // namespace

TEST(StationRequests, OrdersOfAPrepaidWalkInAreStoredOnceAtCataloguePricesAndBilledAtStop) {
  RequestHarness h;
  std::string const mac = "02:a1:00:00:00:01";
  h.exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) "
         "VALUES ('Cola', 'Drinks', 'pcs', 100, 250, 0)");
  // The id is given out by the database, so it is looked up by name instead of assumed.
  auto const cola = static_cast<std::uint32_t>(h.scalar("SELECT id FROM products WHERE name = 'Cola'"));
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  auto started = h.run(srv::start_session(h.server, mac, prepaid_walk_in(600)));
  ASSERT_TRUE(started) << started.error();
  std::string session_id;
  {
    auto rec = (*h.record(mac))->lock_blocking();
    ASSERT_TRUE(rec->session && rec->session->session_id);
    // Kept for the stop at the end, which names the session it means to end.
    session_id = *rec->session->session_id;
  }

  // 0.001 of a cola at the station's made-up price: 0.01 at the catalogue's 250 = 3.
  auto first = h.ask(*st, srv::Command{cmd::PlaceOrderV2{order_of("  c-1 ", cola, 0.001)}});
  // The id was sent with blanks around it and is repeated below without them, so it must be
  // trimmed before it is stored.
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(srv::response_ok(*first)) << text(*first);
  auto order = wire::decode_wire<veradazud_types::types::general::Order>(*first->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(order);
  ASSERT_TRUE(order->value.id);
  auto const id = *order->value.id;
  // The quantity 0.001 is raised to 0.01, and 0.01 times 250 is 2.5, rounded up to 3.
  EXPECT_EQ(order->value.total_amount, 3);
  EXPECT_EQ(order->value.status, "open");
  // The line keeps the catalogue's 250, not the 1 the station sent, and the raised quantity.
  EXPECT_EQ(h.scalar("SELECT unit_price FROM order_items WHERE order_id = " + std::to_string(id)), 250);
  EXPECT_EQ(h.text_of("SELECT CAST(qty AS TEXT) FROM order_items WHERE order_id = " + std::to_string(id)), "0.01");
  EXPECT_TRUE(eventually([&] { return h.events->count("ui-command", "NewOrderPlaced") == 1; }));
  // nlohmann's value() throws on anything but an object, so is_object() is asked first.
  for (auto const& [name, payload] : h.events->events())
    if (payload.is_object() && payload.value("cmd", "") == "NewOrderPlaced")
      EXPECT_EQ(payload["path"], std::to_string(id) + ":1:3");
  EXPECT_TRUE(eventually([&] { return received_count(*st, "OpenOrdersTotal") >= 1; }));
  EXPECT_TRUE(eventually(
      [&] { return h.scalar("SELECT COUNT(*) FROM logs WHERE action = 'customerOrderPlaced'") == 1; }));

  // The same client order id again: the same order, nothing new stored.
  auto again = h.ask(*st, srv::Command{cmd::PlaceOrderV2{order_of("c-1", cola, 5)}});
  // Five colas would cost 1250, more than the session is worth, so a fresh look at this request
  // would have refused it. An accepted answer shows that the id alone decides and the new quantity
  // is not read.
  ASSERT_TRUE(again && srv::response_ok(*again));
  auto replayed = wire::decode_wire<veradazud_types::types::general::Order>(*again->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(replayed);
  EXPECT_EQ(replayed->value.id, id);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders"), 1);

  // Three colas (750) do not fit in what is left of 600 seconds: refused, nothing stored.
  auto dear = h.ask(*st, srv::Command{cmd::PlaceOrderV2{order_of("c-2", cola, 3)}});
  ASSERT_TRUE(dear);
  // 402 says that the order was understood but the remaining time cannot pay for it; both tables
  // still hold just the first order's rows.
  EXPECT_EQ(srv::response_code(*dear), 402u);
  EXPECT_EQ(text(*dear), "insufficientPrepaidBalance");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders"), 1);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM order_items"), 1);

  // The stop bills the open order once, in the orders row of the session.
  srv::StopSessionRequest stop;
  // The stop carries two ledger rows, one for the session and one for its orders, each with its
  // own type, currency and payment method.
  stop.logout.currency = "$";
  stop.logout.payment_method = "cash";
  stop.session_tx = veradazud_types::types::general::Transaction{};
  stop.session_tx->transaction_type = "sessions";
  stop.session_tx->currency = "$";
  stop.session_tx->payment_method = "cash";
  stop.orders_tx = veradazud_types::types::general::Transaction{};
  stop.orders_tx->transaction_type = "orders";
  stop.orders_tx->currency = "$";
  stop.orders_tx->payment_method = "cash";
  // The amounts equal the one open order's total of 3.
  stop.orders_tx->gross_amount = 3;
  stop.orders_tx->net_amount = 3;
  stop.orders_tx->base_amount = 3;
  // Ties the stop to the session read at the start of the test.
  stop.expected_session_id = session_id;
  auto stopped = h.run(srv::stop_session(h.server, mac, stop));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_TRUE(srv::response_ok(stopped->response)) << text(stopped->response);
  // No order may stay open, since one left behind would still be there to bill after its customer
  // has gone.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders WHERE status = 'open'"), 0);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders' AND deleted = 0"), 1);
  // Count and sum together exclude both a second row and a row with another amount.
  EXPECT_EQ(h.scalar("SELECT SUM(gross_amount) FROM transactions WHERE transaction_type = 'orders' AND deleted = 0"),
            3);
  // No money write is left waiting to be made after the stop.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
}

TEST(StationRequests, PlaceOrderRefusesBadInputBeforeStoringAnything) {
  RequestHarness h;
  std::string const mac = "02:a2:00:00:00:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // No product is stored in this test, so even this well-formed item names an unknown one. That
  // gives the 404 cases, where all the checks of the request itself have passed.
  cs::PlaceOrderItem good;
  good.product_id = 1;
  good.qty = 1;
  // Puts the items into the first form of the command, which carries no order id; the id cases
  // further down use PlaceOrderV2.
  auto with = [&](std::vector<cs::PlaceOrderItem> items) {
    cs::PlaceOrderRequest r;
    r.items = std::move(items);
    r.note = "note";
    return srv::Command{cmd::PlaceOrder{r}};
  };
  auto item = [&](double qty, std::int64_t price) {
    auto i = good;
    i.qty = qty;
    i.unit_price = price;
    return i;
  };
  struct Case {
    char const* name;
    srv::Command c;
    std::uint32_t code;
    char const* message;
  };
  // The cases also pin the order of the checks. An item with both faults is refused for its
  // quantity, so quantity comes before price, and all the form checks come before the product
  // lookup. NaN needs its own case because every ordered comparison with it is false, so a check
  // like qty <= 0 would let it through.
  std::vector<Case> const cases{
      {"empty", with({}), 400, "empty_order"},
      {"101 items", with(std::vector<cs::PlaceOrderItem>(101, good)), 400, "too_many_items"},
      {"zero quantity", with({good, item(0, 1)}), 400, "invalid_quantity"},
      {"negative quantity", with({item(-1, 1)}), 400, "invalid_quantity"},
      {"not a number", with({item(std::nan(""), 1)}), 400, "invalid_quantity"},
      {"both faults", with({item(0, -1)}), 400, "invalid_quantity"},
      {"negative price", with({item(1, -1)}), 400, "invalid_price"},
      {"unknown product", with({good}), 404, "productNotFound"},
      {"65-byte id", srv::Command{cmd::PlaceOrderV2{order_of(std::string(65, 'x'), 1, 1)}}, 400,
       "invalidClientOrderId"},
      {"blank id", srv::Command{cmd::PlaceOrderV2{order_of("   ", 1, 1)}}, 400, "invalidClientOrderId"},
  };
  // The case name goes into each message, as all cases share these few lines.
  for (auto const& c : cases) {
    auto r = h.ask(*st, c.c);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(srv::response_code(*r), c.code) << c.name;
    EXPECT_EQ(text(*r), c.message) << c.name;
  }
  // A request refused by its own checks leaves nothing to replay: the same
  // order id sent again with items is looked at afresh.
  auto empty = order_of("c-retry", 1, 1);
  // Same id as the retry below, but without items, so it fails on its form before any product is
  // looked up.
  empty.order.items.clear();
  auto refused = h.ask(*st, srv::Command{cmd::PlaceOrderV2{empty}});
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(text(*refused), "empty_order");
  auto retried = h.ask(*st, srv::Command{cmd::PlaceOrderV2{order_of("c-retry", 1, 1)}});
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(srv::response_code(*retried), 404u);
  // The answer is about the product and no longer empty_order, so the first refusal was not
  // remembered under the id.
  EXPECT_EQ(text(*retried), "productNotFound");
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders"), 0);
}

TEST(StationRequests, UsbCopiesAndPrintJobsAreChargedOnce) {
  RequestHarness h;
  std::string const member_mac = "02:a3:00:00:00:01";
  std::string const guest_mac = "02:a3:00:00:00:02";
  h.exec("INSERT INTO members (id, username, display_name, active) VALUES ('m1', 'ana', 'Ana', 1)");
  h.top_up("m1", 1000);
  auto member_st = h.reporting_station(member_mac);
  auto guest_st = h.reporting_station(guest_mac);
  ASSERT_TRUE(member_st && guest_st);
  h.seat(member_mac, "m1");

  // 1,048,577 bytes bill two megabytes: 200 from the member's paid wallet.
  cs::UsbCopyReport copy{"t-1", "holiday photos", 1048577};
  // The charge may land after the answer, so the row's status is polled instead of read at once.
  auto r = h.ask(*member_st, srv::Command{cmd::UsbCopyReport{copy}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  EXPECT_TRUE(eventually(
      [&] { return h.text_of("SELECT status FROM usb_transfers WHERE transfer_id = 't-1'") == "charged"; }));
  EXPECT_EQ(h.scalar("SELECT cost_minor FROM usb_transfers WHERE transfer_id = 't-1'"), 200);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'usb_copy'"), 1);
  EXPECT_EQ(h.scalar("SELECT gross_amount FROM transactions WHERE transaction_type = 'usb_copy' AND "
                     "payment_method = 'member_wallet' AND mac = '" + member_mac + "'"),
            200);
  // The transfer points to its ledger row, so the charge can be traced from either side.
  EXPECT_EQ(h.scalar("SELECT tx_id FROM usb_transfers WHERE transfer_id = 't-1'"),
            h.scalar("SELECT id FROM transactions WHERE transaction_type = 'usb_copy'"));
  EXPECT_EQ(h.paid_wallet("m1"), 800);
  // The same transfer again changes nothing.
  ASSERT_TRUE(h.ask(*member_st, srv::Command{cmd::UsbCopyReport{copy}}));
  // A second charge could arrive late, and its absence cannot be polled for, so the test waits a
  // moment before it counts again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'usb_copy'"), 1);
  EXPECT_EQ(h.paid_wallet("m1"), 800);

  // A print job of the member: 2 colour pages at 50 and 3 black-and-white at 10.
  cs::PrintJobReport job{"p-1", "thesis.pdf", 2, 3};
  ASSERT_TRUE(h.ask(*member_st, srv::Command{cmd::PrintJobReport{job}}));
  // The second report follows at once, without waiting for the first to be charged, so it may meet
  // the job half done.
  ASSERT_TRUE(h.ask(*member_st, srv::Command{cmd::PrintJobReport{job}}));
  // A print job is stored under the station's MAC and its own id, joined by a bar, so two stations
  // may use the same job id.
  EXPECT_TRUE(eventually(
      [&] { return h.text_of("SELECT status FROM print_jobs WHERE job_id = '" + member_mac + "|p-1'") == "charged"; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'print'"), 1);
  // 2 x 50 + 3 x 10 = 130, which takes the wallet from 800 to 670.
  EXPECT_EQ(h.scalar("SELECT gross_amount FROM transactions WHERE transaction_type = 'print'"), 130);
  EXPECT_EQ(h.paid_wallet("m1"), 670);

  // A guest's copy and print become open orders of the station, one item each at the full amount.
  ASSERT_TRUE(h.ask(*guest_st, srv::Command{cmd::UsbCopyReport{cs::UsbCopyReport{"t-2", "", 3 * 1048576}}}));
  ASSERT_TRUE(h.ask(*guest_st, srv::Command{cmd::PrintJobReport{cs::PrintJobReport{"p-2", "", 0, 4}}}));
  // Both rows have to be charged before the orders are read, since either may finish first.
  EXPECT_TRUE(eventually([&] {
    return h.text_of("SELECT status FROM usb_transfers WHERE transfer_id = 't-2'") == "charged" &&
           h.text_of("SELECT status FROM print_jobs WHERE job_id = '" + guest_mac + "|p-2'") == "charged";
  }));
  // Three full megabytes at 100 come to 300.
  EXPECT_EQ(h.scalar("SELECT total_amount FROM orders WHERE source = 'usb_copy' AND status = 'open' AND mac = '" +
                     guest_mac + "'"),
            300);
  // The report gave an empty name; the order line carries a fixed text of the server's.
  EXPECT_EQ(h.text_of("SELECT i.product_name FROM order_items i JOIN orders o ON o.id = i.order_id "
                      "WHERE o.source = 'usb_copy'"),
            "USB copy");
  // Four black-and-white pages at 10 each.
  EXPECT_EQ(h.scalar("SELECT total_amount FROM orders WHERE source = 'print' AND status = 'open'"), 40);
  EXPECT_EQ(h.scalar("SELECT order_id FROM usb_transfers WHERE transfer_id = 't-2'"),
            h.scalar("SELECT id FROM orders WHERE source = 'usb_copy'"));
  // Still the member's two rows. A guest's charge is an open order for now and enters no ledger
  // row here.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM transactions WHERE transaction_type IN ('usb_copy', 'print')"), 2);

  // Billed megabytes: whole megabytes up, then up to the step.
  EXPECT_EQ(srv::usb_copy_billed_mb(1, 1), 1);
  // A step of 0 works like a step of 1 and does not divide by zero or bill nothing.
  EXPECT_EQ(srv::usb_copy_billed_mb(1048576, 0), 1);
  // Seven megabytes with a step of 5 go up to the next multiple, 10.
  EXPECT_EQ(srv::usb_copy_billed_mb(7 * 1048576, 5), 10);
  EXPECT_EQ(srv::usb_copy_billed_mb(7 * 1048576, 1), 7);
  // Twice the bytes give the same bill, so the size is capped somewhere at or below
  // 4,000,000,000,000 bytes.
  EXPECT_EQ(srv::usb_copy_billed_mb(8000000000000ULL, 1), srv::usb_copy_billed_mb(4000000000000ULL, 1));
}

TEST(StationRequests, ReportsAreStoredUnderTheSenderAndWhatTheServerKnows) {
  RequestHarness h;
  std::string const mac = "02:a4:00:00:00:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // A usage batch naming another station is stored under the sender's MAC.
  cs::AppUsageBatchPayload batch;
  batch.kind = cs::AppUsageBatchKind::Final;
  batch.session_id = "s-1";
  // A MAC that belongs to neither station, so a row stored under it could come only from believing
  // the batch.
  batch.mac_address = "02:ff:ff:ff:ff:ff";
  cs::AppUsageEntryPayload game;
  game.app_name = "Game";
  game.app_exec = "game.exe";
  game.used_time = 60;
  cs::AppUsageEntryPayload own = game;
  // The blanks around the name must be gone when the row in apps is looked up below.
  own.app_name = " VeradAzud Client ";
  own.app_exec = "C:\\Program Files\\VeradAzud\\VeradAzud-Client.exe";
  batch.generated_at = 1'700'000'000;
  // Two delta batches add their rows; another station's rows of the same session id stay apart.
  auto delta = batch;
  // Copied before the entries are filled in, so both kinds of batch share session id, time and the
  // foreign MAC.
  delta.kind = cs::AppUsageBatchKind::Delta;
  delta.entries = {game};
  for (int i = 0; i < 2; ++i) {
    auto d = h.ask(*st, srv::Command{cmd::AppUsageBatch{delta}});
    ASSERT_TRUE(d && srv::response_ok(*d)) << (d ? text(*d) : d.error());
  }
  // The two batches are identical and still make two rows: deltas are added up, not compared.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM app_usage WHERE mac_address = '" + mac + "'"), 2);
  std::string const other_mac = "02:a4:00:00:00:02";
  auto other = h.reporting_station(other_mac);
  ASSERT_TRUE(other);
  // Same session id, other sender. This row shows whether a final batch deletes by session alone.
  auto o = h.ask(*other, srv::Command{cmd::AppUsageBatch{delta}});
  ASSERT_TRUE(o && srv::response_ok(*o)) << (o ? text(*o) : o.error());
  // The final batch replaces that session's rows at that station only.
  batch.entries = {game, own};
  auto r = h.ask(*st, srv::Command{cmd::AppUsageBatch{batch}});
  ASSERT_TRUE(r && srv::response_ok(*r)) << (r ? text(*r) : r.error());
  // Two rows are the final batch's two entries. Added to the deltas they would be four.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM app_usage WHERE mac_address = '" + mac + "' AND t = 1700000000"), 2);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM app_usage WHERE mac_address = '02:ff:ff:ff:ff:ff'"), 0);
  // The other station's row has survived the final batch, so the replacement goes by station and
  // session together.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM app_usage WHERE mac_address = '" + other_mac + "'"), 1);
  // The station program's own process is stored trimmed and left out of the statistics.
  EXPECT_EQ(h.scalar("SELECT \"ignore\" FROM apps WHERE app_name = 'VeradAzud Client'"), 1);
  EXPECT_EQ(h.scalar("SELECT \"ignore\" FROM apps WHERE app_name = 'Game'"), 0);
  // A final batch again replaces the session's rows.
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::AppUsageBatch{batch}}));
  // Two rows of this station and one of the other, the same as after the first final batch.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM app_usage"), 3);

  // A hardware report keeps the stored note; an operator's row stays as it is.
  h.exec("INSERT INTO client_hardware (mac, cpu, note, source) VALUES ('" + mac + "', 'old', 'desk 4', 'agent')");
  cs::ClientHardwareReportData hw;
  hw.cpu = "Ryzen 5";
  hw.os_bit = 64;
  r = h.ask(*st, srv::Command{cmd::ClientHardwareReport{hw}});
  ASSERT_TRUE(r && srv::response_ok(*r)) << (r ? text(*r) : r.error());
  // The processor is overwritten while the note, which a report does not carry, is kept.
  EXPECT_EQ(h.text_of("SELECT cpu || '|' || note FROM client_hardware WHERE mac = '" + mac + "'"), "Ryzen 5|desk 4");
  h.exec("UPDATE client_hardware SET cpu = 'typed', source = 'manual' WHERE mac = '" + mac + "'");
  hw.cpu = "Ryzen 7";
  r = h.ask(*st, srv::Command{cmd::ClientHardwareReport{hw}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  // A row whose source is manual wins over the station: the report is accepted, but the typed
  // value stays.
  EXPECT_EQ(h.text_of("SELECT cpu || '|' || source FROM client_hardware WHERE mac = '" + mac + "'"), "typed|manual");
  // Both reports raise the event, including the one that left the stored row alone.
  EXPECT_EQ(h.events->count("client-hardware-updated"), 2u);

  // A blocked program 9 s after the last admitted attempt is one row; 10 s after, a second.
  veradazud_types::types::client_restrictions::BlockedAppAttempt a{" \"Cheat.EXE\" ", "C:\\x\\cheat.exe", 0};
  // The time is passed in, so the spacing can be tested without waiting. Blanks and quotes around
  // the name are stripped and it is lower-cased to cheat.exe.
  h.run(srv::handle_blocked_app_attempt(h.server, mac, a, 1000));
  h.run(srv::handle_blocked_app_attempt(h.server, mac, a, 1009));
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM blocked_app_attempts WHERE exe = 'cheat.exe'"), 1);
  // 1019 is 19 seconds after the attempt admitted at 1000 and 10 after the one dropped at 1009, so
  // it makes a row of its own.
  h.run(srv::handle_blocked_app_attempt(h.server, mac, a, 1019));
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM blocked_app_attempts WHERE exe = 'cheat.exe'"), 2);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM blocked_app_attempts WHERE pc_name = 'fake-pc'"), 2);
  // An unusable name is ignored; the report through the station reaches the window.
  h.run(srv::handle_blocked_app_attempt(h.server, mac, {"cheat.bat", "", 0}, 2000));
  // The name ends in .bat, not .exe, and adds no row.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM blocked_app_attempts"), 2);
  r = h.ask(*st, srv::Command{cmd::BlockedAppAttempt{{"miner.exe", std::string(500, 'p'), 0}}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  // The path was sent with 500 characters and is cut to 400.
  EXPECT_EQ(h.scalar("SELECT LENGTH(path) FROM blocked_app_attempts WHERE exe = 'miner.exe'"), 400);
  // Three events for three stored rows: the repeated attempt and the unusable name raise none.
  EXPECT_EQ(h.events->count("restrictions://blocked-app"), 3u);
}

TEST(StationRequests, AGameRunOnTwoStationsLearnsItsExecutableAndEveryStationGetsTheMenu) {
  // The first-contact menu is put off, so that only the menu of the
  // learning is counted.
  srv::set_first_contact_delay(std::chrono::hours(1));
  // Declared before the harness and therefore destroyed after it, so the delay is put back only
  // once the server is gone, and also when an ASSERT ends the test early.
  struct Restore {
    ~Restore() { srv::set_first_contact_delay(srv::FIRST_CONTACT_DELAY); }
  } restore;
  RequestHarness h;
  h.exec("INSERT INTO client_menu_categories (id, name) VALUES ('games', 'Games')");
  // The menu knows the launcher, written with forward slashes. The program that really runs lies
  // in a subfolder of the linked folder, which is written with backslashes.
  h.exec("INSERT INTO client_menu_apps (id, category_id, name, exe_path) VALUES ('x', 'games', 'X', 'C:/Games/X/launcher.exe')");
  h.exec("INSERT INTO client_menu_scan_links (app_id, folder_path) VALUES ('x', 'C:\\Games\\X')");
  std::vector<std::string> const macs{"02:a4:00:00:00:21", "02:a4:00:00:00:22"};
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  for (auto const& mac : macs) {
    stations.push_back(h.reporting_station(mac));
    ASSERT_TRUE(stations.back());
  }
  // Both stations send the same batch, with the same program path and no session id; only the
  // seconds differ between the calls.
  auto final_batch = [](std::uint64_t secs) {
    cs::AppUsageBatchPayload b;
    b.kind = cs::AppUsageBatchKind::Final;
    cs::AppUsageEntryPayload e;
    e.app_name = "X";
    e.app_exec = "C:\\Games\\X\\Bin\\x64.exe";
    e.used_time = secs;
    b.entries = {e};
    return b;
  };
  // Outside a session nothing is learned.
  auto r = h.ask(*stations[0], srv::Command{cmd::AppUsageBatch{final_batch(500)}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  // 500 seconds of play would be plenty, so it is the missing session that keeps the program from
  // becoming a candidate.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM client_menu_exe_candidates"), 0);
  std::vector<std::size_t> menus_before;
  // Counted now, so that the check at the end sees only what the learning itself sends.
  for (auto const& st : stations) menus_before.push_back(received_count(*st, "ClientMenu"));
  for (std::size_t i = 0; i < macs.size(); ++i) {
    // Within a session 100 seconds on each of two stations are enough. The path is read only after
    // both have reported.
    auto started = h.run(srv::start_session(h.server, macs[i], prepaid_walk_in(600)));
    ASSERT_TRUE(started) << started.error();
    r = h.ask(*stations[i], srv::Command{cmd::AppUsageBatch{final_batch(100)}});
    ASSERT_TRUE(r && srv::response_ok(*r)) << (r ? text(*r) : r.error());
  }
  // The learned program replaces the launcher in the menu itself, and the link records where the
  // path came from.
  EXPECT_EQ(h.text_of("SELECT exe_path FROM client_menu_apps WHERE id = 'x'"), "C:\\Games\\X\\Bin\\x64.exe");
  EXPECT_EQ(h.text_of("SELECT exe_source FROM client_menu_scan_links WHERE app_id = 'x'"), "learned");
  // One more menu and not two: the change goes out once, and it reaches the station that reported
  // first as well.
  for (std::size_t i = 0; i < stations.size(); ++i)
    EXPECT_TRUE(eventually([&] { return received_count(*stations[i], "ClientMenu") == menus_before[i] + 1; }))
        << received_count(*stations[i], "ClientMenu");
}

TEST(StationRequests, AMachineNamedByItsFingerprintIsKeptForTheCloudRegistry) {
  namespace registry = veradazud_server::models::client_registry_cloud;
  RequestHarness h;
  std::string const mac = "02:a4:00:00:00:09";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // 43 characters and one padding sign have the length of 32 bytes in Base64.
  std::string const key = std::string(43, 'K') + "=";
  // Valid or not, the station always gets an empty success.
  for (auto const* fingerprint : {"not a fingerprint", "  ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789 "}) {
    // Both identities bring the same key, so only the form of the fingerprint decides whether
    // anything is kept.
    auto r = h.ask(*st, srv::Command{cmd::ClientHardwareFingerprint{cs::StationIdentity{fingerprint, key}}});
    ASSERT_TRUE(r && srv::response_ok(*r)) << (r ? text(*r) : r.error());
    EXPECT_TRUE(!r->data || r->data->empty());
  }
  // Found under the trimmed, lower-case form of what the station sent.
  auto const kept = registry::registry().find("abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  ASSERT_TRUE(kept);
  // The message held only a fingerprint and a key; MAC and host name come from what the server
  // knows of the sender.
  EXPECT_EQ(kept->mac, mac);
  EXPECT_EQ(kept->hostname, "fake-pc");
  EXPECT_EQ(kept->public_key, key);
  // The identity is kept but not yet marked as reported.
  EXPECT_FALSE(kept->reported_at);
  // The reporter runs from the first accepted identity on.
  EXPECT_TRUE(registry::reporter_started());
}

TEST(StationRequests, HealthChecksScoreReportsAndAlertOncePerCooldown) {
  using srv::HealthVerdict;
  struct Score {
    char const* name;
    std::optional<std::uint32_t> latency;
    float cpu, ram, disk;
    std::optional<float> temp;
    std::uint32_t score;
    HealthVerdict verdict;
  };
  // The verdict does not follow from the score: three rows score 85 and are Critical, Good and
  // Warning. Each reading is judged against limits of its own, so a single bad value can make a
  // station critical while its score stays high, as with 92 for the hot one.
  std::vector<Score> const scores{
      {"all fine", std::nullopt, 60, 70, 0, std::nullopt, 100, HealthVerdict::Good},
      {"cpu 100", std::nullopt, 100, 0, 0, std::nullopt, 76, HealthVerdict::Warning},
      {"disk 95", std::nullopt, 0, 0, 95, std::nullopt, 85, HealthVerdict::Critical},
      {"latency 80", 80, 0, 0, 0, std::nullopt, 85, HealthVerdict::Good},
      {"latency 81", 81, 0, 0, 0, std::nullopt, 85, HealthVerdict::Warning},
      {"latency 151", 151, 0, 0, 0, std::nullopt, 64, HealthVerdict::Critical},
      {"hot", std::nullopt, 0, 0, 0, 96.0f, 92, HealthVerdict::Critical},
  };
  for (auto const& s : scores) {
    // The remaining arguments are the same for all rows, so a difference in the result comes from
    // the listed readings.
    auto got = srv::score_health(s.latency, true, 0, s.temp, std::nullopt, s.cpu, s.ram, s.disk);
    EXPECT_EQ(got.score, s.score) << s.name;
    EXPECT_EQ(got.verdict, s.verdict) << s.name;
  }

  RequestHarness h;
  // Runs and cooldowns are remembered across harnesses in the same process, so the state is
  // cleared before the test and again at its end.
  srv::reset_health_check_state_for_tests();
  std::string const mac = "02:a5:00:00:00:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // The window's run asks the one station that is on and raises no alert.
  auto ui_run = h.run(srv::run_health_check_all(h.server, false));
  // The run returns how many stations it asked, here the single one that is connected.
  EXPECT_EQ(ui_run, 1u);
  EXPECT_EQ(received_count(*st, "RunHealthCheck"), 1u);
  cs::HealthReportData busy;
  busy.cpu_usage = 100;
  // Set so that the processor load is the only thing wrong with this report.
  busy.security.config_applied = true;
  auto r = h.ask(*st, srv::Command{cmd::HealthCheckReport{busy}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  ASSERT_TRUE(eventually([&] { return h.events->count("health://report") == 1; }));
  for (auto const& [name, payload] : h.events->events())
    if (name == "health://report") {
      // The same 76 as the "cpu 100" row above, so the short latency over loopback takes nothing
      // off.
      EXPECT_EQ(payload["score"], 76);
      EXPECT_EQ(payload["verdict"], "Warning");
      EXPECT_EQ(payload["hostname"], "fake-pc");
      // The station's report holds no latency set by this test; the server has one to show because
      // it had asked the station itself.
      EXPECT_FALSE(payload["latency_ms"].is_null());
    }
  // A critical station of a scheduled run alerts once; the next run within 1800 s does not.
  cs::HealthReportData sick = busy;
  // Adds a disk bad enough to make the station critical; it turns up as a reason in the alert
  // below.
  sick.disks.push_back(cs::HealthDiskInfo{"C:", 100, 1});
  sick.security.config_applied = false;
  for (int i = 0; i < 2; ++i) {
    // The runs follow each other at once, well within the cooldown, so the second critical report
    // must stay without an alert.
    EXPECT_EQ(h.run(srv::run_health_check_all(h.server, true)), 1u);
    ASSERT_TRUE(h.ask(*st, srv::Command{cmd::HealthCheckReport{sick}}));
  }
  // One report from the window's run and two from the scheduled ones. All are shown, whether or
  // not they raise an alert.
  EXPECT_TRUE(eventually([&] { return h.events->count("health://report") == 3; }));
  EXPECT_EQ(h.events->count("health://alert"), 1u);
  for (auto const& [name, payload] : h.events->events())
    if (name == "health://alert") {
      EXPECT_EQ(payload["mac"], mac);
      // The settings that were not applied lower the report too but are not among the reasons; the
      // list and its order are compared exactly.
      EXPECT_EQ(payload["reasons"], nlohmann::json::array({"critical", "disk"}));
    }
  EXPECT_TRUE(eventually([&] { return h.scalar("SELECT COUNT(*) FROM logs WHERE action = 'healthAlert'") == 1; }));
  // A report nobody asked for is shown, never alerted.
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::HealthCheckReport{sick}}));
  // The count is still the one alert of the first scheduled run.
  EXPECT_EQ(h.events->count("health://alert"), 1u);
  // The schedule starts a run only when its interval has passed.
  veradazud_types::types::settings::HealthCheckSettings every30{true, 30};
  auto ex = h.io.get_executor();
  // Times are given in seconds and the interval in minutes, so 30 means 1800: 11799 is one second
  // early and 11800 is due. The runs made by hand above do not hold the schedule back.
  EXPECT_TRUE(srv::maybe_start_scheduled_health_check(ex, h.server, every30, 10000));
  EXPECT_FALSE(srv::maybe_start_scheduled_health_check(ex, h.server, every30, 10000 + 1799));
  EXPECT_TRUE(srv::maybe_start_scheduled_health_check(ex, h.server, every30, 10000 + 1800));
  // 20000 is long past the next due time, so only the switch, or an interval of 0 in the following
  // line, keeps a run from starting.
  EXPECT_FALSE(srv::maybe_start_scheduled_health_check(ex, h.server, {false, 30}, 20000));
  EXPECT_FALSE(srv::maybe_start_scheduled_health_check(ex, h.server, {true, 0}, 20000));
  // The two scheduled runs each ask the station once more.
  EXPECT_TRUE(eventually([&] { return received_count(*st, "RunHealthCheck") == 5; }));
  // Five requests are one from the window, two from the loop and two from the schedule. The pause
  // gives the last run time to finish before the state it uses is cleared.
  std::this_thread::sleep_for(200ms);
  srv::reset_health_check_state_for_tests();
}

TEST(StationRequests, MembersManageTheirAccountOnlyFromTheirOwnSession) {
  RequestHarness h;
  std::string const mac = "02:a6:00:00:00:01";
  std::string const empty_mac = "02:a6:00:00:00:02";
  // The address consists of blanks, which the dashboard must report as no address at all. The
  // ledger row gives the member a credit of 500.
  h.exec("INSERT INTO members (id, username, display_name, email, active) VALUES ('m1', 'ana', 'Ana', '   ', 1);"
         "INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor) VALUES ('d1', 'm1', 'credit', 500)");
  {
    auto c = h.app->db->get_conn();
    // Gives the member a password, without which the cases that need the current one would have
    // nothing to compare.
    ASSERT_TRUE(veradazud_db::members::queries::update_member_password(*c, "m1", "secret"));
  }
  h.top_up("m1", 1200);
  auto st = h.reporting_station(mac);
  auto nobody = h.reporting_station(empty_mac);
  ASSERT_TRUE(st && nobody);
  h.seat(mac, "m1");

  cs::MemberPasswordChangeRequest wrong{std::string("nope"), "better", false};
  // The last field claims a first-time setup. It is refused even with the correct current
  // password, because a password is already set.
  cs::MemberPasswordChangeRequest setup{std::string("secret"), "better", true};
  // Old and new password come with blanks around them; both are trimmed, as the login check with
  // "better" shows.
  cs::MemberPasswordChangeRequest right{std::string("  secret "), " better ", false};
  struct Case {
    char const* name;
    srv::Command c;
    std::uint32_t code;
    char const* message;
  };
  // The order matters. The refused changes run while "secret" is still the password, and the
  // accepted one replaces it. The blank password is refused for its length although the current
  // one is missing too, so length is checked first. The new name comes last because the case check
  // needs "ana" to be still in place.
  std::vector<Case> const cases{
      {"wrong current", srv::Command{cmd::SetMemberPasswordV2{wrong}}, 401, "currentPasswordInvalid"},
      {"setup over a password", srv::Command{cmd::SetMemberPasswordV2{setup}}, 409, "passwordChangeRequiresCurrent"},
      {"blank new", srv::Command{cmd::SetMemberPasswordV2{{std::nullopt, "   ", false}}}, 400, "passwordTooShort"},
      {"older form over a password", srv::Command{cmd::SetMemberPassword{"x"}}, 409, "passwordChangeRequiresCurrent"},
      {"own name in other case", srv::Command{cmd::SetMemberUsername{" ANA "}}, 409, "usernameUnchanged"},
      {"right current", srv::Command{cmd::SetMemberPasswordV2{right}}, 0, ""},
      {"new name", srv::Command{cmd::SetMemberUsername{" Ana.B "}}, 0, ""},
  };
  for (auto const& c : cases) {
    auto r = h.ask(*st, c.c);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(srv::response_code(*r), c.code) << c.name;
    EXPECT_EQ(text(*r), c.message) << c.name;
  }
  {
    auto c = h.app->db->get_conn();
    // Checks the stored password itself, since an empty success would look the same if nothing had
    // been changed.
    EXPECT_EQ(veradazud_db::members::queries::verify_member_password(*c, "m1", "better").value(), true);
  }
  EXPECT_EQ(h.text_of("SELECT username FROM members WHERE id = 'm1'"), "ana.b");
  // The record of the running station is changed along with the database; otherwise the old name
  // would live on until the next login.
  EXPECT_EQ((*h.record(mac))->lock_blocking()->member->username, "ana.b");

  auto dash = h.ask(*st, srv::Command{cmd::GetMemberDashboard{}});
  ASSERT_TRUE(dash && srv::response_ok(*dash)) << (dash ? text(*dash) : dash.error());
  auto d = wire::decode_wire<cs::ClientMemberDashboardData>(*dash->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->value.member_id, "m1");
  // The credit comes from the ledger row inserted at the start, the 1200 below from the top-up.
  EXPECT_EQ(d->value.credit_minor, 500);
  EXPECT_EQ(d->value.debt_minor, 0);
  EXPECT_EQ(d->value.wallet_paid_minor, 1200);
  EXPECT_EQ(d->value.net_balance_minor, d->value.wallet_total_minor);
  // An address of blanks is left out of the answer, not sent as blanks.
  EXPECT_FALSE(d->value.email);
  EXPECT_EQ(d->value.currency, "$");

  // A station without a member session gets the same refusal for all four.
  for (auto const& c : {srv::Command{cmd::SetMemberPassword{"x"}}, srv::Command{cmd::SetMemberPasswordV2{right}},
                        srv::Command{cmd::SetMemberUsername{"x"}}, srv::Command{cmd::GetMemberDashboard{}}}) {
    // This station has reported but nobody was seated at it, so the request is refused before its
    // content matters: even the correct password gets the same answer.
    auto r = h.ask(*nobody, c);
    ASSERT_TRUE(r);
    EXPECT_EQ(srv::response_code(*r), 400u);
    EXPECT_EQ(text(*r), "noMemberSession");
  }
}

TEST(StationRequests, ServicesThatAreOffAnswerAsOff) {
  RequestHarness h;
  auto st = h.reporting_station("02:a7:00:00:00:01");
  ASSERT_TRUE(st);
  struct Case {
    char const* name;
    srv::Command c;
    std::uint32_t code;
    char const* message;
  };
  // Three cases expect code 0 with an empty text: cancelling a checkout, acknowledging a welcome
  // message and a heartbeat without a lease are accepted though there is nothing to act on. The
  // others are refused, each with a code and a word of its own, so a station can tell a service
  // that is off from a missing member.
  std::vector<Case> const cases{
      {"walk-in start", srv::Command{cmd::WalkinSignupStart{}}, 403, "walkinSignupDisabled"},
      {"walk-in form", srv::Command{cmd::WalkinSignupDirect{}}, 403, "walkinSignupDisabled"},
      {"walk-in claim", srv::Command{cmd::WalkinClaimAnswer{}}, 404, "walkinClaimNotFound"},
      {"shop", srv::Command{cmd::GetMemberShopPackages{}}, 403, "memberShopDisabled"},
      {"shop cancel", srv::Command{cmd::MemberShopCheckoutCancel{"  "}}, 0, ""},
      {"AI chat in session", srv::Command{cmd::AiChatMessageInSession{}}, 403, "aiChatDisabled"},
      {"welcome ack", srv::Command{cmd::WelcomeMessageAck{}}, 0, ""},
      {"screenshot unasked", srv::Command{cmd::ScreenShot{}}, 409, "captureNotRequested"},
      {"heartbeat of no lease", srv::Command{cmd::GameLicenseHeartbeat{}}, 0, ""},
      {"sync manifest", srv::Command{cmd::GetClientSyncManifest{}}, 401, "syncReleaseNotFound"},
      {"profile files without a member", srv::Command{cmd::GetProfileLayerFiles{}}, 400, "noMemberSession"},
      {"keep files without a member", srv::Command{cmd::SetProfileLayerKeepFiles{false}}, 400, "noMemberSession"},
  };
  // The commands are sent with default or nearly empty contents, as the refusal is expected before
  // the contents are of interest.
  for (auto const& c : cases) {
    auto r = h.ask(*st, c.c);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(srv::response_code(*r), c.code) << c.name;
    EXPECT_EQ(text(*r), c.message) << c.name;
  }
  // No welcome message is due: an empty optional value, not a failure.
  auto w = h.ask(*st, srv::Command{cmd::GetWelcomeMessage{}});
  // The answer still carries data, which decodes to an optional without a value; a missing data
  // field would be something else.
  ASSERT_TRUE(w && srv::response_ok(*w));
  auto none = wire::decode_wire<std::optional<cs::WelcomeMessagePayload>>(*w->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->value);
  // The virtual printer refuses inside its answers.
  cs::VirtualPrintOpenRequest open;
  open.job_id = "j1";
  auto o = h.ask(*st, srv::Command{cmd::VirtualPrintOpen{open}});
  // The exchange succeeds and the refusal lies in the decoded answer, so looking at the response
  // code alone would miss it.
  ASSERT_TRUE(o && srv::response_ok(*o));
  auto opened = wire::decode_wire<cs::VirtualPrintOpened>(*o->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(opened);
  // The job id is sent back, so the station can match the refusal to its job.
  EXPECT_EQ(opened->value.job_id, "j1");
  EXPECT_FALSE(opened->value.accepted);
  EXPECT_EQ(opened->value.state, cs::VirtualPrintState::Disabled);
  // A provider key is matched exactly: no provider is " Steam ".
  veradazud_types::types::game_license::GameLicenseRequestData wanted;
  wanted.provider_key = " Steam ";
  auto g = h.ask(*st, srv::Command{cmd::RequestGameLicense{wanted}});
  // The denial comes as an encoded command inside a successful response and has to be decoded
  // before its type can be asked.
  ASSERT_TRUE(g && srv::response_ok(*g));
  auto denied = wire::decode_wire<srv::Command>(*g->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(denied);
  auto const* d = denied->value.template get_if<cmd::GameLicenseDenied>();
  ASSERT_TRUE(d);
  // The key comes back with its blanks, so it was neither trimmed for the lookup nor for the
  // answer.
  EXPECT_EQ(d->value.provider_key, " Steam ");
  EXPECT_EQ(d->value.reason_code, "provider_not_found");
}

TEST(StationRequests, FirstReportOfAConnectionBringsTheMenuAndPoliciesOnce) {
  RequestHarness h;
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = "02:a8:00:00:00:01";
  o.version = "5.3.0";
  // Connected only, without a report, so that the ping below is the first of this connection.
  auto st = h.station(o);
  ASSERT_TRUE(st);
  // Taken before the ping is sent, so the measured time can only be longer than the server's own
  // wait and the lower bound below holds.
  auto const asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(h.run(st->ping()));
  // All four pushes are waited for together, as a single one says nothing about the others.
  EXPECT_TRUE(eventually([&] {
    return received_count(*st, "ClientMenu") == 1 && received_count(*st, "SecurityConfigChanged") == 1 &&
           received_count(*st, "ClientRestrictionsChanged") == 1 && received_count(*st, "WebFilterPolicyChanged") == 1;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, srv::FIRST_CONTACT_DELAY);
  // The total is kept as well, so the last line of the test notices any further command, whatever
  // its type.
  auto const after_first = st->received().size();
  EXPECT_GE(after_first, 4u);
  // A second report brings nothing more.
  ASSERT_TRUE(h.run(st->ping()));
  // Gives a second round of pushes time to arrive before the counts are compared.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(received_count(*st, "ClientMenu"), 1u);
  EXPECT_EQ(received_count(*st, "SecurityConfigChanged"), 1u);
  EXPECT_EQ(st->received().size(), after_first);
}

TEST(StationRequests, MenuAssetsAreServedByCheckedIdWithinTheirLimit) {
  RequestHarness h;
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/vz-e2e-assets-XXXXXX";
  std::filesystem::path const root = ::mkdtemp(tmpl);
  // The asset folder is derived from the paths set here, so this has to come before paths() is
  // read.
  veradazud_server::models::app_paths::init(root, {});
  auto const dir = veradazud_server::models::app_paths::paths()->working_root / "assets" / "menu";
  std::filesystem::create_directories(dir);
  // The stream closes when the lambda returns, so the file is complete on disk before a station
  // asks for it.
  auto write = [&](std::string const& name, std::size_t size) {
    std::ofstream f(dir / name, std::ios::binary);
    std::string chunk(size, 'x');
    f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  };
  // 20971520 is 20 x 1024 x 1024, the largest size that is served; the next file has one byte
  // more.
  write("abc123.png", 20971520);
  write("big.png", 20971521);
  auto st = h.reporting_station("02:a9:00:00:00:01");
  ASSERT_TRUE(st);
  // Blanks around the id are trimmed, while a blank inside it is refused further down.
  auto served = h.ask(*st, srv::Command{cmd::GetClientMenuAsset{" abc123.png "}});
  ASSERT_TRUE(served && srv::response_ok(*served)) << (served ? text(*served) : served.error());
  // The answer holds the whole file, so the usual message limit is raised by 21,000,000 bytes, a
  // little more than the file needs.
  auto asset = wire::decode_wire<cs::ClientBackgroundAssetData>(*served->data, wire::MESSAGE_LIMIT + 21000000);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->value.asset_id, "abc123.png");
  // The checksum is the file name without its ending; the file is filled with one letter and the
  // name was made up, so it was not worked out from the contents.
  EXPECT_EQ(asset->value.checksum, "abc123");
  EXPECT_EQ(asset->value.mime, "image/png");
  EXPECT_EQ(asset->value.data.size(), 20971520u);
  struct Case {
    char const* name;
    srv::Command c;
    std::uint32_t code;
    std::string message;
  };
  // The refused ids cannot name a file outside the folder or are blank in whole or part. The last
  // case names a file that exists as a menu asset, which is not enough for a background: that has
  // to be configured first.
  std::vector<Case> const cases{
      {"one byte too many", srv::Command{cmd::GetClientMenuAsset{"big.png"}}, 413, "menuAssetTooLarge"},
      {"slash", srv::Command{cmd::GetClientMenuAsset{"a/b.png"}}, 400, "invalidAssetId"},
      {"backslash", srv::Command{cmd::GetClientMenuAsset{"a\\b.png"}}, 400, "invalidAssetId"},
      {"dots", srv::Command{cmd::GetClientMenuAsset{"..png"}}, 400, "invalidAssetId"},
      {"blanks", srv::Command{cmd::GetClientMenuAsset{"   "}}, 400, "invalidAssetId"},
      {"blank inside", srv::Command{cmd::GetClientMenuAsset{"a b.png"}}, 400, "invalidAssetId"},
      {"background not configured", srv::Command{cmd::GetClientBackgroundAsset{"abc123.png"}}, 404,
       "backgroundAssetNotConfigured"},
  };
  for (auto const& c : cases) {
    auto r = h.ask(*st, c.c);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(srv::response_code(*r), c.code) << c.name;
    EXPECT_EQ(text(*r), c.message) << c.name;
  }
  auto missing = h.ask(*st, srv::Command{cmd::GetClientMenuAsset{"gone.png"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(srv::response_code(*missing), 404u);
  // rfind with position 0 tests only the beginning of the text, so what follows the colon is left
  // open.
  EXPECT_EQ(text(*missing).rfind("menuAssetMissing:", 0), 0u);
  std::error_code ec;
  // With an error code given, remove_all does not throw, so a failed clean-up does not fail the
  // test.
  std::filesystem::remove_all(root, ec);
}

TEST(StationRequests, TaskResultsBeyondTheFirst256AreDropped) {
  RequestHarness h;
  auto st = h.reporting_station("02:aa:00:00:00:01");
  ASSERT_TRUE(st);
  veradazud_types::types::client_tasks::ClientTaskResultsData data;
  // 300 different ids, so rows are not lost by being the same task; 44 are dropped for the limit
  // alone.
  for (int i = 0; i < 300; ++i) {
    veradazud_types::types::client_tasks::ClientTaskResult r;
    r.task_id = "task-" + std::to_string(i);
    data.results.push_back(r);
  }
  auto r = h.ask(*st, srv::Command{cmd::ClientTaskResults{data}});
  // The station is told of success although part of its list is left out, so it has no reason to
  // send the rest again.
  ASSERT_TRUE(r && srv::response_ok(*r));
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM client_task_executions"), 256);
  // An old station program gets no tasks at all.
  auto tasks = h.ask(*st, srv::Command{cmd::GetClientTasks{}});
  ASSERT_TRUE(tasks && srv::response_ok(*tasks));
  auto bundle =
      wire::decode_wire<veradazud_types::types::client_tasks::ClientTasksBundle>(*tasks->data, wire::MESSAGE_LIMIT);
  ASSERT_TRUE(bundle);
  // The answer is a valid bundle with an empty list, not a refusal.
  EXPECT_TRUE(bundle->value.tasks.empty());
}

TEST(StationRequests, WebFilterBlocksAreStoredNormalisedAndBlankDomainsDropped) {
  RequestHarness h;
  std::string const mac = "02:ab:00:00:00:01";
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  veradazud_types::types::web_filter::WebFilterBlockReport report;
  // Each field is bent into shape separately: the domain is trimmed and lower-cased, the 40
  // letters are cut to 32, and the last field to 8, giving "dns-and-".
  report.blocks.push_back({1, "  Example.COM ", std::string(40, 'r'), "dns-and-more"});
  report.blocks.push_back({2, "   ", "adult", "dns"});
  // A domain too long is cut to 253 characters and kept, while a blank one is dropped.
  report.blocks.push_back({3, std::string(300, 'a'), "adult", "dns"});
  auto r = h.ask(*st, srv::Command{cmd::WebFilterBlocks{report}});
  ASSERT_TRUE(r && srv::response_ok(*r));
  EXPECT_TRUE(eventually([&] { return h.scalar("SELECT COUNT(*) FROM web_filter_blocks") == 2; }));
  EXPECT_EQ(h.text_of("SELECT domain || '|' || LENGTH(reason) || '|' || via FROM web_filter_blocks "
                      "WHERE domain = 'example.com'"),
            "example.com|32|dns-and-");
  EXPECT_EQ(h.scalar("SELECT MAX(LENGTH(domain)) FROM web_filter_blocks"), 253);
  // The entries came with the times 1 and 3 but are stored with one common time, so the station's
  // clock is not used.
  EXPECT_EQ(h.scalar("SELECT COUNT(DISTINCT created_at) FROM web_filter_blocks"), 1);
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM web_filter_blocks WHERE client_mac = '" + mac +
                     "' AND pc_name = 'fake-pc'"),
            2);
  // One event for the whole report, not one for each block.
  EXPECT_TRUE(eventually([&] { return h.events->count("web-filter://blocks") == 1; }));
  // An unblock request reaches the window only; the status is kept with its last error cut to 300.
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::WebFilterUnblockRequest{{" News.Example ", "work"}}}));
  // The request adds no row for the window to find later; the event is what carries it there.
  EXPECT_EQ(h.events->count("web-filter://unblock-request"), 1u);
  veradazud_types::types::web_filter::WebFilterClientStatus status;
  status.last_error = std::string(301, 'e');
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::WebFilterStatusReport{status}}));
  // The latest status is looked up by MAC; its error text went in with 301 characters and has lost
  // the last one.
  auto kept = srv::web_filter_status_of(mac);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first.last_error->size(), 300u);
}

TEST(StationRequests, AnOrderLineThatCannotBeWrittenLeavesNoOrderAndNoCharge) {
  RequestHarness h;
  std::string const mac = "02:ac:00:00:00:01";
  // In SQLite, RAISE(ABORT) makes the insert fail with the given text. The trigger sits on the
  // lines and not on the orders, so the order's own row can be written before the failure strikes.
  h.exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) "
         "VALUES ('Tea', 'Drinks', 'pcs', 100, 150, 0);"
         "CREATE TRIGGER refuse_lines BEFORE INSERT ON order_items BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  auto const tea = static_cast<std::uint32_t>(h.scalar("SELECT id FROM products WHERE name = 'Tea'"));
  auto st = h.reporting_station(mac);
  ASSERT_TRUE(st);
  // The customer is told the order failed, and nothing is left to bill at the stop.
  auto r = h.ask(*st, srv::Command{cmd::PlaceOrderV2{order_of("c-9", tea, 1)}});
  ASSERT_TRUE(r);
  EXPECT_EQ(srv::response_code(*r), 500u);
  // An order row without lines would count as open, so it has to disappear along with the line
  // that failed.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders"), 0);
  // A guest's copy whose order cannot be written is failed, not charged, and billed when reported again.
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::UsbCopyReport{cs::UsbCopyReport{"t-9", "x", 1}}}));
  // Nothing has been charged yet, so the transfer is marked failed, and that status is what lets
  // the same id be taken up again.
  EXPECT_TRUE(eventually(
      [&] { return h.text_of("SELECT status FROM usb_transfers WHERE transfer_id = 't-9'") == "failed"; }));
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders"), 0);
  // The cause of the failure is removed and nothing else is changed before the same transfer is
  // reported again.
  h.exec("DROP TRIGGER refuse_lines");
  ASSERT_TRUE(h.ask(*st, srv::Command{cmd::UsbCopyReport{cs::UsbCopyReport{"t-9", "x", 1}}}));
  EXPECT_TRUE(eventually(
      [&] { return h.text_of("SELECT status FROM usb_transfers WHERE transfer_id = 't-9'") == "charged"; }));
  // One byte is billed as a full megabyte, 100. The sum would be 200 if the failed attempt had
  // left something behind.
  EXPECT_EQ(h.scalar("SELECT SUM(total_amount) FROM orders WHERE source = 'usb_copy'"), 100);
  // The one line belongs to the copy; the refused tea order has not come back.
  EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM order_items"), 1);
}

TEST(StationRequests, AChargeWhoseOrderFailedBillsOnlyWhatIsLeftWhenReportedAgain) {
  // A member with 300 in the wallet; a copy of ten megabytes and a print of
  // twenty colour pages each cost 1,000. The wallet pays 300 of the first,
  // the order for the other 700 cannot be written, the station reports the
  // job again: 700 go on an order, the wallet is not drawn again, and the
  // job keeps its first ledger row.
  struct Case {
    char const* name;
    char const* table;
    char const* key;
    // Builds the report for an id, so both kinds of job run through the same steps below, and the
    // same report can be sent again.
    std::function<srv::Command(std::string const&)> report;
  };
  // Both jobs cost 1000: 10 megabytes at 100, and 20 colour pages at 50.
  std::vector<Case> const cases{
      {"usb copy", "usb_transfers", "transfer_id",
       [](std::string const& id) { return srv::Command{cmd::UsbCopyReport{cs::UsbCopyReport{id, "films", 10 * 1048576}}}; }},
      {"print job", "print_jobs", "job_id",
       [](std::string const& id) { return srv::Command{cmd::PrintJobReport{cs::PrintJobReport{id, "poster.pdf", 20, 0}}}; }},
  };
  int n = 0;
  for (auto const& c : cases) {
    // A fresh harness for each case, so wallet, orders and ledger start from nothing and the
    // counts need no baseline.
    RequestHarness h;
    // The counter goes up here, and the id in the next line uses the same number.
    std::string const mac = "02:ad:00:00:00:0" + std::to_string(++n);
    std::string const id = std::string("job-") + std::to_string(n);
    h.exec("INSERT INTO members (id, username, display_name, active) VALUES ('m1', 'ana', 'Ana', 1)");
    h.top_up("m1", 300);
    auto st = h.reporting_station(mac);
    ASSERT_TRUE(st) << c.name;
    h.seat(mac, "m1");
    // A print report's row is keyed by its station as well.
    std::string const row = std::string(c.table) == "print_jobs" ? mac + "|" + id : id;
    std::string const status = std::string("SELECT status FROM ") + c.table + " WHERE " + c.key + " = '" + row + "'";
    // covered_minor holds what has already been paid for the job. A repeated report reads it to
    // find out what is left.
    std::string const covered = std::string("SELECT covered_minor FROM ") + c.table + " WHERE " + c.key + " = '" + row + "'";
    // SUM over no rows is NULL in SQL, so COALESCE turns an empty ledger into 0.
    auto const ledger = [&] {
      return h.scalar("SELECT COALESCE(SUM(gross_amount), 0) FROM transactions WHERE transaction_type IN "
                      "('usb_copy', 'print')");
    };

    h.exec("CREATE TRIGGER refuse_lines BEFORE INSERT ON order_items BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    ASSERT_TRUE(h.ask(*st, c.report(id))) << c.name;
    EXPECT_TRUE(eventually([&] { return h.scalar(covered) == 300; })) << c.name;
    std::this_thread::sleep_for(300ms);
    // Neither "failed" nor "charged": part of the money is already taken, so the job stays open
    // for the remainder.
    EXPECT_EQ(h.text_of(status), "recorded") << c.name;
    EXPECT_EQ(h.paid_wallet("m1"), 0) << c.name;
    // The 300 drawn from the wallet stay in the ledger although the order failed; they are not
    // paid back.
    EXPECT_EQ(ledger(), 300) << c.name;
    EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders"), 0) << c.name;
    // Remembered to check at the end that the job still points to this row.
    auto const first_row = h.scalar("SELECT id FROM transactions WHERE transaction_type IN ('usb_copy', 'print')");

    h.exec("DROP TRIGGER refuse_lines");
    h.top_up("m1", 500);  // money that must not be taken for this job
    ASSERT_TRUE(h.ask(*st, c.report(id))) << c.name;
    EXPECT_TRUE(eventually([&] { return h.text_of(status) == "charged"; })) << c.name;
    // 1000 less the 300 already covered.
    EXPECT_EQ(h.scalar("SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE status = 'open'"), 700) << c.name;
    EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM order_items"), 1) << c.name;
    // The retry adds nothing to the ledger: its 700 are on an open order and not yet paid.
    EXPECT_EQ(ledger(), 300) << c.name;
    // The 500 paid in between are untouched, though they would have covered part of the remainder.
    EXPECT_EQ(h.paid_wallet("m1"), 500) << c.name;
    // What the job was billed comes to its price, once.
    EXPECT_EQ(ledger() + h.scalar("SELECT COALESCE(SUM(total_amount), 0) FROM orders"), 1000) << c.name;
    // The retry must not overwrite the link to the first payment, or the 300 could no longer be
    // traced to their job.
    EXPECT_EQ(h.scalar(std::string("SELECT tx_id FROM ") + c.table + " WHERE " + c.key + " = '" + row + "'"), first_row)
        << c.name;

    // Reported once more: nothing changes.
    ASSERT_TRUE(h.ask(*st, c.report(id))) << c.name;
    // As the job is already charged there is no status to wait for, so the test pauses before it
    // looks for a second order.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.scalar("SELECT COUNT(*) FROM orders"), 1) << c.name;
    EXPECT_EQ(h.paid_wallet("m1"), 500) << c.name;
  }
}
