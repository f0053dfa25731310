// Members seated from the window, end to end: "start_session" with a
// "memberId" checks the member and starts a member session that every tick
// bills from the member's lots; a cancel gives the draw-downs back; a member
// who runs a debt has it booked once as a sale on account by the debt pass.
// Simulated stations over loopback and a real database file.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "logs_in_table.hpp"
#include "session_time_cafe.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/sessions/debt_sales_pass.hpp"

using namespace session_time_cafe;

namespace {

struct MemberCafe : Cafe {
  void member(std::string const& id, std::int64_t wallet) {
    exec("INSERT INTO members (id, username, display_name) VALUES ('" + id + "', '" + id + "', 'M " + id + "')");
    if (wallet > 0)
      exec("INSERT INTO member_wallet_lots (id, member_id, source_kind, eligible_scope, total_minor, remaining_minor) "
           "VALUES ('lot-" + id + "', '" + id + "', 'paid', 'both', " + std::to_string(wallet) + ", " +
           std::to_string(wallet) + ")");
  }
  Json seat(std::string const& mac, std::string const& member_id, bool* ok = nullptr) {
    // The window's payload of a guest; the member id makes it a member login.
    return call("start_session",
                {{"mac", mac}, {"data", walk_in(cs::PaymentType::PostPaid, 0, 0)}, {"memberId", member_id},
                 {"tx", draft("cash", 600)}},
                ok);
  }
  std::int64_t wallet(std::string const& id) {
    return count("SELECT COALESCE(SUM(remaining_minor), 0) FROM member_wallet_lots WHERE member_id = ?1", id);
  }
  std::int64_t debt(std::string const& id) {
    return count("SELECT COALESCE(SUM(amount_minor), 0) FROM member_debt_ledger WHERE member_id = ?1 "
                 "AND entry_type = 'debit'",
                 id);
  }
  std::string sid(std::string const& mac) {
    return with_record(mac, [](auto const& r) {
      return r.session && r.session->session_id ? *r.session->session_id : std::string();
    });
  }
};

}  // namespace

TEST(SessionMember, AMemberIsBilledFromTheWalletEachTickAndACancelGivesItBack) {
  MemberCafe cafe;
  std::string const mac = "02:5f:00:00:05:01";
  std::string const other = "02:5f:00:00:05:02";
  auto station = cafe.reporting_station(mac);
  auto second = cafe.reporting_station(other);
  ASSERT_TRUE(station && second);
  cafe.member("m", 6000);
  cafe.member("empty", 0);

  // Checked before anything starts.
  EXPECT_EQ(cafe.seat(mac, "ghost"), "memberNotFound");
  EXPECT_EQ(cafe.seat(mac, "empty"), "memberNoBalanceOrTime");
  cafe.exec("UPDATE members SET can_login = 0 WHERE id = 'm'");
  EXPECT_EQ(cafe.seat(mac, "m"), "memberLoginDisabled");
  cafe.exec("UPDATE members SET can_login = 1 WHERE id = 'm'");

  bool ok = false;
  auto const answer = cafe.seat(mac, "m", &ok);
  ASSERT_TRUE(ok) << answer;
  auto const login = last_login(*station);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->payment_type, cs::PaymentType::Member);
  EXPECT_EQ(login->user_type, cs::UserType::Member);
  EXPECT_EQ(login->username, "m");
  EXPECT_EQ(login->net_amount, 0);
  auto const sid = cafe.sid(mac);
  ASSERT_FALSE(sid.empty());
  // No draft is booked for a member: the session pays from the balances.
  EXPECT_EQ(cafe.ledger_rows(mac), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_session_links WHERE session_id = ?1 AND status = 'active'", sid),
            1);
  EXPECT_EQ(cafe.seat(other, "m"), "memberAlreadyOnlineElsewhere");

  // The ticks draw the usage from the wallet.
  ASSERT_TRUE(eventually([&] { return cafe.wallet("m") < 6000; }, 5000ms));
  auto const drawn = 6000 - cafe.wallet("m");
  EXPECT_GT(drawn, 0);
  EXPECT_EQ(cafe.with_record(mac, [](auto const& r) { return r.computed_amount; }), 0);

  // The cancel charges nothing and gives every draw-down back.
  auto const cancelled = cafe.call("cancel_session", {{"mac", mac}}, &ok);
  ASSERT_TRUE(ok) << cancelled;
  EXPECT_EQ(cafe.wallet("m"), 6000);
  EXPECT_EQ(cafe.count("SELECT amount FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_session_links WHERE session_id = ?1 AND status = 'closed'", sid),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'sessions'"), 0);
  // Seated nowhere now: the member may sit down at the other station.
  EXPECT_TRUE((cafe.seat(other, "m", &ok), ok));
}

