// The stop of a station session without its station link: request checks,
// stop figures, the session row, overpay and tab, cancel, and the commit.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"

using namespace vz_pricing_test;
namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;
namespace sq = veradazud_db::settlement::queries;
using veradazud_types::types::general::Transaction;

namespace {

constexpr char MAC[] = "aa:bb:cc:dd:ee:01";
// The clock is passed in as this fixed instant, so start and end times in the tests are offsets
// from it and do not depend on when they run.
constexpr std::int64_t NOW = 1'704'100'000;

// A bare request that passes the checks; a test adds the amounts, rows or notes its own case is
// about.
srv::StopSessionRequest request() {
  srv::StopSessionRequest r;
  r.logout.currency = "$";
  return r;
}

// The check both validates and edits: it answers with an error key, and it may take a cancel note
// off the request it is given. The table covers the errors, the lines after it the edit.
TEST(StopRequest, AmountsOrdersRowAndCancelGrant) {
  struct Case {
    char const* name;
    std::int64_t paid, net;
    std::optional<std::int64_t> override_amount;
    std::optional<std::string> orders_type;
    char const* error;  // "" for none
  };
  // The upper bound is inclusive: 10,000,000,000 passes and one more is refused. Net amount and
  // override are refused below 0, and an orders row must carry the type "orders".
  Case const cases[] = {
      {"upper bound", 10'000'000'000, 0, {}, {}, ""},
      {"paid above bound", 10'000'000'001, 0, {}, {}, "invalidAmount"},
      {"negative net", 0, -1, {}, {}, "invalidAmount"},
      {"negative override", 0, 0, -5, {}, "invalidAmount"},
      {"orders row of another type", 0, 0, {}, "sessions", "transactionRequired"},
      {"orders row", 0, 0, {}, "orders", ""},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = request();
    r.logout.paid_amount = k.paid;
    r.logout.net_amount = k.net;
    r.logout.charged_amount_override = k.override_amount;
    if (k.orders_type) {
      r.orders_tx = Transaction{};
      r.orders_tx->transaction_type = *k.orders_type;
    }
    auto const checked = srv::check_stop_request(r, false);
    // This looks at the first character, so the empty string marks a case that must be accepted.
    if (*k.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), k.error);
    } else {
      EXPECT_TRUE(checked);
    }
  }
  auto r = request();
  // The second argument is the cancel grant. Without it the request still passes but loses its
  // cancel note, so the stop goes on as an ordinary one; with it the note stays for the planner to
  // read.
  r.logout.charged_override_note = "cancelled_session";
  ASSERT_TRUE(srv::check_stop_request(r, false));
  EXPECT_FALSE(r.logout.charged_override_note);
  r.logout.charged_override_note = "cancelled_pending_session";
  ASSERT_TRUE(srv::check_stop_request(r, true));
  EXPECT_EQ(r.logout.charged_override_note, "cancelled_pending_session");
}

// A guest's session whose counted time has two parts: the seconds already stored in used, and the
// stretch since active_from. With active_from empty nothing is added to the stored seconds.
cs::SessionInfo running(std::uint32_t used, std::optional<std::uint64_t> active_from) {
  cs::SessionInfo s;
  s.session_id = "rt-1";
  s.status = cs::ClientStatus::Online;
  s.used_seconds = used;
  s.active_from = active_from;
  // The start lies 5,000 s back, further than the used time in these tests, so a start read from
  // the session can be told from one counted back from the used seconds.
  s.start_time = static_cast<std::uint64_t>(NOW - 5000);
  s.payment_type = cs::PaymentType::PostPaid;
  s.user_type = cs::UserType::Guest;
  s.hostname = "PC-1";
  s.ip = "10.0.0.1";
  return s;
}

srv::StopStationView station(cs::SessionInfo s) {
  srv::StopStationView v;
  v.hostname = "PC-1";
  v.ip = "10.0.0.1";
  v.session = std::move(s);
  return v;
}

TEST(StopFacts, UsedSecondsMinutesAndStart) {
  cs::LogoutData logout;
  // 600 s stored plus the 120 s since active_from give 720 s, which is exactly 12 minutes.
  auto f = srv::gather_stop_facts(MAC, station(running(600, NOW - 120)), logout, {}, std::string("c-1"), NOW);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->used_seconds, 720u);
  ASSERT_TRUE(f->archive);
  EXPECT_EQ(f->archive->duration_minutes, 12);
  EXPECT_EQ(f->archive->start_time, NOW - 5000);
  EXPECT_EQ(f->archive->end_time, NOW);
  EXPECT_EQ(f->archive->cashier_id, "c-1");
  EXPECT_FALSE(f->archive->is_prepaid);

