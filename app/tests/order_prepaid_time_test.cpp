// Orders paid with a walk-in station's prepaid time, end to end: the station
// server over loopback with a simulated station and a real database file.
// Handing the order over takes its worth of seconds off the session and
// books one sale; cancelling gives them back and books one refund; a commit
// that fails after the station was told is booked once on the retry, never
// by telling the station again. Every case reads the ledger back.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/models/server/sessions/prepaid_orders.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "window_cafe.hpp"

#include <thread>

using namespace window_cafe;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;
namespace pw = veradazud_db::transactions::pending_writes;

namespace {

constexpr char MAC[] = "02:5f:00:00:27:01";

struct SavedSettings {
  st::Settings saved = st::global_settings()->snapshot();
};

// Prepaid time sells at 600 an hour here: 1800 seconds are worth 300.
struct Cafe : SavedSettings, WindowCafe {
  Cafe()
      : WindowCafe([] {
          return std::make_shared<spr::PricingSettingsView const>(
              spr::pricing_settings_of(st::global_settings()->snapshot()));
        }) {
    auto doc = saved;
    doc.pricing.currency_symbol = "$";
    doc.pricing.fraction_digits = 2;
    doc.pricing.base_price_per_hour = 600;
    doc.pricing.startup_fee = 0;
    doc.pricing.rounding = 0;
    doc.pricing.vat = 0;
    doc.pricing.groups.clear();
    st::PaymentMethod cash;
    cash.id = cash.name = cash.method_type = "cash";
    cash.active = true;
    doc.payment_methods.methods = {cash};
    doc.sessions.enable_prepaid_order_time_pay = true;
    doc.sessions.enable_pc_postpaid = true;
    doc.system.reservations_enabled = false;
    st::global_settings()->replace(doc);
    sign_in(add_cashier("ana", rt::Admin{}));
  }
  // The open-orders push and the deduction notice a command started run on
  // the dispatcher's runtime and wait for the station's reply; the runtime
  // must outlive them, so the café waits until the station is quiet.
  ~Cafe() {
    if (last_station) {
      auto seen = last_station->received().size();
      for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto const now = last_station->received().size();
        if (now == seen) break;
        seen = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    st::global_settings()->replace(saved);
  }

  void exec(std::string const& sql) {
    auto c = h.app->db->get_conn();
    auto r = c->exec(sql);
    ASSERT_TRUE(r) << r.error().message;
  }

  // A station of a current client version, connected and reporting idle.
  std::shared_ptr<fake_station::FakeStation> station(std::string version = "5.3.6") {
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = MAC;
    o.version = std::move(version);
    auto s = h.station(std::move(o));
    last_station = s;
    if (!s) return s;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    auto r = h.run(s->ping_with(info));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return s;
  }

  // A prepaid walk-in session of 1800 seconds for 300; its id.
  std::string start() {
    auto login = walk_in(cs::PaymentType::PrePaid, 1800, 300);
    login["hour_price"] = 600;
    bool ok = false;
    auto const answer = call("start_session", {{"mac", MAC}, {"data", login}, {"tx", draft("cash", 300)}}, &ok);
    EXPECT_TRUE(ok) << answer;
    auto rec = h.record(MAC);
    if (!rec) return {};
    auto r = (*rec)->lock_blocking();
    return r->session && r->session->session_id ? *r->session->session_id : std::string();
  }

  std::uint32_t allowance() {
    auto rec = h.record(MAC);
    return rec ? (*rec)->lock_blocking()->total_seconds : 0;
  }
  std::int64_t ledger(std::int64_t id) {
    return count("SELECT COALESCE(SUM(CASE WHEN is_refund = 1 THEN -gross_amount ELSE gross_amount END), 0) FROM "
                 "transactions WHERE deleted = 0 AND order_id = " +
                 std::to_string(id));
  }
  std::int64_t rows(std::int64_t id, bool refund) {
    return count("SELECT COUNT(*) FROM transactions WHERE payment_method = 'prepaid_time' AND is_refund = " +
                 std::string(refund ? "1" : "0") + " AND order_id = " + std::to_string(id));
  }
  std::int64_t journal() { return count("SELECT COUNT(*) FROM pending_monetary_writes"); }

  std::shared_ptr<fake_station::FakeStation> last_station;
};

// The time changes the station received, in seconds (a minute change counts
// as its seconds), and the session id each named (empty for none).
std::vector<std::pair<std::int64_t, std::string>> time_changes(fake_station::FakeStation const& s) {
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (auto const& c : s.received()) {
    if (auto const* a = c.get_if<cs::command::AdjustTimeSecondsInSession>()) out.emplace_back(a->delta_seconds, a->session_id);
    if (auto const* a = c.get_if<cs::command::AdjustTimeSeconds>()) out.emplace_back(a->value, "");
  }
  return out;
}

std::vector<cs::PrepaidOrderDeductedData> deductions(fake_station::FakeStation const& s) {
  std::vector<cs::PrepaidOrderDeductedData> out;
  for (auto const& c : s.received())
    if (auto const* d = c.get_if<cs::command::PrepaidOrderDeducted>()) out.push_back(d->value);
  return out;
}

}  // namespace

TEST(OrderPrepaidTime, TheCapAndTheSecondsOfAnAmount) {
  namespace srv = veradazud_server::models::server;
  EXPECT_EQ(srv::prepaid_order_cap(1800, 600), 299);
  EXPECT_EQ(srv::prepaid_order_cap(1, 600), 0);
  EXPECT_EQ(srv::prepaid_order_cap(0, 600), 0);
  EXPECT_EQ(srv::prepaid_order_cap(1800, -5), 0);
  EXPECT_EQ(srv::prepaid_seconds_for(299, 600), 1794u);
  EXPECT_EQ(srv::prepaid_seconds_for(1, 7200), 1u);
  EXPECT_EQ(srv::prepaid_seconds_for(1000, 3000), 1200u);
  EXPECT_EQ(srv::prepaid_seconds_for(1, 7), 515u);
  EXPECT_EQ(srv::prepaid_seconds_for(0, 600), 0u);
  EXPECT_EQ(srv::prepaid_seconds_for(100, 0), 0u);
  EXPECT_EQ(srv::prepaid_seconds_for(std::numeric_limits<std::int64_t>::max(), 1), 4294967295u);
}

TEST(OrderPrepaidTime, AnOrderPaidFromTimeAndGivenBack) {
  Cafe cafe;
  auto station = cafe.station();
  ASSERT_TRUE(station);
  auto const sid = cafe.start();
  ASSERT_FALSE(sid.empty());
  ASSERT_EQ(cafe.allowance(), 1800u);
  auto const small = cafe.open_order(MAC, 299);
  auto const big = cafe.open_order(MAC, 300);

  // 300 is more than 1799 seconds are worth: nothing happens.
  EXPECT_EQ(cafe.call("mark_order_delivered", {{"id", big}}), "insufficientPrepaidBalance");
  EXPECT_TRUE(time_changes(*station).empty());
  EXPECT_EQ(cafe.ledger(big), 0);

  bool ok = false;
  auto const paid = cafe.call("mark_order_delivered", {{"id", small}}, &ok);
  ASSERT_TRUE(ok) << paid;
  EXPECT_EQ(paid["status"], "closed");
  EXPECT_TRUE(paid["delivered_at"].is_number());
  auto changes = time_changes(*station);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (std::pair<std::int64_t, std::string>{-1794, sid}));
  EXPECT_EQ(cafe.allowance(), 6u);
  ASSERT_TRUE(eventually([&] { return !deductions(*station).empty(); }));
  auto const notice = deductions(*station).front();
  EXPECT_EQ(notice.amount_minor, 299);
  EXPECT_EQ(notice.seconds, 1794);
  EXPECT_EQ(notice.currency, "$");
  EXPECT_EQ(cafe.rows(small, false), 1);
  EXPECT_EQ(cafe.ledger(small), 299);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE note = ?1", "order:" + std::to_string(small) +
                                                                             " paid from prepaid session time"),
            1);
  EXPECT_EQ(cafe.journal(), 0);
  // Handed over again: closed, nothing taken or booked twice.
  EXPECT_EQ(cafe.call("mark_order_delivered", {{"id", small}}), "orderNotOpen:closed");
  EXPECT_EQ(time_changes(*station).size(), 1u);

  // Cancelled: the seconds go back to the same session and one refund row
  // nets the order to 0.
  auto const cancelled = cafe.call("cancel_order", {{"id", small}}, &ok);
  ASSERT_TRUE(ok) << cancelled;
  EXPECT_EQ(cancelled["status"], "cancelled");
  changes = time_changes(*station);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], (std::pair<std::int64_t, std::string>{1794, sid}));
  EXPECT_EQ(cafe.allowance(), 1800u);
  EXPECT_EQ(cafe.rows(small, true), 1);
  EXPECT_EQ(cafe.ledger(small), 0);
  // A second cancel gives nothing back and writes no row.
  EXPECT_EQ(cafe.call("cancel_order", {{"id", small}}, &ok)["status"], "cancelled");
  EXPECT_EQ(time_changes(*station).size(), 2u);
  EXPECT_EQ(cafe.rows(small, true), 1);
  EXPECT_EQ(cafe.journal(), 0);
}