TEST(SessionMember, ADebtIsBookedOnceAsASaleOnAccountByTheDebtPass) {
  MemberCafe cafe;
  {
    auto doc = st::global_settings()->snapshot();
    doc.sessions.enable_member_postpaid = true;
    doc.sessions.enable_member_postpaid_empty_login = true;
    st::global_settings()->replace(doc);
  }
  std::string const mac = "02:5f:00:00:05:11";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  cafe.member("d", 0);
  bool ok = false;
  auto const answer = cafe.seat(mac, "d", &ok);
  ASSERT_TRUE(ok) << answer;
  auto const sid = cafe.sid(mac);
  ASSERT_TRUE(eventually([&] { return cafe.debt("d") > 0; }, 5000ms));

  cs::LogoutData logout;
  logout.currency = "$";
  auto const stopped = cafe.call("stop_session", {{"mac", mac}, {"logoutData", to_json(logout)}}, &ok);
  ASSERT_TRUE(ok) << stopped;
  auto const owed = cafe.debt("d");
  ASSERT_GT(owed, 0);

  // Two passes: the debt is booked once, for what the session ran up.
  cafe.h.run(srv::book_session_debt_sales(cafe.h.server));
  cafe.h.run(srv::book_session_debt_sales(cafe.h.server));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'member_session_debt'"), 1);
  EXPECT_EQ(cafe.count("SELECT gross_amount FROM transactions WHERE transaction_type = 'member_session_debt' "
                       "AND note = ?1",
                       "member_session:" + sid),
            owed);
  EXPECT_EQ(cafe.count("SELECT booked_debt_sale_minor FROM member_session_links WHERE session_id = ?1", sid), owed);
}

TEST(SessionMember, AMemberStartedOnAConsoleBooksNoRowIsLinkedAndIsRefusedAtAStation) {
  namespace cc = veradazud_server::models::console_container;
  LogsInTable logs;
  MemberCafe cafe;
  veradazud_server::models::app_paths::init(cafe.h.dir, {});
  cafe.exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES ('PS-1', 'PS5', 'custom', 3600)");
  auto const device_id = static_cast<std::uint32_t>(cafe.count("SELECT id FROM consoles WHERE name = 'PS-1'"));
  auto& consoles = cafe.h.app->console_container;
  consoles = cc::ConsoleContainer::new_shared();
  {
    auto g = consoles->lock_blocking();
    g->app_state = *cafe.h.app;
    g->snapshot_dir = cafe.h.dir / "consoles";
    auto d = cc::ConsoleDevice::make_new();
    d.device_id = device_id;
    d.session_info.device_id = device_id;
    d.name = "PS-1";
    d.price_per_hour = 3600;
    d.snapshot_dir = cafe.h.dir / "consoles";
    g->consoles.emplace("PS-1", std::move(d));
  }
  std::string const mac = "02:5f:00:00:05:21";
  auto station = cafe.reporting_station(mac);
  ASSERT_TRUE(station);
  cafe.member("m", 6000);

  bool ok = false;
  auto const started = cafe.call("start_console_session",
                                 {{"name", "PS-1"}, {"minutes", 0}, {"prepaid", false}, {"cost", 0}, {"memberId", "m"},
                                  {"tx", to_json([] {
                                     gen::TransactionDraft t;
                                     t.transaction_type = "consoles";
                                     t.payment_method = "cash";
                                     t.charged_amount = 600;
                                     return t;
                                   }())}},
                                 &ok);
  ASSERT_TRUE(ok) << started;
  EXPECT_EQ(started, (Json{{"started", true}, {"fiscal_receipt_printing", false}}));
  {
    auto g = consoles->lock_blocking();
    auto const d = g->get_console("PS-1");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, gen::ConsoleStatus::Online);
    EXPECT_EQ(d->member_id, std::optional<std::string>("m"));
  }
  // A member pays from the balances: nothing is booked, nothing waits in the journal.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions"), 0);
  EXPECT_EQ(cafe.journal(), 0);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_session_links WHERE member_id = 'm' AND status = 'active' AND "
                       "mac = 'PS-1' AND device_scope = 'console'"),
            1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM logs WHERE action = 'consoleStartSession' AND member_id = 'm'"), 1);

  // The same member cannot sit down at a station while the console runs.
  EXPECT_EQ(cafe.seat(mac, "m"), "memberAlreadyOnlineElsewhere");
  EXPECT_FALSE(cafe.with_record(mac, [](auto const& r) { return r.session.has_value(); }));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_session_links WHERE mac = ?1", mac), 0);

  {
    auto g = consoles->lock_blocking();
    ASSERT_TRUE(g->stop_session("PS-1"));
    // The registry and the state refer to each other.
    g->app_state.reset();
  }
}