  // The request reports 721 s against the 720 s the session gives, and the 721 count. One second
  // into the next minute is billed as a full one, so the archive shows 13.
  logout.used_seconds = 721;
  auto s = running(600, NOW - 120);
  // With no start on the session, the archive start is counted back from the stop by the used
  // seconds: NOW - 721.
  s.start_time.reset();
  f = srv::gather_stop_facts(MAC, station(s), logout, {}, {}, NOW);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->archive->duration_minutes, 13);
  EXPECT_EQ(f->archive->start_time, NOW - 721);
}

// The expected session id guards against stopping a session that has since replaced the one the
// caller saw. The later blocks show which facts drop out when the id, the ticket or the member
// name is blank.
TEST(StopFacts, ExpectedSessionMemberAndTicket) {
  cs::LogoutData logout;
  EXPECT_EQ(srv::gather_stop_facts(MAC, station(running(0, {})), logout, std::string("other"), {}, NOW).error(),
            "stopSessionChanged");
  // White space around the expected id is ignored in the comparison.
  EXPECT_TRUE(srv::gather_stop_facts(MAC, station(running(0, {})), logout, std::string(" rt-1 "), {}, NOW));
  auto none = station(running(0, {}));
  none.session->session_id.reset();
  // An expected id that is empty does not match a session without an id: two missing ids are not
  // taken as the same session.
  EXPECT_EQ(srv::gather_stop_facts(MAC, none, logout, std::string(""), {}, NOW).error(), "stopSessionChanged");
  none.session.reset();
  EXPECT_EQ(srv::gather_stop_facts(MAC, none, logout, {}, {}, NOW).error(), "sessionMissing");

  auto blank = station(running(0, {}));
  // An id of blanks counts as no id. The stop itself still goes through, but there is no archive
  // row, and the ticket is not released although the station has one, as a release names both
  // ticket and session.
  blank.session->session_id = "  ";
  blank.ticket_id = "t-1";
  auto f = srv::gather_stop_facts(MAC, blank, logout, {}, {}, NOW);
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->archive);
  EXPECT_FALSE(f->ticket_release);

  auto ticketed = station(running(0, {}));
  ticketed.ticket_id = "t-1";
  f = srv::gather_stop_facts(MAC, ticketed, logout, {}, {}, NOW);
  ASSERT_TRUE(f->ticket_release);
  EXPECT_EQ(*f->ticket_release, (sq::TicketReleaseInput{"t-1", "rt-1"}));

  auto ticket_user = station(running(0, {}));
  // For a ticket user the ticket is looked up by the session id, even with no ticket id on the
  // station.
  ticket_user.session->user_type = cs::UserType::Ticket;
  veradazud_types::types::general::Member m;
  m.id = "m-9";
  // A display name of blanks is dropped, while the member id is kept.
  m.display_name = "  ";
  ticket_user.member = m;
  f = srv::gather_stop_facts(MAC, ticket_user, logout, {}, {}, NOW);
  EXPECT_EQ(f->ticket_lookup_key, "rt-1");
  EXPECT_EQ(f->member_id, "m-9");
  EXPECT_FALSE(f->member_name);
}