TEST(OrderPrepaidTime, AFailedCommitAfterTheStationWasToldIsBookedOnceOnTheRetry) {
  Cafe cafe;
  auto station = cafe.station();
  ASSERT_TRUE(station);
  auto const sid = cafe.start();
  ASSERT_FALSE(sid.empty());
  auto const id = cafe.open_order(MAC, 100);  // 600 seconds

  // The ledger refuses the row after the time was taken: the entry stays
  // armed, the order open.
  cafe.exec("CREATE TRIGGER ledger_down BEFORE INSERT ON transactions BEGIN SELECT RAISE(ABORT, 'down'); END");
  auto const failed = cafe.call("mark_order_delivered", {{"id", id}});
  EXPECT_TRUE(failed.is_string()) << failed;
  EXPECT_EQ(time_changes(*station).size(), 1u);
  EXPECT_EQ(cafe.allowance(), 1200u);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes WHERE status = 'armed'"), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE status = 'open' AND id = " + std::to_string(id)), 1);

  // The retry books the journaled row and takes no time again.
  cafe.exec("DROP TRIGGER ledger_down");
  bool ok = false;
  auto const paid = cafe.call("mark_order_delivered", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << paid;
  EXPECT_EQ(paid["status"], "closed");
  EXPECT_EQ(time_changes(*station).size(), 1u);
  EXPECT_EQ(cafe.allowance(), 1200u);
  EXPECT_EQ(cafe.rows(id, false), 1);
  EXPECT_EQ(cafe.ledger(id), 100);
  EXPECT_EQ(cafe.journal(), 0);

  // The give-back likewise: refused row, then one refund on the retry with
  // the seconds given back once.
  cafe.exec("CREATE TRIGGER ledger_down BEFORE INSERT ON transactions BEGIN SELECT RAISE(ABORT, 'down'); END");
  EXPECT_TRUE(cafe.call("cancel_order", {{"id", id}}).is_string());
  EXPECT_EQ(time_changes(*station).size(), 2u);
  EXPECT_EQ(cafe.allowance(), 1800u);
  cafe.exec("DROP TRIGGER ledger_down");
  auto const cancelled = cafe.call("cancel_order", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << cancelled;
  EXPECT_EQ(cancelled["status"], "cancelled");
  EXPECT_EQ(time_changes(*station).size(), 2u);
  EXPECT_EQ(cafe.allowance(), 1800u);
  EXPECT_EQ(cafe.rows(id, true), 1);
  EXPECT_EQ(cafe.ledger(id), 0);
  EXPECT_EQ(cafe.journal(), 0);
}

TEST(OrderPrepaidTime, AnArmedEntryLeftByACrashIsBookedAtStartWithItsOrderClosed) {
  Cafe cafe;
  auto station = cafe.station();
  ASSERT_TRUE(station);
  ASSERT_FALSE(cafe.start().empty());
  auto const id = cafe.open_order(MAC, 100);
  cafe.exec("CREATE TRIGGER ledger_down BEFORE INSERT ON transactions BEGIN SELECT RAISE(ABORT, 'down'); END");
  EXPECT_TRUE(cafe.call("mark_order_delivered", {{"id", id}}).is_string());
  cafe.exec("DROP TRIGGER ledger_down");
  ASSERT_EQ(cafe.count("SELECT COUNT(*) FROM pending_monetary_writes WHERE status = 'armed'"), 1);

  // What the next start does with an entry of an earlier run.
  {
    auto c = cafe.h.app->db->get_conn();
    auto r = pw::recover_pending_writes(*c, "another-boot", 2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->replayed.size(), 1u);
  }
  EXPECT_EQ(cafe.rows(id, false), 1);
  EXPECT_EQ(cafe.journal(), 0);
  // The booking closes the order with it, stamped handed over: it is paid.
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE status = 'closed' AND delivered_at IS NOT NULL AND id = " +
                       std::to_string(id)),
            1);

  // Handed over again, it takes neither time nor money.
  EXPECT_EQ(cafe.call("mark_order_delivered", {{"id", id}}), "orderNotOpen:closed");
  EXPECT_EQ(time_changes(*station).size(), 1u);
  EXPECT_EQ(cafe.rows(id, false), 1);
  EXPECT_EQ(cafe.ledger(id), 100);
}

