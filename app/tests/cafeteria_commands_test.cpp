// The cafeteria commands through the dispatcher on a real database file and
// data folder, with loopback receipt printers and the loopback ordering
// cloud: who may print and what the printers receive, the relay started by
// a settings change and fed by the cloud, order statuses with the cloud
// down, the wallet charge read back from the member's paid balance, and the
// cloud's administration routes and uploads.

#include <gtest/gtest.h>

#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "loopback_cloud.hpp"
#include "money_app_support.hpp"
#include "printer_double.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cafeteria/queries.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_server/models/cafeteria/printer_jobs.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"
#include "veradazud_server/models/cafeteria/relay_control.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
using vz_loopback_cloud::eventually;
using namespace std::chrono_literals;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;
namespace caf = veradazud_types::types::cafeteria;
namespace pr = veradazud_server::models::cafeteria::printer;
namespace cred = veradazud_server::models::cloud_credential;
namespace cq = veradazud_db::cafeteria::queries;
namespace ms = veradazud_db::members::membership_service;

// Keeps every emitted event with its payload in order of arrival. Both methods take the same lock,
// so a test can poll named() while a command or the relay emits from another thread.
class Events : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(m_);
    seen_.emplace_back(std::string(name), payload);
  }
  // Returns copies, so the caller's list stays as it was while further events come in.
  std::vector<Json> named(std::string_view name) {
    std::lock_guard lk(m_);
    std::vector<Json> out;
    for (auto const& [n, p] : seen_)
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<std::string, Json>> seen_;
};

// Sets only the address and kind; paper width and cutting keep their defaults. The bill test calls
// this again to get the very configuration the command printed with.
st::NamedPrinter tcp_printer(std::string id, std::uint16_t port) {
  st::NamedPrinter p;
  p.id = std::move(id);
  p.config.kind = st::PrinterKind::Tcp;
  p.config.tcp_address = "127.0.0.1";
  p.config.tcp_port = port;
  return p;
}

// The window's desk: a data folder, the events, the cloud's money scale,
// and the live settings put back afterwards.
class CafeteriaDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    veradazud_server::models::app_paths::init(m.home.install_root(), {});
    m.state->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    // The snapshot has to come before the first change below, or TearDown would put the test's own
    // key back instead of the earlier settings.
    saved_ = st::global_settings()->snapshot();
    // A settings document is saved only with the stations' connection key.
    st::global_settings()->lock()->network.connection_key = "link-key";
    // The credential state belongs to the process, not to the fixture, so it is cleared here as
    // well as in TearDown; otherwise one test's token state could show in the next.
    cred::reset_for_tests();
    veradazud_types::crypto::InstallationKey key{};
    key.fill(5);
    cred::set_installation_key(key);
    auto c = m.state->db->get_conn();
    // With two digits an amount of 4550 minor units prints as 45,50, which the bill test looks
    // for.
    ASSERT_TRUE(veradazud_db::app_settings::set_i64(*c, "pricing.fraction_digits", 2));
  }
  // The relay is stopped first, so that it no longer runs when the settings are replaced and the
  // credentials reset under it.
  void TearDown() override {
    {
      boost::asio::io_context io;
      auto stopping = veradazud_server::models::cafeteria::relay_control::cafeteria_stop_relay();
      // co_spawn only queues the coroutine on this private context. io.run() then drives it to its
      // end, so it must come before done.get(), which would otherwise wait forever; get() also
      // rethrows whatever the stop threw.
      auto done = boost::asio::co_spawn(io, std::move(stopping), boost::asio::use_future);
      io.run();
      done.get();
    }
    st::global_settings()->replace(saved_);
    cred::reset_for_tests();
  }
  // Replaces the list and both assignments under one lock, so no reader sees new printers with old
  // assignments. An assignment names a printer by its id; nullopt leaves that role without a
  // printer.
  void set_printers(std::vector<st::NamedPrinter> printers, std::optional<std::string> bill,
                    std::optional<std::string> kitchen) {
    auto g = st::global_settings()->lock();
    g->printers.printers = std::move(printers);
    g->printers.assignments.cafeteria_bill = std::move(bill);
    g->printers.assignments.cafeteria_kitchen = std::move(kitchen);
  }
  // The requests checked later carry this value as "Bearer tok-5". A failed ASSERT here leaves
  // only this helper: the test is marked as failed, but its body goes on.
  void store_token() {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-5"));
  }
  std::int64_t count(std::string const& sql) { return m.count(sql.c_str()); }
  Json call_error(std::string const& name, Json args) {
    // Starts as true so that a call which never sets the flag fails the expectation below instead
    // of passing as a refusal.
    bool ok = true;
    auto v = m.call(name, std::move(args), &ok);
    EXPECT_FALSE(ok) << name << " " << v.dump();
    return v;
  }

  MoneyApp m;
  // Shared, because the application state holds the same sink while the tests read from it.
  std::shared_ptr<Events> events = std::make_shared<Events>();
  st::Settings saved_;
};