// The function writes amount and equipment share into the archive row and returns the hourly
// price.
TEST(StopFigures, ArchiveAmounts) {
  struct Case {
    std::int64_t amount, equipment, minutes, hourly, stored_equipment;
  };
  // Hourly price is amount x 60 / minutes: 3,000 over 50 minutes gives 3,600. With 0 minutes or a
  // negative amount it is 0. The equipment share is held between 0 and the amount, so 500 of 300
  // becomes 300 and -20 becomes 0, while the amount itself is stored as given, even at -10.
  Case const cases[] = {{3000, 0, 50, 3600, 0}, {3000, 0, 0, 0, 0}, {3000, 0, 90, 2000, 0},
                        {300, 500, 10, 1800, 300}, {300, -20, 10, 1800, 0}, {-10, 5, 10, 0, 0}};
  for (auto const& k : cases) {
    sq::ArchivedSessionInput a;
    a.duration_minutes = k.minutes;
    EXPECT_EQ(srv::archive_session_settlement(a, k.amount, k.equipment), k.hourly) << k.amount << "/" << k.minutes;
    EXPECT_EQ(a.amount, k.amount);
    EXPECT_EQ(a.equipment_amount, k.stored_equipment);
  }
}

TEST(StopFigures, SessionRowRederived) {
  struct Case {
    char const* name;
    std::int64_t charge;
    double vat;
    std::int64_t discount;
    std::int64_t base, vat_amount, gross, discount_amount;
  };
  // The charge contains the VAT: 11,800 / 1.18 = 10,000 base and 1,800 VAT. A discount of 1,180 is
  // also gross, so 1,000 net; the base is shown before it, and 11,000 - 1,000 + 1,800 gives 11,800
  // again. A negative charge is booked as 0.
  Case const cases[] = {
      {"VAT contained", 11800, 0.18, 0, 10000, 1800, 11800, 0},
      {"with method discount", 11800, 0.18, 1180, 11000, 1800, 11800, 1000},
      {"no VAT", 11800, 0.0, 0, 11800, 0, 11800, 0},
      {"negative charge", -50, 0.18, 0, 0, 0, 0, 0},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Transaction row;
    row.transaction_type = "sessions";
    row.payment_method = "cash";
    row.tip_amount = 100;
    // A leftover adjustment must not survive, since the amounts are derived anew; the tip above is
    // kept and goes into the net.
    row.adjustment_amount = -3;
    srv::rederive_session_row_from_settlement(row, k.charge, {200, 236, 30}, std::string("card"),
                                              {1000, k.discount, 0}, k.vat);
    EXPECT_EQ(row.base_amount, k.base);
    EXPECT_EQ(row.vat_amount, k.vat_amount);
    EXPECT_EQ(row.gross_amount, k.gross);
    EXPECT_EQ(row.discount_amount, k.discount_amount);
    // The rate of 1,000 basis points is passed in for each case, but the row shows 10% just where
    // an amount was taken off.
    EXPECT_EQ(row.discount_rate, k.discount > 0 ? 10.0 : 0.0);
    EXPECT_EQ(row.commission_rate, 2.0);
    EXPECT_EQ(row.adjustment_amount, 0);
    // Tip in, commission 236 and the further 30 out: 11,800 + 100 - 236 - 30 = 11,634. The net is
    // not held at 0, so the negative charge ends at -166.
    EXPECT_EQ(row.net_amount, k.gross + 100 - 236 - 30);
    EXPECT_EQ(row.payment_method, "card");
  }
  // A row of another type is left as it was; its base stays 5 although a charge of 1,000 is
  // passed.
  Transaction orders;
  orders.transaction_type = "orders";
  orders.base_amount = 5;
  srv::rederive_session_row_from_settlement(orders, 1000, {}, {}, {}, 0.18);
  EXPECT_EQ(orders.base_amount, 5);
}

// ---- planning -----------------------------------------------------------------

namespace spr = veradazud_server::models::session_pricing;

// A priced stop with nothing overridden, so computed and charged are equal. Partial payments,
// overpay and uncollected amounts are left for the tests to set.
spr::SessionStopOutcome outcome(std::int64_t charge) {
  spr::SessionStopOutcome o;
  o.settlement.session_id = "rt-1";
  o.settlement.client_mac = MAC;
  o.settlement.payment_type = "PostPaid";
  o.settlement.settlement_stage = "stop";
  o.settlement.computed_amount = charge;
  o.settlement.charged_amount = charge;
  o.settlement.currency = "$";
  o.computed_amount = charge;
  o.charged_amount = charge;
  return o;
}