TEST(OrderPrepaidTime, ProductsOnAPrepaidSessionTooShortStayOpenForTheTill) {
  // 300 is within the session's value (the balance check passes) but above
  // what can be sold while one second stays unsold. That holds only while no
  // second of the session has gone by: one second later the balance check
  // itself refuses, before any order is made. The session's seconds follow
  // the wall clock, so the case starts at the turn of a second and counts
  // only when the start and the call fell within that one second; on a
  // machine too loaded for that it is tried again with a new cafe.
  for (int attempt = 0; attempt < 5; ++attempt) {
    Cafe cafe;
    auto station = cafe.station();
    ASSERT_TRUE(station);
    cafe.exec("INSERT INTO products (name, category, unit, in_stock, sale_price) VALUES ('Menu', 'Food', 'pcs', 0, 300)");
    auto const product = cafe.count("SELECT MAX(id) FROM products");
    Json const items = Json::array({{{"product_id", product}, {"product_name", "x"}, {"unit_price", 1}, {"qty", 1},
                                     {"vat_rate", 0}}});
    auto const second = veradazud_types::time::now_secs();
    while (veradazud_types::time::now_secs() == second) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto const began = veradazud_types::time::now_secs();
    ASSERT_FALSE(cafe.start().empty());
    auto const answer = cafe.call("add_products_to_client_session", {{"mac", MAC}, {"items", items}});
    if (veradazud_types::time::now_secs() != began) continue;
    EXPECT_EQ(answer, "insufficientPrepaidBalance");
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE status = 'open' AND mac = ?1", MAC), 1);
    EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE order_id IS NOT NULL"), 0);
    EXPECT_TRUE(time_changes(*station).empty());
    return;
  }
  FAIL() << "the start and the call never fell within one second";
}

