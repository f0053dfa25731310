// The session commands as a cashier uses them, read back from the ledger:
// each case through the dispatcher with a simulated station on a real
// database file, and each one books every payment once, with its amount, so
// that every session's rows agree with its bill. The cases are the ways a
// session's money was once booked twice or not at all: a stop that also
// sends drafts after a prepaid start, a window session id that reads as a
// number, a start on a switched-off station, a start on a station already in
// use, an overpay resolved beyond the overpay, and an override after payments
// on account.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <functional>

#include "window_cafe.hpp"

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
using veradazud_types::json_codec::to_json;

namespace {

constexpr std::uint64_t SHORT_COLLECTION = 0x100;

struct Cafe : WindowCafe {
  // Starts a walk-in session as the window does; the station's session id.
  std::string start(std::string const& mac, cs::PaymentType type, std::optional<std::string> sid = std::nullopt,
                    std::string const& expected = {}) {
    Json args = {{"mac", mac}};
    auto data = walk_in(type, type == cs::PaymentType::PrePaid ? 600 : 0, type == cs::PaymentType::PrePaid ? 600 : 0);
    if (sid) data["session_id"] = *sid;
    args["data"] = data;
    if (type == cs::PaymentType::PrePaid) args["tx"] = draft("cash", 600);
    bool ok = false;
    auto const answer = call("start_session", args, &ok);
    if (expected.empty()) {
      EXPECT_TRUE(ok) << answer;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(answer, expected);
    }
    return running_id(mac);
  }

  std::string running_id(std::string const& mac) {
    auto rec = h.record(mac);
    if (!rec) return {};
    auto r = (*rec)->lock_blocking();
    return r->session && r->session->session_id ? *r->session->session_id : std::string();
  }

  // "stop_session" with the logout and the given extra arguments.
  Json stop(std::string const& mac, Json extra = Json::object(), std::optional<std::int64_t> override_amount = {}) {
    cs::LogoutData logout;
    logout.currency = "$";
    logout.payment_method = "cash";
    logout.charged_amount_override = override_amount;
    Json args = {{"mac", mac}, {"logoutData", to_json(logout)}};
    args.update(extra);
    bool ok = false;
    auto const answer = call("stop_session", args, &ok);
    EXPECT_TRUE(ok) << answer;
    return answer;
  }

  // The session's own "sessions" rows as (gross, refund) pairs, in order.
  std::vector<std::pair<std::int64_t, bool>> rows_of(std::string const& sid) {
    auto const archive = count("SELECT COALESCE(MAX(id), -1) FROM sessions WHERE runtime_session_id = ?1", sid);
    auto c = h.app->db->get_conn();
    std::vector<std::pair<std::int64_t, bool>> out;
    for (auto const id : session_ledger::detail::Ledger(*c).own_rows(sid, archive)) {
      auto const gross = c->query_int64("SELECT gross_amount FROM transactions WHERE id = ?1", id);
      auto const refund = c->query_int64("SELECT is_refund FROM transactions WHERE id = ?1", id);
      out.emplace_back(gross && *gross ? **gross : -1, refund && *refund && **refund == 1);
    }
    return out;
  }

  std::int64_t bill_of(std::string const& sid) {
    return count("SELECT amount FROM sessions WHERE runtime_session_id = ?1 AND is_open = 0", sid);
  }