// Facts of a stop after one hour, for a walk-in unless a member id is given. The result is
// dereferenced unchecked, so the session built here has to be one that gather_stop_facts accepts.
srv::StopFacts facts(cs::PaymentType type = cs::PaymentType::PostPaid, std::optional<std::string> member = {}) {
  auto s = running(3600, std::nullopt);
  s.payment_type = type;
  if (member) {
    veradazud_types::types::general::Member m;
    m.id = member;
    s.member = m;
  }
  cs::LogoutData logout;
  logout.used_seconds = 3600;
  return *srv::gather_stop_facts(MAC, station(s), logout, {}, std::string("c-1"), NOW);
}

// The method's name differs from its id, which lets the action text show that the name is looked
// up.
sp::PricingSettingsView settings() {
  auto s = cafe();
  st::PaymentMethod cash;
  cash.id = "cash";
  cash.name = "Cash";
  s.payment_methods.methods.push_back(cash);
  return s;
}

// Carries no amounts: the planner derives them from the outcome's charge.
Transaction session_row() {
  Transaction t;
  t.transaction_type = "sessions";
  t.currency = "$";
  t.payment_method = "cash";
  return t;
}

TEST(StopPlan, OrdinaryPaidStop) {
  auto r = request();
  r.logout.used_seconds = 3600;
  r.session_tx = session_row();
  r.orders_tx = Transaction{};
  r.orders_tx->transaction_type = "orders";
  // The orders' 250 count toward the total in the action text, 1,200 + 250 = 1,450, but not toward
  // the session's own paid and net amounts.
  r.orders_tx->gross_amount = 250;
  auto o = outcome(1200);
  o.partial_paid_minor = 300;
  auto plan = srv::plan_stop_settlement(r, facts(), o, settings(), {std::string("c-1"), false, {}, {}});
  ASSERT_TRUE(plan) << plan.error();
  // The request sent no paid amount; the plan takes both figures from the charge.
  EXPECT_EQ(plan->logout.paid_amount, 1200);
  EXPECT_EQ(plan->logout.net_amount, 1200);
  auto const& in = plan->input;
  ASSERT_TRUE(in.archive);
  EXPECT_EQ(in.archive->amount, 1500);  // charge plus the applied partial payments
  EXPECT_EQ(in.archive->hourly_price, 1500);
  ASSERT_TRUE(in.sale_transaction);
  EXPECT_EQ(in.sale_transaction->cashier_id, "c-1");
  EXPECT_EQ(in.sale_transaction->gross_amount, 1200);
  EXPECT_EQ(in.extra_transaction->gross_amount, 250);
  EXPECT_TRUE(in.close_open_orders);
  EXPECT_FALSE(in.walkin_conversion);
  EXPECT_FALSE(in.reverse_on_cancel);
  EXPECT_EQ(in.member_link_close, sq::MemberLinkClose{sq::CloseLinksOfSession{"rt-1"}});
  EXPECT_EQ(plan->cloud_settlement_session_id, "rt-1");
  EXPECT_EQ(plan->action_text,
            "stop_session_paid total_minor=1450 session_minor=1200 orders_minor=250 method=\"Cash\" minutes=60");

  // With a charge of 0 the paid amount sent is kept and the net is set to 0. The action text
  // follows the charge, so it says no charge in spite of the 500.
  r.logout.paid_amount = 500;
  r.session_tx.reset();
  r.orders_tx.reset();
  plan = srv::plan_stop_settlement(r, facts(), outcome(0), settings(), {});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->logout.paid_amount, 500);
  EXPECT_EQ(plan->logout.net_amount, 0);
  EXPECT_EQ(plan->action_text, "stop_session_no_charge minutes=60");
}