// The line totals cover the whole quantity: two teas make 2000, one cake 2550, together 4550. The
// bill test repeats these figures as typed values, so a change here needs the same change there.
Json bill_orders() {
  return Json::array({{{"items", Json::array({{{"product_name", "Tea"}, {"qty", 2}, {"line_total_minor", 2000}},
                                               {{"product_name", "Cake"}, {"qty", 1}, {"line_total_minor", 2550}}})},
                       {"total_minor", 4550},
                       {"currency", "EUR"}}});
}

// Walks the checks from the outside in: nobody signed in, then a cashier without an assigned
// printer, then a real print compared byte for byte, and last the table card, which needs an
// administrator.
TEST_F(CafeteriaDesk, TheBillReachesTheBillPrinterAsItsLayoutAndTableCardsAreForAdministrators) {
  vz_printer_double::NetworkPrinter bill_printer;
  vz_printer_double::NetworkPrinter kitchen_printer;
  Json const bill = {{"displayName", "Table 1"}, {"tableCode", "A1"}, {"orders", bill_orders()}};
  Json const card = {{"displayName", "Table 1"}, {"code", "4821"}};
  EXPECT_EQ(call_error("cafeteria_print_bill", bill), "cashierRequired");
  auto const ana = m.add_cashier("ana", rt::Default{});
  m.sign_in(ana);
  // Both printers are known here but only the kitchen is assigned, so the bill must be refused
  // although a printer with the id "bill" is in the list.
  set_printers({tcp_printer("bill", bill_printer.port()), tcp_printer("kitchen", kitchen_printer.port())},
               std::nullopt, std::string("kitchen"));
  EXPECT_EQ(call_error("cafeteria_print_bill", bill), "printer_not_assigned");
  EXPECT_EQ(call_error("cafeteria_print_table_code", card), "adminRequired");
  // The refused bill did not fall back to the one printer that is assigned, and the refused card
  // printed nothing either.
  EXPECT_TRUE(kitchen_printer.jobs(0).empty());

  set_printers({tcp_printer("bill", bill_printer.port()), tcp_printer("kitchen", kitchen_printer.port())},
               std::string("bill"), std::string("kitchen"));
  // The bytes received are the bill's layout at the cloud's two digits (its
  // clock line read before and after, should the minute turn meanwhile).
  pr::BillRequest request;
  request.title = "Table 1";
  caf::BillOrder order;
  order.items = {{"Tea", 2, 2000, {}, std::nullopt}, {"Cake", 1, 2550, {}, std::nullopt}};
  order.total_minor = 4550;
  order.currency = "EUR";
  request.orders = {order};
  auto const printer = tcp_printer("bill", bill_printer.port()).config;
  // The same width flag drives the wrapping, the padding of the total and the final bytes; mixing
  // two values would make the comparison fail.
  bool const wide = pr::is_wide(printer.paper_width);
  // Composes afresh on each call, because the sections hold the current time. On an error it
  // records the failure and returns empty sections, since an ASSERT cannot be used in a lambda
  // that returns a value.
  auto const layout = [&] {
    auto sections = pr::compose_bill(printer, request, pr::current_lang());
    EXPECT_TRUE(sections) << sections.error();
    return sections ? pr::wrap_sections(*sections, wide) : pr::Sections{};
  };
  auto const before = layout();
  // The byte comparison further down builds its expected side with the same composer, so it could
  // not notice a wrongly formatted amount. This checks the total by itself: 4550 at two digits is
  // 45,50.
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](pr::Section const& s) {
    auto const* t = std::get_if<pr::Text>(&s);
    return t && t->text == pr::pad_total_row("TOTAL", "45,50", wide);
  }));
  bool ok = false;
  EXPECT_EQ(m.call("cafeteria_print_bill", bill, &ok), Json());
  ASSERT_TRUE(ok);
  auto const after = layout();
  auto const jobs = bill_printer.jobs(1);
  // Must be an ASSERT: the next line reads jobs[0], which does not exist when nothing was printed.
  ASSERT_EQ(jobs.size(), 1u);
  std::vector<std::uint8_t> const got(jobs[0].begin(), jobs[0].end());
  // Either layout will do. If the minute turned during the call, the command may have read the
  // clock on either side of the turn, and only one of the two matches.
  EXPECT_TRUE(got == pr::render_to_escpos(before, printer.cut_paper, wide) ||
              got == pr::render_to_escpos(after, printer.cut_paper, wide));

  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  EXPECT_EQ(m.call("cafeteria_print_table_code", card, &ok), Json());
  ASSERT_TRUE(ok);
  // A bill printer is assigned by now as well, yet the card comes out of the kitchen printer.
  EXPECT_EQ(kitchen_printer.jobs(1).size(), 1u);
}