TEST(OrderPrepaidTime, APostPaidStationHearsItsOpenOrdersTotal) {
  Cafe cafe;
  auto station = cafe.station();
  ASSERT_TRUE(station);
  bool ok = false;
  auto login = walk_in(cs::PaymentType::PostPaid, 0, 0);
  auto const started = cafe.call("start_session", {{"mac", MAC}, {"data", login}}, &ok);
  ASSERT_TRUE(ok) << started;
  cafe.exec("INSERT INTO products (name, category, unit, in_stock, sale_price, track_stock) VALUES "
            "('Toast', 'Food', 'pcs', 10, 250, 1)");
  auto const product = cafe.count("SELECT MAX(id) FROM products");
  auto const order = cafe.call("create_order", {{"order", {{"status", "closed"}, {"total_amount", 500}, {"mac", MAC}}}}, &ok);
  ASSERT_TRUE(ok) << order;
  auto const line = cafe.call("add_order_item", {{"item", {{"order_id", order["id"]}, {"product_id", product},
                                                            {"product_name", "x"}, {"unit_price", 1}, {"qty", 1.5},
                                                            {"vat_rate", 0}, {"discount_amount", 0},
                                                            {"line_total", 0}}}},
                              &ok);
  ASSERT_TRUE(ok) << line;
  EXPECT_EQ(line["line_total"], 375);
  auto const heard = [&] {
    std::optional<std::int64_t> last;
    for (auto const& c : station->received())
      if (auto const* t = c.get_if<cs::command::OpenOrdersTotal>()) last = t->value;
    return last;
  };
  ASSERT_TRUE(eventually([&] { return heard() == 375; }));
}