// The same overpay of 300 is resolved in three ways: a tip with no row to carry it, which books
// nothing, a tip on the session row, and a refund.
TEST(StopPlan, OverpayTipAndRefund) {
  auto o = outcome(1000);
  o.partial_paid_minor = 1000;
  o.overpaid_minor = 300;
  auto r = request();
  r.overpay.resolution = spr::OverpayResolution::Tip;
  r.overpay.surplus_minor = 300;
  auto plan = srv::plan_stop_settlement(r, facts(), o, settings(), {});  // tip without a row
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->input.overpay_reversals.empty());
  EXPECT_FALSE(plan->input.sale_transaction);

  r.session_tx = session_row();
  plan = srv::plan_stop_settlement(r, facts(), o, settings(), {});
  ASSERT_TRUE(plan);
  // The surplus becomes the tip of the sale row and raises its net, 1,000 + 300, instead of making
  // a reversal row.
  EXPECT_EQ(plan->input.sale_transaction->tip_amount, 300);
  EXPECT_EQ(plan->input.sale_transaction->net_amount, 1300);

  r.overpay.resolution = spr::OverpayResolution::Refund;
  plan = srv::plan_stop_settlement(r, facts(), o, settings(), {});
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->input.overpay_reversals.size(), 1u);
  EXPECT_TRUE(plan->input.overpay_reversals[0].is_refund);
  // The money goes back by the method of the session row, which is cash here.
  EXPECT_EQ(plan->refund_methods, std::vector<std::string>{"cash"});
}

// A stop put on a tab is refused for a member's session. For a walk-in the planner fills the gaps
// in the tab request, and nothing is collected or refunded at this point.
TEST(StopPlan, TabCharge) {
  auto o = outcome(900);
  o.overpaid_minor = 100;
  auto r = request();
  r.logout.used_seconds = 600;
  r.tab_charge = sq::TabChargeInput{{}, {}, "walk-in", {}, {}, false};
  r.overpay.resolution = spr::OverpayResolution::Refund;
  r.overpay.surplus_minor = 100;
  auto member = srv::plan_stop_settlement(r, facts(cs::PaymentType::PostPaid, "m-1"), o, settings(), {});
  ASSERT_FALSE(member);
  EXPECT_EQ(member.error(), "billChargeNotAllowedMember");

  // A prepaid session is not attached to the tab, a post-paid one is.
  for (auto const type : {cs::PaymentType::PostPaid, cs::PaymentType::PrePaid}) {
    auto plan = srv::plan_stop_settlement(r, facts(type), o, settings(), {std::string("c-1"), false, {}, {}});
    ASSERT_TRUE(plan) << plan.error();
    auto const& tab = *plan->input.tab_charge;
    // The request left opening time and cashier empty: the first comes from the session's start,
    // the second from the plan inputs.
    EXPECT_EQ(tab.opened_at, NOW - 5000);
    EXPECT_EQ(tab.cashier_id, "c-1");
    EXPECT_EQ(tab.attach_session, type != cs::PaymentType::PrePaid);
    // The request asked to refund 100, but a stop on a tab makes no reversal rows.
    EXPECT_TRUE(plan->input.overpay_reversals.empty());
    // The 10 minutes come from the 600 s the request reports, not from the 3,600 s in the facts.
    EXPECT_EQ(plan->action_text, "stop_session_tab minutes=10");
    EXPECT_FALSE(plan->cloud_settlement_session_id);
  }
}

TEST(StopPlan, OpenOrdersParkedOrLeft) {
  sq::TabChargeInput parking{{}, NOW - 5000, "PC-1", {}, std::string("c-1"), false};
  struct Case {
    char const* name;
    bool park, just_logout, parked_tab;
    bool close, has_tab;
  };
  // Open orders are closed by a plain stop, or when a parking tab takes them over. If parking was
  // asked for and there is no tab to put them on, they stay open instead of being closed unpaid. A
  // mere logout leaves them open too and ignores the tab.
  Case const cases[] = {
      {"plain stop", false, false, false, true, false},
      {"parked", true, false, true, true, true},
      {"nothing to park", true, false, false, false, false},
      {"just logout", true, true, true, false, false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = request();
    r.park_open_orders = k.park;
    r.logout.just_logout = k.just_logout;
    srv::StopPlanInputs inputs;
    if (k.parked_tab) inputs.parking_tab = parking;
    auto plan = srv::plan_stop_settlement(r, facts(), outcome(100), settings(), inputs);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->input.close_open_orders, k.close);
    EXPECT_EQ(plan->input.tab_charge.has_value(), k.has_tab);
    // A parking tab is not a tab the request asked for, so the flag stays off even where
    // tab_charge is set.
    EXPECT_FALSE(plan->tab_requested);
  }
}