  std::int64_t orders_rows() { return count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'orders'"); }
};

using Rows = std::vector<std::pair<std::int64_t, bool>>;

Json sessions_and_orders_drafts(std::int64_t orders) {
  gen::TransactionDraft o;
  o.transaction_type = "orders";
  o.payment_method = "cash";
  o.currency = "$";
  o.charged_amount = orders;
  return {{"tx", draft("cash", 0)}, {"ordersTx", to_json(o)}};
}

}  // namespace

TEST(SessionMoney, EveryCaseBooksEachPaymentOnceAndAgreesWithItsBill) {
  Cafe cafe;
  cafe.sign_in(cafe.add_cashier("collector", rt::Role{cafe.add_role([] {
    gen::CashierRole r;
    r.name = "collector";
    r.payment_mask = SHORT_COLLECTION;
    return r;
  }())}));
  int station = 0;
  auto next_mac = [&] {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:5e:00:00:00:%02x", ++station);
    return std::string(mac);
  };
  std::vector<std::shared_ptr<fake_station::FakeStation>> stations;
  auto connected = [&] {
    auto const mac = next_mac();
    auto st = cafe.reporting_station(mac);
    EXPECT_TRUE(st);
    stations.push_back(st);
    return mac;
  };

  // 900 paid on account of a bill of a second or so; the window asks 300 of
  // the overpay for orders and 900 back.
  auto overpaid_stop = [&](std::string const& mac, std::string const& sid) {
    cafe.pay_on_account(mac, sid, 900);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    cafe.stop(mac, {{"tx", draft("cash", 0)},
                    {"overpayResolution", "refund"},
                    {"ordersCoveredMinor", 300},
                    {"overpaySurplusMinor", 900}});
  };
  struct Case {
    char const* name;
    std::function<void()> run;
  };
  std::vector<Case> const cases{
      {"a prepaid stop that sends a session draft and an orders draft books the start's 600 once",
       [&] {
         auto const mac = connected();
         auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
         cafe.open_order(mac, 250);
         cafe.stop(mac, sessions_and_orders_drafts(250));
         EXPECT_EQ(cafe.rows_of(sid), (Rows{{600, false}}));
         EXPECT_EQ(cafe.bill_of(sid), 600);
         EXPECT_EQ(cafe.count("SELECT SUM(gross_amount) FROM transactions WHERE transaction_type = 'orders'"), 250);
         EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE mac = ?1 AND status = 'closed'", mac), 1);
       }},
      {"a window session id that reads as a number is no archive row id",
       [&] {
         // The prepaid start carries a window id that reads as the row id
         // the next archived session gets; the post-paid session stopped
         // next is archived under it and must be booked.
         auto const next_row = cafe.count("SELECT COALESCE(MAX(id), 0) + 1 FROM sessions");
         auto const prepaid_mac = connected();
         auto const postpaid_mac = connected();
         auto const numbered = cafe.start(prepaid_mac, cs::PaymentType::PrePaid, std::to_string(next_row));
         EXPECT_EQ(numbered, std::to_string(next_row));
         auto const postpaid = cafe.start(postpaid_mac, cs::PaymentType::PostPaid);
         std::this_thread::sleep_for(std::chrono::milliseconds(1100));
         cafe.stop(postpaid_mac, {{"tx", draft("cash", 0)}});
         EXPECT_EQ(cafe.count("SELECT id FROM sessions WHERE runtime_session_id = ?1", postpaid), next_row);
         auto const bill = cafe.bill_of(postpaid);
         EXPECT_GE(bill, 1);
         EXPECT_EQ(cafe.rows_of(postpaid), (Rows{{bill, false}}));
         cafe.stop(prepaid_mac);
         EXPECT_EQ(cafe.rows_of(numbered), (Rows{{600, false}}));
         EXPECT_EQ(cafe.bill_of(numbered), 600);
       }},
      {"a prepaid start on a switched-off station arms the seat and books its 600 once",
       [&] {
         auto const mac = next_mac();
         cafe.directory_row(mac, "Seat off", "seat-off");
         bool ok = false;
         Json args = {{"mac", mac}, {"data", walk_in(cs::PaymentType::PrePaid, 600, 600)}, {"tx", draft("cash", 600)}};
         auto const started = cafe.call("start_session", args, &ok);
         EXPECT_TRUE(ok) << started;
         auto const sid = cafe.running_id(mac);
         ASSERT_FALSE(sid.empty());
         EXPECT_EQ(cafe.rows_of(sid), (Rows{{600, false}}));
         EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes"), 0);
         // The window's retry of that very start answers as it did.
         args["data"]["session_id"] = sid;
         EXPECT_EQ(cafe.call("start_session", args, &ok), started);
         EXPECT_TRUE(ok);
         cafe.stop(mac);
         EXPECT_EQ(cafe.rows_of(sid), (Rows{{600, false}}));
         EXPECT_EQ(cafe.bill_of(sid), 600);
       }},
      {"a start on a station already in use is refused, a retry of the first books nothing",
       [&] {
         auto const mac = connected();
         auto const sid = cafe.start(mac, cs::PaymentType::PrePaid);
         EXPECT_EQ(cafe.start(mac, cs::PaymentType::PrePaid, sid), sid);
         EXPECT_EQ(cafe.start(mac, cs::PaymentType::PrePaid, std::nullopt, "sessionAlreadyRunning"), sid);
         EXPECT_EQ(cafe.start(mac, cs::PaymentType::PrePaid, "another", "sessionAlreadyRunning"), sid);
         EXPECT_EQ(cafe.start(mac, cs::PaymentType::PostPaid, std::nullopt, "sessionAlreadyRunning"), sid);
         EXPECT_EQ(received(*stations.back(), "Login"), 1u);
         EXPECT_EQ(cafe.rows_of(sid), (Rows{{600, false}}));
         cafe.stop(mac);
         EXPECT_EQ(cafe.rows_of(sid), (Rows{{600, false}}));
         EXPECT_EQ(cafe.bill_of(sid), 600);
       }},
      {"an overpay refund is held within the overpay and the orders the station really has",
       [&] {
         auto const orders_before = cafe.orders_rows();
         // No open order: the window's 300 for orders goes nowhere, the
         // refund is what was paid beyond the bill.
         auto const mac = connected();
         auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
         overpaid_stop(mac, sid);
         auto const bill = cafe.bill_of(sid);
         EXPECT_GE(bill, 1);
         EXPECT_LT(bill, 900);
         EXPECT_EQ(cafe.rows_of(sid), (Rows{{900, false}, {0, false}, {900 - bill, true}}));
         EXPECT_EQ(cafe.orders_rows(), orders_before);

         // An open order of 100: 100 of the overpay pays it, the rest goes back.
         auto const mac2 = connected();
         auto const sid2 = cafe.start(mac2, cs::PaymentType::PostPaid);
         auto const order = cafe.open_order(mac2, 100);
         overpaid_stop(mac2, sid2);
         auto const bill2 = cafe.bill_of(sid2);
         EXPECT_EQ(cafe.rows_of(sid2), (Rows{{900, false}, {0, false}, {100, true}, {800 - bill2, true}}));
         EXPECT_EQ(cafe.count("SELECT SUM(gross_amount) FROM transactions WHERE transaction_type = 'orders' "
                              "AND mac = ?1", mac2),
                   100);
         EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE id = ?1 AND status = 'closed'", std::to_string(order)),
                   1);
       }},
      {"a post-paid override after payments on account is the session's total",
       [&] {
         auto const mac = connected();
         auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
         cafe.pay_on_account(mac, sid, 300);
         cafe.stop(mac, {{"tx", draft("cash", 0)}}, 900);
         EXPECT_EQ(cafe.bill_of(sid), 900);
         EXPECT_EQ(cafe.rows_of(sid), (Rows{{300, false}, {600, false}}));
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    cafe.expect_ledger_agrees();
  }
}