TEST(OrderPrepaidTime, AnOlderClientIsToldTheSecondsWithoutTheSession) {
  Cafe cafe;
  auto station = cafe.station("0.9.0");
  ASSERT_TRUE(station);
  ASSERT_FALSE(cafe.start().empty());
  auto const id = cafe.open_order(MAC, 1);  // 6 seconds at 600 an hour
  bool ok = false;
  auto const paid = cafe.call("mark_order_delivered", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << paid;
  auto const changes = time_changes(*station);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (std::pair<std::int64_t, std::string>{-6, ""}));
  EXPECT_EQ(cafe.allowance(), 1794u);
  EXPECT_EQ(cafe.ledger(id), 1);
}

// The usage tick claims a running station for a moment every second: an
// order handed over in that moment waits it out. A claim that outlasts the
// wait (a time change waiting for its station) still refuses the order, and
// nothing is taken or booked.
TEST(OrderPrepaidTime, AHandOverWaitsOutAMomentaryClaimButNotALongOne) {
  Cafe cafe;
  auto station = cafe.station();
  ASSERT_TRUE(station);
  auto const sid = cafe.start();
  ASSERT_FALSE(sid.empty());
  auto const brief = cafe.open_order(MAC, 100);  // 600 seconds
  auto const held = cafe.open_order(MAC, 50);
  // The test's own claim may meet the tick's for a moment too.
  auto take = []() -> std::optional<srv::ReduceTimeGuard> {
    for (int i = 0; i < 400; ++i) {
      if (auto g = srv::ReduceTimeGuard::acquire(MAC)) return g;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  };

  auto claim = take();
  ASSERT_TRUE(claim);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    claim.reset();
  });
  bool ok = false;
  auto const paid = cafe.call("mark_order_delivered", {{"id", brief}}, &ok);
  release.join();
  ASSERT_TRUE(ok) << paid;
  EXPECT_EQ(paid["status"], "closed");
  auto changes = time_changes(*station);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (std::pair<std::int64_t, std::string>{-600, sid}));
  EXPECT_EQ(cafe.allowance(), 1200u);
  EXPECT_EQ(cafe.ledger(brief), 100);

  auto busy = take();
  ASSERT_TRUE(busy);
  EXPECT_EQ(cafe.call("mark_order_delivered", {{"id", held}}), "prepaidTimeDeductFailed");
  busy.reset();
  EXPECT_EQ(time_changes(*station).size(), 1u);
  EXPECT_EQ(cafe.allowance(), 1200u);
  EXPECT_EQ(cafe.ledger(held), 0);
  EXPECT_EQ(cafe.journal(), 0);
}