// A cancel needs both the note on the request and the grant in the plan inputs. The same request
// is planned with the grant, with a tab beside it, and without the grant.
TEST(StopPlan, GrantedCancel) {
  auto o = outcome(1200);
  o.overpaid_minor = 200;
  o.settlement.override_note = "cancelled_session";  // a stale marker
  auto r = request();
  r.logout.charged_override_note = "cancelled_session";
  r.overpay.resolution = spr::OverpayResolution::Refund;
  r.overpay.surplus_minor = 200;

  auto plan = srv::plan_stop_settlement(r, facts(), o, settings(), {std::string("c-1"), true, {}, {}});
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->cancel);
  auto const& in = plan->input;
  EXPECT_EQ(in.settlement->override_note, "cancelled_session");
  EXPECT_TRUE(in.reverse_on_cancel);
  EXPECT_TRUE(in.walkin_conversion);
  // The 200 overpaid gets no refund row of its own, as the cancel reverses what the session
  // collected.
  EXPECT_TRUE(in.overpay_reversals.empty());
  EXPECT_TRUE(plan->refund_methods.empty());
  // No session row was sent, yet the cancel leaves one with a gross of 0 as its record, with the
  // 60 minutes taken from the facts.
  ASSERT_TRUE(in.sale_transaction);
  EXPECT_EQ(in.sale_transaction->transaction_type, "session_cancel");
  EXPECT_EQ(in.sale_transaction->note, "cancelled_session");
  EXPECT_EQ(in.sale_transaction->duration_minutes, 60);
  EXPECT_EQ(in.sale_transaction->payment_method, "cash");
  EXPECT_EQ(in.sale_transaction->settlement_state, "none");
  EXPECT_EQ(in.sale_transaction->gross_amount, 0);

  r.tab_charge = sq::TabChargeInput{{}, {}, "walk-in", {}, {}, false};
  plan = srv::plan_stop_settlement(r, facts(), o, settings(), {std::string("c-1"), true, {}, {}});
  // With a tab on the request the cancel writes no such row.
  EXPECT_FALSE(plan->input.sale_transaction);

  r.tab_charge.reset();
  // The request still carries the note, but without the grant the stop is an ordinary one.
  plan = srv::plan_stop_settlement(r, facts(), o, settings(), {std::string("c-1"), false, {}, {}});
  EXPECT_FALSE(plan->cancel);
  EXPECT_FALSE(plan->input.settlement->override_note);  // the stale marker is removed
  EXPECT_FALSE(plan->input.sale_transaction);
}

// ---- the commit ---------------------------------------------------------------

sq::SettlementStores light_stores(std::vector<std::string>& log) {
  // The stores hold a reference to log, so log has to outlive them and the commit that calls them.
  sq::SettlementStores s;
  s.close_member_session_link = [&log](veradazud_db::Connection&, std::string_view id) -> veradazud_types::Result<void> {
    log.push_back("close_link:" + std::string(id));
    return {};
  };
  s.close_open_orders_in_tx = [](veradazud_db::Connection&, std::string_view, std::optional<std::string_view>,
                                 std::optional<std::string_view>,
                                 std::optional<std::int64_t>) -> veradazud_types::Result<std::vector<std::int64_t>> {
    return std::vector<std::int64_t>{};
  };
  // The figures given back here and by the member usage below are what the cancel text adds up:
  // 400 + 500 + 100 = 1,000 and 30 minutes.
  s.reverse_session_collections = [](veradazud_db::Connection&, std::string_view, std::string_view, std::int64_t,
                                     std::string_view) -> veradazud_types::Result<std::int64_t> { return 400; };
  s.reverse_member_session_usage_in_tx =
      [](veradazud_db::Connection&, std::string_view, std::string_view,
         std::optional<std::string_view>) -> veradazud_types::Result<sq::MemberUsageReversal> {
    return sq::MemberUsageReversal{500, 30, 100};
  };
  return s;
}