// Follows the relay through its whole life: refused starts, a start by changed settings, the
// mirrored menu and tables, an order pushed by the cloud, a stop and a second start. Each stage
// builds on the state the one before it left.
TEST_F(CafeteriaDesk, ASettingsChangeStartsTheRelayThatMirrorsAnnouncesAndPrintsTheCloudsOrders) {
  vz_printer_double::NetworkPrinter kitchen_printer;
  set_printers({tcp_printer("kitchen", kitchen_printer.port())}, std::nullopt, std::string("kitchen"));
  vz_loopback_cloud::LoopbackCloud cloud;
  Json const table = {{"id", "t-1"},      {"code", "A1"},         {"display_name", "Table A1"}, {"qr_token", "q"},
                      {"active", true},   {"sort_order", 1},      {"security_code_expires_at", nullptr},
                      {"seat_count", 4},  {"size", 2},            {"pos_x", 0},
                      {"pos_y", 0},       {"shape", "square"},    {"floor_id", nullptr},
                      {"state", "idle"}};
  Json const menu = {{"cafe_slug", "cafe"}, {"cafe_display_name", "Cafe"}, {"currency", "EUR"}, {"updated_at", 1},
                     {"categories", Json::array({{{"id", "c-1"}, {"name", "Drinks"}, {"icon", ""},
                                                  {"sort_order", 0}, {"products", Json::array()}}})}};
  // The 5 among the tables is not a table record. The relay has to pass over it and still mirror
  // the real one, which is why exactly one table is expected further down.
  cloud.serve_http("/v1/cafeteria/relay/bootstrap", 200,
                   Json{{"menu", menu}, {"tables", Json::array({5, table})}}.dump());
  Json const section = {{"enabled", true}, {"cloud_api_url", cloud.base_url()}, {"auto_print", true}};

  // Nobody signed in may not start or stop the relay; a cashier may, once
  // the cafeteria is switched on and a cloud token stored.
  EXPECT_EQ(call_error("cafeteria_start_relay", Json::object()), "cashierRequired");
  EXPECT_EQ(call_error("cafeteria_stop_relay", Json::object()), "cashierRequired");
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  // The role is sufficient now; what is missing is the enabled flag, which the settings of this
  // test have not set yet.
  EXPECT_EQ(call_error("cafeteria_start_relay", Json::object()), "cafeteria_disabled");
  // Plain http to an outside host is refused, while the loopback cloud's own base URL is accepted
  // by the same command a few lines down.
  EXPECT_EQ(call_error("cafeteria_apply_settings_change",
                       {{"settings", {{"enabled", true}, {"cloud_api_url", "http://cloud.example"}}}}),
            "cloud_api_url_must_be_https");
  // None of the refusals above got as far as opening a connection.
  EXPECT_EQ(cloud.connections(), 0);

  // Stored before the settings are applied, because the relay started by them sends the token with
  // its first request.
  store_token();
  bool ok = false;
  auto const applied = m.call("cafeteria_apply_settings_change", {{"settings", section}}, &ok);
  ASSERT_TRUE(ok) << applied.dump();
  // Connecting goes on after the command has answered, so the state is polled. The checks that
  // follow read the mirrored rows without waiting, which relies on the bootstrap being stored
  // before the state turns to connected.
  ASSERT_TRUE(eventually([&] { return m.call("cafeteria_relay_current_state") == Json{{"state", "connected"}}; }));
  EXPECT_EQ(m.call("cafeteria_relay_status"), true);
  EXPECT_EQ(cloud.requests().front().authorization, "Bearer tok-5");
  EXPECT_EQ(m.call("cafeteria_list_tables_local").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cafeteria_categories"), 1);

  // The amounts agree with each other: 3 times 300 gives a line of 900, and with no VAT the
  // subtotal and total are 900 too.
  Json const order = {{"id", "o-1"},
                      {"table_id", "t-1"},
                      {"table_code", "A1"},
                      {"status", "placed"},
                      {"payment_method", "cash"},
                      {"payment_status", "pending"},
                      {"items", Json::array({{{"product_id", "p-1"},
                                              {"product_name", "Tea"},
                                              {"variants", Json::array()},
                                              {"unit_price_minor", 300},
                                              {"qty", 3},
                                              {"vat_rate", 0},
                                              {"line_total_minor", 900},
                                              {"note", nullptr}}})},
                      {"subtotal_minor", 900},
                      {"vat_total_minor", 0},
                      {"total_minor", 900},
                      {"currency", "EUR"},
                      {"note", nullptr},
                      {"customer_phone", nullptr},
                      {"created_at", 1700000000}};
  // A message that does not parse goes first. Were it to end the relay's reading, the order sent
  // after it would never be announced.
  cloud.send("not json");
  cloud.send(Json{{"type", "order_placed"}, {"payload", {{"order_id", "o-1"}, {"order", order}}}});
  // A loaded machine can hold the relay's read past the usual 5 s.
  ASSERT_TRUE(eventually([&] { return events->named("cafeteria_order_placed").size() == 1; }, 30s));
  EXPECT_EQ(events->named("cafeteria_order_placed")[0]["id"], "o-1");
  // One job for one order: auto_print is set in the section applied above and the kitchen printer
  // is assigned.
  EXPECT_EQ(kitchen_printer.jobs(1).size(), 1u);
  // The printed mark is waited for separately, since the event and the paper can both be there
  // before the row is updated.
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM cafeteria_orders WHERE printed_at IS NOT NULL") == 1; }, 30s));
  auto const listed = m.call("cafeteria_list_orders_local", {{"statusFilter", "placed"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["total_minor"], 900);
  // The same order must not show under another status, which proves that the filter is applied and
  // not merely accepted.
  EXPECT_TRUE(m.call("cafeteria_list_orders_local", {{"statusFilter", "ready"}}).empty());

  auto const stop_at = std::chrono::steady_clock::now();
  m.call("cafeteria_stop_relay", Json::object(), &ok);
  ASSERT_TRUE(ok);
  // The cloud keeps its side of the connection open, so the stop has to break off a pending read
  // instead of waiting for the next message.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 5s);
  // Read without polling: by the time the stop command answers, the state must already be idle.
  EXPECT_EQ(m.call("cafeteria_relay_current_state"), (Json{{"state", "idle"}}));
  EXPECT_EQ(m.call("cafeteria_relay_status"), false);
  // A signed-in cashier starts it again.
  m.call("cafeteria_start_relay", Json::object(), &ok);
  ASSERT_TRUE(ok);
  // The count runs over the whole test: the first connection came from the settings change, the
  // second from this start.
  EXPECT_TRUE(eventually([&] { return cloud.connections() == 2; }));
}

// Adds one stored order of 4550 and a signed-in administrator to the desk. No relay is started;
// the order is written straight into the mirror, and its status is left at the default, which the
// tests see as "placed".
class CafeteriaOrders : public CafeteriaDesk {
 protected:
  void SetUp() override {
    // Runs first because everything below needs its paths, settings and money scale. If an ASSERT
    // fails in either SetUp, the test body is skipped.
    CafeteriaDesk::SetUp();
    {
      auto c = m.state->db->get_conn();
      caf::CafeteriaOrder o;
      o.id = "o-1";
      o.table_id = "t-1";
      o.currency = "EUR";
      o.total_minor = 4550;
      o.subtotal_minor = 4550;
      o.created_at = 1700000000;
      ASSERT_TRUE(cq::upsert_order(*c, o));
    }
    boss = m.add_cashier("boss", rt::Admin{});
    m.sign_in(boss);
  }
  // Reads the row itself rather than asking a command, so a wrong answer cannot hide a wrong row.
  // A failed query, a missing row and a NULL all come back as "none".
  std::string status_of(std::string const& id) {
    auto c = m.state->db->get_conn();
    auto t = c->query_text("SELECT status FROM cafeteria_orders WHERE id = ?1", id);
    return t && *t ? **t : std::string("none");
  }
  std::string boss;
};

// Both calls fail with the same code while the cloud is down, but they leave different rows: the
// cancellation changes nothing, whereas "ready" is stored before the cloud is asked and stays
// stored.
TEST_F(CafeteriaOrders, ACancellationNeedsTheCloudWhileReadyIsMirroredFirst) {
  {
    auto g = st::global_settings()->lock();
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // without a real network.
    g->cafeteria.cloud_api_url = "http://127.0.0.1:1";
  }
  store_token();
  EXPECT_EQ(call_error("cafeteria_set_order_status", {{"orderId", "o-1"}, {"status", "cancelled"}}),
            "cloudUnreachable");
  EXPECT_EQ(status_of("o-1"), "placed");
  EXPECT_EQ(call_error("cafeteria_set_order_status", {{"orderId", "o-1"}, {"status", "ready"}}), "cloudUnreachable");
  EXPECT_EQ(status_of("o-1"), "ready");
  // "lost" is not a known status. Only the fact of an error is checked here, not its text, and the
  // stored status must survive.
  EXPECT_FALSE(m.call("cafeteria_set_order_status", {{"orderId", "o-1"}, {"status", "lost"}}).is_null());
  EXPECT_EQ(status_of("o-1"), "ready");

  vz_loopback_cloud::LoopbackCloud cloud;
  cloud.serve_http("/v1/cafeteria/admin/orders/o-1/status", 200, "{}");
  {
    auto g = st::global_settings()->lock();
    g->cafeteria.cloud_api_url = cloud.base_url();
  }
  bool ok = false;
  m.call("cafeteria_set_order_status", {{"orderId", "o-1"}, {"status", "served"}}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(status_of("o-1"), "served");
  // Only the "served" call reached this cloud, so the earlier failures were not kept and sent
  // again once it could be reached.
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].authorization, "Bearer tok-5");
}

// Both charges name the same order and race on their own threads. Exactly one may draw the 4550,
// and the loser must learn that the order is paid instead of drawing again.
TEST_F(CafeteriaOrders, TwoWalletChargesAtOnceDrawTheOrderTotalOnce) {
  {
    auto g = st::global_settings()->lock();
    g->sessions.enable_member_cafeteria_wallet_pay = true;
  }
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m-1', 'm-1', 'M')"));
    ms::MoneyActionRequest top_up;
    top_up.member_id = "m-1";
    // More than twice the order total, so the wallet could pay both charges. A second one is
    // therefore stopped by the order being paid, not by a lack of money.
    top_up.amount_minor = 10000;
    top_up.currency = "EUR";
    top_up.payment_method = "cash";
    ASSERT_TRUE(ms::wallet_top_up_paid(*c, top_up));
  }
  // Sums what is left in the active lots, with 0 when there are none: 10000 before the charge and
  // 5450 after it.
  auto const paid_left = [&] {
    return count("SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE member_id = 'm-1' "
                 "AND status = 'active'");
  };
  Json const args = {{"orderId", "o-1"}, {"memberId", "m-1"}};
  // Goes to the dispatcher directly and turns a missing answer into an empty one, so both futures
  // always yield something to compare.
  auto charge = [&] {
    auto a = vz_test::dispatch_and_wait(m.dispatcher, "cafeteria_charge_order_to_member_wallet", args);
    return a ? *a : vz_test::CommandAnswer{};
  };
  // The async policy is needed: with the default one, a charge could be put off until get() and
  // the two would run one after the other.
  auto first = std::async(std::launch::async, charge);
  auto second = std::async(std::launch::async, charge);
  auto const a = first.get();
  auto const b = second.get();
  // Which call wins is not fixed, only that the outcomes differ. Two successes or two failures
  // both end the test here.
  ASSERT_NE(a.ok, b.ok) << a.text << " / " << b.text;
  auto const& won = a.ok ? a : b;
  auto const& lost = a.ok ? b : a;
  EXPECT_EQ(won.value["consumed_minor"], 4550);
  EXPECT_EQ(lost.value, "orderAlreadyWalletPaid");
  EXPECT_EQ(call_error("cafeteria_charge_order_to_member_wallet", args), "orderAlreadyWalletPaid");
  EXPECT_EQ(paid_left(), 10000 - 4550);
  EXPECT_EQ(count("SELECT SUM(consumed_minor) FROM member_wallet_consumptions WHERE context_ref = 'o-1'"), 4550);
  // The sum alone would also fit two partial draws that add up to 4550; a single row rules that
  // out.
  EXPECT_EQ(count("SELECT COUNT(*) FROM member_wallet_consumptions WHERE context_ref = 'o-1'"), 1);
}

TEST_F(CafeteriaOrders, TheCloudRoutesCarryTheTokenAndRefusedOnesReachNobody) {
  vz_loopback_cloud::LoopbackCloud cloud;
  // The route is registered with its query string, so the proxy has to pass the query on for this
  // answer to come back.
  cloud.serve_http("/v1/cafeteria/admin/orders?status=open", 200, R"([{"id":"o-1"}])");
  {
    auto g = st::global_settings()->lock();
    g->cafeteria.cloud_api_url = cloud.base_url();
  }
  // Without a token the call ends before the network. The count of one request further down
  // includes only the call made after the token was stored.
  EXPECT_EQ(call_error("cafeteria_cloud_proxy", {{"method", "GET"}, {"path", "/v1/cafeteria/admin/orders?status=open"}}),
            "cafeteriaCloudTokenMissing");
  store_token();
  bool ok = false;
  EXPECT_EQ(m.call("cafeteria_cloud_proxy", {{"method", "GET"}, {"path", "/v1/cafeteria/admin/orders?status=open"}},
                   &ok),
            Json::parse(R"([{"id":"o-1"}])"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].authorization, "Bearer tok-5");

  // One byte short of 64 and starting with the JPEG signature, so it is its size and not its type
  // that gets it refused.
  std::vector<std::uint8_t> small(63, 0);
  small[0] = 0xFF;
  small[1] = 0xD8;
  small[2] = 0xFF;
  // Long enough to pass the size check and carrying a GIF signature, so the type is what gets
  // refused.
  std::vector<std::uint8_t> gif(100, 0);
  std::memcpy(gif.data(), "GIF89a", 6);
  struct Case {
    std::string command;
    Json args;
    std::string code;
  };
  // The first two paths are malformed by a parent segment and by an encoded slash; the third is
  // well formed but not a permitted route. In the last case both the kind and the type are wrong,
  // and the code shows that the kind is checked first.
  for (auto const& c : std::vector<Case>{
           {"cafeteria_cloud_proxy", {{"method", "GET"}, {"path", "/v1/cafeteria/admin/tables/.."}}, "path_malformed"},
           {"cafeteria_cloud_proxy", {{"method", "GET"}, {"path", "/v1/cafeteria/admin/tables/%2F"}}, "path_malformed"},
           {"cafeteria_cloud_proxy",
            {{"method", "POST"}, {"path", "/v1/cafeteria/admin/tables/7/orders/1"}, {"body", {{"a", 1}}}},
            "path_out_of_scope"},
           {"cafeteria_cloud_upload", {{"kind", "product"}, {"filename", "a.jpg"}, {"bytes", small}}, "file_too_small"},
           {"cafeteria_cloud_upload", {{"kind", "product"}, {"filename", "a.gif"}, {"bytes", gif}}, "unsupported_mime"},
           {"cafeteria_cloud_upload", {{"kind", "Product"}, {"filename", "a.gif"}, {"bytes", gif}}, "kind_invalid"},
       })
    EXPECT_EQ(call_error(c.command, c.args), c.code) << c.args.dump();
  EXPECT_EQ(cloud.requests().size(), 1u) << "refused calls reach nobody";
}

}  // namespace