// The archive row that facts() leads to names cashier c-1, so a database taking the commit gets
// that cashier first.
void add_cashier(veradazud_db::Connection& c) {
  must(c, "INSERT INTO cashiers (id, username, password, role_type) VALUES ('c-1', 'c', 'x', 1)");
}

// One plan goes through a commit that fails, one that succeeds on another database, and a repeat
// of it. Consumption that could not be stored may be forgotten just when the stop is booked.
TEST(StopCommit, CommitsOnceRecordsUncollectedAndForgetsConsumption) {
  auto db = schema_db();
  std::vector<std::string> log;
  auto r = request();
  r.session_tx = session_row();
  auto o = outcome(1200);
  o.uncollected_minor = 300;
  auto plan = *srv::plan_stop_settlement(r, facts(), o, settings(), {});
  must(*db, "DROP TABLE session_pricing_settlements");  // consumption cannot be stored
  // With the table gone the consumption stays in the process, under the session id and not tied to
  // a database. That is why the later commit on another database can clear it.
  srv::record_prepaid_consumption(*db, MAC, std::string("rt-1"), 3600, 60, 0);
  ASSERT_TRUE(srv::has_unrecorded_consumption("rt-1"));

  auto failed = srv::commit_stop_plan(*db, plan, light_stores(log));  // no settlement table: refused
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "transaction_write_failed");
  // The refused commit must leave the consumption in place, or those seconds would be lost before
  // a retry; the transaction row is not left behind either.
  EXPECT_TRUE(srv::has_unrecorded_consumption("rt-1"));
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM transactions"), 0);

  auto fresh = schema_db();
  add_cashier(*fresh);
  auto done = srv::commit_stop_plan(*fresh, plan, light_stores(log));
  ASSERT_TRUE(done) << done.error();
  EXPECT_FALSE(srv::has_unrecorded_consumption("rt-1"));
  EXPECT_EQ(int_of(*fresh, "SELECT uncollected_amount FROM sessions"), 300);
  EXPECT_EQ(int_of(*fresh, "SELECT COUNT(*) FROM transactions WHERE session_kind = 'pc'"), 1);
  // Committing the same plan again succeeds and finds its work done: the count stays at 1, so a
  // retried stop does not book the money twice.
  auto again = srv::commit_stop_plan(*fresh, plan, light_stores(log));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(int_of(*fresh, "SELECT COUNT(*) FROM transactions"), 1);
  // For a stop that is not a cancel, the commit hands the plan's text on unchanged.
  EXPECT_EQ(done->action_text, plan.action_text);
}

// The refund and the restored minutes are known after the reversals have run, so the commit, not
// the plan, supplies the final text of a cancel.
TEST(StopCommit, CancelTextFromWhatTheCommitGaveBack) {
  auto db = schema_db();
  must(*db, "INSERT INTO members (id, username, display_name) VALUES ('m-1', 'm', 'M')");
  add_cashier(*db);
  std::vector<std::string> log;
  auto r = request();
  r.logout.charged_override_note = "cancelled_session";
  auto o = outcome(1200);
  o.uncollected_minor = 300;
  auto plan = *srv::plan_stop_settlement(r, facts(cs::PaymentType::PostPaid, "m-1"), o, settings(),
                                         {std::string("c-1"), true, {}, {}});
  auto done = srv::commit_stop_plan(*db, plan, light_stores(log));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->action_text, "cancel_session_member minutes=60 computed_minor=1200 refund_minor=1000 restored_minutes=30");
  // COALESCE lets a NULL column pass as well as a stored 0; the outcome's 300 must not appear.
  EXPECT_EQ(int_of(*db, "SELECT COALESCE(uncollected_amount, 0) FROM sessions"), 0);  // none for a cancel
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'session_cancel'"), 1);
}

}  // namespace
